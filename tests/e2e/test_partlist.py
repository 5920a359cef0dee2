"""The partition list ("part -s -w-") of raw image disks, checked against
sfdisk; corrupt tables crafted byte by byte; the wizard's listing run."""
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import (script, GRAIN, SECTOR, blkid_label, blkid_type, mib, ext, fat, ntfs,
                       sep_fields, sfdisk_dump, sfdisk_free, sfdisk_image, table,
                       wizard_rows, write_sectors, WIZARD_COLUMNS)

MiB = 1048576
EXTENDED = (0x05, 0x0F, 0x85)


def mount_profile(cwd, *images):
    script(cwd, ["mount -r:'%s'" % img for img in images], "profile.zrv")


def listing(cwd, *extra):
    r = zarvo.run(["part", "-s", "-w-"] + list(extra), cwd=cwd, timeout=30)
    assert r.rc == 0, r
    return r


# Layouts: sfdisk script, disk size, filesystems to make {partition number: (kind, label)}.
LAYOUTS = {
    "primaries only": (64 * MiB,
        "start=2048, size=40960, type=6, bootable\n"
        "start=43008, size=20480, type=83\n"
        "start=63488, size=20480, type=7\n",
        {1: ("fat16", "FATSIXTEEN"), 2: ("ext", "linuxroot"), 3: ("ntfs", "ntfsvol")}),
    "extended with several logicals": (128 * MiB,
        "start=2048, size=81920, type=c, bootable\n"
        "start=83968, size=122880, type=5\n"
        "start=86016, size=20480, type=6\n"
        "start=108544, size=20480, type=83\n"
        "start=131072, size=75776, type=7\n",
        {1: ("fat32", "FAT32VOL"), 5: ("fat16", "LOGONE"), 6: ("ext", "logtwo"), 7: ("ntfs", "logthree")}),
    "gaps between partitions": (64 * MiB,
        "start=2048, size=10240, type=6\n"
        "start=20480, size=10240, type=83, bootable\n"
        "start=40960, size=61440, type=f\n"
        "start=43008, size=8192, type=6\n"
        "start=63488, size=8192, type=83\n",
        {1: ("fat12", "GAPONE"), 5: ("fat12", "GAPLOG")}),
    "partition at sector 63": (64 * MiB,
        "start=63, size=16002, type=6, bootable\n"
        "start=16065, size=32130, type=83\n",
        {1: ("fat12", "OLDSTYLE")}),
    "partition at sector 2048": (32 * MiB,
        "start=2048, size=20480, type=e, bootable\n",
        {1: ("fat16", "NEWSTYLE")}),
    "four primaries": (64 * MiB,
        "start=2048, size=8192, type=6\n"
        "start=10240, size=8192, type=83, bootable\n"
        "start=20480, size=8192, type=83\n"
        "start=40960, size=8192, type=7\n",
        {4: ("ntfs", "four")}),
    "no active partition": (32 * MiB,
        "start=2048, size=20480, type=6\n"
        "start=22528, size=20480, type=83\n",
        {1: ("fat16", "NOACTIVE")}),
}


def make_layout(cwd, name):
    size, script, filesystems = LAYOUTS[name]
    img = os.path.join(cwd, "disk.img")
    sfdisk_image(img, size, script)
    parts = sfdisk_dump(img)
    for nr, (kind, label) in filesystems.items():
        p = parts[nr]
        if kind in ("fat12", "fat16"):
            fat(img, p["start"], p["size"], int(kind[3:]), label=label, plain=True)
        elif kind == "fat32":
            fat(img, p["start"], p["size"], 32, label=label, plain=True)
        elif kind == "ext":
            ext(img, p["start"], p["size"], label=label)
        else:
            ntfs(img, p["start"], p["size"], label=label)
    return img


def align_up(v):
    return (v + GRAIN - 1) // GRAIN * GRAIN


