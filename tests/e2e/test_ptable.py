"""Partition-table repair and MBR commands of FDISK mode on raw image disks
made with sfdisk: FIXCHS against the CHS columns of fdisk -x, CLEANUP of EBR
chains with holes against tables sfdisk lays out itself, PCLEAR, NEWMBR
against the boot code assembled from its source, NTSIGN against
sfdisk --disk-id, and the new boot code booting under qemu."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, boot_serial, qemu, sfdisk_dump, sfdisk_image, tool

MiB = 1048576
GiB = 1024 * MiB
HEADS, SECTS = 255, 63
CYL = HEADS * SECTS
MBR_ASM = os.path.join(os.path.dirname(__file__), "..", "..", "engine", "partition", "mbr", "zrvmbr.asm")


engine = zarvo.mounted
read = fx.read


patch = fx.write_at


def fdisk_chs(path):
    """Start and end CHS per device as fdisk -x shows them."""
    out = subprocess.run([tool("fdisk"), "-x", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    chs = {}
    for line in out.splitlines():
        m = re.match(r"(\S+?)(\d+)\s.*?\s(\d+/\d+/\d+)\s+(\d+/\d+/\d+)", line)
        if m and line.startswith(path):
            chs[int(m.group(2))] = (m.group(3), m.group(4))
    return chs


def real_chs(psn):
    return "%d/%d/%d" % (psn // CYL, psn % CYL // SECTS, psn % SECTS + 1)


workdir = zarvo.workdir


# A primary, an extended partition with three logicals, free space after.
CHAIN = ("label: dos\nlabel-id: 0x1234abcd\n"
         "start=2048, size=20480, type=6, bootable\n"
         "start=22528, size=100000, type=5\n"
         "start=24576, size=20480, type=83\n"
         "start=47104, size=20480, type=83\n"
         "start=69632, size=20480, type=83\n")
EBRS = [22528, 45056, 67584]          # where sfdisk puts the three EBRs


def chain_image(cwd, script=CHAIN, size=64 * MiB):
    img = os.path.join(cwd, "disk.img")
    with open(img, "wb") as f:
        f.truncate(size)
    subprocess.run([tool("sfdisk"), "-q", img], input=script, text=True, check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return img


# ---------------------------------------------------------------------------
# FIXCHS

def test_fixchs_repairs_wrong_fields_and_leaves_correct_tables_alone():
    cwd = workdir()
    img = chain_image(cwd)
    good = open(img, "rb").read()
    want = fdisk_chs(img)
    patch(img, 446 + 1, b"\x00\x00\x00")                       # start CHS of the primary
    patch(img, 446 + 16 + 5, b"\x01\x02\x03")                  # end CHS of the extended entry
    patch(img, EBRS[1] * SECTOR + 446 + 16 + 1, b"\xfe\xff\xff")  # start CHS of a link
    patch(img, EBRS[2] * SECTOR + 446 + 5, b"\x00\x01\x00")    # end CHS of the last logical
    assert fdisk_chs(img) != want

    r = engine(cwd, "fixchs", "1", "-B")
    assert r.rc == 0, r
    assert fdisk_chs(img) == want
    assert open(img, "rb").read() == good                       # nothing else was touched
    for psn in (0, EBRS[1], EBRS[2]):
        assert "BR sector at PSN : 0x%08x had incorrect CHS values, and is updated" % psn in r.out
    assert "EBR sector at PSN : 0x%08x was correct, no update needed" % EBRS[0] in r.out

    r = engine(cwd, "fixchs", "1", "-B")
    assert r.rc == 0, r
    assert r.out.count("was correct, no update needed") == 4
    assert "Execute autoshow" not in r.out
    assert open(img, "rb").read() == good


@pytest.mark.parametrize("style, dummy", [
    ("IBM", lambda psn: "1023/%d/%d" % (HEADS - 1, SECTS)),
    ("PQ", lambda psn: "1023/%s" % real_chs(psn).split("/", 1)[1]),
    ("MS", lambda psn: "1023/255/63"),
    ("2", lambda psn: "1023/255/63"),
])
def test_fixchs_dummy_styles_beyond_cylinder_1023(style, dummy):
    cwd = workdir()
    # The second partition lies beyond cylinder 1023, the first crosses it
    # (cylinder 1024 starts at 16450560).
    script = ("label: dos\nstart=2048, size=16450000, type=83\n"
              "start=16452608, size=4000000, type=83\n")
    img = chain_image(cwd, script, size=10 * GiB)
    parts = sfdisk_dump(img)
    r = engine(cwd, "fixchs", "1", "-B", "-c:" + style)
    assert r.rc == 0, r
    assert sfdisk_dump(img) == parts                            # LBA values unchanged
    chs = fdisk_chs(img)
    first, second = parts[1], parts[2]
    assert chs[1] == (real_chs(first["start"]), dummy(first["start"] + first["size"] - 1))
    assert chs[2] == (dummy(second["start"]), dummy(second["start"] + second["size"] - 1))
    # A second pass finds nothing to change in the same style.
    r = engine(cwd, "fixchs", "1", "-B", "-c:" + style)
    assert "had incorrect" not in r.out


def table_chs(path):
    """(table PSN, entry, begin/end, stored c/h/s, its PSN) of every used
    entry of the MBR and the EBR chain, read from the image."""
    import struct
    rows = []
    with open(path, "rb") as f:
        def sector(psn):
            f.seek(psn * SECTOR)
            return f.read(SECTOR)
        ext, table, seen = None, 0, set()
        while table is not None and table not in seen:
            seen.add(table)
            s, nxt = sector(table), None
            for i in range(4):
                e = s[446 + 16 * i:462 + 16 * i]
                rel, size = struct.unpack_from("<II", e, 8)
                if e[4] == 0:
                    continue
                link = e[4] in (0x05, 0x0F)
                first = (ext or 0) + rel if link and table else (rel if link else table + rel)
                for name, b, psn in (("begin", e[1:4], first), ("end", e[5:8], first + size - 1)):
                    chs = (b[2] | (b[1] & 0xC0) << 2, b[0], b[1] & 0x3F)
                    rows.append((table, i, name, chs, psn))
                if link:
                    nxt = first
                    ext = first if ext is None else ext
            table = nxt
    return rows


# Geometries the CHS fields cannot hold (more than 63 sectors or 255 heads)
# beside ones they can: each address stored is the real one where the fields
# hold it, else the dummy at cylinder 1023 within the fields' ranges; a
# second FIXCHS finds nothing to change.
@pytest.mark.parametrize("heads, sects, words", [
    (16, 64, "cr pri 07 3 -B # cr log 83 3 -B"),
    (16, 255, "cr pri 07 3 -B # cr log 83 3 -B"),
    (300, 63, "cr pri 07 3 -B # cr log 83 3 -B"),
    (16, 64, "fixchs 1 -B"),
    (2, 100, "fixchs 1 -B -c:1"),
    (256, 63, "fixchs 1 -B"),
    (16, 63, "cr pri 07 3 -B # cr log 83 3 -B"),
], ids=["cr-64-sectors", "cr-255-sectors", "cr-300-heads", "fixchs-64-sectors", "fixchs-pq-100-sectors",
        "fixchs-256-heads", "cr-plain"])
def test_chs_fields_never_hold_an_address_cut_to_their_bits(heads, sects, words):
    cwd = workdir()
    script = CHAIN if words.startswith("fixchs") else "label: dos\n"
    img = chain_image(cwd, script)
    parts = sfdisk_dump(img)
    geo = "geo ? %d %d" % (heads, sects)
    r = zarvo.mounted_line(cwd, geo, *words.split(" # "))
    assert r.rc == 0, r
    if words.startswith("fixchs"):
        assert sfdisk_dump(img) == parts                        # LBA values unchanged
    else:
        assert len(sfdisk_dump(img)) == 3                       # a primary, the container, a logical
    for table, i, name, (c, h, s), psn in table_chs(img):
        real = (psn // (heads * sects), psn % (heads * sects) // sects, psn % sects + 1)
        if real[0] <= 1023 and real[1] <= 255 and real[2] <= 63:
            assert (c, h, s) == real, (table, i, name)
        else:
            assert c == 1023 and h <= 255 and 1 <= s <= 63, (table, i, name, (c, h, s), real)
    before = open(img, "rb").read()
    r = zarvo.mounted_line(cwd, geo, "fixchs 1 -B" + (" -c:1" if "-c:1" in words else ""))
    assert r.rc == 0, r
    assert "had incorrect" not in r.out, r
    assert open(img, "rb").read() == before
    # the table display names the dummy by its style, never as a bad value
    r = zarvo.mounted_line(cwd, geo, "walk 1")
    assert r.rc == 0, r
    assert not re.search(r" CHS C:.*BAD$", r.out, re.M), r


def test_fixchs_declined_and_read_only_write_nothing():
    cwd = workdir()
    img = chain_image(cwd)
    patch(img, 446 + 1, b"\x00\x00\x00")
    bad = open(img, "rb").read()
    r = engine(cwd, "fixchs", "1", stdin=b"nnnn")
    assert "Update partition-table CHS fields" in r.out
    assert open(img, "rb").read() == bad
    r = zarvo.run(["-R", "mount", "-r:disk.img", "#", "fixchs", "1", "-B"], cwd=cwd)
    assert open(img, "rb").read() == bad
    assert "had incorrect CHS values" in r.out and r.rc != 0, r


def test_fixchs_usage_and_bad_disk():
    cwd = workdir()
    chain_image(cwd)
    r = engine(cwd, "fixchs")
    assert "Fix all CHS values on a disk to acceptable values" in r.out and r.rc == 0


# FDISK commands named with a disk that does not exist fail alike; so do
# words that are no disk number ("x" and "1x" showed the current disk).
# DISK and WALK of a number past the disks answered 244 'No device opened'.
# The walks over all partitions of a named disk ("delete * 7", "settype * 7
# 07", "fat2os * 7 NT", "pt * 7", "plist p 7") found nothing there and
# answered 0, fat2os with "successfull". (command words, the disk word)
MISSING_DISK = [
    (("fixchs", "7", "-B"), "7"), (("fixext", "9", "-B"), "9"), (("vcu", "5", "-B"), "5"),
    (("psave", "4", "x", "-B"), "4"), (("prestore", "6", "x.pd1", "-B"), "6"),
    (("walk", "1x"), "1x"), (("walk", "x"), "x"), (("disk", "2q"), "2q"),
    (("delete", "*", "7", "-B"), "7"), (("settype", "*", "7", "07", "-B"), "7"),
    (("fat2os", "*", "7", "NT", "-B"), "7"), (("pt", "*", "7"), "7"), (("pt", "*", "-d:3"), "3"),
    (("plist", "p", "7"), "7"), (("plist", "e", "-d:5"), "5"),
    # a number past the disks was opened and failed with 244 'No device opened'
    (("walk", "99"), "99"), (("disk", "2", "-q"), "2"),
]


@pytest.mark.parametrize("words, disk", MISSING_DISK, ids=[" ".join(w) for w, _ in MISSING_DISK])
def test_fdisk_commands_on_a_missing_disk(words, disk):
    cwd = workdir()
    img = chain_image(cwd)
    before = open(img, "rb").read()
    r = engine(cwd, *words)
    assert r.rc == 231 and "Invalid disk number: %s" % disk in r.out, r
    assert "successfull" not in r.out, r
    assert open(img, "rb").read() == before


# A disk whose first sector could not be read when the partitions were read
# has no tables in the model. A command that names it answers the read error
# and writes nothing; it answered 0 having visited nothing (fixchs said
# nothing at all, psave wrote a file of no sectors). A walk over all disks
# still passes over it, as over a removable drive without medium.
# (command words, rc)
UNREAD_DISK = [
    (("fixchs", "1", "-B"), 30),
    (("lvm", "-c", "-d:1", "-B"), 30),
    (("lvm", "-G", "-d", "-B"), 30),
    (("pclear", "1", "L", "P", "-B"), 30),
    (("psave", "1", "saved", "-B"), 30),
    (("fixchs", "*", "-B"), 0),
]


@pytest.mark.parametrize("words,rc", UNREAD_DISK, ids=[" ".join(w) for w, _ in UNREAD_DISK])
def test_a_named_disk_whose_first_sector_cannot_be_read(words, rc):
    cwd = workdir()
    img = chain_image(cwd)
    patch(img, 446 + 1, b"\x00\x00\x00")          # something for fixchs to mend
    before = open(img, "rb").read()
    r = engine(cwd, *words, env={"ZARVO_FAULTS": "read:0;file:disk.img"})
    assert r.rc == rc, r
    assert open(img, "rb").read() == before
    named = "Disk 1 could not be opened when its partitions were read (access error:030!)\n"
    assert (named in r.out) == (rc != 0), r


# ---------------------------------------------------------------------------
# CLEANUP

def logical_script(ext_start, ext_size, logicals):
    s = "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=20480, type=6, bootable\n"
    if ext_size:
        s += "start=%d, size=%d, type=5\n" % (ext_start, ext_size)
    for start in logicals:
        s += "start=%d, size=20480, type=83\n" % start
    return s


# Which logical entries are zeroed (by EBR index), and how sfdisk itself lays
# out the table that must result: extended start and size, remaining logicals.
HOLES = {
    "middle": ([1], (22528, 100000, [24576, 69632])),
    "last": ([2], (22528, 100000, [24576, 47104])),
    "first": ([0], (45056, 45056, [47104, 69632])),
    "first two": ([0, 1], (67584, 22528, [69632])),
    "all": ([0, 1, 2], (0, 0, [])),
}


@pytest.mark.parametrize("name", list(HOLES))
def test_cleanup_closes_holes_in_the_chain(name):
    zeroed, (ext_start, ext_size, logicals) = HOLES[name]
    cwd = workdir()
    img = chain_image(cwd)
    for i in zeroed:
        patch(img, EBRS[i] * SECTOR + 446, bytes(16))
    r = engine(cwd, "cleanup", "1", "-B")
    assert r.rc == 0, r
    check = subprocess.run([tool("sfdisk"), "-d", img], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert "omitting empty partition" not in check.stderr
    assert subprocess.run([tool("sfdisk"), "-V", img], stdout=subprocess.PIPE).returncode == 0

    # The same layout as sfdisk makes it: MBR and every EBR of the new
    # chain byte for byte.
    ref_dir = workdir()
    ref = chain_image(ref_dir, logical_script(ext_start, ext_size, logicals))
    assert read(img, 0) == read(ref, 0)
    for start in logicals:
        assert read(img, start - 2048) == read(ref, start - 2048), start
    assert sorted(p["start"] for n, p in sfdisk_dump(img).items() if n >= 5) == logicals


def test_cleanup_of_a_sound_chain_writes_nothing_and_no_declines():
    cwd = workdir()
    img = chain_image(cwd)
    good = open(img, "rb").read()
    r = engine(cwd, "cleanup", "1", "-B")
    assert r.rc == 0 and "Write EBR link" not in r.out, r
    assert open(img, "rb").read() == good
    patch(img, EBRS[1] * SECTOR + 446, bytes(16))
    holed = open(img, "rb").read()
    r = engine(cwd, "cleanup", "1", stdin=b"n")
    assert "Update EXT-partition info for disk  1" in r.out
    assert r.rc == 250, r
    assert open(img, "rb").read() == holed
    r = engine(cwd, "cleanup", "1", stdin=b"y")
    assert r.rc == 0, r
    assert "omitting" not in subprocess.run([tool("sfdisk"), "-d", img], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True).stderr


# ---------------------------------------------------------------------------
# Two extended entries in one MBR

# Container A (entry 1) with one logical; container B (entry 2) with two.
# The engine walks B; A and its logical lie in what it shows as free space.
EXT_A, EXT_B, EXT_SIZE = 22528, 63488, 40960


def two_container_image(cwd):
    img = os.path.join(cwd, "disk.img")
    fx.write_sectors(img, 64 * MiB, {
        0: fx.table([(0x83, 2048, 20480), (0x05, EXT_A, EXT_SIZE), (0x05, EXT_B, EXT_SIZE)]),
        EXT_A: fx.table([(0x83, 2048, 10240)]),
        EXT_B: fx.table([(0x83, 2048, 10240), (0x05, 16384, 16384)]),
        EXT_B + 16384: fx.table([(0x83, 2048, 10240)]),
    })
    return img


def mmls_layout(path):
    """(start, length, description) of every container and partition that
    mmls finds: it follows the chains of both containers."""
    out = subprocess.run(["mmls", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\d+:\s+(\S+)\s+(\d+)\s+\d+\s+(\d+)\s+(.*)$", line)
        if m and m.group(1) != "-------" and "Table" not in m.group(4):
            rows.append((int(m.group(2)), int(m.group(3)), m.group(4).strip()))
    return rows


A_KEPT = [(EXT_A, EXT_SIZE, "DOS Extended (0x05)"), (EXT_A + 2048, 10240, "Linux (0x83)")]


@pytest.mark.parametrize("words, rc, b_after", [
    # The chain of B rewritten (CHS fields) into B's entry, A untouched.
    (("cleanup", "1", "-B"), 0, [(EXT_B, EXT_SIZE), (EXT_B + 2048, 10240), (EXT_B + 16384, 16384),
                                 (EXT_B + 18432, 10240)]),
    # B's first logical deleted: B's entry now points at its second EBR.
    (("delete", "2", "-B"), 0, [(EXT_B + 16384, 16384), (EXT_B + 18432, 10240)]),
    # A logical after B's last one: B grows, A stays.
    (("cr", "log", "83", "5", "-f:4", "-B"), 0, None),
    # The free space the engine shows there is container A: refused.
    (("cr", "log", "83", "5", "-f:2", "-B"), 231, "same"),
    (("cr", "pri", "83", "5", "-f:2", "-B"), 231, "same"),
    # A move finds no free space in container A either, before it writes.
    (("part", "1", "#", "move", "-e:0x800,s", "-A-", "-B"), 231, "same"),
    (("part", "1", "#", "move", "-e:1", "-B"), 231, "same"),
    (("part", "2", "#", "move", "-f:2", "-B"), 231, "same"),
], ids=["cleanup", "delete", "cr-log-after-B", "cr-log-in-A", "cr-pri-in-A", "move-into-A", "move-cyl-into-A",
        "move-to-A"])
def test_two_extended_entries_keep_both_containers_or_refuse(words, rc, b_after):
    cwd = workdir()
    img = two_container_image(cwd)
    before = open(img, "rb").read()
    r = engine(cwd, *words)
    assert r.rc == rc, r
    if b_after == "same":
        assert open(img, "rb").read() == before
        return
    # sfdisk follows the first container only; both MBR entries stay.
    dump = sfdisk_dump(img)
    assert dump[2]["start"] == EXT_A and dump[2]["size"] == EXT_SIZE and dump[2]["type"] == 5, dump
    assert dump[3]["type"] == 5, dump
    assert dump[5]["start"] == EXT_A + 2048 and dump[5]["size"] == 10240, dump
    layout = mmls_layout(img)
    assert all(row in layout for row in A_KEPT), layout
    assert read(img, EXT_A) == before[EXT_A * SECTOR:(EXT_A + 1) * SECTOR]
    in_b = [(s, n) for s, n, _ in layout if s >= EXT_B]
    if b_after is not None:
        assert in_b == b_after, layout
    else:
        assert dump[3]["start"] == EXT_B and dump[3]["size"] > EXT_SIZE, dump
        # B's two logicals and links, then the new link and logical.
        assert in_b[1:4] == [(EXT_B + 2048, 10240), (EXT_B + 16384, 16384), (EXT_B + 18432, 10240)], layout
        assert len(in_b) == 6 and in_b[5][0] == in_b[4][0] + SECTS, layout


# ---------------------------------------------------------------------------
# PCLEAR

def pclear_image(cwd):
    img = chain_image(cwd)
    parts = sfdisk_dump(img)
    fx.fat(img, parts[1]["start"], parts[1]["size"], 16, label="FATONE", plain=True)
    fx.fat(img, parts[5]["start"], parts[5]["size"], 12, label="FATLOG", plain=True)
    fx.ext(img, parts[6]["start"], parts[6]["size"], label="extlog")
    return img, parts


def zero(sector):
    return sector == bytes(SECTOR)


@pytest.mark.parametrize("words, tables, boots", [
    (["P"], True, False),
    (["Part-tables"], True, False),          # the letters of the word select nothing more
    (["B"], False, True),
    (["boot-rec"], False, True),
    (["p", "b"], True, True),
    (["L"], False, False),                   # no LVM sector on this disk: nothing
    (["Lvm-info", "lvm-Sign"], False, False),
])
def test_pclear_clears_only_the_kinds_asked_for(words, tables, boots):
    cwd = workdir()
    img, parts = pclear_image(cwd)
    before = {psn: read(img, psn) for psn in [0] + EBRS + [p["start"] for p in parts.values()]}
    r = engine(cwd, "pclear", "1", *words, "-B")
    assert r.rc == 0, r
    for psn in [0] + EBRS:
        assert zero(read(img, psn)) == tables, psn
    for nr in (1, 5):                      # FAT boot sectors
        assert zero(read(img, parts[nr]["start"])) == boots, nr
    # The ext2 partition has no boot record: never cleared.
    assert read(img, parts[6]["start"]) == before[parts[6]["start"]]
    # Sectors beside those asked for keep their bytes.
    assert read(img, 62) == bytes(SECTOR)


def test_pclear_refuses_unknown_selections():
    cwd = workdir()
    img, _ = pclear_image(cwd)
    before = open(img, "rb").read()
    r = engine(cwd, "pclear", "1", "X", "-B")
    assert r.rc == 231 and "Clear contents of all partition-table sectors" in r.out, r
    r = engine(cwd, "pclear", "1")
    assert r.rc == 0 and "Usage:" in r.out, r
    r = engine(cwd, "pclear", "1", "P", stdin=b"n")
    assert "Clear information in all Partition-table sectors  on disk 1" in r.out
    assert open(img, "rb").read() == before


# ---------------------------------------------------------------------------
# NEWMBR and NTSIGN

@pytest.fixture(scope="module")
def template():
    out = os.path.join(workdir(), "zrvmbr.bin")
    subprocess.run(["nasm", "-f", "bin", "-o", out, MBR_ASM], check=True)
    data = open(out, "rb").read()
    assert len(data) == SECTOR
    return data


def test_newmbr_replaces_the_code_and_keeps_the_table(template):
    cwd = workdir()
    img = chain_image(cwd)
    old = read(img, 0)
    parts = sfdisk_dump(img)
    r = engine(cwd, "newmbr", "1", "-B")
    assert r.rc == 0, r
    assert "Keep existing partition-table with 4 partitions being used" in r.out
    new = read(img, 0)
    assert new[:440] == template[:440]
    assert new[440:] == old[440:]
    assert sfdisk_dump(img) == parts
    # The display knows the code it wrote.
    r = engine(cwd, "disk", "1")
    assert "= Zarvo generic MBR, English messages, I13X" in r.out, r


def test_newmbr_clean_empties_the_table(template):
    cwd = workdir()
    img = chain_image(cwd)
    r = engine(cwd, "newmbr", "1", "-clean", "-B")
    assert r.rc == 0, r
    assert "ALL PARTITIONS ARE TO BE DELETED" in r.out
    new = read(img, 0)
    assert new[:440] == template[:440]
    assert new[440:510] == bytes(70) and new[510:] == b"\x55\xaa"
    assert sfdisk_dump(img) == {}
    assert "Execute autoshow" in r.out


def test_newmbr_code_from_an_image_file_or_a_missing_one(template):
    cwd = workdir()
    img = chain_image(cwd)
    old = read(img, 0)
    code = bytes((i * 7 + 3) & 0xFF for i in range(445))
    with open(os.path.join(cwd, "mycode.img"), "wb") as f:
        f.write(code + b"tail")
    r = engine(cwd, "newmbr", "1", "-I:mycode.img", "-B")
    assert r.rc == 0 and "Successfully read MBR bootcode from: 'mycode.img'" in r.out, r
    assert read(img, 0) == code + old[445:]
    r = engine(cwd, "newmbr", "1", "-I:nothere.img", "-B")
    assert r.rc == 0 and "MBR Imagefile 'nothere.img' not found" in r.out, r
    assert read(img, 0)[:440] == template[:440]
    # Without a name, batch mode takes newmbr.img beside the program only,
    # never one in the working directory.
    with open(os.path.join(cwd, "newmbr.img"), "wb") as f:
        f.write(bytes(512))
    r = engine(cwd, "newmbr", "1", "-I", "-B")
    expected = os.path.join(os.path.dirname(zarvo.ENGINE), "newmbr.img")
    assert "'%s' not found" % expected in r.out, r
    assert read(img, 0)[:440] == template[:440]


def test_newmbr_declined_read_only_and_bad_disk(template):
    cwd = workdir()
    img = chain_image(cwd)
    old = open(img, "rb").read()
    r = engine(cwd, "newmbr", "1", stdin=b"n")
    assert "Skipped MBR refresh on disk 1, no change" in r.out and r.rc == 0, r
    r = zarvo.run(["-R", "mount", "-r:disk.img", "#", "newmbr", "1", "-B"], cwd=cwd)
    assert r.rc != 0, r
    r = engine(cwd, "newmbr", "5", "-B")
    assert "Invalid disk number: 5" in r.out and r.rc == 231, r
    assert open(img, "rb").read() == old


def disk_id(path):
    return subprocess.run([tool("sfdisk"), "--disk-id", path], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


@pytest.mark.parametrize("words, want, rc", [
    (["deadBEEF"], "0xdeadbeef", 0),
    ([], "0x7b3c4200", 0),                # the default for disk 1
    (["1f"], "0x0000001f", 0),
    (["xyz"], "0x1234abcd", 231),
    (["123456789"], "0x1234abcd", 231),
])
def test_ntsign_sets_the_disk_identifier(words, want, rc):
    cwd = workdir()
    img = chain_image(cwd)
    r = engine(cwd, "ntsign", "1", *words, "-B")
    assert r.rc == rc, r
    assert disk_id(img) == want
    if rc == 0:
        assert "NT-signature in MBR on disk 1 set to %s" % want[2:].upper() in r.out


# ---------------------------------------------------------------------------
# The boot code boots

@pytest.mark.skipif(qemu() is None, reason="qemu-system-x86 is installed by scripts/setup")
@pytest.mark.parametrize("start, size", [(10240, 8 * GiB // 512), (18874368, 10 * GiB // 512)])
def test_new_mbr_boots_the_active_partition(start, size):
    cwd = workdir()
    mark = fx.serial_mark(cwd, "ZARVO-BOOT-MARK", 0x7C00, boot_sector=True)
    img = chain_image(cwd, "label: dos\nstart=2048, size=8192, type=6\n"
                           "start=%d, size=8192, type=83, bootable\n" % start, size=size * 512)
    patch(img, start * SECTOR, mark)
    r = engine(cwd, "newmbr", "1", "-B")
    assert r.rc == 0, r
    assert "ZARVO-BOOT-MARK" in boot_serial(img, "ZARVO-BOOT-MARK", cwd)


# ---------------------------------------------------------------------------
# SETLET

def test_setlet_sets_the_letter_in_the_model():
    cwd = workdir()
    chain_image(cwd)
    r = engine(cwd, "setlet", "2", "k", "#", "part", "-s", "-w-")
    assert r.rc == 0, r
    assert "Driveletter for partition 02 on disk 1" in r.out
    rows = [l for l in r.out.splitlines() if l.startswith("02,")]
    assert rows and rows[-1].split(",")[3].strip() == "K:", rows
    r = engine(cwd, "setlet", "2", "7")
    assert r.rc == 231 and "Invalid driveletter '7'" in r.out, r
    r = engine(cwd, "setlet", "9", "k")
    assert "Partition '9' not found" in r.out, r


# ---------------------------------------------------------------------------
# A disk of one sector per track has no room for LVM sectors, and the walk
# of the table sectors skipped the whole disk for it: psave saved no table
# ("done saving", 0 sectors), fixchs and pclear changed nothing, each with
# rc 0.

ONE_SECTOR_HEADS = 16
ONE_SECTOR_SCRIPT = ("start=2048, size=2048, type=6\nstart=4096, size=12288, type=5\n"
                     "start=6144, size=2048, type=83\nstart=10240, size=2048, type=83\n")


def table_sectors(path):
    """The MBR and the EBRs of the chain, by following the links."""
    found = [0]
    mbr = read(path, 0)
    ext = next(struct.unpack_from("<I", mbr, 446 + 16 * i + 8)[0] for i in range(4) if mbr[446 + 16 * i + 4] == 5)
    psn = ext
    while psn and len(found) < 10:
        found.append(psn)
        ebr = read(path, psn)
        link = ebr[446 + 16 + 4] == 5 and struct.unpack_from("<I", ebr, 446 + 16 + 8)[0]
        psn = ext + link if link else 0
    return found


def entry_chs(sector, i):
    head, sect, cyl = sector[446 + 16 * i + 1:446 + 16 * i + 4]
    endh, ends, endc = sector[446 + 16 * i + 5:446 + 16 * i + 8]
    return ((cyl | (sect & 0xC0) << 2, head, sect & 0x3F), (endc | (ends & 0xC0) << 2, endh, ends & 0x3F))


def chs_of(psn):
    c, h = divmod(psn, ONE_SECTOR_HEADS)
    return (c, h, 1) if c <= 1023 else (1023, ONE_SECTOR_HEADS - 1, 1)


def saved_every_table(cwd, src, out):
    data = open(os.path.join(cwd, "tables.pd1"), "rb").read()
    got = [(struct.unpack_from("<I", data, off)[0], chr(data[off + 8]), data[off + 256:off + 768])
           for off in range(512, len(data), 768)]
    assert [(psn, letter) for psn, letter, _ in got] == [(0, "r")] + [(e, "e") for e in table_sectors(src)[1:]]
    assert all(sector == read(src, psn) for psn, _, sector in got)


def fixed_chs(cwd, src, out):
    assert sfdisk_dump(out) == sfdisk_dump(src)
    tables = table_sectors(src)
    ext = tables[1]
    before, after = bytearray(open(src, "rb").read()), bytearray(open(out, "rb").read())
    for t in tables:
        before[t * SECTOR:(t + 1) * SECTOR] = after[t * SECTOR:(t + 1) * SECTOR] = bytes(SECTOR)
    assert after == before                      # nothing but the tables changed
    for t in tables:
        sector = read(out, t)
        for i in range(4):
            rel, size = struct.unpack_from("<II", sector, 446 + 16 * i + 8)
            if sector[446 + 16 * i + 4] == 0:
                continue
            start = rel + (0 if t == 0 else ext if sector[446 + 16 * i + 4] == 5 else t)
            assert entry_chs(sector, i) == (chs_of(start), chs_of(start + size - 1)), (t, i)


def cleared_tables(cwd, src, out):
    tables = table_sectors(src)
    want = bytearray(open(src, "rb").read())
    for t in tables:
        want[t * SECTOR:(t + 1) * SECTOR] = bytes(SECTOR)
    assert open(out, "rb").read() == bytes(want)


ONE_SECTOR_TRACKS = [
    ("psave", "psave 1 tables -B", saved_every_table),
    ("fixchs", "fixchs 1 -B", fixed_chs),
    ("pclear", "pclear 1 p -B", cleared_tables),
]


@pytest.mark.parametrize("command,check", [o[1:] for o in ONE_SECTOR_TRACKS], ids=[o[0] for o in ONE_SECTOR_TRACKS])
def test_table_commands_on_a_disk_of_one_sector_per_track(command, check):
    cwd = workdir()
    src = sfdisk_image(os.path.join(cwd, "src.img"), 8 * MiB, ONE_SECTOR_SCRIPT)
    out = os.path.join(cwd, "out.img")
    r = zarvo.run(zarvo.line(f"mount 8 {ONE_SECTOR_HEADS} 1", "disk 1 -q", "restore src.img -B", "part -r -t- -w-",
                             command, "disk 1 -q", "image out.img -B"), cwd=cwd)
    assert r.rc == 0, r
    check(cwd, src, out)
