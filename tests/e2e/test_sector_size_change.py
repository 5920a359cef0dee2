"""A sector size set with "bps" while a filesystem mode is active: the mode
starts anew with it, so nothing it sized or derived from the old sector size
is used with the new one (reads of 4096 bytes went into 512-byte buffers).
Volumes made by mkfs.jfs and mkfs.fat, checked with jfs_fsck, fsck.fat and
Python's struct."""
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
WIDE = 4096
SB1, SB2 = 0x40, 0x78


def jfs_wide(d):
    """A JFS superblock in the first 512 bytes of sectors 0x40 and 0x78 of a
    4 KiB-sector image, other data after it."""
    made = os.path.join(d, "made.img")
    fx.blank(made, 64 * 2048)
    fx.sh("mkfs.jfs", "-q", made)
    rc = subprocess.run([fx.tool("jfs_fsck"), "-n", made], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert rc.returncode == 0, rc.stdout
    sb = fx.read_at(made, 64 * SECTOR, SECTOR)
    path = os.path.join(d, "v.img")
    fx.blank(path, (SB2 + 8) * WIDE // SECTOR)
    for lsn in (SB1, SB2):
        fx.write_at(path, lsn * WIDE, sb + b"\x5A" * (WIDE - SECTOR))
    return path


def fat_volume(d):
    path = os.path.join(d, "v.img")
    fx.fat(path, 0, 16 * 2048, plain=True)
    fx.sh("mmd", "-i", path, "::DIR")
    rc = subprocess.run([fx.tool("fsck.fat"), "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert rc.returncode == 0, rc.stdout
    return path


def jfs_state(path, lsn):
    return struct.unpack_from("<I", fx.read_at(path, lsn * WIDE + 40, 4))[0]


def root_dir_lsn(path):
    reserved, fats, _entries, _total, _media, fat_size = struct.unpack_from("<HBHHBH", fx.read_at(path, 14, 10))
    return reserved + fats * fat_size


# (name, volume, mode, commands after "bps 4096", a line of the mode's start, check of the image)
CASES = [
    ("jfs dirty of the second copy", jfs_wide, "jfs", ["dirty d 2"], "Superblocks read  : 2",
     lambda p: jfs_state(p, SB1) == 0 and jfs_state(p, SB2) == 2),
    ("jfs sync from the second copy", jfs_wide, "jfs", ["sync 2"], "Superblocks read  : 2",
     lambda p: fx.read_at(p, SB1 * WIDE, WIDE) == fx.read_at(p, SB2 * WIDE, WIDE)),
    ("fat directory shown", fat_volume, "fat", ["{root}"], "1st FAT start LSN",
     lambda p: True),
    ("hpfs allocation map", jfs_wide, "hpfs", ["alloc"], "No valid HPFS Super-block found",
     lambda p: True),
]


@pytest.mark.parametrize("build,mode,commands,started,check", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_mode_starts_anew_with_the_sector_size(tmp_path, build, mode, commands, started, check):
    path = build(str(tmp_path))
    if mode == "fat":
        commands = [c.format(root=f"0x{root_dir_lsn(path):x}") for c in commands]
    r = zarvo.image_line(path, f"fs {mode}", "bps 4096", *commands, open="im ", args=["-b"])
    assert r.rc == 0, r
    assert "Bytes per sector  : 4096" in r.out, r.out
    assert started in fx.section(r.out, "bps 4096"), r.out
    assert check(path), r.out
