"""Moving and copying a partition with its data on raw image disks: the new
entry read back with sfdisk --dump, the bytes at the new place compared with
those of the old place before the move, fsck.fat -n on the partition cut out
with dd and its directory listed with mdir; refusals leave the image byte for
byte as it was."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, sfdisk_dump

MiB = 1048576
MB = MiB // SECTOR
CYL = 255 * 63
START, SIZE = 32 * MB, 20 * MB          # the partition, with free space on both sides
DISK = 96 * MB


def fat_disk(cwd, name="disk.img", sectors=DISK, script=f"{START},{SIZE},6\n", start=START, size=SIZE):
    path = os.path.join(cwd, name)
    fx.sfdisk_image(path, sectors * SECTOR, script)
    if size:
        fx.fat(path, start, size, bits=16)
        for i, n in enumerate((200000, 33333, 400000)):
            local = os.path.join(cwd, f"f{i}.bin")
            with open(local, "wb") as f:
                f.write(os.urandom(n))
            fx.sh("mcopy", "-i", f"{path}@@{start * SECTOR}", local, f"::F{i}.BIN")
    return path


def mdir(path, start):
    return fx.sh("mdir", "-i", f"{path}@@{start * SECTOR}", "::")


def data(path, start, size):
    with open(path, "rb") as f:
        f.seek(start * SECTOR)
        return f.read(size * SECTOR)


def clean(cwd, path, start, size):
    part = fx.cut(path, start, size, os.path.join(cwd, "part.img"))
    fx.sh("fsck.fat", "-n", part)


def free_areas(out):
    """(id, disk) of the free areas in the listing of 'query', in order."""
    return [(int(m.group(1)), int(m.group(2))) for m in re.finditer(r"^ (\d+) (\d+) .*\bFree\b", out, re.M)]


@pytest.mark.parametrize("command, new_start, overlap", [
    ("move -b -B", 63, False),                         # the exact begin of the free space
    ("move -b:2,c -B", START - 2 * CYL, True),         # by less than its size: the entry goes first
    ("move -e -B", DISK - SIZE, False),                # the exact end
    ("move -e:2,c -B", START + 2 * CYL, True),         # towards the end, by less than its size
    ("move -b:0x5000,s -A- -B", START - 0x5000, True),
])
def test_move_on_one_disk(command, new_start, overlap):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before, listing = data(path, START, SIZE), mdir(path, START)
    r = zarvo.mounted_line(cwd, "part 1", command)
    assert r.rc == 0, r
    assert "Move of partition completed." in r.out
    assert ("OVERLAP" in r.out or "DELETE the partition to be MOVEd" in r.out.split("CLONE the partition")[0]) == overlap
    parts = sfdisk_dump(path)
    assert [(p["start"], p["size"], p["type"]) for p in parts.values() if p["type"]] == [(new_start, SIZE, 6)]
    assert data(path, new_start, SIZE) == before
    clean(cwd, path, new_start, SIZE)
    assert mdir(path, new_start) == listing


@pytest.mark.parametrize("command, new_start", [
    ("move -e:0x1000,s -A- -a -B", 5 * CYL),           # a primary starts on a cylinder
    ("move -b:0x1000,s -A- -a -B", 4 * CYL),
])
def test_aligned_move_starts_a_primary_on_a_cylinder(command, new_start):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before = data(path, START, SIZE)
    r = zarvo.mounted_line(cwd, "part 1", command)
    assert r.rc == 0, r
    parts = sfdisk_dump(path)
    assert [(p["start"], p["size"]) for p in parts.values() if p["type"]] == [(new_start, SIZE)]
    assert data(path, new_start, SIZE) == before


def test_move_into_an_area_of_a_second_disk():
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    other = fat_disk(cwd, "other.img", 64 * MB, "", size=0)
    before, listing = data(path, START, SIZE), mdir(path, START)
    areas = free_areas(zarvo.mounted_line(cwd, "mount -r:other.img", "query").out)
    area = [a for a, d in areas if d == 2][0]
    r = zarvo.mounted_line(cwd, "mount -r:other.img", "part 1", f"move -f:{area} -B")
    assert r.rc == 0, r
    assert f"Move to freespace area {area} on disk 2" in r.out
    assert not [p for p in sfdisk_dump(path).values() if p["type"]]
    moved = sfdisk_dump(other)[1]
    assert (moved["start"], moved["size"], moved["type"]) == (63, SIZE, 6)
    assert data(other, 63, SIZE) == before
    clean(cwd, other, 63, SIZE)
    assert mdir(other, 63) == listing


def test_copy_keeps_both_partitions():
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before, listing = data(path, START, SIZE), mdir(path, START)
    r = zarvo.mounted_line(cwd, "part 1", "move -f:2 -c -B")
    assert r.rc == 0, r
    assert "Copy of partition completed." in r.out
    parts = sorted((p["start"], p["size"], p["type"]) for p in sfdisk_dump(path).values() if p["type"])
    assert parts == [(START, SIZE, 6), (START + SIZE, SIZE, 6)]
    for start in (START, START + SIZE):
        assert data(path, start, SIZE) == before
        clean(cwd, path, start, SIZE)
        assert mdir(path, start) == listing


# One active primary per disk: a copy beside its active original, or an
# active primary moved or copied onto a disk whose own primary is active,
# comes out inactive (the disk had two active entries, which its own listing
# calls an error and a standard MBR refuses to boot). Rows: whether the
# second disk has an active primary, the command ({mine} and {theirs}: the
# last free area of the first and of the second disk), the starts of the
# active entries on each disk after it.
ACTIVE = [
    (False, "move -f:{mine} -c -B", [START], []),
    (True, "move -f:{theirs} -B", [], [63]),
    (True, "move -f:{theirs} -c -B", [START], [63]),
]


@pytest.mark.parametrize("other_active, command, first, second", ACTIVE, ids=[r[1].split(" -B")[0] + (
    " onto an active disk" if r[0] else "") for r in ACTIVE])
def test_a_disk_keeps_one_active_primary(other_active, command, first, second):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    fx.sh("sfdisk", "-q", "--activate", path, "1")
    other = fat_disk(cwd, "other.img", 64 * MB, f"63,{4 * MB},6\n", size=0)
    if other_active:
        fx.sh("sfdisk", "-q", "--activate", other, "1")
    areas = free_areas(zarvo.mounted_line(cwd, "mount -r:other.img", "query").out)
    mine, theirs = ([a for a, d in areas if d == disk][-1] for disk in (1, 2))
    r = zarvo.mounted_line(cwd, "mount -r:other.img", "part 1", command.format(mine=mine, theirs=theirs))
    assert r.rc == 0 and "of partition completed." in r.out, r
    for img, starts in ((path, first), (other, second)):
        assert sorted(p["start"] for p in sfdisk_dump(img).values() if p["boot"]) == starts, (img, r)
    listing = zarvo.mounted_line(cwd, "mount -r:other.img", "query")
    assert "Multiple partitions are marked ACTIVE" not in listing.out, listing


@pytest.mark.parametrize("command, rc, text", [
    ("move -B", 231, "You MUST specify one of the '-f', '-e' or '-b' options"),
    ("move -b -e -B", 231, "can not be combined"),
    ("move -c -e -B", 231, "if no '-f' freespace-area is specified"),
    ("move -e:0 -B", 250, "offset 0, no move required!"),
    ("move -e -a -B", 250, "alignment (-a) invalidates move!"),
    ("move -f:3 -B", 231, "too small to hold the partition"),
    ("move -f:9 -B", 231, "Invalid freespace specification"),
    ("move -e:300 -B", 231, "AFTER allowed maximum"),
])
def test_move_refusals_leave_the_images(command, rc, text):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    small = fat_disk(cwd, "small.img", 16 * MB, "", size=0)
    before, other = fx.content(path), fx.content(small)
    r = zarvo.mounted_line(cwd, "mount -r:small.img", "part 1", command)
    assert r.rc == rc, r
    assert text in r.out
    assert fx.content(path) == before and fx.content(small) == other


def test_logical_partition_into_a_primary_only_area():
    cwd = zarvo.workdir()
    # a primary, a gap before the extended container (primary only), a logical
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, DISK * SECTOR, f"2048,{4 * MB},6\n{32 * MB},{4 * MB},6\n{48 * MB},{32 * MB},5\n"
                                         f"{49 * MB},{8 * MB},6\n")
    areas = free_areas(zarvo.mounted_line(cwd, "query").out)
    before = fx.content(path)
    gap = areas[1][0]
    r = zarvo.mounted_line(cwd, "part 3", f"move -f:{gap} -B")
    assert r.rc == 231, r
    assert "not suited for a LOGICAL partition" in r.out
    assert fx.content(path) == before


@pytest.mark.parametrize("logical", [False, True], ids=["primary", "logical"])
def test_echoed_create_line_is_the_create_that_ran(logical):
    # the line a move echoes for its create, typed on the old tables with the
    # partition deleted, makes the same tables as the move (a logical's area
    # includes its EBR track)
    from test_move_faults import make_disk
    cwd = zarvo.workdir()
    path, _ = make_disk(cwd, logical)
    fx.copy(path, os.path.join(cwd, "typed.img"))
    r = zarvo.mounted_line(cwd, "part 1", "move -e:0x7000,s -A- -B", opts=("-o-",))
    assert r.rc == 0 and "Move of partition completed." in r.out, r
    echoed = re.findall(r"executing: (cr -B -I- .*)$", r.out, re.M)
    assert len(echoed) == 1, r
    t = zarvo.mounted_line(cwd, "delete -B 1", "disk -q 1", echoed[0], img="typed.img", opts=("-o-",))
    assert t.rc == 0, t
    assert sfdisk_dump(os.path.join(cwd, "typed.img")) == sfdisk_dump(path), (echoed, t)


def test_entry_past_the_end_of_its_image_stops_at_the_clone():
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    # the second partition reaches 8 MiB beyond the end of the file; the
    # free space before it is further away than its size: no overlap
    fx.write_sectors(path, 64 * MiB, {0: fx.table([(6, 2048, 2 * MB), (6, 48 * MB, 24 * MB)])})
    table = sfdisk_dump(path)
    r = zarvo.mounted_line(cwd, "part 2", "move -b -B")
    assert r.rc != 0, r
    assert "CLONE partition failed!" in r.out
    assert "of partition completed" not in r.out
    assert sfdisk_dump(path) == table


def overlapping_primaries(path):
    """Primary 2 begins inside primary 1."""
    fx.write_sectors(path, DISK * SECTOR, {0: fx.table([(6, 32 * MB, 20 * MB), (6, 40 * MB, 20 * MB)])})
    fx.put(path, 40 * MB, os.urandom(20 * MiB))


def overlapping_logicals(path):
    """Logical 5 runs over logical 6 and its EBR."""
    ext, link = 22 * MB, 43 * MB
    fx.write_sectors(path, 128 * MiB, {
        0: fx.table([(6, 2048, 20 * MB), (5, ext, 80 * MB)]),
        ext: fx.table([(6, 2048, 60 * MB), (5, link, 22 * MB)]),
        ext + link: fx.table([(6, 2048, 20 * MB)]),
    })
    fx.put(path, ext + link + 2048, os.urandom(20 * MiB))


@pytest.mark.parametrize("make, pid, other", [
    (overlapping_primaries, 2, 1),
    (overlapping_logicals, 3, 2),
])
def test_move_onto_another_partition_of_an_inconsistent_table_writes_nothing(make, pid, other):
    # by one sector towards the end: the free area after the partition lies
    # inside the partition that overlaps it, where the create finds no room
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    make(path)
    before = fx.content(path)
    r = zarvo.mounted_line(cwd, f"part {pid}", "move -e:1,s -A- -B")
    assert r.rc == 231, r
    assert f"The new position overlaps partition {other}, the partition-tables are inconsistent!" in r.out, r
    assert "CLONE the partition" not in r.out
    assert fx.content(path) == before


# ---------------------------------------------------------------------------
# LVM values of the copy and of the moved partition

def lvm_move_disk(cwd, vol, part):
    """A primary with LVM information (names as given, letter C), a second
    primary, and the free area 3 after it."""
    from test_lvm import dlat, dlat_entry
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 64 * MiB, f"63,{CYL - 63},7\n{2 * CYL},{CYL},6\n")
    fx.put(path, 62, dlat([dlat_entry(63, CYL - 63, vol, part, b"C", 0x12345678, 0x9ABCDEF0)],
                          disk_name="Generated disk"))
    return path


def test_lvm_copy_gets_marked_names_mangled_serials_and_no_letter():
    from test_lvm import dlat_entries, crc_ok
    cwd = zarvo.workdir()
    path = lvm_move_disk(cwd, "a#say X", "b'c")
    r = zarvo.mounted_line(cwd, "part 1", "move -f:3 -c -B")
    assert r.rc == 0, r
    assert "Copy of partition completed." in r.out
    assert "Copied volume will be HIDDEN" in r.out
    assert "X" not in r.out.splitlines(), "a name became a command"
    info = fx.read(path, 62)
    assert crc_ok(info)
    entries = {e["start"]: e for e in dlat_entries(info)}
    assert entries[63]["vol"] == b"a#say X" and entries[63]["letter"] == b"C"
    copy = entries[3 * CYL]
    assert copy["vol"] == b"a#say X C03" and copy["part"] == b"b'c C03"
    assert copy["vol_serial"] == 0x12345C03 and copy["part_serial"] == 0x9ABCDC03
    assert copy["letter"] == b"\0" and copy["size"] == CYL - 63


def test_lvm_move_keeps_names_serials_and_letter():
    from test_lvm import dlat_entries
    cwd = zarvo.workdir()
    path = lvm_move_disk(cwd, "a#say X", "b'c")
    r = zarvo.mounted_line(cwd, "part 1", "move -f:3 -B")
    assert r.rc == 0, r
    assert "X" not in r.out.splitlines()
    entries = dlat_entries(fx.read(path, 62))
    assert [(e["start"], e["vol"], e["part"], e["letter"], e["vol_serial"], e["part_serial"]) for e in entries] == \
        [(3 * CYL, b"a#say X", b"b'c", b"C", 0x12345678, 0x9ABCDEF0)]


# ---------------------------------------------------------------------------
# Boot manager menu entries go along with a moved partition

def test_move_keeps_the_boot_manager_menu_entries():
    from test_bootmgr import make_disk, NAMES
    cwd = zarvo.workdir()
    img = make_disk(os.path.join(cwd, "disk.img"))
    r = zarvo.mounted_line(cwd, "setname 2 WINDOWS -B", "setname 4 LINUXLOG -B", opts=("-o-",))
    assert r.rc == 0, r
    r = zarvo.mounted_line(cwd, "part 4", "move -e:0x1000,s -A- -B", opts=("-o-",))
    assert r.rc == 0 and "Move of partition completed." in r.out, r
    # the primary into the end of the last free area, outside the container
    last = free_areas(zarvo.mounted_line(cwd, "query").out)[-1][0]
    r = zarvo.mounted_line(cwd, "part 2", f"move -f:{last} -e:* -B", opts=("-o-",))
    assert r.rc == 0 and "Move of partition completed." in r.out, r
    parts = sfdisk_dump(img)
    primary = [p for n, p in parts.items() if n <= 4 and p["type"] == 6][0]
    logical = [p for n, p in parts.items() if n > 4 and p["start"] > 24576][0]
    assert logical["start"] == 24576 + 0x1000
    # the primary's slot names the entry at its new place
    slot = fx.read(img, NAMES)[:16]
    entry = [fx.read(img, 0)[446 + 16 * i:462 + 16 * i] for i in range(4)]
    moved = [e for e in entry if int.from_bytes(e[8:12], "little") == primary["start"]][0]
    assert slot[4] == 1 and slot[5:14] == b"WINDOWS \0" and slot[1:4] == moved[1:4], slot
    # the logical's new EBR holds its name, and its entry is on the menu
    ebr = fx.read(img, logical["start"] - 63)
    assert ebr[0x18A] == 1 and ebr[0x18B:0x194] == b"LINUXLOG\0", ebr[0x180:0x1A0]
    assert ebr[446] == 0x80
    listing = zarvo.mounted_line(cwd, "part -d").out
    assert "BM:WINDOWS" in listing and "BM:LINUXLO" in listing
