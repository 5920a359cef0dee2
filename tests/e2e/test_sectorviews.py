"""The partitioning views of the sector display (MBR and EBR tables, boot
sectors, Apple maps) and the FDISK commands that show them: WALK, PT and
PLIST, on raw image disks made with sfdisk, mkfs.fat, mkntfs and mke2fs,
checked against sfdisk -d and the bytes of the images; corrupt EBR chains,
LILO sectors and Apple maps crafted byte by byte."""
import filecmp
import functools
import os
import re
import struct
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048                      # sectors
CHAIN = ("label: dos\nlabel-id: 0x1234abcd\n"
         "start=2048, size=20480, type=6, bootable\n"
         "start=22528, size=100000, type=5\n"
         "start=24576, size=20480, type=7\n"
         "start=47104, size=20480, type=83\n"
         "start=69632, size=20480, type=6\n")
EBRS = [22528, 45056, 67584]    # where sfdisk puts the EBRs of the three logicals


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    """disk.img: FAT16 primary, an extended partition holding NTFS, EXT2 and
    FAT16 logicals."""
    d = str(tmp_path_factory.mktemp("views"))
    img = os.path.join(d, "disk.img")
    fx.blank(img, 64 * MiB)
    fx.sh("sfdisk", "-q", img, input=CHAIN)
    fx.fat(img, 2048, 20480, 16, label="PRIM1")
    fx.ntfs(img, 24576, 20480, d)
    fx.ext(img, 47104, 20480)
    fx.fat(img, 69632, 20480, 16, hidden=69632 - 67584, label="LOGIC")
    return img


fresh = fx.fresh
engine = functools.partial(zarvo.mounted, opts=("-o-",))
pieces = fx.pieces
read = fx.read


patch = fx.write_at


def hexline(data, offset, shown):
    b = data[offset:offset + 16]
    return "-%05X-  %s  %s" % (shown, " ".join("%02x" % x for x in b[:8]), " ".join("%02x" % x for x in b[8:]))


def heading_lsns(text):
    return [int(m.group(1), 16) for m in re.finditer(r"^CRC=\w{8}; LSN : 0x([0-9A-F]{8}) = ", text, re.M)]


# ---------------------------------------------------------------------------
# The MBR view

