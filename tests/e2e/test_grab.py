"""The partition grab and the boot-record repair, run as the image wizard
runs the engine (-q -G: only messages and progress lines on stdout), on
disk images made with sfdisk, mkfs.fat, mke2fs and mtools; the grabbed
image is read back with sfdisk, fsck.fat, e2fsck, mdir and debugfs."""
import os
import re
import struct
import subprocess

import pytest

import zarvo
from fixtures import sh, sfdisk_image, sfdisk_dump, tool

MiB = 1048576
CYL = 255 * 63
PREPARE = "Analysing disks, prepare to create image"
FINISH = "Partitions copied, finishing image"
PROGRESS = re.compile(r"^\d+\.\d%\s* partition (\d+) of (\d+)$")


def gui(args, cwd):
    """The engine as the wizard starts it, never on a real disk."""
    return zarvo.run(["-d:0", "-q", "-G"] + list(args), cwd=cwd, std=False)


def read(path, start, count):
    with open(path, "rb") as f:
        f.seek(start * 512)
        return f.read(count * 512)


def bpb(path, start):
    """Sectors per track, heads and hidden sectors of a boot sector."""
    return struct.unpack_from("<HHI", read(path, start, 1), 0x18)


def fat_files(path, start):
    return sorted(sh("mdir", "-b", "-i", "%s@@%d" % (path, start * 512), "::").split())


def ext_files(path):
    out = sh("debugfs", "-R", "ls -l /", path)
    return sorted(l.split()[-1] for l in out.splitlines() if l.strip() and l.split()[-1] not in (".", ".."))


# ---------------------------------------------------------------------------
# Source disks: FAT16, ext2 and FAT32 partitions with files, in two layouts

LAYOUTS = {
    # 1 MiB aligned, as current tools make them
    "mib": [(2048, 40960, 0x06), (43008, 20480, 0x83), (63488, 71680, 0x0C), (137216, 20480, 0x06)],
    # cylinder aligned, the first partition one track in
    "cyl": [(63, 3 * CYL - 63, 0x06), (3 * CYL, 2 * CYL, 0x83), (5 * CYL, 5 * CYL, 0x0C), (10 * CYL, 2 * CYL, 0x06)],
}


