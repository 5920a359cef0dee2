"""FAT mode: start-up, FAT cache and chains, directories, EA file and boot
record, on volumes made with mkfs.fat and filled with mtools, checked against
fsstat/istat/fls, mdir, mlabel, fsck.fat and a FAT reader written here."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
MiB = 2048
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
os.environ["PATH"] += ":/usr/sbin:/sbin"

# bits -> (size in sectors, sectors per cluster)
BARE = {12: (4 * MiB, 2), 16: (16 * MiB, 1), 32: (48 * MiB, 1)}


def mtarget(img, offset, path):
    return f"{img}@@{offset * SECTOR}" if offset else img, "::" + path


def mtool(tool, img, offset, *args):
    target, _ = mtarget(img, offset, "")
    proc = subprocess.run([tool, "-i", target] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=ENV)
    assert proc.returncode == 0, proc.stdout.decode(errors="replace")
    return proc.stdout.decode("latin-1")


def put_file(img, offset, path, data, workdir):
    src = os.path.join(workdir, "src.bin")
    with open(src, "wb") as f:
        f.write(data)
    mtool("mcopy", img, offset, src, "::" + path)


def fill(img, offset, workdir):
    """Files, a folder, long names, a deleted file and (FAT12/16) a fragmented file."""
    mtool("mmd", img, offset, "::/SUBDIR")
    put_file(img, offset, "/README.TXT", b"hello\n", workdir)
    put_file(img, offset, "/Long File Name Here.text", b"x" * 700, workdir)
    put_file(img, offset, "/SUBDIR/INNER.TXT", b"inner\n", workdir)
    put_file(img, offset, "/SUBDIR/Another long one.txt", b"y" * 1500, workdir)
    put_file(img, offset, "/Gone With A Long Name.txt", b"z" * 10, workdir)
    mtool("mdel", img, offset, "::/Gone With A Long Name.txt")
    for i in range(1, 5):
        put_file(img, offset, f"/S{i}.BIN", bytes([i]) * 2048, workdir)
    mtool("mdel", img, offset, "::/S2.BIN")
    mtool("mdel", img, offset, "::/S3.BIN")
    put_file(img, offset, "/FRAG.BIN", bytes(range(256)) * 30, workdir)


def make_bare(d, bits, name=None):
    sectors, spc = BARE[bits]
    path = os.path.join(d, name or f"fat{bits}.img")
    fx.blank(path, sectors)
    fx.sh("mkfs.fat", "-F", str(bits), "-s", str(spc), "-n", f"VOL{bits}", path)
    fill(path, 0, d)
    return path


def fresh(vols, bits):
    """A working copy of a volume of make_bare in a folder of its own: its path."""
    return fx.fresh_image(os.path.join(vols, f"fat{bits}.img"))


@pytest.fixture(scope="module")
def vols(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("fat"))
    for bits in BARE:
        make_bare(d, bits)
    disk = fx.disk(os.path.join(d, "disk.img"), 96 * MiB, [(2048, 16 * MiB, 0x06), (36864, 48 * MiB, 0x0C)])
    fx.fat(disk, 2048, 16 * MiB, 16, label="PARTSIXTEEN")
    fx.fat(disk, 36864, 48 * MiB, 32, label="PARTTHIRTY2")
    fill(disk, 2048, d)
    fill(disk, 36864, d)
    return d


def copy(d, name, new):
    """A working copy of d's image `name`, named `new`, in a folder of its
    own: its path."""
    return fx.fresh_image(os.path.join(d, name), new)


# ---------------------------------------------------------------- a FAT reader

class Fat:
    """What the tests know of a FAT volume, read here without the engine."""

    def __init__(self, path, start=0):
        with open(path, "rb") as f:
            f.seek(start * SECTOR)
            self.raw = f.read()
        b = self.raw[:512]
        (self.bps, self.spc, self.rsv, self.nfats, self.rootent, tot16, _media, spf16,
         _spt, _heads, _hidden, tot32) = struct.unpack_from("<HBHBHHBHHHII", b, 11)
        self.fat32 = spf16 == 0
        self.spf = struct.unpack_from("<I", b, 36)[0] if self.fat32 else spf16
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.fat32 else 0
        self.total = tot16 or tot32
        self.fat1 = self.rsv
        self.fat2 = self.rsv + self.spf
        self.root_lsn = self.fat2 + self.spf
        self.root_secs = self.rootent * 32 // self.bps
        self.data = self.root_lsn + self.root_secs
        clusters = (self.total - self.data) // self.spc
        self.bits = 32 if self.fat32 else (12 if clusters < 4085 else 16)
        self.max_cluster = clusters + 1
        if self.fat32:
            self.root_lsn = self.lsn(self.root_cluster)

    def lsn(self, cluster):
        return self.data + (cluster - 2) * self.spc

    def entry(self, n, fat_lsn=None):
        base = (self.fat1 if fat_lsn is None else fat_lsn) * self.bps
        if self.bits == 32:
            return struct.unpack_from("<I", self.raw, base + 4 * n)[0] & 0x0FFFFFFF
        if self.bits == 16:
            return struct.unpack_from("<H", self.raw, base + 2 * n)[0]
        v = struct.unpack_from("<H", self.raw, base + n * 3 // 2)[0]
        return v >> 4 if n & 1 else v & 0xFFF

    def kind(self, v):
        """The entry as the 32-bit value space: 'free', 'eof', 'bad' or the next cluster."""
        bad = {12: 0xFF7, 16: 0xFFF7, 32: 0x0FFFFFF7}[self.bits]
        eof = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        if v == 0:
            return "free"
        if v >= eof:
            return "eof"
        if v == bad or v == bad - 1:
            return "bad"
        return v

    def dir_entries(self, lsn, sectors):
        off = lsn * self.bps
        for i in range(sectors * self.bps // 32):
            yield lsn + i * 32 // self.bps, i % (self.bps // 32), self.raw[off + 32 * i:off + 32 * i + 32]


def fsstat(path, start=0):
    out = subprocess.run(["fsstat", "-o", str(start), path], stdout=subprocess.PIPE, text=True).stdout
    layout = dict(re.findall(r"^\* (FAT 0|FAT 1|Data Area): (\d+) -", out, re.M))
    root = re.search(r"^\*\* Root Directory: (\d+)", out, re.M)
    clusters = int(re.search(r"Total Cluster Range: 2 - (\d+)", out).group(1))
    return {"fat1": int(layout["FAT 0"]), "fat2": int(layout["FAT 1"]), "max": clusters,
            "root": int(root.group(1)) if root else None}


def summary(text):
    """The start-up values the engine printed, by their labels."""
    vals = {}
    for label, key in [("Largest ClusterNr", "max"), ("1st FAT start LSN", "fat1"),
                       ("2nd FAT start LSN", "fat2"), ("RootDirectory LSN", "root"),
                       ("1st DataClust LSN", "data"), ("Root-Dir  Cluster", "rootcl")]:
        m = re.search(label + r" : 0x([0-9A-F]{8})", text)
        if m:
            vals[key] = int(m.group(1), 16)
    m = re.search(r"Size of FAT entry : (\d+)  Bits", text)
    vals["bits"] = int(m.group(1)) if m else None
    return vals


# ------------------------------------------------------------------ start-up

@pytest.mark.parametrize("bits", [12, 16, 32])
def test_bare_volume_summary_matches_fsstat(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    r = zarvo.script(vols, [f"im fat{bits}.img", "?"])
    out = fx.section(r.out, f"im fat{bits}.img")
    assert "Active filesystem : FAT, specific commands are:" in fx.section(r.out, "?")
    got, want, fat = summary(out), fsstat(img), Fat(img)
    assert got["bits"] == bits, out
    assert got["max"] == want["max"] == fat.max_cluster, out
    assert got["fat1"] == want["fat1"] and got["fat2"] == want["fat2"], out
    assert got["data"] == fat.data, out
    if bits == 32:
        assert got["rootcl"] == fat.root_cluster and got["root"] == fat.root_lsn, out
    else:
        assert got["root"] == want["root"], out
    assert re.search(r"FAT2 CRC-32 value : 0x[0-9a-f]{8} = OK", out), out
    assert "No dedicated analysis module" not in out, out
    assert f"FAT label in Root : VOL{bits}" in out, out


@pytest.mark.parametrize("pid, start, bits", [(1, 2048, 16), (2, 36864, 32)])
def test_partition_summary_matches_fsstat(vols, pid, start, bits):
    r = zarvo.script(vols, ["mount -r:'disk.img'", f"part {pid}"])
    out = fx.section(r.out, f"part {pid}")
    got, want = summary(out), fsstat(os.path.join(vols, "disk.img"), start)
    assert got["bits"] == bits and got["max"] == want["max"], out
    assert (got["fat1"], got["fat2"]) == (want["fat1"], want["fat2"]), out
    assert "= OK" in out and "HiddenSectors" not in out, out


def test_partition_list_shows_the_root_label(vols):
    disk = os.path.join(vols, "disk.img")
    lab = copy(vols, "disk.img", "label.img")
    mtool("mlabel", lab, 2048, "::RELABELLED")
    shown = mtool("mlabel", lab, 2048, "-s", "::")
    assert "RELABELLED" in shown
    # the list takes a FAT16 label from the root directory, not the boot sector
    fx.put(lab, 2048, open(lab, "rb").read()[2048 * SECTOR:2048 * SECTOR + 43] + b"BOOTLABEL  ")
    r = zarvo.script(os.path.dirname(lab), ["mount -r:'label.img'", "part -w"])
    assert r.rc == 0, r
    assert "RELABELLED" in r.out and "BOOTLABEL" not in r.out, r.out
    assert os.path.getsize(disk) == os.path.getsize(lab)


def test_fat2_change_is_out_of_sync(vols):
    img = copy(vols, "fat16.img", "sync.img")
    fat = Fat(img)
    # cluster 5's entry in the second FAT only
    fx.write_at(img, fat.fat2 * SECTOR + 2 * 5, b"\x34\x12")
    out = zarvo.script(os.path.dirname(img), ["im sync.img"]).out
    assert re.search(r"FAT2 CRC-32 value : 0x[0-9a-f]{8} = out of sync!", out), out
    assert "The first and second FAT areas are NOT identical!" in out


@pytest.mark.parametrize("bits", [16, 32])
def test_the_mode_reads_the_first_fat_after_the_checksums(vols, bits):
    img = copy(vols, f"fat{bits}.img", "fat2gone.img")
    fat = Fat(img)
    fx.write_at(img, fat.fat2 * SECTOR + 8 * (bits // 8), bytes(SECTOR))
    out = fx.section(zarvo.script(os.path.dirname(img), ["im fat2gone.img", "fatshow 200"]).out, "fatshow 200")
    want = [("media", fat.entry(0) & 0xFF)] + [fat.kind(fat.entry(n)) for n in range(2, 200)]
    assert fatshow_tokens(out) == want, out


def test_fat32_spare_boot_sector(vols):
    img = copy(vols, "fat32.img", "spare.img")
    fx.put(img, 0, bytes(SECTOR))
    r = zarvo.script(os.path.dirname(img), ["im spare.img", "fs FAT", "d"])
    out = fx.section(r.out, "fs FAT")
    assert "Bootsector seems invalid, trying (FAT32) spare sectors 6 & 7" in out, out
    assert "Spare copy looks OK!" in out, out
    assert summary(out)["root"] == Fat(os.path.join(vols, "fat32.img")).root_lsn, out
    assert "Restricted functionality" not in out
    assert "= OK" in out
    # Enter shows the spare boot sector
    assert "LSN : 0x00000006" in fx.section(r.out, "d"), r.out


@pytest.mark.parametrize("bits", [16, 32])
def test_guess_path_finds_both_fats(vols, bits):
    img = copy(vols, f"fat{bits}.img", f"guess{bits}.img")
    fat = Fat(img)
    fx.put(img, 0, bytes(SECTOR))
    fx.put(img, 6, bytes(SECTOR))
    out = fx.section(zarvo.script(os.path.dirname(img), [f"im guess{bits}.img", "fs FAT"]).out, "fs FAT")
    assert "Bootsector seems invalid, using most likely values" in out, out
    assert f"Searching 1st FAT area ... found at 0x{fat.fat1:04x}" in out, out
    assert f"Searching 2nd FAT area ... found at 0x{fat.fat2:04x}" in out, out
    assert "Restricted functionality, CHECK and SLT functions disabled!" in out, out
    assert summary(out)["fat2"] == fat.fat2


@pytest.mark.parametrize("name, line", [
    ("FAT24", "FAT entry size of : 24  Bits   (FAT24) is invalid and will be ignored"),
    ("FAT12", "FAT entry size of : 12  Bits   (FAT12) is invalid and will be ignored"),
    ("FAT32", "FAT entry size of : 32  Bits   (FAT32) will be forced."),
])
def test_forced_width_from_the_name(vols, name, line):
    out = zarvo.script(vols, ["im fat16.img", f"fs {name}"]).out
    shown = fx.section(out, f"fs {name}")
    assert line in shown, shown
    if name != "FAT32":
        assert "Size of FAT entry : 16  Bits" in shown, shown


def test_second_volume_sees_its_own_layout(vols):
    r = zarvo.script(vols, ["im fat32.img", "im fat12.img", "fatshow *"])
    out = fx.section(r.out, "im fat12.img")
    assert summary(out) == summary(zarvo.script(vols, ["im fat12.img"]).out)
    tokens = fatshow_tokens(fx.section(r.out, "fatshow *"))
    assert len(tokens) == Fat(os.path.join(vols, "fat12.img")).max_cluster, tokens[-3:]


# -------------------------------------------------------- FAT cache, chains

def fatshow_tokens(text):
    """Entries 0, 2, 3 ... of a fatshow display, as the reader's kinds."""
    tokens = []
    for line in text.splitlines():
        m = re.match(r"^[0-9A-F]{7} = (.*)$", line)
        if not m:
            continue
        for t in re.findall(r"<Media-type ([0-9a-f]{2})>|<(free|eof|bad)>|([0-9A-F]+)", m.group(1)):
            tokens.append(("media", int(t[0], 16)) if t[0] else t[1] if t[1] else int(t[2], 16))
    return tokens


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_fatshow_matches_an_independent_reader(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    fat = Fat(img)
    out = fx.section(zarvo.script(vols, [f"im fat{bits}.img", "fatshow 200"]).out, "fatshow 200")
    want = [("media", fat.entry(0) & 0xFF)] + [fat.kind(fat.entry(n)) for n in range(2, 200)]
    assert fatshow_tokens(out) == want, out


def istat_sectors(img, name, start=0):
    listing = subprocess.run(["fls", "-r", "-p", "-o", str(start), img], stdout=subprocess.PIPE, text=True).stdout
    inode = re.search(r"r/r (\d+):\s+" + re.escape(name) + "$", listing, re.M).group(1)
    out = subprocess.run(["istat", "-o", str(start), img, inode], stdout=subprocess.PIPE, text=True).stdout
    return [int(s) for s in out.split("Sectors:")[1].split() if s != "0"]


def space_sectors(text):
    sectors = []
    for m in re.finditer(r"^S [0-9A-F]{8} 0x([0-9A-F]{8}) = .*?([0-9A-F]{8})\s*$", text, re.M):
        size, start = int(m.group(1), 16), int(m.group(2), 16)
        sectors += range(start, start + size)
    return sectors


@pytest.mark.parametrize("bits, name, fragments", [(16, "FRAG.BIN", 2), (12, "FRAG.BIN", 2),
                                                   (32, "Long File Name Here.text", 1)])
def test_space_of_a_file_is_istats_sectors(vols, bits, name, fragments):
    img = os.path.join(vols, f"fat{bits}.img")
    fat = Fat(img)
    sectors = istat_sectors(img, name)
    cluster = (sectors[0] - fat.data) // fat.spc + 2
    out = fx.section(zarvo.script(vols, [f"im fat{bits}.img", f"space 0x{cluster:x}"]).out, f"space 0x{cluster:x}")
    got = space_sectors(out)
    # whole clusters; istat lists only the sectors the size covers
    assert got[:len(sectors)] == sectors, out
    assert len(got) - len(sectors) < fat.spc
    assert f"in {fragments} extents" in out, out
    assert "Warning" not in out


def set_entry(img, fat, n, value):
    """Writes FAT entry n in both FATs."""
    with open(img, "r+b") as f:
        for base in (fat.fat1, fat.fat2):
            if fat.bits == 16:
                f.seek(base * SECTOR + 2 * n)
                f.write(struct.pack("<H", value))
            else:
                f.seek(base * SECTOR + 4 * n)
                f.write(struct.pack("<I", value))


@pytest.mark.parametrize("bits", [16, 32])
@pytest.mark.parametrize("damage, text", [
    ("free", "Allocation chain ends in a free cluster"),
    ("bad", "Allocation chain ends in a cluster with bad sectors"),
    ("invalid", "Cluster value is invalid for current volume"),
    ("loop", "Cluster chain is too long for specified item"),
])
def test_chain_errors(vols, bits, damage, text):
    img = copy(vols, f"fat{bits}.img", f"chain{bits}{damage}.img")
    fat = Fat(img)
    sectors = istat_sectors(img, "SUBDIR/Another long one.txt")
    first = (sectors[0] - fat.data) // fat.spc + 2
    second = fat.entry(first)
    assert isinstance(fat.kind(second), int)
    value = {"free": 0,
             "bad": 0xFFF7 if bits == 16 else 0x0FFFFFF7,
             "invalid": 0xFFF0 if bits == 16 else 0x0FFFFFF0,
             "loop": first}[damage]
    set_entry(img, fat, second, value)
    name = os.path.basename(img)
    r = zarvo.script(os.path.dirname(img), [f"im {name}", f"space 0x{first:x}"], args=["-t-"])
    out = fx.section(r.out, f"space 0x{first:x}")
    assert "Warning: " + text in out, out
    # a value read from the FAT ends the walk before its run is closed; a
    # cluster number taken as the next one closes the run before it
    extents = space_sectors(out)
    assert len(extents) == (fat.spc * 2 if damage in ("loop", "invalid") else 0), out


def test_directory_loop_ends_at_once(vols):
    img = copy(vols, "fat16.img", "dirloop.img")
    fat = Fat(img)
    listing = subprocess.run(["fls", img], stdout=subprocess.PIPE, text=True).stdout
    assert "SUBDIR" in listing
    sub = [e for _s, _i, e in fat.dir_entries(fat.root_lsn, fat.root_secs) if e[:6] == b"SUBDIR"][0]
    cl = struct.unpack_from("<H", sub, 26)[0]
    free = next(n for n in range(2, fat.max_cluster) if fat.entry(n) == 0)
    set_entry(img, fat, cl, free)       # two clusters that point at each other
    set_entry(img, fat, free, cl)
    word = "%x" % fat.lsn(cl)
    r = zarvo.script(os.path.dirname(img), ["im dirloop.img", word])
    shown = fx.section(r.out, word)
    assert "Warning: Cluster chain is too long for specified item" in shown, shown
    assert "INNER" in shown, shown


# ------------------------------------------------------------- directories

def listing_rows(text):
    """(short name, size or None, long name) of each listed entry."""
    rows, lines = [], text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^\.\d{3} [0-9A-F]{8} \d\d-\d\d-\d{4} \d\d:\d\d:\d\d (.{6}) (.{8})(.)(.{3}) (.{10})", line)
        if not m:
            continue
        name = m.group(2).rstrip() + ("." + m.group(4).rstrip() if m.group(4).strip() else "")
        size = int(m.group(5)) if m.group(5).strip() else None
        nxt = lines[i + 1] if i + 1 < len(lines) else ""
        long = re.search(r"\d{2}:\d{2}:\d{2}:\d{3}   (.+)$", nxt)
        rows.append((name, size, long.group(1) if long and not nxt.startswith(".") else ""))
    return rows


def mdir_rows(img, path, start=0):
    out = mtool("mdir", img, start, "-a", "::" + path)
    rows = []
    for line in out.splitlines():
        m = re.match(r"^(\S+) +(\S*) +(<DIR>|\d+) +\d{4}-\d\d-\d\d +\d+:\d\d\s*(.*)$", line)
        if m and not line.startswith(" "):
            name = m.group(1) + ("." + m.group(2) if m.group(2) else "")
            rows.append((name, None if m.group(3) == "<DIR>" else int(m.group(3)), m.group(4).strip()))
    return rows


# A volume of larger sectors in a partition that does not start or end on a
# whole sector of that size. Ending inside one, the partition kept its
# 512-byte numbers: the mode read its root 8 times too far into the disk (an
# empty listing) and took the partition for 8 times its size. Starting inside
# one, it kept them too, and 'dirty' wrote its flag at 8 times the offset, in
# another sector; such a store stays at 512 bytes per sector.
@pytest.mark.parametrize("start, bps, sectors", [
    (2048, 4096, 16385), (2048, 4096, 16391), (2048, 2048, 16387), (2048, 1024, 16385),
    (63, 4096, 16384), (2047, 2048, 16384),
])
def test_volume_of_large_sectors_in_a_partition_of_any_place_and_size(tmp_path, start, bps, sectors):
    d = str(tmp_path)
    vol = os.path.join(d, "vol.img")
    fx.blank(vol, sectors)
    subprocess.run(["mkfs.fat", "-S", str(bps), vol], check=True, stdout=subprocess.DEVNULL)
    put_file(vol, 0, "/HELLO.TXT", b"hello\n", d)
    img = os.path.join(d, "disk.img")
    fx.disk(img, 32 * MiB, [(start, sectors, 0x01)])
    fx.put_file(img, start, vol)
    before = fx.content(img)
    r = zarvo.script(d, ["mount -r:disk.img", "part 1", "\\", "dirty 1 -B"])
    if start * SECTOR % bps == 0:
        assert "Number of sectors : 0x%08X" % (sectors * SECTOR // bps) in fx.section(r.out, "part 1"), r
        root = fx.section(r.out, "\\")
        assert listing_rows(root) == mdir_rows(vol, "/"), root
    else:
        assert f"WARNING: the area does not start on a whole sector of {bps} bytes, keeping 512!" in r.out, r
    # the flag byte of the volume's boot sector, and nothing else
    after = fx.content(img)
    flag = start * SECTOR + 37
    assert (after[:flag], after[flag], after[flag + 1:]) == (before[:flag], 1, before[flag + 1:]), r


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_root_and_folder_listing_match_mdir(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    fat = Fat(img)
    r = zarvo.script(vols, [f"im fat{bits}.img", "\\"])
    root = fx.section(r.out, "\\")
    root_entries = list(fat.dir_entries(fat.root_lsn, fat.root_secs if bits != 32 else fat.spc))
    # deleted short entries are listed too (mdir leaves them out)
    gone = {(e[1:8].decode().rstrip() + "." + e[8:11].decode().rstrip(), struct.unpack_from("<I", e, 28)[0])
            for _s, _i, e in root_entries if e[0] == 0xE5 and e[11] != 0x0F}
    got = [row for row in listing_rows(root) if row[0] != f"VOL{bits}" and (row[0][1:], row[1]) not in gone]
    assert len(listing_rows(root)) == len(got) + len(gone) + 1, root
    assert sorted(got) == sorted(mdir_rows(img, "/")), root
    # deleted entries: the reader counts the first bytes 0xE5
    deleted = sum(1 for _s, _i, e in root_entries if e[0] == 0xE5)
    assert f"{deleted} entries are for deleted files." in root, root
    sub = [row for row in listing_rows(root) if row[0] == "SUBDIR"]
    assert sub
    sublsn = [e for _s, _i, e in fat.dir_entries(fat.root_lsn, fat.spc if bits == 32 else fat.root_secs)
              if e[:6] == b"SUBDIR"][0]
    cluster = struct.unpack_from("<H", sublsn, 26)[0] | (struct.unpack_from("<H", sublsn, 20)[0] << 16 if bits == 32 else 0)
    word = "%x" % fat.lsn(cluster)
    r = zarvo.script(vols, [f"im fat{bits}.img", word])
    shown = fx.section(r.out, word)
    assert ("Subdir from ROOT" in shown), shown
    got = [row for row in listing_rows(shown) if row[0] not in (".", "..")]
    assert sorted(got) == sorted(row for row in mdir_rows(img, "/SUBDIR") if row[0] not in (".", "..")), shown


def entry_ref(fat, dir_lsn, sectors, short):
    """The directory-entry reference of an 8.3 name in a directory."""
    for lsn, idx, e in fat.dir_entries(dir_lsn, sectors):
        if e[:11] == short.encode():
            return lsn | 0x08000000 | idx << 28, e
    raise AssertionError(short)


@pytest.mark.parametrize("bits", [12, 16, 32])
@pytest.mark.parametrize("path, rc", [
    ("\\SUBDIR\\INNER.TXT", 0),
    ("\\subdir\\inner.txt", 0),
    ("\\README.TXT", 0),
    ("\\SUBDIR\\NOPE.TXT", 3),
    ("\\NOPE\\INNER.TXT", 3),
    ("\\README.TXT\\INNER.TXT", 3),
])
def test_paths_found_and_not_found(vols, bits, path, rc):
    fat = Fat(os.path.join(vols, f"fat{bits}.img"))
    r = zarvo.run([f"im fat{bits}.img", "#", path], cwd=vols)
    assert r.rc == rc, r
    if rc:
        assert "Search failed" in r.out or "is not a directory" in r.out, r.out
        assert "DirSec/entry" not in r.out, r.out
        return
    root_secs = fat.spc if bits == 32 else fat.root_secs
    if "SUBDIR" in path.upper():
        sub_ref, sub = entry_ref(fat, fat.root_lsn, root_secs, "SUBDIR     ")
        cl = struct.unpack_from("<H", sub, 26)[0] | (struct.unpack_from("<H", sub, 20)[0] << 16 if bits == 32 else 0)
        ref, _e = entry_ref(fat, fat.lsn(cl), fat.spc, "INNER   TXT")
        assert "- LsnInf %08X for '" % sub_ref in r.out, r.out
    else:
        ref, _e = entry_ref(fat, fat.root_lsn, root_secs, "README  TXT")
    assert "- LsnInf %08X for" % ref in r.out, r.out
    assert "DirSec/entry" in r.out and "%08X/%02u" % (ref & 0x07FFFFFF, ref >> 28) in r.out, r.out


def test_paths_on_a_damaged_volume_end(vols):
    img = copy(vols, "fat16.img", "pathloop.img")
    fat = Fat(img)
    _ref, sub = entry_ref(fat, fat.root_lsn, fat.root_secs, "SUBDIR     ")
    cl = struct.unpack_from("<H", sub, 26)[0]
    set_entry(img, fat, cl, cl)                      # the folder's chain loops on itself
    r = zarvo.run(["im pathloop.img", "#", "\\SUBDIR\\NOPE.TXT"], cwd=os.path.dirname(img), timeout=60)
    assert r.rc == 3, r
    assert "Cluster chain is too long for specified item" in r.out, r.out


def test_zero_entry_in_the_middle_warns(vols):
    img = copy(vols, "fat16.img", "zero.img")
    fat = Fat(img)
    entries = list(fat.dir_entries(fat.root_lsn, fat.root_secs))
    lsn, idx, _e = next(x for x in entries if x[2][:6] == b"README")
    fx.put(img, 0, b"")
    fx.write_at(img, lsn * SECTOR + idx * 32, bytes(32))
    out = fx.section(zarvo.script(os.path.dirname(img), ["im zero.img", "\\"]).out, "\\")
    assert "WARNING: 1 Invalid ZERO entries, regular 'dir' will not see rest of directory!" in out, out
    assert "FRAG" in out


def test_details_of_a_listed_entry(vols):
    # the list counts from .0: rows 3 and 4 of the listing
    r = zarvo.script(vols, ["im fat16.img", "\\", ".2", ".3"])
    readme = fx.section(r.out, ".2")
    assert "DirSec/entry" in readme and "README" in readme, r.out
    assert "Space for cluster" in readme
    longname = fx.section(r.out, ".3")
    assert "Long File Name Here.text" in longname, longname
    assert "LFN slot" not in longname


def test_findroot_lists_the_root_cluster(vols):
    fat = Fat(os.path.join(vols, "fat32.img"))
    r = zarvo.script(vols, ["im fat32.img", "findroot", "im fat16.img", "findroot"], args=["-b"])
    found = fx.section(r.out, "findroot", 0)
    assert re.findall(r"Possible root DIR : ([0-9a-f]{8}) = LSN: ([0-9a-f]{8})", found) == \
        [("%08x" % fat.root_cluster, "%08x" % fat.root_lsn)], found
    assert "1 possible Rootdirectories found" in found
    assert "FINDROOT only useful on FAT32 filesystems!" in fx.section(r.out, "findroot", 1)


def test_setroot_takes_only_a_cluster_of_the_data_area(vols):
    img = copy(vols, "fat32.img", "setroot.img")
    fat = Fat(img)
    before = open(img, "rb").read()
    # a directory-entry reference from the list, a sector inside a cluster,
    # one in front of the data area, one past the last cluster
    bad = [".2", "%x" % (fat.lsn(3) + 1 if fat.spc > 1 else fat.data - 1), "%x" % (fat.data - 1),
           "%x" % fat.lsn(fat.max_cluster + 1)]
    for value in bad:
        fill = "dirfind s # " if value.startswith(".") else ""
        r = zarvo.run(["-b", f"im setroot.img # {fill}setroot {value}"], cwd=os.path.dirname(img))
        assert r.rc == 231 and "no cluster start in the data area" in r.out, (value, r)
        assert open(img, "rb").read() == before, value
        # the boot sector written after it keeps the volume's root
        r = zarvo.run(["-b", f"im setroot.img # {fill}setroot {value} # fixboot 9"], cwd=os.path.dirname(img))
        assert struct.unpack_from("<I", open(img, "rb").read(512), 44)[0] == fat.root_cluster, (value, r)
        assert "README" in mtool("mdir", img, 0, "::/")
        before = open(img, "rb").read()
    # a root that points outside the data area is not written either
    wrong = copy(vols, "fat32.img", "wrongroot.img")
    patch(wrong, 44, struct.pack("<I", fat.max_cluster + 50))
    before = open(wrong, "rb").read()
    r = zarvo.run(["-b", "im wrongroot.img # fixboot 9"], cwd=os.path.dirname(wrong))
    assert r.rc == 231 and "bootsector not written" in r.out, r
    assert open(wrong, "rb").read() == before
    # a real cluster start is taken and written as its cluster number
    good = copy(vols, "fat32.img", "goodroot.img")
    r = zarvo.run(["-b", "im goodroot.img # setroot %x # fixboot 9" % fat.lsn(3)], cwd=os.path.dirname(good))
    assert r.rc == 0, r
    assert struct.unpack_from("<I", open(good, "rb").read(512), 44)[0] == 3


# A sector before or after the open volume belongs to the disk: shown as
# "disk 1" shows it, never as a directory entry of the volume.
@pytest.mark.parametrize("command, psn", [("psn 0", 0), ("chs 0 0 1", 0), ("psn 7ff", 0x7FF)])
def test_a_disk_sector_outside_the_volume(vols, command, psn):
    r = zarvo.script(vols, ["mount -r:'disk.img'", "disk 1", "psn %x" % psn, "part 1 -q", command, "psn 800"])
    want = fx.section(r.out, "psn %x" % psn)
    got = fx.section(r.out, command, 1 if command == "psn %x" % psn else 0)
    assert got == want, r.out
    assert "LSN : 0x%08X = " % psn in got and "LsnInfo" not in got and "Allocation" not in got, got
    if psn == 0:
        # (the disk signature's hex digits may spell BAD: only a CHS verdict counts)
        assert "Master   Boot Rec" in got and "PID : 01" in got and not re.search(r"BAD$", got, re.M), got
    # the volume's own first sector is still its LSN 0
    assert "LSN : 0x00000000 = " in fx.section(r.out, "psn 800"), r.out


def used_clusters(fat):
    used = [n for n in range(2, fat.max_cluster + 1) if fat.entry(n) != 0]
    last = max((n for n in used if fat.kind(fat.entry(n)) != "bad"), default=1)
    return len(used), last


@pytest.mark.parametrize("pid, start", [(1, 2048), (2, 36864)])
def test_selecting_with_a_draws_the_map_and_sets_the_sizes(vols, pid, start):
    fat = Fat(os.path.join(vols, "disk.img"), start)
    count, last = used_clusters(fat)
    # the data in use, and no fewer clusters than the FAT width demands
    least = {12: 1, 16: 4085, 32: 65525}[fat.bits]
    minimum = max(fat.lsn(last + 1), fat.lsn(2 + least))
    overhead = 2 * fat.spf + 1 + (0 if fat.fat32 else fat.root_secs)
    free = fat.total - (count * fat.spc + overhead)
    r = zarvo.script(vols, ["mount -r:'disk.img'", f"part {pid} -a", f"query MKiB {pid}", f"query XKiB {pid}"])
    out = fx.section(r.out, f"part {pid} -a")
    assert "Total / Used size : " in out and "Minimum vol. size : " in out, out
    # the query values come from the map that the selection drew
    for item, want in (("MKiB", minimum // 2), ("XKiB", free // 2)):
        got = re.search(r"Value +%s : 0x[0-9a-f]{4} = +(\d+)" % item, fx.section(r.out, f"query {item} {pid}"))
        assert got and int(got.group(1)) == want, (item, want, r.out)


def test_bootini_without_the_file(vols):
    before = open(os.path.join(vols, "fat16.img"), "rb").read()
    r = zarvo.run(["-b", "im fat16.img # bootini"], cwd=vols)
    assert "Search for the (first) boot.ini file in the filesystem" in r.out, r
    assert "Default boot entry line" not in r.out and r.rc != 0, r
    assert open(os.path.join(vols, "fat16.img"), "rb").read() == before


# ------------------------------------------------------- extended attributes

def make_ea_volume(d, damaged=False):
    """A FAT16 volume with an EA DATA. SF file (header, map, one record) and
    a file TEST.TXT with EA index 1."""
    path = os.path.join(d, "ea-damaged.img" if damaged else "ea.img")
    fx.blank(path, 16 * MiB)
    fx.sh("mkfs.fat", "-F", "16", "-s", "4", "-n", "EAVOL", path)
    spc = 4
    header = bytearray(spc * SECTOR)          # one index cluster
    header[0:2] = b"ED"
    struct.pack_into("<H", header, 32, 0xFFFF if damaged else 1)
    struct.pack_into("<HH", header, 508, 1, 1)
    struct.pack_into("<H", header, 512 + 2 * 1, 0)   # index 1: first record cluster of group 0
    value = struct.pack("<HH", 0xFFFD, 5) + b"hello"
    fea = struct.pack("<BBH", 0, 4, len(value)) + b"TEST\0" + value
    record = bytearray(spc * SECTOR)
    record[0:2] = b"EA"
    struct.pack_into("<H", record, 2, 1)
    record[8:16] = b"TEST.TXT"
    struct.pack_into("<H", record, 26, len(fea))
    record[30:30 + len(fea)] = fea
    put_file(path, 0, "/EADATA.SF", bytes(header + record), d)
    put_file(path, 0, "/TEST.TXT", b"data\n", d)
    fat = Fat(path)
    with open(path, "r+b") as f:
        for lsn, idx, e in fat.dir_entries(fat.root_lsn, fat.root_secs):
            where = lsn * SECTOR + idx * 32
            if e[:11] == b"EADATA  SF ":
                f.seek(where)
                f.write(b"EA DATA  SF")
                f.seek(where + 11)
                f.write(bytes([0x16]))         # hidden, system
            if e[:11] == b"TEST    TXT":
                f.seek(where + 20)
                f.write(struct.pack("<H", 1))
    return path


def test_ea_file_record_shown(tmp_path):
    d = str(tmp_path)
    path = make_ea_volume(d)
    fat = Fat(path)
    eafile = [e for _s, _i, e in fat.dir_entries(fat.root_lsn, fat.root_secs) if e[:11] == b"EA DATA  SF"][0]
    first = struct.unpack_from("<H", eafile, 26)[0]
    r = zarvo.script(d, ["im ea.img", "\\", "%x" % fat.lsn(first)])
    start = fx.section(r.out, "im ea.img")
    assert "EA data fragments : 1 " in start and "EA header sectors : 4" in start, start
    listing = fx.section(r.out, "\\")
    test_row = [l for l in listing.splitlines() if "TEST    .TXT" in l][0]
    assert re.search(r"\s%X\s+[0-9A-F]+$" % (first + 1), test_row.replace("\x1b", "")), listing
    idx = fx.section(r.out, "%x" % fat.lsn(first))
    assert "Nr index clusters : 1" in idx and "Max used EA index : 1" in idx, idx
    nr = [l for l in listing.splitlines() if "TEST    .TXT" in l][0][1:4]
    word = "." + str(int(nr) - 1)
    details = fx.section(zarvo.script(d, ["im ea.img", "\\", word]).out, word)
    assert "for filename: TEST.TXT" in details and "EA data index : 1" in details, details
    assert re.search(r"Ascii : 5 +hello", details), details


def test_ea_damaged_header_means_no_ea_data(tmp_path):
    d = str(tmp_path)
    make_ea_volume(d, damaged=True)
    r = zarvo.script(d, ["im ea-damaged.img", "\\", ".3"])
    start = fx.section(r.out, "im ea-damaged.img")
    assert "EA header sectors : 0" in start, start
    assert "for filename" not in r.out


# ------------------------------------------------------ boot record, dirty

def fsck_files(img, start=0):
    target = img
    out = subprocess.run(["fsck.fat", "-n", target], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True).stdout
    m = re.search(r"(\d+) files, (\d+)/(\d+) clusters", out)
    return m.groups() if m else out


@pytest.mark.parametrize("bits", [16, 32])
def test_fixboot_keeps_the_files(vols, bits):
    name = f"fix{bits}.img"
    img = copy(vols, f"fat{bits}.img", name)
    before = open(img, "rb").read(512)
    files = fsck_files(img)
    listing = mdir_rows(img, "/")
    r = zarvo.script(os.path.dirname(img), [f"im {name}", "fixboot m"], args=["-b"])
    assert "FAT boot record successfully updated" in fx.section(r.out, "fixboot m"), r.out
    after = open(img, "rb").read(512)
    assert fsck_files(img) == files
    assert mdir_rows(img, "/") == listing
    assert after[3:11] == b"Zarvo7.x" and after[510:] == b"\x55\xaa"
    assert after[11:17] == before[11:17]                       # bps, spc, reserved, FATs
    serial = struct.unpack_from("<I", after, 67 if bits == 32 else 39)[0]
    label = after[71:82] if bits == 32 else after[43:54]
    assert label == ("ZRV%08x" % serial).encode()
    if bits == 32:
        assert after[82:90] == b"FAT32   "
        assert struct.unpack_from("<IHH", after, 44) == (2, 1, 6)
        assert struct.unpack_from("<I", after, 36) == struct.unpack_from("<I", before, 36)
    else:
        assert after[54:62] == b"FAT     "
        assert after[17:19] == before[17:19]                  # root entries kept
        assert after[22:24] == before[22:24]
    assert after[21] == 0xF8


@pytest.mark.parametrize("bits, at, other", [(16, 37, 65), (32, 65, 37)])
def test_dirty_byte(vols, bits, at, other):
    name = f"dirty{bits}.img"
    img = copy(vols, f"fat{bits}.img", name)
    before = open(img, "rb").read(512)
    for arg, value, text in [("d", 1, "DIRTY, surface-SCAN/CHKDSK required (MS)"),
                             ("5", 5, "DIRTY ? non-standard value!"),
                             ("c", 0, "CLEAN")]:
        r = zarvo.script(os.path.dirname(img), [f"im {name}", f"dirty {arg}"], args=["-b"])
        out = fx.section(r.out, f"dirty {arg}")
        assert "FAT boot record successfully updated with new DIRTY status" in out, out
        assert f"FAT DIRTY status  : 0x{value:02x} = {text}" in out, out
        now = open(img, "rb").read(512)
        assert now[at] == value and now[other] == before[other]
        assert now[:at] + now[at + 1:] == before[:at] + before[at + 1:]
    assert fsck_files(img) == fsck_files(os.path.join(vols, f"fat{bits}.img"))


def test_read_only_image_is_not_written(vols):
    img = copy(vols, "fat16.img", "ro.img")
    before = open(img, "rb").read()
    r = zarvo.script(os.path.dirname(img), ["im ro.img", "dirty d", "fixboot m"], args=["-b", "-R"])
    assert open(img, "rb").read() == before
    assert "successfully updated" not in r.out, r.out
    # the refused write is the command's answer
    for command in ("dirty d", "dirty 0"):
        r = zarvo.run(["-b", "-R", f"im ro.img # {command}"], cwd=os.path.dirname(img))
        assert r.rc == 219, r
    assert open(img, "rb").read() == before


# --------------------------------------------------------- crafted volumes

def crafted(d, name, bits, change):
    """The crafted copy of d's volume: its path."""
    img = copy(d, f"fat{bits}.img", name)
    change(img, Fat(img))
    return img


patch = fx.write_at


CRAFTED = {
    "cluster size zero": (16, lambda img, fat: patch(img, 13, b"\0")),
    "huge reserved and FAT size": (16, lambda img, fat: patch(img, 14, b"\xff\xff") or patch(img, 22, b"\x00\x01")),
    "huge root entries": (16, lambda img, fat: patch(img, 17, b"\xff\xff")),
    "both totals zero": (16, lambda img, fat: patch(img, 19, b"\0\0") or patch(img, 32, b"\0\0\0\0")),
    "huge FAT32 FAT size": (32, lambda img, fat: patch(img, 36, b"\xff\xff\xff\xff")),
    "root cluster beyond the volume": (32, lambda img, fat: patch(img, 44, b"\xf0\xff\xff\x0f")),
    "root cluster loops to itself": (32, lambda img, fat: set_entry(img, fat, 2, 2)),
    "every FAT entry points to 2": (16, lambda img, fat: [set_entry(img, fat, n, 2) for n in range(2, 400)]),
    "truncated to 1 MiB": (32, lambda img, fat: os.truncate(img, 1048576)),
    "truncated inside the first FAT": (16, lambda img, fat: os.truncate(img, (fat.fat1 + 3) * SECTOR)),
    "directory entries all 0xFF": (16, lambda img, fat: patch(img, fat.root_lsn * SECTOR, b"\xff" * 32 * 64)),
    "long name run of 40 slots": (16, lambda img, fat: patch(img, fat.root_lsn * SECTOR, (
        bytes([0x41]) + "A".encode("utf-16-le") * 5 + b"\x0f\x00\x00" + b"B\0" * 6 + b"\0\0" + b"C\0" * 2) * 40)),
}


@pytest.mark.parametrize("case", sorted(CRAFTED))
def test_crafted_volume_ends_quickly(vols, case):
    bits, change = CRAFTED[case]
    img = crafted(vols, re.sub(r"\W", "_", case) + ".img", bits, change)
    name = os.path.basename(img)
    lines = [f"im {name}", "\\", "fatshow *", "space 2", "findroot", "fs FAT12", "fs FAT32", ".1", "0"]
    r = zarvo.script(os.path.dirname(img), lines, args=["-b"])
    assert r.rc >= 0 and r.rc < 256, r
    assert "ERROR: AddressSanitizer" not in r.err and "runtime error" not in r.err, r.err
    start = fx.section(r.out, f"im {name}")
    assert "Size of FAT entry" in start, start


# A boot sector that claims a huge volume never makes the mode larger than
# its store: the cluster count, the FAT display, the lookup table and every
# chain walk keep to the clusters the store holds.
CLAIMS = [
    # (name, FAT sectors the boot sector gives (None: as made), data clusters the store still holds)
    ("huge volume", None, None),
    ("huge volume and FATs of half the store", 64 * MiB // 4, 64 * MiB // 2),
    ("huge volume and a huge FAT", 0x0FFFFFFF, 0),
]


@pytest.mark.parametrize("name, fat_sectors, held", CLAIMS, ids=[c[0] for c in CLAIMS])
def test_claimed_volume_keeps_to_the_store(tmp_path, name, fat_sectors, held):
    d = str(tmp_path)
    img = os.path.join(d, "claim.img")
    fx.blank(img, 64 * MiB)
    fx.sh("mkfs.fat", "-F", "32", "-s", "1", "-n", "CLAIM", img)
    fill(img, 0, d)
    fat = Fat(img)
    patch(img, 32, struct.pack("<I", 0xFFFFFFF0))
    if fat_sectors is not None:
        patch(img, 36, struct.pack("<I", fat_sectors))
    r = zarvo.run(["-b", "im claim.img # fatshow * # slt # dirfind s # recov tgt"], cwd=d, timeout=60)
    assert "ERROR: AddressSanitizer" not in r.err and "runtime error" not in r.err, r.err
    largest = int(re.search(r"Largest ClusterNr : 0x([0-9A-F]{8})", r.out).group(1), 16)
    if held is None:
        assert largest == fat.max_cluster, r.out[:3000]
    else:
        assert largest <= held + 1, r.out[:3000]
        assert "clusters from 0x" in r.out and "are ignored!" in r.out, r.out[:3000]
    assert largest <= 64 * MiB
    shown = fx.section(r.out, "fatshow *")
    assert shown.count("\n") <= largest // 8 + 20, len(shown)
    m = re.search(r"Maximum  SLT size : +(\d+)", r.out)
    assert m is None or int(m.group(1)) <= max(largest + 1000, 4096), m.group(0)
    if held is None:
        # the files are all there, saved as mcopy reads them
        with open(os.path.join(d, "tgt", "README.TXT"), "rb") as f:
            assert f.read() == b"hello\n"


# A boot sector fix shows the partition again and its boot sector, whatever
# character the operator made the separator: the steps are no command text.
# (command typed at the prompt, hidden sectors mkfs.fat writes, the heading
# before the display)
REOPEN_CASES = [
    ("fixboot", "fixboot m", 2048, "Resulting partition after fixing the bootsector:"),
    ("fixpbr", "fixpbr", 63, "PBR contents now:"),
]


@pytest.mark.parametrize("sep", ["#", "-", "q"])
@pytest.mark.parametrize("command, hidden, heading", [c[1:] for c in REOPEN_CASES],
                         ids=[c[0] for c in REOPEN_CASES])
def test_fix_shows_the_partition_again_with_any_separator(tmp_path, sep, command, hidden, heading):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "d.img")
    start, size = 2048, 30 * MiB
    fx.disk(img, start + size + 8 * MiB, [(start, size, 6)])
    fx.sh("mkfs.fat", "-F", "16", "-n", "REOPEN", "-g", "255/63", "-h", str(hidden), "--offset", str(start),
          img, str(size // 2))
    part = os.path.join(cwd, "p.img")

    def fsck_partition():
        with open(img, "rb") as f, open(part, "wb") as o:
            f.seek(start * SECTOR)
            o.write(f.read(size * SECTOR))
        return fsck_files(part)

    files = fsck_partition()
    lines = ["mount -r:d.img", "part 1", "set sep " + sep, command]     # end of input quits
    r = zarvo.run(["-b", "-Q-", "rem"], cwd=cwd, stdin=("\n".join(lines) + "\n").encode())
    after = r.out[r.out.index(heading):]
    assert "not yet available" not in after, after
    assert "ZRV partition  Id : 01" in after, after
    assert "LSN : 0x00000000 = Fsys boot sector" in after, after
    assert struct.unpack_from("<I", fx.read_at(img, start * SECTOR), 0x1C)[0] == start
    assert fsck_partition()[:2] == files[:2]      # files and used clusters


def test_setroot_list_index_counts_from_zero(vols):
    img = copy(vols, "fat32.img", "rootlist.img")
    fat = Fat(img)
    # .0 is the first entry of the list, as for every sector-list index
    r = zarvo.run(["-b", "im rootlist.img # mem %x %x # setroot .0 # fixboot 9" % (fat.lsn(3), fat.lsn(4))],
                  cwd=os.path.dirname(img))
    assert r.rc == 0, r
    assert struct.unpack_from("<I", open(img, "rb").read(512), 44)[0] == 3
    r = zarvo.run(["-b", "im rootlist.img # mem %x # setroot .1" % fat.lsn(3)], cwd=os.path.dirname(img))
    assert r.rc == 231 and "is invalid, the list holds 1 entries" in r.out, r


def test_saveto_refuses_the_volume_label(tmp_path):
    d = str(tmp_path)
    img = fx.fat(os.path.join(d, "v.img"), 0, 8 * 2048, 16, label="MYLABEL")
    with open(os.path.join(d, "BIGFILE.TXT"), "w") as f:
        f.write("hello\n")
    fx.sh("mcopy", "-i", img, os.path.join(d, "BIGFILE.TXT"), "::/")
    os.remove(os.path.join(d, "BIGFILE.TXT"))
    # "this" is the root directory sector, whose first entry is the label
    r = zarvo.run(["im v.img # \\ # saveto out . BIGFILE.TXT"], cwd=d)
    assert "is the volume label 'MYLABEL', not a file: nothing saved" in r.out, r
    assert "No errors detected" not in r.out and "message 246" in r.out, r
    assert not os.path.exists(os.path.join(d, "out", "BIGFILE.TXT"))
    # deleted, it is recovered under a name whose first letter FAT lost
    fx.sh("mdel", "-i", img, "::/BIGFILE.TXT")
    r = zarvo.run(["-b", "im v.img # delfind BIG # recover rec"], cwd=d)
    assert "first letter lost when it was deleted" in r.out and "saved as '!IGFILE.TXT'" in r.out, r
    assert open(os.path.join(d, "rec", "!IGFILE.TXT")).read() == "hello\n"
