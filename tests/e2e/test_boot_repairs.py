"""Boot-record repairs on volumes whose boot record (or its spare copy) was
damaged by hand: a repair writes a boot record that the independent reader
accepts with the files it had, or writes nothing at all, and never touches a
byte outside its partition.

Each row is a volume made by the real tools, one damage, one command and the
outcome: "repaired" (rc 0, fsck.fat -n finds the files of the undamaged
volume) or "refused" (an rc, the image unchanged)."""
import os
import re
import struct
import subprocess

import pytest

import fixtures as fx
import hpfsgen
import zarvo

START, SIZE, TAIL = 2048, 140000, 2048
TYPES = {12: 0x01, 16: 0x06, 32: 0x0C, "ntfs": 0x07}
SPARE = 6 * 512                       # the FAT32 spare boot sector
NTFS_SPARE = (SIZE - 1) * 512         # the NTFS spare: the partition's last sector


def field(at, fmt, value):
    return lambda p: struct.pack_into(fmt, p, at, value)


def zero_boot_and(*changes):
    def damage(p):
        p[0:512] = bytes(512)
        for change in changes:
            change(p)
    return damage


# (case, volume, damage of the partition's bytes, command after the partition
# is selected, outcome); a zeroed boot sector needs its mode named
CASES = [
    ("fat16 cluster size 3", 16, field(13, "<B", 3), "fixboot m", "repaired"),
    ("fat16 no reserved sector", 16, field(14, "<H", 0), "fixboot m", "repaired"),
    ("fat32 cluster size 3", 32, field(13, "<B", 3), "fixboot m", "repaired"),
    ("fat32 no reserved sector", 32, field(14, "<H", 0), "fixboot m", "repaired"),
    ("fat12 cluster size 0", 12, field(13, "<B", 0), "fixboot m", "refused"),
    ("fat12 no reserved sector", 12, field(14, "<H", 0), "fixboot m", "refused"),
    ("fat12 sector size 0", 12, field(11, "<H", 0), "fixboot m", "refused"),
    ("fat32 spare with cluster size 3", 32, zero_boot_and(field(SPARE + 13, "<B", 3)), "fs FAT32 # fixboot", "refused"),
    ("fat32 spare without reserved sector", 32, zero_boot_and(field(SPARE + 14, "<H", 0)), "fs FAT32 # fixboot",
     "refused"),
    ("ntfs spare with cluster size 0", "ntfs", zero_boot_and(field(NTFS_SPARE + 13, "<B", 0)), "fs NTFS # fixboot",
     "refused"),
    ("ntfs spare with sector size 0", "ntfs", zero_boot_and(field(NTFS_SPARE + 11, "<H", 0)), "fs NTFS # fixboot",
     "refused"),
]


def make_disk(path, kind):
    # the sectors outside the partition hold a pattern that a stray write
    # would change
    with open(path, "wb") as f:
        f.write(bytes(range(256)) * (START * 2))
        f.seek((START + SIZE) * 512)
        f.write(bytes(range(255, -1, -1)) * (TAIL * 2))
    fx.sh("sfdisk", "-q", path, input=f"label: dos\n{START},{SIZE},{TYPES[kind]:x}\n")
    part = path + ".part"
    fx.blank(part, SIZE)
    if kind == "ntfs":
        fx.sh("mkntfs", "-F", "-Q", "-q", "-p", START, "-H", 255, "-S", 63, part)
    else:
        fx.sh("mkfs.fat", "-F", kind, "-n", "REPAIR", "-g", "255/63", "-h", START, part)
        text = path + ".txt"
        with open(text, "w") as f:
            f.write("hello\n" * 300)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for i in range(6):
            fx.sh("mcopy", "-i", part, text, f"::F{i}.TXT", env=env)
        fx.sh("mmd", "-i", part, "::SUB", env=env)
        fx.sh("mcopy", "-i", part, text, "::SUB/DEEP.TXT", env=env)
    fx.put_file(path, START, part)
    os.unlink(part)
    return path


@pytest.fixture(scope="module")
def disks(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("bootrepair"))
    return {kind: make_disk(os.path.join(d, f"{kind}.img"), kind) for kind in TYPES}


def fsck_files(img, workdir, start=START):
    """What fsck.fat -n finds in the partition: its files and the clusters in
    use (a rebuilt record takes the partition's size as the volume's, so the
    cluster total may grow)."""
    part = fx.cut(img, start, SIZE, os.path.join(workdir, "check.part"))
    out = subprocess.run([fx.tool("fsck.fat"), "-n", part], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    os.unlink(part)
    found = re.search(r"(\d+) files, (\d+)/\d+ clusters", out)
    return found.groups() if found else out


@pytest.mark.parametrize("kind, damage, command, outcome", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_boot_repair_writes_a_sound_record_or_nothing(disks, kind, damage, command, outcome):
    cwd = zarvo.workdir()
    img = os.path.join(cwd, "d.img")
    fx.copy(disks[kind], img)
    files = fsck_files(img, cwd) if kind != "ntfs" else None
    with open(img, "r+b") as f:
        f.seek(START * 512)
        part = bytearray(f.read(SIZE * 512))
        damage(part)
        f.seek(START * 512)
        f.write(part)
    with open(img, "rb") as f:
        before = f.read()
    r = zarvo.run(["-b", f"mount -r:d.img # part 1 # {command}"], cwd=cwd, timeout=60)
    with open(img, "rb") as f:
        after = f.read()
    edge = (START + SIZE) * 512
    assert after[:START * 512] == before[:START * 512] and after[edge:] == before[edge:], r
    if outcome == "refused":
        assert r.rc != 0, r
        assert after == before, r
        assert "successfully updated" not in r.out and "updated from spare" not in r.out, r.out
    else:
        assert r.rc == 0, r
        assert after != before, r
        assert fsck_files(img, cwd) == files, r.out


# Without partition information the store stands in for the partition: a
# rebuilt boot record never gives the volume more sectors than the store has.
# (case, volume, damage, command)
ALONE = [
    ("fat16 total past the store", 16, lambda p: (struct.pack_into("<H", p, 19, 0),
                                                  struct.pack_into("<I", p, 32, SIZE + 60000)), "fixboot m"),
    ("hpfs superblock total past the store", "hpfs", field(16 * 512 + 16, "<I", SIZE + 5000), "fixboot"),
]


@pytest.mark.parametrize("kind, damage, command", [c[1:] for c in ALONE], ids=[c[0] for c in ALONE])
def test_boot_record_of_a_volume_alone_fits_its_store(disks, kind, damage, command):
    cwd = zarvo.workdir()
    img = os.path.join(cwd, "v.img")
    if kind == "hpfs":
        hpfsgen.make(img, total=SIZE)
    else:
        fx.cut(disks[kind], START, SIZE, img)
    files = fsck_files(img, cwd, start=0) if kind != "hpfs" else None
    with open(img, "r+b") as f:
        part = bytearray(f.read())
        damage(part)
        f.seek(0)
        f.write(part)
    r = zarvo.run(["-b", f"im v.img # {command}"], cwd=cwd, timeout=60)
    assert r.rc == 0, r
    with open(img, "rb") as f:
        boot = f.read(512)
    total = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
    assert 0 < total <= os.path.getsize(img) // 512, r.out
    if files is not None:
        assert fsck_files(img, cwd, start=0) == files, r.out