def expected_free(rows, parts, disk_end):
    """The areas sfdisk -F should list, derived from the engine's free rows.
    sfdisk aligns starts to 1 MiB and never starts before it; inside the
    extended partition it keeps room for the new logical's EBR and ends an
    area at the following logical's first sector."""
    ext = [p for p in parts.values() if p["type"] in EXTENDED]
    ext = (ext[0]["start"], ext[0]["start"] + ext[0]["size"] - 1) if ext else None
    logical_starts = sorted(p["start"] for n, p in parts.items() if n >= 5)
    want = []
    for first, last in rows:
        pieces = [(first, last)]
        if ext:
            pieces = []
            for a, b in ((first, min(last, ext[0] - 1)), (max(first, ext[0]), min(last, ext[1])),
                         (max(first, ext[1] + 1), last)):
                if a <= b:
                    pieces.append((a, b))
        for a, b in pieces:
            inside = ext is not None and ext[0] <= a and b <= ext[1]
            if inside:
                s = align_up(a) + GRAIN
                following = [x for x in logical_starts if x > b]
                e = following[0] if following and b < ext[1] else b
            else:
                s, e = max(align_up(a), GRAIN), b
            if s <= b:
                want.append((s, e))
    return want


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_rows_agree_with_sfdisk(name):
    cwd = zarvo.workdir()
    img = make_layout(cwd, name)
    mount_profile(cwd, "disk.img")
    r = listing(cwd)
    rows = wizard_rows(r.out)
    assert rows, r
    parts = sfdisk_dump(img)
    partitions = {p["start"]: (n, p) for n, p in parts.items() if p["type"] not in EXTENDED}

    seen, free_rows = [], []
    for line, cols in rows:
        f = sep_fields(line)
        # What the wizard reads in fixed columns is what the row holds.
        for key in ("id", "pd", "drive", "type", "hexid", "format", "related", "label", "size"):
            assert cols[key] == f[key], (key, line)
        assert cols["descr"] == f["descr"][:9].strip(), line
        begin, end, sectors = int(f["begin"]), int(f["end"]), int(f["sectors"])
        assert sectors == end - begin + 1, line
        assert f["size"] == mib(sectors), line
        assert f["pd"] == "1"
        if f["type"] == "Free":
            free_rows.append((begin, end))
            continue
        nr, p = partitions[begin]
        seen.append(nr)
        assert end == p["start"] + p["size"] - 1, line
        assert sectors == p["size"], line
        assert int(f["hexid"], 16) == p["type"], line
        assert (f["status"].endswith("active (BIOS)")) == p["boot"], line
        assert f["type"] == ("Prim" if nr <= 4 else "Log"), line
        assert f["device"] == "/dev/hda%d" % nr, line
    assert sorted(seen) == sorted(n for _, (n, _) in partitions.items())
    assert [int(c["id"]) for l, c in rows if c["type"] != "Free"] == list(range(1, len(seen) + 1))

    # Free rows: the same areas as sfdisk -F, none inside a partition, none
    # past the image's last sector.
    disk_last = os.path.getsize(img) // SECTOR - 1
    for first, last in free_rows:
        assert last <= disk_last
        for p in partitions.values():
            start, end = p[1]["start"], p[1]["start"] + p[1]["size"] - 1
            assert last < start or first > end, (first, last, p)
    assert expected_free(free_rows, parts, disk_last) == sfdisk_free(img)

    # Filesystems made at the partition offsets: the label the boot sector
    # carries, as blkid reads it (an NTFS name lives in the MFT's volume record).
    _, _, filesystems = LAYOUTS[name]
    for nr, (kind, label) in filesystems.items():
        cols = next(sep_fields(l) for l, c in rows if c["type"] != "Free" and sep_fields(l)["device"] == "/dev/hda%d" % nr)
        if kind.startswith("fat"):
            assert cols["label"] == blkid_label(img, parts[nr]["start"]) == label
            assert cols["format"] == kind.upper()
            assert cols["related"] == "mkfs.fat"
        elif kind == "ntfs":
            assert cols["format"] == "NTFS" and cols["related"] == "Win NT"
            assert cols["label"] == blkid_label(img, parts[nr]["start"]) == label
        else:
            # The EXT probe: a journal makes it EXT3, as blkid's ext3/ext4.
            kind = blkid_type(img, parts[nr]["start"])
            assert cols["related"] == "Linux"
            assert cols["format"] == ("EXT2" if kind == "ext2" else "EXT3")