def test_mbr_view_shows_table_entries_code_and_signature(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    out = pieces(engine(cwd, "disk", "1").out)["disk 1"]
    mbr = read(img, 0)
    assert "Offset   Fl|BeginCHS|Tp| EndCHS | BR-offset  |sectors     [Partition Table ]" in out, out
    for i in range(4):
        assert hexline(mbr, 0x1BE + 16 * i, 0x1BE + 16 * i) in out, out
    assert re.search(r"^MBR crc  [0-9a-f]{8} : 0x[0-9a-f]{8} = Bootcode not present", out, re.M), out
    assert "MBR informational : 0x1234ABCD = Possible NT Disk Administrator disk-signature" in out
    dump = fx.sfdisk_dump(img)
    shown = re.findall(r"^Partition index (\d) : Type 0x([0-9a-f]{2})", out, re.M)
    assert shown == [("0", "%02x" % dump[1]["type"]), ("1", "%02x" % dump[2]["type"])], out
    starts = re.findall(r"LBA offset value : 0x([0-9A-F]{8})   Sectors : 0x([0-9A-F]{8})", out)
    assert [(int(a, 16), int(b, 16)) for a, b in starts] == [(dump[n]["start"], dump[n]["size"]) for n in (1, 2)]

    patch(img, 0x1B8, bytes(4))
    out = pieces(engine(cwd, "disk", "1").out)["disk 1"]
    assert "MBR informational" not in out and "Partition index 1 : Type 0x05" in out, out


# ---------------------------------------------------------------------------
# Boot sectors

@pytest.mark.parametrize("flag,text", [
    (0, "CLEAN"),
    (1, "DIRTY, surface-SCAN/CHKDSK required (MS)"),
    (2, "DIRTY, surface-SCAN/CHKDSK required (MS)"),
    (7, "DIRTY ? non-standard value!"),
])
def test_fat16_boot_sector_and_its_dirty_byte(base, flag, text):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    if flag:
        patch(img, 2048 * 512 + 37, bytes([flag]))
    out = pieces(engine(cwd, "disk", "1", "-q", "#", "800").out)["800"]
    boot = read(img, 2048)
    assert "Bootsector format : FAT16   \n" in out, out
    assert "Part. creator     : mkfs.fat\n" in out
    assert "Partition label   : PRIM1      \n" in out
    assert "Bytes per sector  :     0x0200 =  512          %d sectors per cluster" % boot[13] in out
    assert "Media type        :       0xF8 = harddisk\n" in out
    assert "Logical geometry  : 0xFF, 0x3F =  255 Heads,  63 Sectors" in out
    total = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
    assert re.search(r"^(Std|Big) nr of sectors : 0x%08X = " % total, out, re.M), out
    assert "FAT DIRTY status  :       0x%02x = %s\n" % (flag, text) in out, out
    assert "Volume-serial nr  : 0x%08X\n" % struct.unpack_from("<I", boot, 39)[0] in out
    assert "Hidden sectors    : 0x00000800 = " in out
    for off in range(0, 64, 16):
        assert hexline(boot, off, off) in out


def test_ntfs_boot_sector_from_mkntfs(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    boot = read(img, 24576)
    out = pieces(engine(cwd, "disk", "1", "-q", "#", "6000").out)["6000"]
    assert "Bootsector format : NTFS    \n" in out, out
    assert "Part. creator     : Win NT\n" in out
    volume = struct.unpack_from("<Q", boot, 40)[0]
    assert "Vol nr of sectors : 0x%08X = " % volume in out, out
    assert "Master File Table : 0x%08X\n" % struct.unpack_from("<Q", boot, 48)[0] in out
    assert "MFT duplicate LCN : 0x%08X\n" % struct.unpack_from("<Q", boot, 56)[0] in out
    code = boot[64]
    record = (2 ** (256 - code) if code >= 0xEF else code * boot[13] * 512) // 512
    assert re.search(r"^FILE  record size : 0x%08X = .*\(size value : 0x%02X\)$" % (record, code), out, re.M), out
    assert "Hidden sectors    : 0x00006000 = " in out
    assert "FAT DIRTY" not in out and "Volume-serial" not in out


def test_lilo_sector_shows_no_bpb(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    lilo = bytearray(512)
    lilo[0:2] = b"\xEB\x04"
    lilo[2:6] = b"LILO"
    lilo[11:13] = b"\x00\x02"
    lilo[510:512] = b"\x55\xAA"
    fx.put(img, 47104, bytes(lilo))
    out = pieces(engine(cwd, "disk", "1", "-q", "#", "b800").out)["b800"]
    assert "Bootsector format : LILO, the Linux Loader\nPC style BPB info : not present\n" in out, out
    assert hexline(bytes(lilo), 0, 0) in out
    assert "Bytes per sector" not in out and "Media type" not in out


def test_boot_sector_without_geometry_spans_no_cylinders(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    patch(img, 2048 * 512 + 24, bytes(4))                # sectors per track and heads
    out = pieces(engine(cwd, "disk", "1", "-q", "#", "800").out)["800"]
    assert "Logical geometry  : 0x00, 0x00 =    0 Heads,   0 Sectors" in out, out
    assert re.search(r"^Std nr of sectors : 0x[0-9A-F]{8} = .*      0.000 cylinders$", out, re.M), out
    assert "Cylinder size : 0x0000 = 0.00 MiB" in out


# ---------------------------------------------------------------------------
# Apple partition map

def apple_map(path, drivers):
    """Block 0: the driver descriptor map claiming `drivers` drivers (two of
    them real), then three partition map entries (big-endian fields)."""
    fx.blank(path, 16 * MiB)
    ddm = bytearray(512)
    struct.pack_into(">2sHI", ddm, 0, b"ER", 512, 16 * MiB)
    struct.pack_into(">H", ddm, 16, drivers)
    struct.pack_into(">IHH", ddm, 18, 64, 32, 0x0701)
    struct.pack_into(">IHH", ddm, 26, 96, 16, 0xF8FF)
    entries = [(b"Apple", b"Apple_partition_map", 1, 63),
               (b"Driver43\x1b[2J", b"Apple_Driver43", 64, 32),
               (b"Untitled", b"Apple_HFS", 2048, 8192)]
    blocks = [bytes(ddm)]
    for name, kind, start, size in entries:
        pm = bytearray(512)
        struct.pack_into(">2sHIII32s32s", pm, 0, b"PM", 0, len(entries), start, size, name, kind)
        blocks.append(bytes(pm))
    fx.put(path, 0, b"".join(blocks))
    return entries


@pytest.mark.parametrize("drivers", [2, 200])
def test_apple_driver_map_and_partition_map(drivers):
    cwd = zarvo.workdir()
    entries = apple_map(os.path.join(cwd, "mac.img"), drivers)
    r = engine(cwd, "disk", "1", img="mac.img")
    out = pieces(r.out)["disk 1"]
    assert re.search(r"^CRC=\w{8}; LSN : 0x00000000 = MAC DDM, dr descr", out, re.M), out
    assert "Block size, bytes : 0200 = 512" in out
    lines = re.findall(r"^  Driver #(\d+) start : 0x([0-9A-F]{8}) = +\d+ dec  Type : 0x(\w{4})$", out, re.M)
    if drivers > 60:
        assert "DDM key values seem to be invalid, restrict display to 60 entries!" in out
        assert len(lines) == 60
    else:
        assert "DDM key values" not in out
        assert lines == [("1", "00000040", "0701"), ("2", "00000060", "f8ff")], out
    rows = re.findall(r"^ (\d) (\d+) +([0-9A-F]{8})\|(\d+) .*\|(.*):(.*)$", out, re.M)
    assert [(int(n), int(s), int(h, 16), int(z), t, m) for n, s, h, z, t, m in rows] == [
        (i + 1, start, start, size, kind.decode(), name.decode().replace("\x1b", "."))
        for i, (name, kind, start, size) in enumerate(entries)], out
    assert "\x1b[2J" not in r.out
    assert "#of MAC partitions: 3" in out


def test_walk_of_an_apple_map_without_a_pc_table_ends_after_it():
    # The sector after the driver descriptor map is the partition map, no
    # EBR: the walk showed a link to it and failed on its type (246).
    cwd = zarvo.workdir()
    apple_map(os.path.join(cwd, "mac.img"), 2)
    r = engine(cwd, "walk", "1", img="mac.img")
    assert r.rc == 0, r
    out = pieces(r.out)["walk 1"]
    assert heading_lsns(out) == [0], out
    assert "#of MAC partitions: 3" in out
    assert "Link to next  EBR" not in out and "is unexpected" not in out, out


# ---------------------------------------------------------------------------
# WALK

def test_walk_follows_every_link_of_the_chain(base):
    cwd = fresh(base)
    r = engine(cwd, "walk", "1")
    assert r.rc == 0, r
    out = pieces(r.out)["walk 1"]
    links = [int(x, 16) for x in re.findall(r"^Link to next  EBR : 0x([0-9A-F]{8})$", out, re.M)]
    assert links == EBRS, out
    assert heading_lsns(out) == [0] + EBRS
    # the last EBR's entry for its logical ends the walk
    assert out.rstrip().splitlines()[-1].startswith(" End sector   PSN : 0x%08X " % (69632 + 20480 - 1)), out
    assert "ERROR" not in out and "WARNING" not in out


def table(entries):
    t = bytearray(512)
    for i, e in enumerate(entries):
        if e:
            struct.pack_into("<B3sB3sII", t, 446 + 16 * i, 0, b"\0\x01\0", e[0], b"\0\0\0", e[1], e[2])
    t[510:512] = b"\x55\xAA"
    return bytes(t)


EXT = 8192


def ebr(link_rel):
    """An EBR with one logical partition 2048 sectors in, and a link."""
    return table([(0x83, 2048, 512), (0x05, link_rel, 1024) if link_rel is not None else None])


LOOPS = {
    # the second EBR links to itself
    "self": ({EXT: ebr(4096), EXT + 4096: ebr(4096)},
             "ERROR: links to same EBR sector, forming illegal logical loop!", [EXT, EXT + 4096]),
    # the second and third link to each other
    "pair": ({EXT: ebr(4096), EXT + 4096: ebr(8192), EXT + 8192: ebr(4096)},
             "ERROR: links BACK to earlier EBR, forming illegal logical loop!",
             [EXT, EXT + 4096, EXT + 8192, EXT + 4096, EXT + 8192]),
    # six EBRs, the last links back to the third
    "long cycle": ({**{EXT + 4096 * i: ebr(4096 * (i + 1)) for i in range(5)}, EXT + 4096 * 5: ebr(4096 * 2)},
                   "ERROR: links BACK to earlier EBR, forming illegal logical loop!",
                   [EXT + 4096 * i for i in range(6)] + [EXT + 4096 * i for i in range(2, 6)]),
}


@pytest.mark.parametrize("name", list(LOOPS))
def test_walk_ends_a_looping_chain(name):
    sectors, message, visited = LOOPS[name]
    cwd = zarvo.workdir()
    img = os.path.join(cwd, "bad.img")
    fx.blank(img, 32 * MiB)
    fx.put(img, 0, table([(0x83, 2048, 2048), (0x05, EXT, 40000)]))
    for psn, data in sectors.items():
        fx.put(img, psn, data)
    t0 = time.monotonic()
    r = engine(cwd, "walk", "1", img="bad.img")
    assert time.monotonic() - t0 < 20
    out = pieces(r.out)["walk 1"]
    assert r.rc == 207, r
    assert out.rstrip().endswith(message + "\n\nZarvo message 207 : Inconsistent structure"), out
    assert heading_lsns(out) == [0] + visited, out
    if name != "self":
        assert out.count("WARNING: links BACK to an earlier EBR sector, illegal order!") == 1


# A link that leads past the end of the disk: the display had nothing to
# follow, and the walk ended there with 0 as if the chain ended well, while
# reading the partitions called the EBR unreadable.
DISK_END = 32 * MiB          # sectors
BROKEN = [
    # case, MBR, EBRs, where the bad link leads, the EBRs shown
    ("link past the disk", table([(0x83, 2048, 2048), (0x05, EXT, 40000)]),
     {EXT: ebr(4096), EXT + 4096: ebr(DISK_END)}, EXT + DISK_END, [EXT, EXT + 4096]),
    ("link far past the disk", table([(0x83, 2048, 2048), (0x05, EXT, 40000)]),
     {EXT: ebr(0xFFFF0000)}, EXT + 0xFFFF0000, [EXT]),
    ("extended entry past the disk", table([(0x83, 2048, 2048), (0x05, DISK_END + 100, 1000)]),
     {}, DISK_END + 100, []),
]


@pytest.mark.parametrize("mbr,sectors,target,visited", [b[1:] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_walk_ends_a_chain_that_leads_past_the_disk(mbr, sectors, target, visited):
    cwd = zarvo.workdir()
    img = os.path.join(cwd, "bad.img")
    fx.blank(img, DISK_END)
    fx.put(img, 0, mbr)
    for psn, data in sectors.items():
        fx.put(img, psn, data)
    r = engine(cwd, "walk", "1", img="bad.img")
    out = pieces(r.out)["walk 1"]
    assert r.rc == 207, r
    links = re.findall(r"^Link to next  EBR : 0x([0-9A-F]{8})$", out, re.M)
    assert int(links[-1], 16) == target, out
    assert out.rstrip().endswith("ERROR: links to an EBR beyond the end of the disk!\n\n"
                                 "Zarvo message 207 : Inconsistent structure"), out
    assert heading_lsns(out) == [0] + visited, out


def test_disk_zero_is_no_disk(base):
    cwd = fresh(base)
    r = engine(cwd, "disk", "0")
    assert r.rc == 244, r


# ---------------------------------------------------------------------------
# PLIST and PT

def test_plist_lists_each_partition_as_sfdisk_does(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, "plist", "part", "#", "list")
    assert r.rc == 0, r
    out = pieces(r.out)
    dump = fx.sfdisk_dump(img)
    parts = [dump[n] for n in sorted(dump) if dump[n]["type"] != 5]
    found = re.findall(r"^Partition PART ID : (\d+) +disk: 1 size: 0x([0-9A-F]{8}) = .*\n"
                       r"Part-table in (MBR|EBR) : .* ([0-9a-f]{8})\n"
                       r" Area base sector : .* ([0-9a-f]{8})\n"
                       r" Area last sector : .* ([0-9a-f]{8})\n"
                       r" Partition-table  : Type 0x([0-9a-f]{2})", out["plist part"], re.M)
    assert [(int(i), int(z, 16), int(t, 16), int(b, 16), int(l, 16), int(ty, 16)) for i, z, _, t, b, l, ty in found] == [
        (n + 1, p["size"], ([0] + EBRS)[n], p["start"], p["start"] + p["size"] - 1, p["type"])
        for n, p in enumerate(parts)], out["plist part"]
    # the sector list holds the first sector of each
    listed = [int(x) for x in re.findall(r"^\.\d{5} = +(\d+) :", out["list"], re.M)]
    assert listed == [p["start"] for p in parts], out["list"]
    assert open(img, "rb").read() == before


def test_plist_free_ebr_and_boot(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    out = pieces(engine(cwd, "plist", "free", "#", "plist", "ebr", "#", "plist", "boot", "1").out)
    free = [(int(a, 16), int(b, 16)) for a, b in re.findall(
        r"Area base sector : .* ([0-9a-f]{8})\n Area last sector : .* ([0-9a-f]{8})", out["plist free"])]
    sf = fx.sfdisk_free(img)
    # the areas before the first partition and after the last logical one,
    # to the end sfdisk reports
    assert free == [(0, 2047), (69632 + 20480, sf[-1][1])], (sf, free)
    assert all("Freespace FREE ID" in l for l in out["plist free"].splitlines() if " ID : " in l)
    ebrs = [int(x, 16) for x in re.findall(r"Area base sector : .* ([0-9a-f]{8})", out["plist ebr"])]
    assert ebrs == EBRS, out["plist ebr"]
    boots = out["plist boot 1"]
    # the EXT2 partition has no boot record to show
    assert re.findall(r"^Boot-sect PART ID : (\d)", boots, re.M) == ["1", "2", "4"], boots
    assert boots.count("Bootsector format : FAT16") == 2 and boots.count("Bootsector format : NTFS") == 1, boots


def test_plist_usage_and_conflict(base):
    cwd = fresh(base)
    out = pieces(engine(cwd, "plist", "#", "plist", "part", "1", "-d:1").out)
    assert " Usage: plist  part|free|ebr|mbr|boot|walk|lvm [disk] [-related]" in out["plist"]
    assert "if a 2nd (disk) parameter is specified!" in out["plist part 1 -d:1"]
    assert "PART ID" not in out["plist part 1 -d:1"]


def test_pt_shows_the_table_sector_of_each_partition(base):
    cwd = fresh(base)
    out = pieces(engine(cwd, "pt", "*", "#", "pt", "3", "-r", "#", "pt", "9", "#", "pt").out)
    every = out["pt *"]
    pids = [int(x) for x in re.findall(r"^PartTable for PID : (\d+) on disk 1$", every, re.M)]
    assert pids == [1, 2, 3, 4]
    assert heading_lsns(every) == [0] + EBRS
    related = out["pt 3 -r"]
    assert "\nRelated bootsector\n" in related
    assert heading_lsns(related) == [EBRS[1], 47104], related
    assert "Partition '9' not found" in out["pt 9"]
    assert "Usage: pt  pid | driveletter | *  [-related]  [-disk[:nr]]" in out["pt"]


def test_setlet_changes_the_model_only(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, "setlet", "3", "q", "#", "part", "-s", "-w-")
    assert r.rc == 0, r
    rows = [l.split(",") for l in pieces(r.out)["part -s -w-"].splitlines() if l.startswith("03,")]
    assert rows and rows[0][3].strip() == "Q:", rows
    assert open(img, "rb").read() == before


# ---------------------------------------------------------------------------
# Sectors before the object's start

def test_table_sector_before_the_partition_shows_its_distance(base):
    cwd = fresh(base)
    out = pieces(engine(cwd, "part", "1", "#", "part", "3").out)
    assert " P-table   in MBR : - 0x000800 = CHS: " in out["part 1"], out["part 1"]
    assert " P-table   in EBR : - 0x000800 = CHS: " in out["part 3"], out["part 3"]
    assert "0xffffffff" not in out["part 3"]
