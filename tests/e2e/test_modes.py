"""Analysis mode selection: by the boot sector of a partition or image, by
"fs NAME", and the FDISK words that switch to FDISK mode."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MODE_LINE = {
    "FAT": "Active filesystem : FAT, specific commands are:",
    "NTFS": "Active filesystem : NTFS, specific commands are:",
    "HPFS": "Active filesystem : HPFS, specific commands are:",
    "EXT": "Active filesystem : EXT2/3, specific commands are:",
    "JFS": "Active filesystem : JFS, specific commands are:",
    "REISER": "Active filesystem : REISER, specific commands are:",
    "AUX": "Active filesystem : AUXILIARY,  specific commands are:",
    "FDISK": "Active filesystem : FDISK / IBM-BMGR,  specific commands are:",
}

MiB = 2048

# Two disks: four primaries each (partition id = disk order, then start).
# Each row: disk, start, size, type, builder, the mode it must select, and
# what blkid must call the fixture (None: blkid knows no such filesystem).
LAYOUT = [
    (1, 2048, 20 * MiB, 0x06, "fat16", "FAT", "vfat"),
    (1, 43008, 40 * MiB, 0x0C, "fat32", "FAT", "vfat"),
    (1, 126976, 12 * MiB, 0x07, "ntfs", "NTFS", "ntfs"),
    (1, 153600, 4 * MiB, 0x07, "hpfs", "HPFS", None),
    (2, 2048, 8 * MiB, 0x83, "ext2", "EXT", "ext2"),
    (2, 20480, 8 * MiB, 0x83, "ext3", "EXT", "ext3"),
    (2, 38912, 4 * MiB, 0x83, "zero", "AUX", ""),
    (2, 47104, 4 * MiB, 0x0B, "zero", "AUX", ""),
]


def build(d, rows=LAYOUT):
    disks = {}
    for nr in sorted({r[0] for r in rows}):
        path = os.path.join(d, f"disk{nr}.img")
        parts = [(s, n, t) for disk, s, n, t, *_ in rows if disk == nr]
        fx.disk(path, 80 * MiB, parts)
        disks[nr] = path
    for disk, start, size, _t, kind, *_ in rows:
        path = disks[disk]
        if kind == "fat16":
            fx.fat(path, start, size, 16)
        elif kind == "fat32":
            fx.fat(path, start, size, 32)
        elif kind == "ntfs":
            fx.ntfs(path, start, size, d)
        elif kind == "hpfs":
            fx.hpfs_bootsector(path, start, size)
        elif kind in ("ext2", "ext3"):
            fx.ext(path, start, size, kind)
    return disks


@pytest.fixture(scope="module")
def twodisks(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("modes"))
    build(d)
    return d


def mounted(disks=("disk1.img", "disk2.img")):
    return [f"mount -r:'{name}'" for name in disks]


def test_fixture_agrees_with_blkid(twodisks):
    for disk, start, _n, _t, kind, _mode, fstype in LAYOUT:
        if fstype is not None:
            assert fx.blkid_type(os.path.join(twodisks, f"disk{disk}.img"), start) == fstype, kind


def test_part_selects_mode_by_boot_sector(twodisks):
    lines = mounted()
    for pid in range(1, len(LAYOUT) + 1):
        lines += [f"part {pid}", "?"]
    r = zarvo.script(twodisks, lines)
    for pid, (_d, _s, _n, _t, kind, mode, _b) in enumerate(LAYOUT, start=1):
        shown = fx.section(r.out, "?", pid - 1)
        assert MODE_LINE[mode] in shown, f"partition {pid} ({kind}) should be {mode}:\n{shown}"
        selected = fx.section(r.out, f"part {pid}")
        assert f"ZRV partition  Id : {pid:02d}" in selected, selected
        if mode == "AUX":
            assert "No dedicated analysis module for filesystem:" in selected, selected
            assert "Using Zarvo generic/auxiliary analysis mode" in selected, selected
        else:
            assert "No dedicated analysis module" not in selected, selected
        # the boot sectors carry the partition's own position and geometry
        assert "HiddenSectors field" not in selected, selected


def test_hidden_sectors_mismatch_warns_but_selects(tmp_path):
    d = str(tmp_path)
    path = fx.disk(os.path.join(d, "disk1.img"), 40 * MiB, [(2048, 20 * MiB, 0x06)])
    fx.fat(path, 2048, 20 * MiB, 16, hidden=63)
    r = zarvo.script(d, mounted(["disk1.img"]) + ["part 1", "?"])
    selected = fx.section(r.out, "part 1")
    assert "Warning: The HiddenSectors field 0x0000003f in the bootsector does" in selected, selected
    assert "NOT match the offset in the partition-table 0x00000800!" in selected, selected
    assert "Use the\nFIXPBR command" in selected, selected
    assert MODE_LINE["FAT"] in fx.section(r.out, "?")


@pytest.mark.parametrize("content, mode, lines", [
    ("fat", "FAT", ["Bootsec. checksum : 0x"]),
    ("mbr", "FDISK", ["Enabling FS /mode : FDISK ..."]),
    ("zero", "AUX", ["First sector (0) is not a valid filesystem BOOT-record!",
                     "No filesystem known, using Binary mode.",
                     "No dedicated analysis module for filesystem: Binary"]),
    ("f6", "AUX", ["The first sector seems to be cleared to 0xF6 by FDISK or LVM!",
                   "No filesystem known, using Binary mode."]),
    ("mswin4", "FAT", ["Bootsec. checksum : 0x"]),
])
def test_im_selects_mode_by_first_sector(tmp_path, content, mode, lines):
    d = str(tmp_path)
    path = os.path.join(d, "x.img")
    if content == "fat":
        fx.fat(path, 0, 8 * MiB, 16)
    elif content == "mbr":
        fx.disk(path, 8 * MiB, [(2048, 4 * MiB, 0x83)])
    elif content == "zero":
        fx.blank(path, 4 * MiB)
    elif content == "f6":
        fx.blank(path, 4 * MiB)
        fx.put(path, 0, b"\xF6" * 512)
    elif content == "mswin4":
        # the OEM name alone names FAT when the field at 0x36 is empty
        fx.blank(path, 4 * MiB)
        b = bytearray(512)
        b[0:3] = b"\xEB\x58\x90"
        b[3:11] = b"MSWIN4.1"
        b[11:13] = (512).to_bytes(2, "little")
        b[13] = 8
        b[510:512] = b"\x55\xAA"
        fx.put(path, 0, bytes(b))
    r = zarvo.script(d, ["im x.img", "?"])
    opened = fx.section(r.out, "im x.img")
    for line in lines:
        assert line in opened, opened
    assert MODE_LINE[mode] in fx.section(r.out, "?"), r.out


@pytest.mark.parametrize("name, mode", [
    ("hpfs", "HPFS"), ("vfat", "FAT"), ("FAT32", "FAT"), ("ntfs", "NTFS"), ("jfs", "JFS"),
    ("ext3", "EXT"), ("reiserfs", "REISER"), ("aux", "AUX"), ("bmgr", "FDISK"),
])
def test_fs_name_switches_mode(twodisks, name, mode):
    r = zarvo.script(twodisks, mounted() + ["part 1", f"fs {name}", "?", "sto"])
    assert MODE_LINE[mode] in fx.section(r.out, "?"), r.out
    # "fs" keeps the partition selected
    assert "ImagePart 01 type:06" in fx.section(r.out, "sto"), r.out


def test_fs_unknown_name_ends_in_aux(twodisks):
    r = zarvo.script(twodisks, mounted() + ["part 1", "fs xyz", "?"])
    switched = fx.section(r.out, "fs xyz")
    assert "No dedicated analysis module for filesystem: XYZ" in switched, switched
    assert MODE_LINE["AUX"] in fx.section(r.out, "?")


def test_fdisk_unselects_and_auto_reselects(twodisks):
    r = zarvo.script(twodisks, mounted() + ["part 3", "fdisk", "?", "sto", "part auto", "?"])
    assert MODE_LINE["FDISK"] in fx.section(r.out, "?", 0)
    assert "ImagePart" not in fx.section(r.out, "sto"), r.out
    assert "ZRV partition  Id : 03" in fx.section(r.out, "part auto"), r.out
    assert MODE_LINE["NTFS"] in fx.section(r.out, "?", 1)


def test_fdisk_word_switches_with_notice_once(twodisks):
    notice = "The 'cr' command switches to FDISK mode, unselecting the partition, volume or image with"
    r = zarvo.script(twodisks, mounted() + ["part 1", "cr", "?", "delete"])
    first = " ".join(fx.section(r.out, "cr").split())     # the message is word-wrapped
    assert notice + " FAT16 specific commands." in first, first
    assert MODE_LINE["FDISK"] in fx.section(r.out, "?")
    assert "switches to FDISK mode" not in fx.section(r.out, "delete"), r.out
    # no layer leaves the command to the shell: no loop, no external command
    assert "interpretation loop" not in r.out
    assert "not a Zarvo command" not in r.out


def test_part_relative_number_on_a_disk(twodisks):
    r = zarvo.script(twodisks, mounted() + ["part 3,r -d:2", "?", "part 2,r", "?"])
    assert "ZRV partition  Id : 07" in fx.section(r.out, "part 3,r -d:2"), r.out
    assert MODE_LINE["AUX"] in fx.section(r.out, "?", 0)
    # without -d the number counts on the current disk (now disk 2)
    assert "ZRV partition  Id : 06" in fx.section(r.out, "part 2,r"), r.out
    assert MODE_LINE["EXT"] in fx.section(r.out, "?", 1)