def test_listing_without_warnings_shows_header_and_rule():
    cwd = zarvo.workdir()
    make_layout(cwd, "gaps between partitions")
    mount_profile(cwd, "disk.img")
    # Only the listing's own output: the mount in the profile has shown the
    # table with its warnings already.
    out = listing(cwd).out.split("executing: part -s -w-", 1)[1]
    lines = out.splitlines()
    rule = next(i for i, l in enumerate(lines) if l.startswith("=="))
    assert lines[rule - 1].startswith("Id PD Active -descr.  Dr Type 0x Descr     DeviceName BI ")
    assert "WARNING" not in out and "warning" not in out
    # With the warnings on, this layout (no cylinder-aligned partitions)
    # has something to say before the table.
    warned = zarvo.run(["part", "-s"], cwd=cwd).out.split("executing: part -s", 1)[1]
    assert "WARNING : " in warned.split("\n==")[0]


# ---------------------------------------------------------------------------
# Corrupt tables, crafted byte by byte

EXT = 8192                 # extended partition start of the crafted disks
MBR = {0: table([(0x83, 2048, 2048), (0x05, EXT, 16384)])}


def logical_link(logical_rel, link_rel, signature=True):
    entries = [(0x83, logical_rel, 512) if logical_rel else None]
    entries.append((0x05, link_rel, 1024) if link_rel else None)
    return table(entries, signature)


CORRUPT = {
    "EBR linking to itself": (
        {**MBR, EXT: logical_link(2048, 4096), EXT + 4096: logical_link(2048, 4096)},
        "ERROR   disk nr 1 : EBR at sector 0x00003000 links to SAME sector, illegal loop!", 3),
    "two EBRs linking to each other": (
        {**MBR, EXT: logical_link(2048, 4096), EXT + 4096: logical_link(2048, 8192),
         EXT + 8192: logical_link(2048, 4096)},
        "ERROR   disk nr 1 : EBR at 0x00004000, Cyl:1 links BACKWARDS, illegal loop!", 4),
    "chain of 90 link-only EBRs": (
        {**MBR, **{EXT + i: table([(0x05, i + 1, 1)]) for i in range(90)}},
        "Too many EBRs now : 82, possible loop! Last EBR at 00002052, Cyl:0", 1),
    "EBR without its signature": (
        {**MBR, EXT: logical_link(2048, 4096), EXT + 4096: logical_link(2048, 0, signature=False)},
        "ERROR   disk nr 1 : EBR at 0x00002000, Cyl:0, entry 1 points to invalid\n"
        "                    EBR at 0x00003000, Cyl:0, no aa55 signature present!", 2),
    "MBR with two extended entries": (
        {0: table([(0x83, 2048, 2048), (0x05, EXT, 8192), (0x05, 2 * EXT, 8192)]),
         EXT: logical_link(2048, 0), 2 * EXT: logical_link(4096, 0)},
        "WARNING disk nr 1 : MBR contains multiple EXTENDED container definitions!", 2),
}


@pytest.mark.parametrize("name", list(CORRUPT))
def test_corrupt_tables(name):
    sectors, message, kept = CORRUPT[name]
    cwd = zarvo.workdir()
    write_sectors(os.path.join(cwd, "bad.img"), 16 * MiB, sectors)
    mount_profile(cwd, "bad.img")
    t0 = time.monotonic()
    r = listing(cwd)
    assert time.monotonic() - t0 < 10
    assert message in r.out, r
    parts = [sep_fields(l) for l, c in wizard_rows(r.out) if c["type"] != "Free"]
    assert len(parts) == kept, r
    starts = [int(p["begin"]) for p in parts]
    assert len(set(starts)) == len(starts)          # nothing listed twice
    assert starts[0] == 2048                         # what came before the fault is kept


def test_two_extended_entries_first_with_F():
    sectors, _, _ = CORRUPT["MBR with two extended entries"]
    cwd = zarvo.workdir()
    write_sectors(os.path.join(cwd, "bad.img"), 16 * MiB, sectors)
    mount_profile(cwd, "bad.img")
    last = [int(sep_fields(l)["begin"]) for l, c in wizard_rows(listing(cwd).out) if c["type"] == "Log"]
    first = [int(sep_fields(l)["begin"]) for l, c in wizard_rows(listing(cwd, "-F").out) if c["type"] == "Log"]
    assert last == [2 * EXT + 4096] and first == [EXT + 2048]


