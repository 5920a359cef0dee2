"""OS/2 LVM and boot-manager commands on hostile disks and with values
that name nothing: a disk number that is no disk, LVM letter bytes that
are no letters, drive-link sectors placed past the disk's end, and
partition walks in which one partition is skipped. The LVM sectors are
crafted by the generator of test_lvm.py (its own checksum), the tables by
sfdisk."""
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import test_bootmgr as bm
import zarvo
from test_lvm import (EXT_START, L1_SIZE, L1_START, P1_SIZE, P1_START, SPT, crc_ok, dlat, dlat_entries,
                      dlat_entry, drive_link_sector, lvm_disk, read_sector, sep_rows, signature)


def image_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# A disk the operator names must be a disk of the model: refused before
# anything is read or written (the commands worked on disk 1 instead, or
# walked every disk).

DISK_WORDS = [
    # fixture, command, message
    ("lvm", "lvm 2 -d:7 -v:X -B", "Invalid disk number: 7"),
    ("lvm", "lvm -d:7 -c -B", "Invalid disk number: 7"),
    ("lvm", "lvm * -d:9 -m -B", "Invalid disk number: 9"),
    ("lvm", "vcu x -B", "Value 'x' is not a number"),
    ("bm", "setname 2 NAME -d:7 -B", "Invalid disk number: 7"),
    ("bm", "bmp x", "Value 'x' is not a number"),
    ("bm", "bmp 7", "Invalid disk number: 7"),
    ("bm", "setboot -q:x", "Value 'x' is not a number"),
    ("bm", "setboot -q:0x10001", "Value '65537' is too large"),
    ("bm", "setboot -q:x -t:5 -B", "Value 'x' is not a number"),
]


@pytest.fixture(scope="module")
def bm_base(tmp_path_factory):
    return bm.make_disk(str(tmp_path_factory.mktemp("bm") / "disk.img"))


@pytest.mark.parametrize("kind,command,message", DISK_WORDS, ids=[c for _, c, _ in DISK_WORDS])
def test_a_disk_that_is_not_there_is_refused(tmp_path, bm_base, kind, command, message):
    if kind == "lvm":
        cwd = str(tmp_path)
        img = lvm_disk(cwd)
    else:
        cwd = fx.fresh(bm_base)
        img = os.path.join(cwd, "disk.img")
    before = image_bytes(img)
    r = zarvo.run([command], cwd=cwd) if kind == "lvm" else zarvo.mounted(cwd, command)
    assert r.rc == 231, r
    out = r.out.split(command)[-1]
    assert message in out, r.out
    assert "65534" not in out and "Partition" not in out and "BMGR sector" not in out, r.out
    assert image_bytes(img) == before


# ---------------------------------------------------------------------------
# A letter byte of an LVM entry that is no letter A to Z stands for no
# letter: it never reaches the drive column nor the terminal.

@pytest.mark.parametrize("letter", [b"\x07", b"\x1b", b"1", b"*", b"\xff"], ids=repr)
def test_lvm_letter_bytes_that_are_no_letters(tmp_path, letter):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    fx.put(img, EXT_START + SPT - 1, dlat([dlat_entry(L1_START, L1_SIZE, "DATA", "Data part", letter,
                                                      0x0B0B0B0B, 0x02020202)], disk_name="Generated disk"))
    before = image_bytes(img)
    for args in (["part", "-s", "-w-"], ["part", "-v"], ["lvm -c -B"]):
        r = zarvo.run(args, cwd=cwd)
        assert r.rc == 0, r
        assert not re.search("[\x00-\x08\x0b-\x1f\x7f]", r.out), (args, r.out)
    rows = sep_rows(zarvo.run(["part", "-s", "-w-"], cwd=cwd).out)
    assert rows[2]["drive"] == "" and rows[1]["drive"] == "-c", rows
    assert image_bytes(img) == before


# ---------------------------------------------------------------------------
# A new partition serial goes to both copies of the volume's drive-link
# feature; a copy that cannot be read (placed past the disk's end) is left
# alone, and the edit of the LVM sectors goes on.

LINK = P1_START + P1_SIZE - 20
PAST = 0xFFFFFFF0
LINK_PLACES = [(PAST, PAST + 1), (LINK, PAST), (PAST, LINK)]


