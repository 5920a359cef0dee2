"""Partition save files: PSAVE of a disk made with sfdisk and mkfs.fat,
PRESTORE onto a second image (sfdisk --dump and the boot record equal),
damaged files, files cut after a record and files of a failed save that
must write nothing, the disk taken from the file's own
extension, a save that runs out of room, and a memory disk built from a
save file, saved to a raw image and read back with sfdisk."""
import os
import resource
import signal
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import SECTOR, sfdisk_dump, tool

MiB = 1048576
HEADER, RECORD = 512, 768
SCRIPT = ("label: dos\nstart=2048, size=20480, type=6, bootable\nstart=22528, size=50000, type=5\n"
          "start=24576, size=10240, type=83\nstart=36864, size=10240, type=83\n")
SIZE = 40 * MiB
EBRS = [22528, 34816]
WRITING, SEALED = 0x57505a5a, 0x53505a5a


workdir = zarvo.workdir


def make(path, script=SCRIPT, size=SIZE):
    with open(path, "wb") as f:
        f.truncate(size)
    if script:
        subprocess.run([tool("sfdisk"), "-q", path], input=script, text=True, check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def records(path):
    data = open(path, "rb").read()
    out = []
    for off in range(HEADER, len(data) - RECORD + 1, RECORD):
        psn, count, letter = struct.unpack_from("<IIB", data, off)
        out.append((off, psn, count, chr(letter), data[off + 256:off + RECORD]))
    return out


def dump(path):
    return sfdisk_dump(path)


@pytest.fixture
def saved():
    cwd = workdir()
    src = os.path.join(cwd, "src.img")
    make(src)
    subprocess.run([tool("mkfs.fat"), "-F", "16", "-n", "ZSAVE", "--offset", "2048", src, "10240"],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    r = zarvo.mounted_line(cwd, "psave 1 backup first disk -B", img="src.img")
    assert r.rc == 0, r
    return cwd, src, os.path.join(cwd, "backup.pd1")


def test_psave_file_layout(saved):
    cwd, src, pd = saved
    data = open(pd, "rb").read()
    assert data[383] == 0x1A
    text = data[:383].split(b"\x1a")[0].decode()
    assert text.startswith("Saved disk sectors (MBR, EBR, BOOTREC, no LVM)\r\n")
    assert "PSAVE disk:1 on " in text and "with 3 partitions, 1 primary" in text
    assert "backup first disk\r\n\r\n" in text
    cyl, heads, sects = struct.unpack_from("<III", data, 400)
    cylsize, = struct.unpack_from("<I", data, 426)
    assert (heads, sects, cylsize) == (255, 63, 255 * 63)
    recs = records(pd)
    # the unused links of the disk record: sealed, with the record count
    assert struct.unpack_from("<II", data, 384) == (SEALED, len(recs))
    assert [(psn, count, letter) for _, psn, count, letter, _ in recs] == \
           [(0, 1, "r"), (EBRS[0], 1, "e"), (EBRS[1], 1, "e"), (2048, 1, "b")]
    src_bytes = open(src, "rb").read()
    for off, psn, _, _, sector in recs:
        assert sector == src_bytes[psn * SECTOR:(psn + 1) * SECTOR]
        # The record text is 32 characters, the last digit of the PSN included.
        assert data[off + 16:off + 48].endswith(b"PSN = 0x%08x" % psn)


def test_prestore_onto_a_second_image_restores_the_tables(saved):
    cwd, src, pd = saved
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -B", img="dst.img")
    assert r.rc == 0, r
    assert dump(dst) == dump(src)
    assert open(dst, "rb").read()[2048 * SECTOR:2049 * SECTOR] == open(src, "rb").read()[2048 * SECTOR:2049 * SECTOR]


def test_prestore_types_list_and_question(saved):
    cwd, src, pd = saved
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    empty = open(dst, "rb").read()
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -l", img="dst.img")
    assert r.rc == 0, r
    assert r.out.count("Sector to restore") == 4
    assert open(dst, "rb").read() == empty
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1", stdin=b"n\n", img="dst.img")
    assert "Skipped Restore of partition info from backup.pd1" in r.out
    assert open(dst, "rb").read() == empty
    # Only the MBR record: the primary and the extended entry appear, the
    # EBRs and the boot record stay empty.
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 r -B", img="dst.img")
    assert r.rc == 0, r
    data = open(dst, "rb").read()
    assert data[:SECTOR] == open(src, "rb").read()[:SECTOR]
    assert data[EBRS[0] * SECTOR:(EBRS[0] + 1) * SECTOR] == bytes(SECTOR)
    assert data[2048 * SECTOR:2049 * SECTOR] == bytes(SECTOR)


def damage(pd, index, field, value):
    data = bytearray(open(pd, "rb").read())
    off = HEADER + RECORD * index
    if field == "psn":
        struct.pack_into("<I", data, off, value)
    elif field == "count":
        struct.pack_into("<I", data, off + 4, value)
    elif field == "letter":
        data[off + 8] = ord(value)
    elif field == "truncate":
        data = data[:off + value]
    elif field == "sector":
        data[off + 256:off + RECORD] = bytes([value]) * SECTOR
    open(pd, "wb").write(bytes(data))


@pytest.mark.parametrize("index, field, value", [
    (1, "psn", 0xFFFFFF00),        # a record pointing past the disk
    (3, "psn", SIZE // SECTOR),    # just past its last sector
    (2, "letter", "b"),            # an EBR claiming to be a boot record
    (3, "letter", "e"),            # a boot record claiming to be an EBR
    (0, "letter", "e"),            # sector 0 must be the MBR record
    (1, "psn", 0),                 # an EBR record at sector 0
    (1, "count", 2),
    (2, "count", 0),
    (3, "count", 2),               # the last record runs past the end of the file
    (3, "count", 0x10000),         # more sectors than a record can hold
    (3, "truncate", 300),          # the file ends inside a record's sector
    (3, "truncate", 100),          # ... inside a record's header
    (0, "sector", 0),              # the MBR of a partitioned disk without its table
], ids=["past-disk", "just-past", "ebr-as-boot", "boot-as-ebr", "mbr-letter", "ebr-at-0", "count-2", "count-0",
        "past-file-end", "oversized", "cut-sector", "cut-header", "mbr-cleared"])
def test_damaged_save_file_writes_nothing(saved, index, field, value):
    cwd, src, pd = saved
    damage(pd, index, field, value)
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    empty = open(dst, "rb").read()
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -B", img="dst.img")
    assert r.rc == 207, r
    assert "damaged" in r.out and "Nothing restored" in r.out
    assert open(dst, "rb").read() == empty


def cut_at(records):
    def cut(cwd, pd):
        data = open(pd, "rb").read()
        open(pd, "wb").write(data[:HEADER + RECORD * records])
    return cut


def failed_save(writes):
    """The file of a psave whose write number `writes` failed: whole records,
    its header written first."""
    def save(cwd, pd):
        os.remove(pd)
        r = zarvo.mounted_line(cwd, "psave 1 backup -B", img="src.img",
                               env={"ZARVO_FAULTS": f"file:.pd1;write:#{writes}"})
        assert r.rc == 29 and "the file is not complete" in r.out, r
        # the explanation names the file that failed, not a disk sector
        assert "Write error on file 'backup.pd1' (Input/output error)" in r.out and "at sector" not in r.out, r
        assert (os.path.getsize(pd) - HEADER) % RECORD == 0
    return save


# (how the file is made incomplete, rc, what prestore says); all four records
# make the good file
INCOMPLETE = [
    ("cut-after-header", cut_at(0), 207, "the file is cut"),
    ("cut-after-mbr", cut_at(1), 207, "the file is cut"),
    ("cut-after-first-ebr", cut_at(2), 207, "the file is cut"),
    ("cut-before-boot-record", cut_at(3), 207, "the file is cut"),
    ("save-failed-after-mbr", failed_save(3), 207, "its save did not finish"),
    ("save-failed-at-boot-record", failed_save(5), 207, "its save did not finish"),
    ("save-failed-sealing", failed_save(6), 207, "its save did not finish"),
    ("good", lambda cwd, pd: None, 0, "Sector to restore"),
]


@pytest.mark.parametrize("make_file, rc, said", [c[1:] for c in INCOMPLETE], ids=[c[0] for c in INCOMPLETE])
def test_incomplete_or_cut_file_restores_whole_or_nothing(saved, make_file, rc, said):
    cwd, src, pd = saved
    make_file(cwd, pd)
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    empty = open(dst, "rb").read()
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -B", img="dst.img")
    assert r.rc == rc and said in r.out, r
    if rc:
        assert "Nothing restored" in r.out and open(dst, "rb").read() == empty
    else:
        assert dump(dst) == dump(src)


def test_prestore_on_a_read_only_engine_writes_nothing(saved):
    cwd, src, pd = saved
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    empty = open(dst, "rb").read()
    r = zarvo.run(["-R", "mount", "-r:dst.img", "#", "prestore", "1", "backup.pd1", "-B"], cwd=cwd)
    assert r.rc == 219, r
    assert open(dst, "rb").read() == empty


def test_prestore_star_takes_the_disk_from_the_file_name(saved):
    cwd, src, pd = saved
    sub = os.path.join(cwd, "old.pd2")                # a folder that looks like an extension
    os.mkdir(sub)
    os.rename(pd, os.path.join(sub, "backup.pd1"))
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    r = zarvo.mounted_line(cwd, "prestore * old.pd2/backup.pd1 -B", img="dst.img")
    assert r.rc == 0, r
    assert dump(dst) == dump(src)
    os.rename(os.path.join(sub, "backup.pd1"), os.path.join(cwd, "backup.pd3"))
    r = zarvo.mounted_line(cwd, "prestore * backup.pd3 -B", img="dst.img")
    assert r.rc == 231 and "Invalid disk number: 3" in r.out


def test_psave_reports_a_full_disk():
    cwd = workdir()
    make(os.path.join(cwd, "src.img"))

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1500, 1500))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    argv = [zarvo.ENGINE, "-d:0"] + zarvo.QUIET + ["mount", "-r:src.img", "#", "psave", "1", "backup", "-B"]
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=zarvo.clean_env(), preexec_fn=small_files, timeout=120)
    out = proc.stdout.decode("latin-1")
    assert proc.returncode != 0, out
    assert "Writing 'backup.pd1' failed" in out
    assert "on file 'backup.pd1'" in out and "at sector" not in out, out