def test_invalid_mbr_beside_valid_disk():
    cwd = zarvo.workdir()
    write_sectors(os.path.join(cwd, "bad.img"), 8 * MiB, {0: table([(0x83, 2048, 2048)], signature=False)})
    sfdisk_image(os.path.join(cwd, "good.img"), 16 * MiB, "start=2048, size=8192, type=83\n")
    mount_profile(cwd, "bad.img", "good.img")
    r = listing(cwd)
    assert "WARNING disk nr 1 : Master boot record is not valid, no partitions recognized" in r.out
    rows = [sep_fields(l) for l, c in wizard_rows(r.out)]
    assert [(f["id"], f["pd"], f["type"]) for f in rows] == [("02", "1", "Free"), ("01", "2", "Free"),
                                                             ("01", "2", "Prim"), ("03", "2", "Free")]
    assert rows[0]["end"] == str(8 * MiB // SECTOR - 1)
    assert (rows[2]["begin"], rows[2]["end"]) == ("2048", "10239")


def test_empty_machine_hint():
    cwd = zarvo.workdir()
    write_sectors(os.path.join(cwd, "blank.img"), 8 * MiB, {})
    mount_profile(cwd, "blank.img")
    out = listing(cwd).out
    assert "WARNING: No disk partitions found, disks seem to be empty!" in out
    assert "  Linux: Your userid must be a member of the 'disk' group" in out


# A container type whose first sector holds no EBR is listed with a warning,
# and the extended entry whose chain reads is the one walked, in either order.
@pytest.mark.parametrize("script", [
    "start=2048, size=8192, type=15\nstart=10240, size=20480, type=5\nstart=12288, size=4096, type=83\n",
    "start=10240, size=20480, type=5\nstart=2048, size=8192, type=15\nstart=12288, size=4096, type=83\n",
])
def test_container_type_without_ebr_is_listed(tmp_path, script):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "disk.img")
    sfdisk_image(img, 16 * MiB, script)
    mount_profile(cwd, "disk.img")
    r = listing(cwd)
    parts = [sep_fields(l) for l, c in wizard_rows(r.out) if c["type"] != "Free"]
    got = sorted((int(p["begin"]), int(p["sectors"]), int(p["hexid"], 16), p["type"]) for p in parts)
    # sfdisk reads 0x15 as a plain partition; its logical behind the 0x05 chain
    want = sorted((v["start"], v["size"], v["type"], "Log" if n > 4 else "Prim")
                  for n, v in sfdisk_dump(img).items() if v["type"] != 0x05)
    assert got == want, r
    index = 0 if script.startswith("start=2048") else 1
    assert ("WARNING disk nr 1 : MBR entry nr %d, EXTENDED type 15, has no valid EBR; "
            "listed as a partition" % index) in r.out, r


# Several logicals in one EBR are each numbered; partitions starting at the
# same sector keep their table order; a one-sector disk still shows its table.
def test_unusual_tables_list_every_partition(tmp_path):
    cwd = str(tmp_path)
    ext = 8192
    write_sectors(os.path.join(cwd, "four.img"), 16 * MiB, {
        0: table([(0x83, 2048, 2048), (0x05, ext, 16384)]),
        ext: table([(0x83, 2048, 1024), (0x06, 4096, 1024), (0x07, 6144, 1024), (0x83, 8192, 1024)])})
    write_sectors(os.path.join(cwd, "same.img"), 16 * MiB, {
        0: table([(0x83, 2048, 4096), (0x06, 2048, 2048), (0x07, 8192, 2048)])})
    write_sectors(os.path.join(cwd, "one.img"), SECTOR, {0: table([(0x83, 2048, 2048), (0x06, 8192, 2048)])})
    mount_profile(cwd, "four.img", "same.img", "one.img")
    r = listing(cwd)
    rows = [sep_fields(l) for l, c in wizard_rows(r.out) if c["type"] != "Free"]
    got = [(p["pd"], p["hexid"], p["device"], p["begin"]) for p in rows]
    assert got == [("1", "83", "/dev/hda1", "2048"), ("1", "83", "/dev/hda5", "10240"),
                   ("1", "06", "/dev/hda6", "12288"), ("1", "07", "/dev/hda7", "14336"),
                   ("1", "83", "/dev/hda8", "16384"),
                   ("2", "83", "/dev/hdb1", "2048"), ("2", "06", "/dev/hdb2", "2048"),
                   ("2", "07", "/dev/hdb3", "8192"),
                   ("3", "83", "/dev/hdc1", "2048"), ("3", "06", "/dev/hdc2", "8192")], r
    assert "Partition extends beyond end of disk" in r.out, r


