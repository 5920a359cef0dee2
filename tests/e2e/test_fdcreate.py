"""Creating, deleting, retyping and activating partitions in FDISK mode on
raw image disks, each result read back with sfdisk --dump and mmls; refused
creates leave the image byte for byte as it was; boot-manager menu names of
new and deleted partitions in the names table and in the EBR."""
import hashlib
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, sfdisk_dump, sfdisk_image

MiB = 1048576
HEADS, SECTS = 255, 63
CYL = HEADS * SECTS          # the geometry the engine gives a raw image
TRACK = SECTS


workdir = zarvo.workdir


def image(cwd, size, script=""):
    return sfdisk_image(os.path.join(cwd, "disk.img"), size, script)


engine = zarvo.mounted_line
read = fx.read


def fill(path, start, count, byte):
    fx.write_at(path, start * SECTOR, bytes([byte]) * (count * SECTOR))


def digest(path):
    """sha256 of a file, read in pieces: cheaper than holding the image."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def cyls(mib, extra=0):
    """Sectors of a size in MiB with an extra track, rounded up to cylinders."""
    s = mib * MiB // SECTOR + extra
    return (s + CYL - 1) // CYL * CYL


def live(path):
    """sfdisk --dump without the entries whose type is 0 (deleted without -c)."""
    return {n: p for n, p in sfdisk_dump(path).items() if p["type"] != 0}


def mmls_rows(path):
    out = subprocess.run(["mmls", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\d+:\s+(\d+:\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(.*)", line)
        if m:
            rows.append((int(m.group(2)), int(m.group(4))))
    return rows


def entries(sector):
    return [struct.unpack_from("<BBBBBBBBII", sector, 446 + 16 * i) for i in range(4)]


# ---------------------------------------------------------------------------
# Primaries

def test_create_primaries_by_size_and_automatic_hiding():
    cwd = workdir()
    img = image(cwd, 200 * MiB)
    r = engine(cwd, "cr pri 07 100 -B")
    assert r.rc == 0, r
    assert "New selectable as : 01 and set as default for 'part .'" in r.out
    # The first track stays free: the partition is one track smaller.
    assert sfdisk_dump(img) == {1: dict(start=TRACK, size=cyls(100, TRACK) - TRACK, type=0x07, boot=False)}

    r = engine(cwd, "cr pri 83 50 -B", "cr pri 07 20 -B", "cr -p -t:6 -s:10 -M -F -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    second = cyls(100, TRACK)
    assert parts[2] == dict(start=second, size=cyls(50), type=0x83, boot=False)
    # A second visible primary of a hidable type is created hidden ...
    assert parts[3] == dict(start=second + cyls(50), size=cyls(20), type=0x17, boot=False)
    assert "The created partition will be invisible because another primary is active." in r.out
    # ... unless -M is given; -F marks it active.
    assert parts[4] == dict(start=second + cyls(50) + cyls(20), size=cyls(10), type=0x06, boot=True)
    assert [(s, n) for s, n in mmls_rows(img)] == [(p["start"], p["size"]) for p in parts.values()]


POSITION_DISK = 10 * 1024 * MiB        # beyond cylinder 1024
LIMIT = 1024 * CYL


@pytest.mark.parametrize("how, start", [
    ("cr pri 83 10 -r:2,c", 2 * CYL),                            # from the start of the area
    ("cr pri 83 10 0 +2,c", 2 * CYL),                            # the same as an argument
    ("cr pri 83 10 -a:100000,s", 0x100000),                      # absolute (",s": hex)
    ("cr pri 83 10 0 @100000,s", 100000),
    ("cr pri 83 10 -e:0", POSITION_DISK // SECTOR - 2 * CYL),    # at the end of the area
    ("cr pri 83 10 -e:3,c", POSITION_DISK // SECTOR - 5 * CYL),
    ("cr pri 83 10 -i:0", LIMIT - 2 * CYL),                      # just before cylinder 1024
    ("cr pri 83 10 0 {1,c", LIMIT - 3 * CYL),
    ("cr pri 83 10 -x:0", LIMIT),                                # just after it
    ("cr pri 83 10 0 }2,c", LIMIT + 2 * CYL),
])
def test_create_at_positions(how, start):
    cwd = workdir()
    img = image(cwd, POSITION_DISK)
    r = engine(cwd, how + " -B")
    assert r.rc == 0, r
    assert sfdisk_dump(img) == {1: dict(start=start, size=2 * CYL, type=0x83, boot=False)}


def test_create_fills_the_end_of_an_area_with_size_zero():
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=63, size=%d, type=83\n" % (3 * CYL - 63))
    r = engine(cwd, "cr pri 0b 0 -B")
    assert r.rc == 0, r
    total = 100 * MiB // SECTOR
    assert sfdisk_dump(img)[2] == dict(start=3 * CYL, size=total - 3 * CYL, type=0x0B, boot=False)


EMPTY_CONTAINER = "start=2048, size=20480, type=83\nstart=22528, type=5\n"    # to the disk end

REFUSALS = [
    ("past the area", "", "cr pri 83 10 -r:500", ""),
    ("larger than the area", "", "cr pri 07 900", ""),
    ("larger than the named area", "", "cr pri 07 900 @1", ""),
    ("type 0", "", "cr pri 0 10", ""),
    ("fifth primary", "".join("start=%d, size=%d, type=83\n" % (63 + i * 20000, 19000) for i in range(4)),
     "cr pri 83 5", ""),
    ("no free MBR entry for the extended partition",
     "".join("start=%d, size=%d, type=83\n" % (63 + i * 20000, 19000) for i in range(4)), "cr log 83 5", ""),
    ("bad kind", "", "cr xyz 83 10", ""),
    # An empty extended container shows as free space: a primary never goes there.
    ("primary inside an empty extended container", EMPTY_CONTAINER, "cr pri 83 10",
     "would lie inside the extended partition at 0x00005800"),
    ("negative size", "", "cr pri 83 -5", "can not be negative"),
    ("negative size as an option", "", "cr -p -t:83 -5", "can not be negative"),
    # a word longer than its field is refused, never cut to a shorter one
    ("boot-manager name too long", "", "cr pri 83 10 1 @0 NAMEOFSEVENTEENCH", "Value 'NAMEOFSEVENTEENCH' is too large"),
    ("type too long", "", "cr pri 0x000000000000000083 10", "is too large"),
    # an entry of a container type is a chain link: the primary one got start 0,
    # the logical one broke the chain; both were reported as created
    ("primary of a container type", "", "cr pri 05 10", "an extended container"),
    ("logical of a container type", EMPTY_CONTAINER, "cr log 0f 5", "an extended container"),
    ("logical of a hidden container type", "start=2048, size=20480, type=83\n", "cr log 15 5",
     "an extended container"),
    # a type past the byte was cut to its low byte, or taken as an unknown name (0xdf)
    ("type past a byte", "", "cr pri 0x1ff 10", "Value '0x1ff' is too large"),
    ("decimal type past a byte", "", "cr pri 0t256 10", "Value '0t256' is too large"),
    ("three hex digits", "", "cr pri 100 10", "Value '100' is too large"),
    ("type option past a byte", "", "cr -p -t:300 -s:10", "Value '300' is too large"),
    # no area to look in was refused without a word: only 'Specified value is not acceptable'
    ("free-space id no area has", "", "cr pri 83 10 @99", "cannot be created on specified disk(s)"),
    ("free-space option id no area has", "", "cr -p -t:83 -s:10 -f:99", "cannot be created on specified disk(s)"),
    ("logical in a free-space id no area has", "", "cr log 83 10 @7", "cannot be created on specified disk(s)"),
    ("no current disk", "", "disk 0 -q # cr pri 83 10", "cannot be created on specified disk(s)"),
]


@pytest.mark.parametrize("why, script, command, says", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_creates_change_nothing(why, script, command, says):
    cwd = workdir()
    img = image(cwd, 100 * MiB, script)
    before = digest(img)
    r = engine(cwd, command + " -B")
    assert r.rc == 231, r
    assert "Create partition  : successfull" not in r.out
    assert says in r.out
    assert digest(img) == before


def test_second_create_of_a_line_keeps_out_of_the_container():
    cwd = workdir()
    img = image(cwd, 100 * MiB, EMPTY_CONTAINER)
    r = engine(cwd, "cr log 83 10 -B", "cr pri 83 10 -B")
    assert r.rc == 231, r
    parts = sfdisk_dump(img)
    assert sorted(parts) == [1, 2, 5]
    assert parts[2]["start"] == 22528 and parts[5]["start"] > 22528


def test_negative_size_shows_the_usage():
    r = engine(workdir(), "cr pri 83 -5 -B")
    assert r.rc == 231 and "CR    [parameters] [options] = Create a new partition" in r.out


def test_new_mbr_keeps_the_disk_identifier():
    cwd = workdir()
    img = os.path.join(cwd, "disk.img")
    with open(img, "wb") as f:
        f.truncate(100 * MiB)
    subprocess.run([fx.tool("sfdisk"), "-q", img], input="label: dos\nlabel-id: 0xabcdef01\n", text=True,
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    r = engine(cwd, "cr pri 83 10 -B")
    assert r.rc == 0, r
    assert "Create new MBR on : disk 1" in r.out
    dump = subprocess.run([fx.tool("sfdisk"), "-d", img], stdout=subprocess.PIPE, text=True, check=True).stdout
    assert "label-id: 0xabcdef01" in dump
    assert sfdisk_dump(img)[1]["type"] == 0x83


# The positional type is hex; -t reads a number as any option does
# (decimal, 0x for hex), and the usage says so.
@pytest.mark.parametrize("command, want", [
    ("cr pri 83 5", 0x83),
    ("cr -p -t:0x83 -s:5", 0x83),
    ("cr -p -t:83 -s:5", 83),
    ("cr -p -t:11 -s:5", 0x0B),
])
def test_type_numbers_read_as_the_usage_says(command, want):
    cwd = workdir()
    img = image(cwd, 100 * MiB)
    r = engine(cwd, command + " -B", "cr -?")
    assert r.rc == 0, r
    assert sfdisk_dump(img)[1]["type"] == want
    assert "system type, a number: decimal, 0x for hex (-t:0x83)" in r.out
    assert "type         : a HEX value (83 is 0x83) or a symbolic name" in r.out


# ---------------------------------------------------------------------------
# Logicals

def test_logicals_into_an_empty_extended_area_keep_the_container():
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=2048, size=20480, type=83\nstart=22528, size=100000, type=f\n")
    r = engine(cwd, "cr log 83 10 -B", "cr log 82 5 -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    assert parts[2] == dict(start=22528, size=100000, type=0x0F, boot=False)
    assert parts[5] == dict(start=22528 + TRACK, size=cyls(10, TRACK) - TRACK, type=0x83, boot=False)
    ebr2 = 22528 + cyls(10, TRACK)
    assert parts[6] == dict(start=ebr2 + TRACK, size=cyls(5, TRACK) - TRACK, type=0x82, boot=False)
    # The new EBR carries its start as the boot-manager text.
    assert read(img, ebr2)[0x18B:0x196] == b"0x%08x\0" % (ebr2 + TRACK)


def test_logical_without_extended_partition_makes_one():
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=63, size=%d, type=7\n" % (2 * CYL - 63))
    r = engine(cwd, "cr log 83 10 -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    assert parts[2] == dict(start=2 * CYL, size=cyls(10, TRACK), type=0x05, boot=False)
    assert parts[5] == dict(start=2 * CYL + TRACK, size=cyls(10, TRACK) - TRACK, type=0x83, boot=False)


# A disk whose first sector holds no table (never written, or foreign
# bytes): the first partition, primary or logical, comes with a new MBR.
# The logical one failed with 'Error updating on-disk ebrChain' (207).
@pytest.mark.parametrize("kind, sector0", [
    ("log", bytes(512)),
    ("log", bytes(range(256)) * 2),
    ("pri", bytes(512)),
], ids=["logical-zeros", "logical-foreign-bytes", "primary-zeros"])
def test_first_partition_on_a_disk_without_a_table(kind, sector0):
    cwd = workdir()
    img = os.path.join(cwd, "disk.img")
    with open(img, "wb") as f:
        f.truncate(100 * MiB)
        f.write(sector0)
    r = engine(cwd, "cr %s 83 10 -B" % kind)
    assert r.rc == 0, r
    assert "Create new MBR on : disk 1" in r.out
    parts = sfdisk_dump(img)
    if kind == "pri":
        assert parts == {1: dict(start=TRACK, size=cyls(10, TRACK) - TRACK, type=0x83, boot=False)}
    else:
        assert parts == {1: dict(start=CYL, size=cyls(10, TRACK), type=0x05, boot=False),
                         5: dict(start=CYL + TRACK, size=cyls(10, TRACK) - TRACK, type=0x83, boot=False)}
    last = parts[max(parts)]
    assert (last["start"], last["size"]) in mmls_rows(img)
    assert read(img, 0)[510:512] == b"\x55\xaa"


CHAIN = ("start=2048, size=20480, type=6\n"
         "start=22528, size=180000, type=5\n"
         "start=24576, size=20480, type=83\n"
         "start=47104, size=20480, type=83\n"
         "start=69632, size=20480, type=83\n")
EBRS = [22528, 45056, 67584]


def chain_image(cwd):
    img = image(cwd, 100 * MiB, CHAIN)
    for i, start in enumerate((24576, 47104, 69632)):
        fill(img, start, 2, 0x41 + i)
    return img


def test_logicals_into_a_filled_extended_area_keep_the_existing_ones():
    cwd = workdir()
    img = chain_image(cwd)
    before = sfdisk_dump(img)
    logical_entries = [read(img, e)[446:462] for e in EBRS]
    data = [read(img, s, 2) for s in (24576, 47104, 69632)]
    r = engine(cwd, "cr log 83 10 -B")
    assert r.rc == 0, r
    after = sfdisk_dump(img)
    for n in (1, 2, 5, 6, 7):
        assert after[n] == before[n]
    new_ebr = 90112                                # where the last logical ends
    assert after[8]["start"] > new_ebr and after[8]["type"] == 0x83
    assert [read(img, e)[446:462] for e in EBRS] == logical_entries
    assert [read(img, s, 2) for s in (24576, 47104, 69632)] == data
    # The last old EBR now links to the new one.
    link = entries(read(img, EBRS[2]))[1]
    assert link[4] == 0x05 and link[8] + 22528 == after[8]["start"] - TRACK


def test_logical_created_into_a_hole_of_the_chain():
    cwd = workdir()
    img = chain_image(cwd)
    r = engine(cwd, "delete 3 -B")
    assert r.rc == 0, r
    assert sorted(live(img)) == [1, 2, 5, 6]
    r = engine(cwd, "cr log 82 -f:3 -s:5 -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    assert [parts[n]["type"] for n in (5, 6, 7)] == [0x83, 0x82, 0x83]
    assert parts[5]["start"] == 24576 and parts[7]["start"] == 69632
    assert 45056 <= parts[6]["start"] and parts[6]["start"] + parts[6]["size"] <= 67584
    mm = mmls_rows(img)
    assert [(p["start"], p["size"]) for n, p in sorted(parts.items()) if n != 2] == \
           [row for row in mm if row[0] != 22528]


# ---------------------------------------------------------------------------
# Delete, settype, startable, setaccess

def test_delete_primary_middle_logical_and_all():
    cwd = workdir()
    img = chain_image(cwd)
    r = engine(cwd, "delete 1 -B")
    assert r.rc == 0, r
    assert "type-byte set to zero" in r.out
    assert sorted(live(img)) == [2, 5, 6, 7]
    # Without -c the start and size fields of the entry stay.
    e = entries(read(img, 0))[0]
    assert (e[0], e[4], e[8], e[9]) == (0, 0, 2048, 20480)

    r = engine(cwd, "delete 2 -c -B")           # the middle logical
    assert r.rc == 0, r
    parts = live(img)
    assert sorted(parts) == [2, 5, 6]
    assert parts[5]["start"] == 24576 and parts[6]["start"] == 69632
    assert entries(read(img, EBRS[0]))[1][8] + 22528 == EBRS[2]

    r = engine(cwd, "delete * -B")
    assert r.rc == 0, r
    assert live(img) == {}


def test_delete_all_of_two_primaries_and_the_logicals():
    cwd = workdir()
    img = image(cwd, 100 * MiB, CHAIN.replace("180000", "100000") + "start=130000, size=20000, type=7\n")
    r = engine(cwd, "delete * 1 -c -B")
    assert r.rc == 0, r
    assert sfdisk_dump(img) == {}
    assert r.out.count("Partition deleted") == 3


def test_settype_and_startable():
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=63, size=20000, type=6\nstart=20160, size=20000, type=7\n"
                                 "start=40320, size=20000, type=83\n")
    r = engine(cwd, "settype 3 1 0b -B")
    assert r.rc == 0, r
    assert sfdisk_dump(img)[3]["type"] == 0x0B
    before = digest(img)
    r = engine(cwd, "settype 3 1 07 06 -B")       # old type does not match
    assert "Partition does not match selection criteria" in r.out
    assert digest(img) == before
    r = engine(cwd, "settype 3 1 0f -B")
    assert r.rc == 231 and digest(img) == before

    r = engine(cwd, "startable 2 -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    assert [(parts[n]["type"], parts[n]["boot"]) for n in (1, 2, 3)] == \
           [(0x16, False), (0x07, True), (0x1B, False)]
    r = engine(cwd, "startable 1 m -B")
    parts = sfdisk_dump(img)
    assert [(parts[n]["type"], parts[n]["boot"]) for n in (1, 2, 3)] == \
           [(0x06, True), (0x07, False), (0x1B, False)]
    r = engine(cwd, "startable 1 c -B")
    assert not sfdisk_dump(img)[1]["boot"]
    r = engine(cwd, "setaccess 2 hide -B")
    assert sfdisk_dump(img)[2]["type"] == 0x17
    r = engine(cwd, "setaccess 2 vis -B")
    assert sfdisk_dump(img)[2]["type"] == 0x07


# A type name that no rule knows becomes 0xdf, told as cr tells it: settype
# and fixext wrote 0xdf for a mistyped name ("ntsf") without a word.
UNKNOWN_NAMES = [
    # command, the MBR entry it touches, its type after it
    ("settype 2 1 ntsf", 1, 0xDF),
    ("settype 2 1 07 ntsf", 1, 0x83),       # old type: no match, nothing changed
    ("fixext 1 extnd -e", 2, 0xDF),
]


@pytest.mark.parametrize("command, entry, after", UNKNOWN_NAMES, ids=[u[0] for u in UNKNOWN_NAMES])
def test_unknown_type_names_are_told(command, entry, after):
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=63, size=20000, type=6\nstart=20160, size=20000, type=83\n"
                                 "start=40320, type=5\nstart=42368, size=20000, type=83\n")
    r = engine(cwd, command + " -B")
    assert r.rc == 0, r
    name = "ntsf" if "ntsf" in command else "extnd"
    assert f"Symbolic partition-type '{name}' is unknown, probably a mistake ...\n\n" \
           "Type 0xdf = Zarvo-TMP will be used." in r.out, r
    assert read(img, 0)[446 + 16 * entry + 4] == after


def test_question_declined_writes_nothing():
    cwd = workdir()
    img = image(cwd, 100 * MiB, "start=63, size=20000, type=6\n")
    before = digest(img)
    for c in ("cr pri 07 10", "delete 1", "settype 1 1 0b", "startable 1"):
        r = engine(cwd, c, stdin=b"n\n")
        assert digest(img) == before, c


# ---------------------------------------------------------------------------
# Boot-manager names

def test_boot_manager_names_of_new_and_deleted_partitions():
    cwd = workdir()
    img = image(cwd, 200 * MiB)
    r = engine(cwd, "cr pri bmgr -F -I- -B")
    assert r.rc == 0, r
    bm = sfdisk_dump(img)[1]
    assert bm["type"] == 0x0A and bm["size"] == CYL - TRACK
    names = bm["start"] + 3
    r = engine(cwd, "cr pri 07 20 -b:MYSYSTEMX -B", "cr log 83 10 0 0 Linux -B", "cr log 83 10 -B")
    assert r.rc == 0, r
    mbr = entries(read(img, 0))
    slot = read(img, names)[0:16]
    new = [e for e in mbr if e[4] == 0x07][0]
    assert slot[0] == 0 and slot[1:4] == bytes(new[1:4])
    assert slot[4] == 1 and slot[5:14] == b"MYSYSTEMX"[:8] + b"\0"
    # The named logical is on the menu in its own EBR, the other is not.
    parts = sfdisk_dump(img)
    ebr1 = parts[5]["start"] - TRACK
    ebr2 = parts[6]["start"] - TRACK
    e1 = read(img, ebr1)
    assert e1[0x18A] == 1 and e1[0x18B:0x194] == b"Linux   \0" and e1[446] == 0x80
    e2 = read(img, ebr2)
    assert e2[0x18A] == 0 and e2[446] == 0
    assert "BM:Linux" in engine(cwd, "part -r").out or "Linux" in engine(cwd, "part -r").out

    r = engine(cwd, "delete 2 -B")
    assert r.rc == 0, r
    assert read(img, names)[0:16] == bytes(16)


def test_name_without_boot_manager_is_ignored():
    cwd = workdir()
    img = image(cwd, 100 * MiB)
    r = engine(cwd, "cr pri 07 20 -b:NAME -B")
    assert r.rc == 0, r
    assert "There is no bootmanager menu to set the name in" in r.out
    assert sfdisk_dump(img)[1]["type"] == 0x07


# ---------------------------------------------------------------------------
# LVM information of a deleted primary

@pytest.mark.parametrize("keep", [False, True])
def test_delete_primary_takes_its_dlat_entry_unless_told_not_to(keep):
    from test_lvm import P1_START, SPT, crc_ok, dlat_entries, lvm_disk, read_sector
    cwd = workdir()
    img = lvm_disk(cwd)
    assert [e["start"] for e in dlat_entries(read_sector(img, SPT - 1))] == [P1_START]
    r = zarvo.run(["delete", "1", "-B"] + (["-L-"] if keep else []), cwd=cwd)
    assert r.rc == 0, r
    assert 1 not in live(img)
    info = read_sector(img, SPT - 1)
    assert [e["start"] for e in dlat_entries(info)] == ([P1_START] if keep else [])
    assert crc_ok(info)


def test_create_writes_an_image_or_clears_the_boot_sector():
    cwd = workdir()
    img = image(cwd, 100 * MiB)
    content = bytes(range(256)) * 6                  # three sectors
    open(os.path.join(cwd, "init.bin"), "wb").write(content)
    r = engine(cwd, "cr pri 83 10 -I:init.bin -B", "cr pri 83 10 -C -B", "cr pri 83 10 -I:missing.bin -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    assert read(img, parts[1]["start"], 3) == content
    assert read(img, parts[2]["start"]) == b"\xf6" * SECTOR
    assert "Imagefile 'missing.bin' was not found, new partition not initialized!" in r.out
    assert sorted(parts) == [1, 2, 3]


# An image that cannot be read is no empty image: it was "written" as 0
# sectors and the create reported success; now the create fails and its
# table writes are taken back.
def test_create_with_an_unreadable_image_fails_and_writes_nothing():
    cwd = workdir()
    img = image(cwd, 100 * MiB)
    os.mkdir(os.path.join(cwd, "adir.bin"))
    before = digest(img)
    r = engine(cwd, "cr pri 83 10 -I:adir.bin -B")
    assert r.rc not in (0, 231), r
    assert "Reading imagefile 'adir.bin' failed after 0 sectors" in r.out, r
    assert "Create partition  : successfull" not in r.out
    assert digest(img) == before


def test_create_with_open_runs_part_on_the_new_partition():
    cwd = workdir()
    image(cwd, 50 * MiB)
    r = engine(cwd, "cr pri 06 10 -o -B")
    assert r.rc == 0, r
    assert "Automatic open as : part -r -q 01" in r.out
    assert "ZRV partition  Id : 01" in r.out or "Using Zarvo generic/auxiliary analysis mode" in r.out


# ---------------------------------------------------------------------------
# Create alike (-A)

# A size of 0 asks for the largest area. A partition of about 1 MiB or less
# rounded to 0 whole MiB, so its copy took the whole of the first free area.
ALIKE = [
    # why, table, pid, (start, size, type) of the copy
    ("100 sectors", "start=63, size=100, type=6\nstart=2048, size=20480, type=7\n", 1,
     (22528, CYL, 0x16)),
    ("one MiB", "start=1024, size=2048, type=83\nstart=4096, size=20480, type=7\n", 1,
     (24576, CYL, 0x83)),
    ("half a MiB, logical", "start=2048, size=40960, type=83\nstart=43008, type=5\n"
     "start=45056, size=1024, type=83\n", 2, (46143, CYL - TRACK, 0x83)),
    # sizes of a whole MiB or more keep their rule
    ("ten MiB", "start=63, size=100, type=6\nstart=2048, size=20480, type=7\n", 2,
     (22528, 2 * CYL, 0x17)),
]


@pytest.mark.parametrize("why, script, pid, want", ALIKE, ids=[a[0] for a in ALIKE])
def test_create_alike_never_takes_the_largest_area(why, script, pid, want):
    cwd = workdir()
    img = image(cwd, 100 * MiB, script)
    before = sfdisk_dump(img)
    r = engine(cwd, f"cr -A:{pid} -B")
    assert r.rc == 0, r
    parts = sfdisk_dump(img)
    new = {n: p for n, p in parts.items() if n not in before or p != before[n]}
    start, size, type_ = want
    assert list(new.values())[-1] == dict(start=start, size=size, type=type_, boot=False), (new, r)