@pytest.mark.parametrize("primary,secondary", LINK_PLACES, ids=["both past", "secondary past", "primary past"])
def test_drive_link_copies_past_the_disk_end_are_left_alone(tmp_path, primary, secondary):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    fx.put(img, LINK, drive_link_sector([(0x11223344, 0x01010101), (0x11223344, 0x777)]))
    fx.put(img, P1_START + P1_SIZE - 1,
           signature(P1_START, P1_SIZE, "SYSTEM", "Boot part", b"C", 0x01010101, 0x0A0A0A0A,
                     features=[(100, primary, secondary, 2)]))
    r = zarvo.run(["lvm 1 -lvmsnp:0x12345678 -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "can not be read (rc 245), left alone" in r.out, r.out
    sig = read_sector(img, P1_START + P1_SIZE - 1)
    assert crc_ok(sig) and struct.unpack_from("<I", sig, 0x0C)[0] == 0x12345678, r.out
    [e] = dlat_entries(read_sector(img, SPT - 1))
    assert e["part_serial"] == 0x12345678
    link = read_sector(img, LINK)
    assert crc_ok(link, 4)
    want = 0x12345678 if LINK in (primary, secondary) else 0x01010101
    assert struct.unpack_from("<4I", link, 0x10) == (0x11223344, want, 0x11223344, 0x777)


# ---------------------------------------------------------------------------
# A walk over several partitions in which the last one is skipped (its
# track holds no room for LVM information): the partitions reported as
# updated stay updated, and the walk does not answer as if nothing was done.

SHORT = ("start=63, size=16002, type=6\nstart=16065, size=32130, type=5\n"
         "start=16067, size=100, type=7\nstart=16300, size=1000, type=7\n")


@pytest.mark.parametrize("command", ["lvm * -V -B", "lvm -d:1 -V -B", "lvm 0 -V -B"])
def test_a_skipped_partition_keeps_the_walks_updates(tmp_path, command):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "short.img")
    fx.sfdisk_image(img, 64 * 1048576, SHORT)
    fx.script(cwd, ["mount -r:'%s'" % img], "profile.zrv")
    table = fx.sfdisk_dump(img)
    data = read_sector(img, 16067 + SPT - 2)
    r = zarvo.run([command], cwd=cwd)
    assert r.rc == 0, r
    assert "LVM info (DLAT) for partition 01 successfully updated" in r.out
    assert "written back" not in r.out, r.out
    info = read_sector(img, SPT - 1)
    assert crc_ok(info), r.out
    [e] = dlat_entries(info)
    assert (e["start"], e["size"], e["vol"]) == (63, 16002, b"V01 - FAT16")
    assert fx.sfdisk_dump(img) == table
    assert read_sector(img, 16067 + SPT - 2) == data      # the logicals' tracks hold data: untouched


# ---------------------------------------------------------------------------
# An information sector describes the partitions of the table in its own
# track, each once. A second entry for a partition, or one for a partition
# of another track, is obsolete: the lists showed it in place of the entry
# that "lvm" edits (the edit reported success and the list kept the old
# name), and "lvm -c" left it.

OWN_P1 = dlat_entry(P1_START, P1_SIZE, "SYSTEM", "Boot part", b"C", 0x0A0A0A0A, 0x01010101, on_menu=1)
OWN_L1 = dlat_entry(L1_START, L1_SIZE, "DATA", "Data part", b"D", 0x0B0B0B0B, 0x02020202)
STRAYS = [
    # case, sector, its entries (the stray one last), the partition edited,
    # the volume name of the one entry the sector keeps after "lvm -c"
    ("second entry of a partition", SPT - 1,
     [OWN_P1, dlat_entry(P1_START, P1_SIZE, "OTHER", "Other", b"E", 0x0C0C0C0C, 0x03030303)], 1, b"EDITED"),
    ("primary in an EBR track", EXT_START + SPT - 1,
     [OWN_L1, dlat_entry(P1_START, P1_SIZE, "OTHER", "Other", b"E", 0x0C0C0C0C, 0x03030303)], 1, b"DATA"),
    ("logical in the MBR track", SPT - 1,
     [OWN_P1, dlat_entry(L1_START, L1_SIZE, "OTHER", "Other", b"E", 0x0C0C0C0C, 0x03030303)], 2, b"SYSTEM"),
]


@pytest.mark.parametrize("psn,entries,pid,kept", [s[1:] for s in STRAYS], ids=[s[0] for s in STRAYS])
def test_an_entry_of_no_partition_of_its_track_is_obsolete(tmp_path, psn, entries, pid, kept):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    fx.put(img, psn, dlat(entries, disk_name="Generated disk"))
    warning = "Obsolete entry %d in LVM DLAT at %08X (remove: 'lvm -c')" % (len(entries) - 1, psn)
    r = zarvo.run(["part", "-s", "-w-"], cwd=cwd)
    assert warning in r.out, r.out
    assert sep_rows(r.out)[pid]["lvmvol"] != "OTHER", r.out

    r = zarvo.run(["lvm %d -v:EDITED -B" % pid], cwd=cwd)
    assert r.rc == 0 and "successfully updated" in r.out, r
    assert sep_rows(zarvo.run(["part", "-s", "-w-"], cwd=cwd).out)[pid]["lvmvol"] == "EDITED"

    r = zarvo.run(["lvm -c -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "Removed obsolete entry from : 0x%08X" % psn in r.out, r.out
    sector = read_sector(img, psn)
    assert crc_ok(sector)
    assert [e["vol"] for e in dlat_entries(sector)] == [kept], dlat_entries(sector)
    assert warning not in zarvo.run(["part", "-s", "-w-"], cwd=cwd).out


# ---------------------------------------------------------------------------
# A query (lvmshow, or lvm with -R) of an LVM/JFS partition without LVM
# information writes nothing and asks for no names: it showed the notice
# about creating a volume and its dialog, and waited for a key.

@pytest.mark.parametrize("command", ["lvmshow 1", "lvm 1 -R -V"])
def test_a_query_shows_no_volume_creation_notice(tmp_path, command):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "jfs.img")
    fx.sfdisk_image(img, 32 * 1048576, "start=63, size=16002, type=35\nstart=16065, size=8000, type=6\n")
    fx.script(cwd, ["mount -r:'%s'" % img], "profile.zrv")
    before = image_bytes(img)
    r = zarvo.run([command], cwd=cwd)
    assert r.rc in (0, 250), r
    assert "You can only create a PARTITION" not in r.out and "Press [Space-bar]" not in r.out, r.out
    assert image_bytes(img) == before