def test_memory_disk_from_a_save_file(saved):
    cwd, src, pd = saved
    r = zarvo.run(["mount", "backup.pd1", "-B", "#", "disk", "1", "#", "image", "mem.img", "-B"], cwd=cwd)
    assert r.rc == 0, r
    assert "partitions initialized using backup.pd1" in r.out
    mem = os.path.join(cwd, "mem.img")
    assert dump(mem) == dump(src)
    assert open(mem, "rb").read()[2048 * SECTOR:2049 * SECTOR] == open(src, "rb").read()[2048 * SECTOR:2049 * SECTOR]


# An empty file name ('') names no file: the commands that write or read a
# file by a name refuse it with their usage (231) and touch nothing. It made
# a name of the extension alone: psave wrote ".pd1", export ".lsn", and
# prestore and import -d wrote to the disk what such hidden files held.
EMPTY_NAME = [
    "psave 1 '' -B",
    "psave * '' -B",
    "prestore 1 '' -B",
    "prestore * '' -B",
    "export ''",
    "export '' -d",
    "import '' -d -B",
]


def folder(cwd):
    return {name: open(os.path.join(cwd, name), "rb").read() for name in sorted(os.listdir(cwd))}


@pytest.mark.parametrize("command", EMPTY_NAME)
def test_an_empty_file_name_is_refused(command):
    cwd = workdir()
    make(os.path.join(cwd, "other.img"), "label: dos\nstart=4096, size=8192, type=83\n", 8 * MiB)
    r = zarvo.mounted_line(cwd, "psave 1 other -B", img="other.img")
    assert r.rc == 0, r
    os.rename(os.path.join(cwd, "other.pd1"), os.path.join(cwd, ".pd1"))
    with open(os.path.join(cwd, ".lsn"), "w") as f:
        f.write("00\n")
    with open(os.path.join(cwd, ".bin"), "wb") as f:
        f.write(b"\xee" * SECTOR)
    make(os.path.join(cwd, "src.img"))
    before = folder(cwd)
    r = zarvo.mounted_line(cwd, "mem 0", command, img="src.img")
    assert r.rc == 231, r
    assert "Usage:" in r.out and "Specified value is not acceptable" in r.out, r
    assert folder(cwd) == before


