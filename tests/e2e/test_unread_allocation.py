"""Filesystem metadata that cannot be read is never taken for what it would
have said. A FAT sector that cannot be read holds entries that may be in use:
the allocation map counts them so, its minimum size covers them and a resize
does not cut them off. An HPFS bitmap (or the bitmap table) that cannot be
read is not drawn as a map of free space, and a FAT boot record that cannot
be read has no DIRTY status. Each case fails with an rc, writes nothing, and
the volume stays whole for its own checker.

The faults come from the device layer's failing body (ZARVO_FAULTS): a range
of sectors fails every read, as a bad sector does; a read of the boot record
that the mode already read at its start fails as its n-th read (counted in a
fault-free run, one read attempt)."""
import hashlib
import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import hpfsread
import zarvo

START = 2048
MiB = 1024 * 1024


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def fat_disk(cwd, bits, data_bytes):
    """A disk with one FAT partition at START holding one file of data_bytes
    (its clusters run from the start of the data area)."""
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 40 * MiB, f"{START},,{'6' if bits == 16 else 'c'}\n")
    part = os.path.join(cwd, "part.img")
    fx.blank(part, 38 * 2048)
    opts = ["-s", "4"] if bits == 16 else ["-s", "1"]
    fx.sh("mkfs.fat", "-F", str(bits), *opts, part)
    data = os.path.join(cwd, "big.bin")
    with open(data, "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(256)) * (data_bytes // 256))
    fx.sh("mcopy", "-i", part, data, "::BIG.BIN")
    with open(part, "rb") as f:
        vol = f.read()
    fx.write_at(path, START * fx.SECTOR, vol)
    os.remove(part)
    os.remove(data)
    return path


def fat_layout(path):
    boot = fx.read(path, START)
    spc = boot[13]
    reserved = int.from_bytes(boot[14:16], "little")
    fat16 = int.from_bytes(boot[22:24], "little")
    fatsize = fat16 or int.from_bytes(boot[36:40], "little")
    return spc, reserved, fatsize, fat16 != 0


def fsck_partition(path, cwd):
    """fsck.fat -n on the partition as the table now describes it."""
    size = fx.sfdisk_dump(path)[1]["size"]
    part = os.path.join(cwd, "check.img")
    with open(path, "rb") as f, open(part, "wb") as o:
        f.seek(START * fx.SECTOR)
        o.write(f.read(size * fx.SECTOR))
    r = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
    os.remove(part)
    return r.returncode, r.stdout


def unread_fat_tail(path, keep):
    """The rule that fails the FAT1 sectors from entry `keep` on."""
    _spc, reserved, fatsize, fat16 = fat_layout(path)
    first = START + reserved + keep * (2 if fat16 else 4) // fx.SECTOR
    return f"read:{first}-{START + reserved + fatsize - 1}"


# bits, file size, first FAT entry that cannot be read, resize size (sectors):
# the size is past what the readable FAT shows in use and short of the file
FAT_ROWS = [
    pytest.param(16, 24_400_000, 11008, 0xB000, id="fat16"),
    pytest.param(32, 35_000_000, 65536, 0x10E00, id="fat32"),
]


@pytest.mark.parametrize("bits,size,keep,new", FAT_ROWS)
def test_resize_keeps_clusters_whose_fat_cannot_be_read(tmp_path, bits, size, keep, new):
    cwd = str(tmp_path)
    path = fat_disk(cwd, bits, size)
    before = md5(path)
    rule = unread_fat_tail(path, keep)
    r = zarvo.mounted_line(cwd, "part 1", f"resize -size:0x{new:X},s -A- -B", env={"ZARVO_FAULTS": rule})
    assert r.rc != 0, r
    assert "Resize filesystem : successfull" not in r.out, r
    assert md5(path) == before
    rc, out = fsck_partition(path, cwd)
    assert rc == 0 and "Truncating file" not in out, out


@pytest.mark.parametrize("bits,size,keep,new", FAT_ROWS)
def test_alloc_counts_unread_fat_entries_as_used(tmp_path, bits, size, keep, new):
    cwd = str(tmp_path)
    path = fat_disk(cwd, bits, size)
    spc, reserved, fatsize, fat16 = fat_layout(path)
    rule = unread_fat_tail(path, keep)
    r = zarvo.mounted_line(cwd, "part 1", "alloc", env={"ZARVO_FAULTS": rule})
    assert r.rc != 0, r
    assert "cannot be read, they are shown and counted as in use" in r.out, r
    minimum = int(re.search(r"Minimum vol. size : 0x([0-9A-F]+)", r.out).group(1), 16)
    root = 32 if fat16 else 0
    data_end = reserved + 2 * fatsize + root + -(-size // (spc * fx.SECTOR)) * spc
    assert minimum >= data_end, (hex(minimum), hex(data_end))


def count_reads(cwd, words, env_file):
    """The reads of a fault-free run of the words, on a copy of the disk."""
    apart = os.path.join(cwd, "count")
    os.makedirs(apart, exist_ok=True)
    fx.copy(os.path.join(cwd, "disk.img"), os.path.join(apart, "disk.img"))
    r = zarvo.mounted_line(apart, *words, args=["-A:1"], env={"ZARVO_FAULTS": f"count:{env_file}"})
    assert r.rc == 0, r
    with open(env_file) as f:
        reads = [l.split() for l in f if l.startswith("R")]
    os.remove(env_file)
    return reads


@pytest.mark.parametrize("command", ["dirty", "dirty d", "dirty c", "dirty 5"])
def test_dirty_without_its_boot_record_has_no_status(tmp_path, command):
    cwd = str(tmp_path)
    path = fat_disk(cwd, 16, 4096)
    fx.write_at(path, START * fx.SECTOR + 37, b"\x01")          # dirty on disk
    opened = len(count_reads(cwd, ["part 1"], os.path.join(cwd, "count.txt")))
    reads = count_reads(cwd, ["part 1", command], os.path.join(cwd, "count.txt"))
    last = [r for r in reads[opened:] if r[2] == str(START)][0][1]   # the command's own read
    before = md5(path)
    r = zarvo.mounted_line(cwd, "part 1", command, args=["-A:1"], env={"ZARVO_FAULTS": f"read:#{last}"})
    assert r.rc != 0, r
    assert "cannot be read" in r.out and "FAT DIRTY status" not in r.out, r
    assert "successfully updated" not in r.out, r
    assert md5(path) == before


# ------------------------------------------------------------------- HPFS

def hpfs_disk(cwd):
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 40000 * fx.SECTOR, f"{START},32768,7\n")
    v = hpfsgen.make(total=32768)
    hpfsgen.write(v, path, START)
    return path, v


# command (sector numbers in hex), the LSN whose read fails (from the volume)
HPFS_ROWS = [
    pytest.param("bitmap 18", lambda v: v.bitmaps[0], id="bitmap"),
    pytest.param("bitmap 18 -d", lambda v: v.bitmaps[0], id="bitmap-dirformat"),
    pytest.param("dirmap", lambda v: v.band[3], id="dirmap"),
    pytest.param("hpfsmap", lambda v: v.bitmaps[0], id="hpfsmap-band"),
    pytest.param("hpfsmap all", lambda v: v.bitmaps[1], id="hpfsmap-all-band"),
    pytest.param("hpfsmap", lambda v: 20, id="hpfsmap-table"),
]


@pytest.mark.parametrize("command,lsn", HPFS_ROWS)
def test_hpfs_bitmap_that_cannot_be_read_is_not_drawn(tmp_path, command, lsn):
    cwd = str(tmp_path)
    path, v = hpfs_disk(cwd)
    bad = START + lsn(v)
    assert command.split()[0] != "bitmap" or int(command.split()[1], 16) == lsn(v)
    before = md5(path)
    r = zarvo.mounted_line(cwd, "part 1", command, env={"ZARVO_FAULTS": f"read:{bad}"}, plain=True)
    assert r.rc != 0, r
    assert "could not be read" in r.out or "cannot be read" in r.out, r
    shown = fx.section(r.out, command)
    # no map line for the unread bitmap's area
    area = lsn(v) & ~(hpfsgen.BAND - 1) if lsn(v) != 20 else 0
    if command.startswith("hpfsmap") and lsn(v) == 20:
        assert "Total  size" not in shown, shown
    elif command.startswith("bitmap") or command == "dirmap":
        assert not re.search(r"^[0-9A-F]{8}\xb3", shown, re.M), shown
    else:
        assert not re.search(r"^%08X\xb3" % area, shown, re.M), shown
    assert md5(path) == before
    with open(path, "rb") as f:
        f.seek(START * fx.SECTOR)
        reader = hpfsread.Reader(f.read(32768 * fx.SECTOR))
    assert not reader.bitmap_problems()


# What frees space by the bitmaps must not take an unread one for free space:
# zerofree wipes only sectors known to be free. (On the engine before, a
# bitmap table that could not be read stayed in memory as fill bytes, whose
# band LSNs were refused, so this held by accident; the table is now dropped,
# and no table means no sector known to be free.)
ZEROFREE_ROWS = [
    # (the LSN whose read fails, the sectors that must stay as they were)
    pytest.param(lambda v: 20, (0, 32768), id="bitmap-table"),
    pytest.param(lambda v: v.bitmaps[0], (0, hpfsgen.BAND), id="band-bitmap"),
]


@pytest.mark.parametrize("lsn,kept", ZEROFREE_ROWS)
def test_zerofree_keeps_what_an_unread_hpfs_bitmap_describes(tmp_path, lsn, kept):
    cwd = str(tmp_path)
    path, v = hpfs_disk(cwd)
    first, end = kept
    before = fx.read(path, START + first, end - first)
    r = zarvo.mounted_line(cwd, "part 1", "zerofree -B", env={"ZARVO_FAULTS": f"read:{START + lsn(v)}"})
    assert "Cleared freespace" in r.out, r
    assert fx.read(path, START + first, end - first) == before, r.out
    with open(path, "rb") as f:
        f.seek(START * fx.SECTOR)
        reader = hpfsread.Reader(f.read(32768 * fx.SECTOR))
    assert not reader.bitmap_problems()


# A FAT32 resize changes the size in the boot record and in its backup at
# sector 6: a backup that cannot be read would keep the old size, past the
# new end, for the next restore from the spare ('fixboot' offers it). The
# resize reads it before it writes anything, and stops when it cannot.
BACKUP_ROWS = [
    pytest.param("truncation-read", id="the truncation's read fails"),
    pytest.param(f"read:{START + 7}", id="sector 7 is a bad sector"),
]


@pytest.mark.parametrize("fault", BACKUP_ROWS)
def test_fat32_resize_without_its_backup_changes_nothing(tmp_path, fault):
    cwd = str(tmp_path)
    path = fat_disk(cwd, 32, 35_000_000)
    words = ["part 1", "resize -size:0x11800,s -A- -B"]
    if fault == "truncation-read":
        reads = count_reads(cwd, words, os.path.join(cwd, "count.txt"))
        fault = "read:#" + [r for r in reads if r[2] == str(START + 6)][0][1]
    before = md5(path)
    r = zarvo.mounted_line(cwd, *words, args=["-A:1"], env={"ZARVO_FAULTS": fault})
    assert r.rc != 0, r
    assert "Resize filesystem : successfull" not in r.out, r
    assert md5(path) == before


# fatshow shows the FAT's entries: one whose FAT sector cannot be read has no
# value to show, least of all "<free>".
FATSHOW_ROWS = [
    # (bits, command, the first FAT entry whose sector fails)
    pytest.param(16, "fatshow", 0, id="fat16-first-sector"),
    pytest.param(32, "fatshow", 0, id="fat32-first-sector"),
    pytest.param(16, "fatshow *", 11008, id="fat16-tail"),
]


@pytest.mark.parametrize("bits,command,keep", FATSHOW_ROWS)
def test_fatshow_shows_no_unread_entry_as_free(tmp_path, bits, command, keep):
    cwd = str(tmp_path)
    path = fat_disk(cwd, bits, 24_400_000 if bits == 16 else 35_000_000)
    before = md5(path)
    r = zarvo.mounted_line(cwd, "part 1", command, env={"ZARVO_FAULTS": unread_fat_tail(path, keep)}, plain=True)
    assert r.rc != 0, r
    shown = fx.section(r.out, command)
    assert "cannot be read, they are shown as ????" in shown, shown
    rows = re.findall(r"^([0-9A-F]{7}) = (.*)$", shown, re.M)
    first_unread = [int(at, 16) for at, text in rows if "????" in text][0]
    # the entries read with the failing sectors (the part of the FAT read at
    # once) are not known; none of them is shown as free
    assert first_unread <= max(keep, 2), shown
    assert not any("<free>" in text for at, text in rows if int(at, 16) >= first_unread + 8), shown
    assert md5(path) == before