# ---------------------------------------------------------------------------
# The wizard's listing run: log file, 7-bit text, screen off

WIZARD_ARGS = ["-l:zarvo.out", "-7", "-B-", "-t-", "-q", "part", "-s", "-w-"]


def wizard_listing(cwd):
    r = zarvo.run(["-d:0"] + WIZARD_ARGS, cwd=cwd, std=False, timeout=30)
    with open(os.path.join(cwd, "zarvo.out"), "rb") as f:
        log = f.read()
    assert all(b < 0x80 for b in log)
    return r, log.decode("ascii")


def windows_listing(cwd):
    """The listing of the Windows engine run as the wizard runs it: the run
    and the text, line ends as on Linux."""
    proc = zarvo.run_wine(["-d:0"] + WIZARD_ARGS, cwd)
    with open(os.path.join(cwd, "zarvo.out"), "rb") as f:
        return proc, f.read().decode("ascii").replace("\r\n", "\n")


def test_wizard_listing_columns():
    cwd = zarvo.workdir()
    img = make_layout(cwd, "extended with several logicals")
    mount_profile(cwd, "disk.img")
    r, log = wizard_listing(cwd)
    assert r.out.strip() == "", r                   # the screen stays off
    lines = log.splitlines()
    rule = next(i for i, l in enumerate(lines) if l.startswith("=="))
    assert lines[rule - 1].startswith("Id PD Active -descr.  Dr Type 0x Descr     DeviceName BI Format   "
                                      "Related  Label info  LVM partition name ")
    assert lines[rule - 1].endswith("Nr of sect Nr. Hex  Size MiB")
    parts = sfdisk_dump(img)
    got = [c for l, c in wizard_rows(log)]
    want = [
        dict(id="01", pd="1", drive="", type="Free", hexid="", descr="FreeSpace", format="",
             related="", label="", size="1.0"),
        dict(id="01", pd="1", drive="", type="Prim", hexid="0c", descr="FAT32-Ext", format="FAT32",
             related="mkfs.fat", label="FAT32VOL", size=mib(parts[1]["size"])),
        dict(id="02", pd="1", drive="", type="Log", hexid="06", descr="FAT16", format="FAT16",
             related="mkfs.fat", label="LOGONE", size=mib(parts[5]["size"])),
        dict(id="03", pd="1", drive="", type="Log", hexid="83", descr="LinuxNatv", format="EXT2",
             related="Linux", label="", size=mib(parts[6]["size"])),
        dict(id="04", pd="1", drive="", type="Log", hexid="07", descr="Inst-FSys", format="NTFS",
             related="Win NT", label="logthree", size=mib(parts[7]["size"])),
        dict(id="05", pd="1", drive="", type="Free", hexid="", descr="FreeSpace", format="",
             related="", label="", size=mib(128 * MiB // SECTOR - 206848)),
    ]
    assert got == want
    assert want[1]["size"] == "40.0"                # 40 MiB exactly, not 39.9


def test_wizard_columns_on_the_largest_disk():
    """A disk of 2^32 - 1 sectors: six-digit cylinders and a device name of
    another length leave the columns where the wizard reads them."""
    cwd = zarvo.workdir()
    img = os.path.join(cwd, "huge-disk-image-with-a-long-name.img")
    sfdisk_image(img, 0xFFFFFFFF * SECTOR,
                 "start=2048, size=40960, type=6, bootable\nstart=4294000000, size=900000, type=83\n")
    fat(img, 2048, 40960, label="BIGDISK", plain=True)
    mount_profile(cwd, os.path.basename(img))
    r, log = wizard_listing(cwd)
    rows = wizard_rows(log)
    got = [(c["id"], c["type"], c["label"], c["size"]) for l, c in rows]
    assert got == [("01", "Free", "", "1.0"), ("01", "Prim", "BIGDISK", "20.0"),
                   ("02", "Free", "", "2096658"), ("02", "Prim", "", "439.4"), ("03", "Free", "", "32.8")]
    for line, c in rows:
        assert len(line) == 218, line
        assert line[209] == "," and line[29] == "," and line[56] == ",", line
    last = sep_fields(rows[-1][0])
    assert int(last["end"]) == 0xFFFFFFFF - 1      # the image's last sector, not the cylinder's
    assert last["ecyl"] == "267349"


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_writes_the_same_listing():
    cwd = zarvo.workdir("zarvo-win-")
    make_layout(cwd, "extended with several logicals")
    mount_profile(cwd, "disk.img")
    _, linux = wizard_listing(cwd)
    os.unlink(os.path.join(cwd, "zarvo.out"))
    proc, windows = windows_listing(cwd)
    assert [l for l, c in wizard_rows(windows)] == [l for l, c in wizard_rows(linux)], proc
    assert len(wizard_rows(windows)) == 6


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_orders_equal_starts_the_same(tmp_path):
    # many partitions on one start sector: the order must not depend on the build
    cwd = str(tmp_path)
    write_sectors(os.path.join(cwd, "same.img"), 16 * MiB, {
        0: table([(0x83, 2048, 4096), (0x06, 2048, 2048), (0x07, 2048, 1024), (0x0c, 2048, 3072)])})
    mount_profile(cwd, "same.img")
    _, linux = wizard_listing(cwd)
    os.unlink(os.path.join(cwd, "zarvo.out"))
    proc, windows = windows_listing(cwd)
    rows = [c["hexid"] for l, c in wizard_rows(linux) if c["type"] != "Free"]
    assert rows == ["83", "06", "07", "0c"], linux
    assert [l for l, c in wizard_rows(windows)] == [l for l, c in wizard_rows(linux)], proc


@pytest.mark.parametrize("command", ["mount -r:empty.img", "mount -r:empty.img -o-", "mount -o- -r:empty.img",
                                     "mount 16", "mount 16 -o-", "fdisk # mount 16"])
def test_every_mount_prints_its_warnings_once(tmp_path, command):
    # The virtual-disk mount and -o- (the AutoShow rebuilds the model again)
    # build the model more than once.
    cwd = str(tmp_path)
    sfdisk_image(os.path.join(cwd, "empty.img"), 16 * MiB, "")
    r = zarvo.run([command], cwd=cwd)
    assert r.rc == 0, r
    assert r.out.count("WARNING: No disk partitions found, disks seem to be empty!") == 1, r
    assert r.out.count("  Linux: Your userid must be a member of the 'disk' group") == 1, r
    assert r.out.count("or you should login to the system as 'root'.") == 1, r
    warnings = [l for l in r.out.splitlines() if l.startswith("WARNING disk nr")]
    assert warnings and len(warnings) == len(set(warnings)), r


def test_a_new_warning_within_one_command_is_printed(tmp_path):
    # A second disk mounted by a later command: its own warnings appear, and
    # each command reports the whole machine once.
    cwd = str(tmp_path)
    sfdisk_image(os.path.join(cwd, "empty.img"), 16 * MiB, "")
    r = zarvo.run(["mount -r:empty.img -o- # mount 16 -o-"], cwd=cwd)
    assert r.rc == 0, r
    assert r.out.count("WARNING: No disk partitions found, disks seem to be empty!") == 2, r
    assert r.out.count("WARNING disk nr 2 : Master boot record is not valid") == 1, r


def test_wizard_columns_on_a_3_tib_image(tmp_path):
    """Cylinder numbers of 100000 and more, on an image past 2^32 sectors:
    the columns the wizard reads stay where it reads them."""
    cwd = str(tmp_path)
    img = os.path.join(cwd, "three.img")
    sfdisk_image(img, 3 << 40, "start=2048, size=1000000, type=83\n"
                               "start=2000000000, size=2000000000, type=7\n")
    mount_profile(cwd, "three.img")
    r, log = wizard_listing(cwd)
    rows = wizard_rows(log)
    got = [(c["id"], c["type"], c["hexid"], c["size"]) for l, c in rows]
    assert got == [("01", "Free", "", "1.0"), ("01", "Prim", "83", mib(1000000)),
                   ("02", "Free", "", mib(2000000000 - 1002048)), ("02", "Prim", "07", mib(2000000000)),
                   ("03", "Free", "", mib(0xFFFFFFFF - 4000000000))]
    for line, c in rows:
        assert len(line) == 218, line
        assert line[209] == "," and line[29] == "," and line[56] == "," and line[86] == ",", line
    cyls = [(sep_fields(l)["bcyl"], sep_fields(l)["ecyl"]) for l, c in rows]
    assert cyls[3] == ("124494", "248988")
    assert int(sep_fields(rows[-1][0])["end"]) == 0xFFFFFFFF - 1