# A name that names no file, only a folder (or nothing, where the command
# adds an extension itself), is refused with 206 before any file is made: a
# default extension turned it into a hidden ".pd1", ".lsn", ".bin", ".log",
# ".imz" or ".img" in that folder, and imz2raw made its empty raw file first.
NO_FILE = [
    ("psave 1 sub/ -B", "sub/", 206),
    ("psave * sub/ -B", "sub/", 206),
    ("export sub/", "sub/", 206),
    ("export list -d:sub/", "sub/", 206),
    ("log sub/", "sub/", 110),
    ("raw2imz src.img sub/", "sub/", 206),
    ("raw2imz src.img ''", "", 206),
    ("imz2raw src.img sub/", "sub/", 206),
    ("imz2raw src.img ''", "", 206),
]


def tree(cwd):
    found = {}
    for top, _, files in os.walk(cwd):
        for name in files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, cwd)] = open(path, "rb").read()
    return found


@pytest.mark.parametrize("command,name,rc", NO_FILE)
def test_a_name_of_a_folder_is_refused(command, name, rc):
    cwd = workdir()
    os.makedirs(os.path.join(cwd, "sub"))
    make(os.path.join(cwd, "src.img"))
    before = tree(cwd)
    r = zarvo.mounted_line(cwd, "mem 0", command, img="src.img")
    assert r.rc == rc, r
    assert "No file name in '%s'" % name in r.out, r
    assert tree(cwd) == before


