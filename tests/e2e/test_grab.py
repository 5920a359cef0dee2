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
from fixtures import put_file, script, sh, sfdisk_image, tool
from grabcheck import (CYL, FINISH, MiB, PREPARE, bpb, check_image, data_parts, engine_creates, extract, fill_fat,
                       make_source, put_boot_code, read)

PROGRESS = re.compile(r"^\d+\.\d%\s* partition (\d+) of (\d+)$")


def gui(args, cwd):
    """The engine as the wizard starts it, never on a real disk."""
    return zarvo.run(["-d:0", "-q", "-G"] + list(args), cwd=cwd, std=False)


# ---------------------------------------------------------------------------
# The grab as the wizard runs it

@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
@pytest.mark.parametrize("layout", ["mib", "cyl"])
@pytest.mark.parametrize("ids", ["1 3 ", "2 4 "])
@pytest.mark.parametrize("dummies", [True, False])
def test_grab_contract(tmp_path, layout, ids, dummies):
    """The grabbed image passes the independent readers; standard output
    holds the two messages and the progress lines only."""
    folder = str(tmp_path)
    src, parts = make_source(folder, layout)
    wanted = [int(i) for i in ids.split()]
    r = gui(["qvgrab", "out.hdd", "-g:'%s'" % ids] + ([] if dummies else ["-D-"]), folder)
    assert r.rc == 0, r
    lines = r.out.splitlines()
    assert lines[0] == PREPARE and FINISH in lines, r
    assert all(l in (PREPARE, FINISH) or PROGRESS.match(l) for l in lines), r
    assert [l for l in lines if l.startswith("100.0%")] == ["100.0% partition 1 of 2", "100.0% partition 2 of 2"]
    assert lines[-1] == FINISH, r
    check_image(folder, src, parts, wanted, dummies)
    assert "out.log" in os.listdir(folder)


@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
@pytest.mark.parametrize("name", ["x.log", "sub/my disk.log"])
def test_image_named_like_its_log_takes_no_log_lines(tmp_path, name):
    """The grab keeps its own log beside the image under the image's stem
    with ".log": for an image named *.log that was the image itself, which
    got the log's lines appended (no longer whole sectors). Such an image
    is the same as one of another name, and no log is kept."""
    folder = str(tmp_path)
    src, parts = make_source(folder, "mib")
    os.mkdir(os.path.join(folder, "sub"))
    r = gui(["qvgrab", "plain.hdd", "-g:'1 3 '"], folder)
    assert r.rc == 0, r
    r = gui(["qvgrab", '"%s"' % name, "-g:'1 3 '"], folder)
    assert r.rc == 0, r
    with open(os.path.join(folder, "plain.hdd"), "rb") as a, open(os.path.join(folder, name), "rb") as b:
        assert a.read() == b.read()


@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
def test_grab_of_a_full_disk(tmp_path):
    """Partitions up to the disk's end: their copies, each up to a cylinder
    larger, still fit the image."""
    folder = str(tmp_path)
    src = os.path.join(folder, "src.img")
    parts = [(2048, 32768, 0x06), (34816, 32768, 0x06), (67584, 30720, 0x06)]
    sfdisk_image(src, 48 * MiB, "".join("start=%d, size=%d, type=6%s\n" % (s, n, ", bootable" if s == 2048 else "")
                                        for s, n, _ in parts))
    put_boot_code(src)
    for i, (s, n, _) in enumerate(parts):
        fill_fat(folder, src, s, n, 16, "FULL%d" % i, s)
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    r = gui(["qvgrab", "out.hdd", "-g:'1 2 3 '"], folder)
    assert r.rc == 0, r
    check_image(folder, src, parts, [1, 2, 3], True)


@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
def test_grab_of_a_partition_past_the_disk_end(tmp_path):
    """A partition that the disk image no longer holds whole is refused
    before anything is written."""
    folder = str(tmp_path)
    src = os.path.join(folder, "src.img")
    sfdisk_image(src, 100 * MiB, "start=2048, size=40960, type=6\nstart=43008, size=20480, type=83\n")
    os.truncate(src, (63488 - 100) * 512)
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    r = gui(["qvgrab", "out.hdd", "-g:'1 2 '"], folder)
    assert r.rc == 252, r
    assert r.out.splitlines() == [PREPARE, "Partition 2 runs past the end of its disk, it cannot be grabbed!",
                                  "Message  252 : Command completed with serious errors"], r
    assert not os.path.exists(os.path.join(folder, "out.hdd"))