def make_source(folder, layout):
    """A 100 MiB disk with four partitions (the first active) and files in
    each, mounted by the profile; returns its path and the layout."""
    path = os.path.join(folder, "src.img")
    parts = LAYOUTS[layout]
    script = "".join("start=%d, size=%d, type=%x%s\n" % (s, n, t, ", bootable" if i == 0 else "")
                     for i, (s, n, t) in enumerate(parts))
    sfdisk_image(path, 100 * MiB, script)
    for i, (s, n, t) in enumerate(parts):
        if t == 0x83:
            sh("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-L", "LINUX", "-E", "offset=%d" % (s * 512),
               path, "%dk" % (n // 2))
            src = os.path.join(folder, "linux.txt")
            with open(src, "w") as f:
                f.write("ext2 file\n" * 300)
            ext_part = path + ".ext"
            sh("dd", "if=" + path, "of=" + ext_part, "bs=512", "skip=%d" % s, "count=%d" % n, "status=none")
            sh("debugfs", "-w", "-R", "write %s linux.txt" % src, ext_part)
            sh("dd", "if=" + ext_part, "of=" + path, "bs=512", "seek=%d" % s, "conv=notrunc", "status=none")
            os.unlink(ext_part)
        else:
            bits = 32 if t == 0x0C else 16
            sh("mkfs.fat", "-F", bits, "-n", "PART%d" % (i + 1), "-h", s, "-g", "255/63",
               "--offset", s, path, n // 2)
            for name in ("a.txt", "b.dat"):
                src = os.path.join(folder, name)
                with open(src, "wb") as f:
                    f.write(os.urandom(3000 + 1000 * i))
                sh("mcopy", "-i", "%s@@%d" % (path, s * 512), src, "::" + name.upper().replace("A.", "A%d." % i))
    with open(os.path.join(folder, "profile.zrv"), "w") as f:
        f.write("mount -r:'src.img'\n")
    return path, parts


def engine_creates():
    """Whether the engine can create partitions yet (the grab's mirror needs it)."""
    r = zarvo.run(["fdisk cr -?"])
    return "Create a new partition" in r.out


# ---------------------------------------------------------------------------
# The id list

@pytest.fixture(scope="module")
def two_disks(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("grabdisks"))
    sfdisk_image(os.path.join(folder, "a.img"), 32 * MiB,
                 "start=2048, size=8192, type=6\nstart=10240, size=8192, type=83\nstart=18432, size=8192, type=6\n")
    sfdisk_image(os.path.join(folder, "b.img"), 16 * MiB, "start=2048, size=8192, type=6\n")
    with open(os.path.join(folder, "profile.zrv"), "w") as f:
        f.write("mount -r:'a.img'\nmount -r:'b.img'\n")
    return folder


@pytest.mark.parametrize("ids,message", [
    (None, "List of partitions in -g: option is mandatory!"),
    ("", "List of partitions in -g: option is mandatory!"),
    ("3 1", "Partition number 1 is not in ascending order!"),
    ("2 2", "Partition number 2 is not in ascending order!"),
    ("1,2", "Invalid character in partition number string: ','!"),
    ("1 x", "Invalid character in partition number string: 'x'!"),
    ("9", "Partition number 9 does not exist!"),
    ("1 99999", "Partition number 65535 does not exist!"),
    ("1 4", "Partition number 4 is not on the SAME disk!"),
])
def test_id_list_refusals(two_disks, ids, message):
    """Each refusal: rc 231, its message (after the opening one when the
    list was given) as the only output, and no image file."""
    folder = two_disks
    before = set(os.listdir(folder))
    args = ["qvgrab", "out.hdd"] + ([] if ids is None else ["-g:'%s'" % ids])
    r = gui(args, folder)
    assert r.rc == 231, r
    expected = [message] if not ids else [PREPARE, message]
    assert r.out.splitlines() == expected, r
    assert not os.path.exists(os.path.join(folder, "out.hdd"))
    for name in set(os.listdir(folder)) - before:
        os.unlink(os.path.join(folder, name))       # the grab's log


def test_usage():
    r = zarvo.run(["qvgrab", "-?"])
    assert r.rc == 0
    assert "Grab one or more partitions from one disk to a (RAW) imagefile" in r.out
    assert " Usage: QVGRAB  [filename]  -g:'PID1 PID2 .. PIDn'  [-D-] [-v-] [-m-] [-t]" in r.out
    assert "zarvolin -q -G qvgrab x:\\grabfile -g:'1 3' -D-" in r.out


# ---------------------------------------------------------------------------
# fixpbr and fixhs

@pytest.fixture
def wrong_bpb(tmp_path):
    """A FAT16 partition at 2048 whose boot sector says 16 heads, 32
    sectors per track and 5 hidden sectors."""
    folder = str(tmp_path)
    path = os.path.join(folder, "d.img")
    sfdisk_image(path, 32 * MiB, "start=2048, size=20480, type=6\n")
    sh("mkfs.fat", "-F", 16, "-h", 5, "-g", "16/32", "--offset", 2048, path, 10240)
    with open(os.path.join(folder, "profile.zrv"), "w") as f:
        f.write("mount -r:'d.img'\n")
    return folder, path


@pytest.mark.parametrize("command,expected", [
    ("fixpbr -B", (63, 255, 2048)),
    ("fixhs -B", (32, 16, 2048)),
    ("fixpbr -B -g-", (32, 16, 2048)),
    ("fixpbr -B -h-", (63, 255, 5)),
])
def test_fixpbr_fields(wrong_bpb, command, expected):
    folder, path = wrong_bpb
    before = read(path, 2048, 1)
    r = zarvo.run(["part 1 # " + command], cwd=folder)
    assert r.rc == 0, r
    after = read(path, 2048, 1)
    assert bpb(path, 2048) == expected
    assert before[:0x18] == after[:0x18] and before[0x20:] == after[0x20:]
    assert "Bootrecord successfully updated" in r.out


def test_fixpbr_nothing_to_do_and_refusals(wrong_bpb):
    folder, path = wrong_bpb
    zarvo.run(["part 1 # fixpbr -B"], cwd=folder)
    fixed = read(path, 0, 2048 + 1)
    r = zarvo.run(["part 1 # fixpbr -B"], cwd=folder)
    assert r.rc == 0
    assert "HiddenSectors and Geometry fields match partition-tables, no fix needed" in r.out
    # No partition selected: nothing written, rc 252.
    r = zarvo.run(["disk 1 # fixpbr -B"], cwd=folder)
    assert r.rc == 252
    assert "No valid bootsector or partition info available\nFIX HiddenSectors not possible" in r.out
    # A question answered no writes nothing.
    sh("mkfs.fat", "-F", 16, "-h", 5, "--offset", 2048, path, 10240)
    before = read(path, 2048, 1)
    r = zarvo.run(["part 1 # fixpbr"], cwd=folder, stdin=b"n\n")
    assert read(path, 2048, 1) == before
    assert "Command aborted, no changes made" in r.out
    assert fixed[:512] == read(path, 0, 1)


def test_fixpbr_usage():
    r = zarvo.run(["fixpbr -?"])
    assert r.rc == 0
    assert "Fix HiddenSectors and GEO fields in the bootsector to match partition tables." in r.out
    assert "-h-  : Do NOT update the hidden sectors field" in r.out