# ---------------------------------------------------------------------------
# A file PSAVE wrote restores whole: a deleted volume's signature sector
# ("BBRemove", as lvm -v- leaves it) and a cleared (0xF6) track end where an
# information sector would be were saved under the letters their contents
# give, and PRESTORE refused the file as damaged. The types letter "s"
# selects the signature sectors, as the usage says; it matched no record.

from test_lvm import EXT_START, P1_SIZE, P1_START, SPT, lvm_disk, read_sector, with_crc  # noqa: E402
from fixtures import put  # noqa: E402

SIG = P1_START + P1_SIZE - 1
TRACK_END = EXT_START + SPT - 1


def deleted_volume(img):
    s = bytearray(read_sector(img, SIG))
    s[0:8] = b"BBRemove"
    put(img, SIG, with_crc(bytes(s)))


def cleared_track_end(img):
    put(img, TRACK_END, bytes([0xF6]) * SECTOR)


def as_made(img):
    pass


SAVED_KINDS = [
    # case, how the disk differs, the sector brought back, the types
    ("deleted volume", deleted_volume, SIG, ""),
    ("cleared track end", cleared_track_end, TRACK_END, ""),
    ("signature by s", as_made, SIG, "s"),
    ("deleted volume by s", deleted_volume, SIG, "s"),
]