# Where the image's disk fills up: in the first sector, in track 0's boot
# code, in a partition's contents (copied behind the reading thread).
@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
@pytest.mark.parametrize("room", [0, 4096, 1 << 20])
def test_grab_onto_a_full_disk_names_the_image_and_the_reason(tmp_path, room):
    """The failed write ends the grab with the system's reason (112), and
    its explanation names no sector of the source disk: it was 29, 'Write
    error at sector' of the disk the grab read. The image stays as far as
    it was written (the wizard deletes it)."""
    folder = str(tmp_path)
    sfdisk_image(os.path.join(folder, "src.img"), 32 * MiB,
                 "start=2048, size=8192, type=6, bootable\nstart=10240, size=8192, type=6\n")
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    r = zarvo.run(["-d:0", "-q", "-G", "qvgrab", "out.hdd", "-g:'1 2 '"], cwd=folder, std=False,
                  env={"ZARVO_FAULTS": "full:%d;file:.hdd" % room})
    assert r.rc == 112, r
    lines = [l for l in r.out.splitlines() if not PROGRESS.match(l)]
    assert lines == [PREPARE, "Error writing to image file 'out.hdd' at sector 0x%08x!" % (room // 512),
                     "Message  112 : Disk is full (No space left on device)"], r
    assert os.path.getsize(os.path.join(folder, "out.hdd")) == room


# ---------------------------------------------------------------------------
# The id list

@pytest.fixture(scope="module")
def two_disks(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("grabdisks"))
    sfdisk_image(os.path.join(folder, "a.img"), 32 * MiB,
                 "start=2048, size=8192, type=6\nstart=10240, size=8192, type=83\nstart=18432, size=8192, type=6\n")
    sfdisk_image(os.path.join(folder, "b.img"), 16 * MiB, "start=2048, size=8192, type=6\n")
    script(folder, ["mount -r:'a.img'", "mount -r:'b.img'"], "profile.zrv")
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
    script(folder, ["mount -r:'d.img'"], "profile.zrv")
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


def test_fixpbr_updates_the_fat32_backup_boot_sector(tmp_path):
    folder = str(tmp_path)
    path = os.path.join(folder, "d.img")
    sfdisk_image(path, 48 * MiB, "start=2048, size=88064, type=c\n")
    sh("mkfs.fat", "-F", 32, "-h", 5, "-g", "16/32", "--offset", 2048, path, 44032)
    script(folder, ["mount -r:'d.img'"], "profile.zrv")
    r = zarvo.run(["part 1 # fixpbr -B"], cwd=folder)
    assert r.rc == 0, r
    assert "Backup bootsector at sector 6 updated likewise" in r.out, r
    assert bpb(path, 2048) == bpb(path, 2048 + 6) == (63, 255, 2048)
    part = os.path.join(folder, "p.img")
    with open(path, "rb") as src, open(part, "wb") as dst:
        src.seek(2048 * 512)
        dst.write(src.read(88064 * 512))
    check = subprocess.run([tool("fsck.fat"), "-n", part], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert check.returncode == 0 and b"differences" not in check.stdout, check.stdout


def test_grabbed_ntfs_partition_passes_its_checker(tmp_path):
    """The grab moves a partition a track into its cylinder to the image's
    first track: the repair of the boot sector's hidden sectors reaches the
    volume's copy of it (the sector after its last one) too, which ntfsfix
    compares with the boot sector."""
    folder = str(tmp_path)
    path = os.path.join(folder, "d.img")
    start, size = CYL + 63, 3 * CYL - 63
    sfdisk_image(path, 5 * CYL * 512, "start=%d, size=%d, type=7\n" % (start, size))
    part = os.path.join(folder, "ntfs.part")
    with open(part, "wb") as f:
        f.truncate(size * 512)
    sh("mkntfs", "-F", "-Q", "-q", "-p", start, "-H", 255, "-S", 63, part)
    put_file(path, start, part)
    script(folder, ["mount -r:'d.img'"], "profile.zrv")
    r = zarvo.run(["-b", "qvgrab", "out.hdd", "-g:'1'"], cwd=folder)
    assert r.rc == 0, r
    image = os.path.join(folder, "out.hdd")
    start = data_parts(image)[0]["start"]
    with open(part, "wb") as f:
        f.write(read(image, start, size))
    boot = read(part, 0, 1)
    copy = read(part, struct.unpack_from("<Q", boot, 0x28)[0], 1)
    assert bpb(part, 0) == (63, 255, start)
    assert copy == boot, "the copy differs in bytes %s" % [i for i in range(512) if copy[i] != boot[i]]
    check = subprocess.run([tool("ntfsfix"), "-n", part], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert check.returncode == 0 and b"BAD" not in check.stdout, check.stdout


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


@pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")
@pytest.mark.parametrize("pad", ["", "; " + "x" * 1500 + "\r\n"], ids=["resident", "nonresident"])
def test_grab_of_an_ntfs_partition_updates_its_boot_ini(tmp_path, pad):
    """The NTFS partition is the second of its disk and the first of the
    image: the grab's post-step points BOOT.INI's default line and the
    entry it names at partition 1."""
    folder = str(tmp_path)
    src = os.path.join(folder, "src.img")
    sfdisk_image(src, 64 * MiB, "start=2048, size=20480, type=6, bootable\nstart=22528, size=32768, type=7\n")
    part = os.path.join(folder, "p.img")
    with open(part, "wb") as f:
        f.truncate(32768 * 512)
    sh("mkntfs", "-F", "-Q", "-q", "-p", "22528", "-H", "255", "-S", "63", part)
    arc = "multi(0)disk(0)rdisk(0)partition(%s)\\WINDOWS"
    ini = ("[boot loader]\r\ntimeout=30\r\ndefault=" + arc + "\r\n[operating systems]\r\n"
           "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Windows 2000\"\r\n" + arc + "=\"Windows XP\"\r\n" + pad)
    with open(os.path.join(folder, "BOOT.INI"), "wb") as f:
        f.write((ini % ("2", "2")).encode())
    sh("ntfscp", "-f", part, os.path.join(folder, "BOOT.INI"), "BOOT.INI")
    put_file(src, 22528, part)
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    r = gui(["qvgrab", "out.hdd", "-g:'2 '", "-D-"], folder)
    assert r.rc == 0, r
    assert "not updated" not in r.out, r
    got = data_parts(os.path.join(folder, "out.hdd"))
    assert len(got) == 1 and got[0]["type"] == 7, got
    image = extract(os.path.join(folder, "out.hdd"), got[0]["start"], got[0]["size"], folder, "nt.part")
    cat = subprocess.run(["ntfscat", image, "BOOT.INI"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert cat.returncode == 0, cat.stderr
    assert cat.stdout == (ini % ("1", "1")).encode()