@pytest.mark.parametrize("change,psn,types", [k[1:] for k in SAVED_KINDS], ids=[k[0] for k in SAVED_KINDS])
def test_a_saved_file_restores_its_sectors(tmp_path, change, psn, types):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    change(img)
    kept = read_sector(img, psn)
    r = zarvo.run(["psave 1 x -B"], cwd=cwd)
    assert r.rc == 0, r
    put(img, psn, bytes(SECTOR))
    put(img, SPT - 1, bytes(SECTOR))                 # the MBR track's information sector
    r = zarvo.run(["prestore 1 x.pd1 %s -B" % types], cwd=cwd)
    assert r.rc == 0, r
    assert "damaged" not in r.out, r.out
    assert read_sector(img, psn) == kept
    # types "s" brings back the signature sector alone
    assert (read_sector(img, SPT - 1) == bytes(SECTOR)) == (types == "s")


# ---------------------------------------------------------------------------
# A sector PSAVE cannot read is left out of the file, named, and the save's
# rc is the read's; the rest of the file is sealed and restores. A boot
# record past the disk's end (a table from a larger disk), an unreadable
# boot record or EBR stopped the save at that sector: it said "done saving"
# and left a file PRESTORE refused as not finished, the tables in it lost.

def past_the_end(src):
    # a fourth MBR entry: a partition that starts past the disk's end
    mbr = bytearray(open(src, "rb").read(SECTOR))
    struct.pack_into("<B3sB3sII", mbr, 446 + 48, 0, b"", 0x83, b"", SIZE // SECTOR + 2048, 2048)
    put(src, 0, bytes(mbr))


UNREAD = [
    # case, change to the source disk, faults while saving, the sector left out, psave's rc
    ("boot record past the disk's end", past_the_end, None, SIZE // SECTOR + 2048, 245),
    ("unreadable boot record", None, "read:2048", 2048, 30),
    ("unreadable EBR", None, "read:%d" % EBRS[1], EBRS[1], 30),
]


@pytest.mark.parametrize("change,faults,missing,rc", [u[1:] for u in UNREAD], ids=[u[0] for u in UNREAD])
def test_psave_leaves_out_what_it_cannot_read_and_the_file_restores(saved, change, faults, missing, rc):
    cwd, src, pd = saved
    os.remove(pd)
    if change:
        change(src)
    r = zarvo.mounted_line(cwd, "psave 1 backup -B", img="src.img",
                           env={"ZARVO_FAULTS": faults + ";file:src.img"} if faults else None)
    assert r.rc == rc, r
    assert "Sector 0x%08x on disk 1 cannot be read" % missing in r.out, r
    assert "Sectors that could not be read are not in 'backup.pd1'" in r.out, r
    recs = records(pd)
    saved_psns = [psn for _, psn, _, _, _ in recs]
    assert 0 in saved_psns and missing not in saved_psns
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -B", img="dst.img")
    assert r.rc == 0, r
    restored = open(dst, "rb").read()
    source = open(src, "rb").read()
    for _, psn, _, _, sector in recs:
        assert sector == source[psn * SECTOR:(psn + 1) * SECTOR]
        assert restored[psn * SECTOR:(psn + 1) * SECTOR] == sector
    # nothing but the saved sectors was written
    rest = bytearray(restored)
    for psn in saved_psns:
        rest[psn * SECTOR:(psn + 1) * SECTOR] = bytes(SECTOR)
    assert bytes(rest) == bytes(len(rest))


# A disk without a partition table (blank, an Apple driver map, a first
# sector of other data) has its sector 0 saved as the MBR record as it is;
# PRESTORE called that file damaged and restored nothing, though PSAVE had
# said it was saved.

def apple_map(img):
    put(img, 0, b"ER\x02\x00" + struct.pack(">I", 16384) + bytes(SECTOR - 8))


def other_data(img):
    put(img, 0, bytes(range(256)) * 2)


def blank_disk(img):
    pass


NO_TABLE = [
    ("blank", blank_disk),
    ("apple driver map", apple_map),
    ("other data", other_data),
]


@pytest.mark.parametrize("first_sector", [n[1] for n in NO_TABLE], ids=[n[0] for n in NO_TABLE])
def test_a_disk_saved_without_a_table_restores_its_first_sector(first_sector):
    cwd = workdir()
    src = os.path.join(cwd, "src.img")
    make(src, script=None, size=8 * MiB)
    first_sector(src)
    r = zarvo.mounted_line(cwd, "psave 1 bare -B", img="src.img")
    assert r.rc == 0, r
    dst = os.path.join(cwd, "dst.img")
    make(dst, size=8 * MiB, script="label: dos\nstart=2048, size=4096, type=83\n")
    before = open(dst, "rb").read()
    r = zarvo.mounted_line(cwd, "prestore 1 bare.pd1 -B", img="dst.img")
    assert r.rc == 0 and "damaged" not in r.out, r
    assert "The disk was saved without a partition table" in r.out, r
    after = open(dst, "rb").read()
    assert after[:SECTOR] == open(src, "rb").read()[:SECTOR]
    assert after[SECTOR:] == before[SECTOR:]


# PRESTORE finds the file PSAVE wrote under the same name: a dot in one of
# the name's folders (or "./") was taken for an extension, so the name was
# used without ".pdN" and the file was "cannot be read" (rc 2).
DOTTED = [
    # case, the name given to both commands, the prestore disk argument
    ("folder with a dot", "old.d/backup", "1"),
    ("current folder", "./backup", "1"),
    ("all disks", "old.d/backup", "*"),
]


@pytest.mark.parametrize("name,disk", [d[1:] for d in DOTTED], ids=[d[0] for d in DOTTED])
def test_prestore_finds_the_file_by_the_name_psave_was_given(name, disk):
    cwd = workdir()
    os.makedirs(os.path.join(cwd, "old.d"))
    src = os.path.join(cwd, "src.img")
    make(src)
    r = zarvo.mounted_line(cwd, "psave 1 %s -B" % name, img="src.img")
    assert r.rc == 0, r
    assert os.path.exists(os.path.join(cwd, name + ".pd1"))
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    r = zarvo.mounted_line(cwd, "prestore %s %s -B" % (disk, name), img="dst.img")
    assert r.rc == 0 and "cannot be read" not in r.out, r
    assert dump(dst) == dump(src)


# A file saved from a disk of wider sectors numbers its sectors in those
# units: written here, each would land at the wrong place (an EBR of PSN
# 4096 on a 4 KiB disk is byte 16 MiB, not 2 MiB). PRESTORE wrote it.
@pytest.mark.parametrize("bps", [1024, 4096])
def test_a_file_of_a_disk_with_wider_sectors_is_refused(saved, bps):
    cwd, src, pd = saved
    data = bytearray(open(pd, "rb").read())
    struct.pack_into("<H", data, 384 + 91, bps)       # the saved disk's bytes per sector
    open(pd, "wb").write(bytes(data))
    dst = os.path.join(cwd, "dst.img")
    make(dst, script=None)
    empty = open(dst, "rb").read()
    r = zarvo.mounted_line(cwd, "prestore 1 backup.pd1 -B", img="dst.img")
    assert r.rc == 231, r
    assert "The file was saved from a disk of %d bytes per sector" % bps in r.out, r
    assert open(dst, "rb").read() == empty


# PSAVE of a disk of wider sectors (geo -b) kept 512 bytes of each sector,
# said "done saving", and PRESTORE then refused the file for that disk.
@pytest.mark.parametrize("bps", [1024, 4096])
def test_psave_refuses_a_disk_of_wider_sectors(bps):
    cwd = workdir()
    make(os.path.join(cwd, "src.img"))
    r = zarvo.mounted_line(cwd, "disk 1 -q", "geo ? 255 63 0 %d -S" % bps, "part -r -t- -w-", "psave 1 wide -B",
                           img="src.img")
    assert r.rc == 231, r
    assert "Disk 1 has %d bytes per sector, a save file holds sectors of 512 bytes" % bps in r.out, r
    assert not os.path.exists(os.path.join(cwd, "wide.pd1"))
