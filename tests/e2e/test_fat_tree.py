"""FAT directory trees on damaged volumes: trees deeper than any reader
descends, directories whose entries lead back into the tree, and a FAT32
root chain that loops. Volumes are made with mkfs.fat and mtools, the damage
is written here byte by byte; fsck.fat -n lists what a sound reader sees."""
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
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
SIZES = {12: 4096, 16: 32768, 32: 81920}      # sectors; one sector per cluster but FAT12
EOC = {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}


class Vol:
    """A FAT volume as the tests see it: layout, FAT entries, directories."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            b = f.read(512)
        self.spc = b[13]
        self.rsv, self.nfats, self.rootent, tot16 = struct.unpack_from("<HBHH", b, 14)
        spf16 = struct.unpack_from("<H", b, 22)[0]
        self.total = tot16 or struct.unpack_from("<I", b, 32)[0]
        self.spf = spf16 or struct.unpack_from("<I", b, 36)[0]
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if spf16 == 0 else 0
        root = self.rsv + self.nfats * self.spf
        self.data = root + self.rootent * 32 // SECTOR
        self.max_cluster = (self.total - self.data) // self.spc + 1
        self.bits = 32 if spf16 == 0 else (12 if self.max_cluster < 4087 else 16)

    def lsn(self, cluster):
        return self.data + (cluster - 2) * self.spc

    def read(self, offset, n):
        with open(self.path, "rb") as f:
            f.seek(offset)
            return f.read(n)

    def write(self, offset, data):
        with open(self.path, "r+b") as f:
            f.seek(offset)
            f.write(data)

    def get(self, n):
        base = self.rsv * SECTOR
        if self.bits == 32:
            return struct.unpack("<I", self.read(base + 4 * n, 4))[0] & 0x0FFFFFFF
        if self.bits == 16:
            return struct.unpack("<H", self.read(base + 2 * n, 2))[0]
        v = struct.unpack("<H", self.read(base + n * 3 // 2, 2))[0]
        return v >> 4 if n & 1 else v & 0xFFF

    def set(self, n, value):
        for k in range(self.nfats):
            base = (self.rsv + k * self.spf) * SECTOR
            if self.bits == 32:
                self.write(base + 4 * n, struct.pack("<I", value))
            elif self.bits == 16:
                self.write(base + 2 * n, struct.pack("<H", value))
            else:
                v = struct.unpack("<H", self.read(base + n * 3 // 2, 2))[0]
                v = (v & 0x000F) | (value << 4) if n & 1 else (v & 0xF000) | value
                self.write(base + n * 3 // 2, struct.pack("<H", v))

    def entry_offset(self, dir_cluster, name):
        """Byte offset of the entry named (11 characters) in a one-cluster
        directory (0: the root of FAT12/16)."""
        if dir_cluster == 0:
            start, size = (self.rsv + self.nfats * self.spf) * SECTOR, self.rootent * 32
        else:
            start, size = self.lsn(dir_cluster) * SECTOR, self.spc * SECTOR
        raw = self.read(start, size)
        for off in range(0, size, 32):
            if raw[off:off + 11] == name.ljust(11).encode():
                return start + off
        raise KeyError(name)

    def first(self, offset):
        lo, = struct.unpack("<H", self.read(offset + 26, 2))
        hi, = struct.unpack("<H", self.read(offset + 20, 2))
        return lo | (hi << 16 if self.bits == 32 else 0)

    def set_first(self, offset, cluster):
        self.write(offset + 26, struct.pack("<H", cluster & 0xFFFF))
        if self.bits == 32:
            self.write(offset + 20, struct.pack("<H", cluster >> 16))

    def free_clusters(self, n):
        got = [c for c in range(2, self.max_cluster + 1) if self.get(c) == 0][:n]
        assert len(got) == n
        return got


def entry(name, attr, cluster, size=0):
    e = bytearray(32)
    e[:11] = name.ljust(11).encode()
    e[11] = attr
    struct.pack_into("<HHH", e, 14, 0x6000, 0x5021, 0x5021)      # created, accessed
    struct.pack_into("<HHHHI", e, 20, cluster >> 16, 0x6000, 0x5021, cluster & 0xFFFF, size)
    return bytes(e)


def volume(d, bits):
    """A fresh volume: \\SUB (empty), \\SUB2\\DEEP\\D.TXT and two files."""
    path = os.path.join(d, f"tree{bits}.img")
    fx.blank(path, SIZES[bits])
    fx.sh("mkfs.fat", "-F", str(bits), "-s", "1" if bits != 12 else "4", "-n", "TREE", path)
    for folder in ("SUB", "SUB2", "SUB2/DEEP"):
        fx.sh("mmd", "-i", path, "::" + folder)
    for name, data in (("A.TXT", b"a\n"), ("SUB2/DEEP/D.TXT", b"deep\n"), ("B.BIN", bytes(range(256)) * 20)):
        src = os.path.join(d, "src.bin")
        with open(src, "wb") as f:
            f.write(data)
        fx.sh("mcopy", "-i", path, src, "::" + name)
    return path


def sub(v):
    return v.first(v.entry_offset(v.root_cluster, "SUB"))


def deep_tree(levels):
    """\\SUB\\L\\L\\...\\END.TXT, one cluster per folder."""
    def damage(v):
        parent = sub(v)
        chain = v.free_clusters(levels)
        v.write(v.lsn(parent) * SECTOR + 64, entry("L", 0x10, chain[0]))
        for k, c in enumerate(chain):
            below = entry("L", 0x10, chain[k + 1]) if k + 1 < levels else entry("END     TXT", 0x20, 0)
            data = entry(".", 0x10, c) + entry("..", 0x10, parent) + below
            v.write(v.lsn(c) * SECTOR, data.ljust(v.spc * SECTOR, b"\0"))
            v.set(c, EOC[v.bits])
            parent = c
        return levels + 1            # the folders and END.TXT
    return damage


def folder_to(target):
    """DEEP (in SUB2) made to lead to its parent SUB2, or to the root."""
    def damage(v):
        sub2 = v.first(v.entry_offset(v.root_cluster, "SUB2"))
        deep = v.entry_offset(sub2, "DEEP")
        v.set_first(deep, sub2 if target == "parent" else v.root_cluster)
    return damage


def file_to_grandparent(v):
    """D.TXT (in SUB2\\DEEP) made a folder that leads back to SUB2."""
    sub2 = v.first(v.entry_offset(v.root_cluster, "SUB2"))
    deep = v.first(v.entry_offset(sub2, "DEEP"))
    d = v.entry_offset(deep, "D       TXT")
    v.write(d + 11, b"\x10")
    v.set_first(d, sub2)


def root_chain_loop(v):
    """The FAT32 root chain goes on to a cluster that leads back to it."""
    other, = v.free_clusters(1)
    v.set(v.root_cluster, other)
    v.set(other, v.root_cluster)
    v.write(v.lsn(other) * SECTOR, entry("LOOPED  TXT", 0x20, 0).ljust(v.spc * SECTOR, b"\0"))


def fsck_files(img):
    """The paths fsck.fat -n lists."""
    p = subprocess.run([fx.tool("fsck.fat"), "-n", "-l", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return re.findall(r"^Checking file (\S+)", p.stdout.decode("latin-1"), re.M)


FOUND = re.compile(r"Nr of Files Found : (\d+)")
ERRORS = re.compile(r"Total errors/warnings detected: +(\d+)")
AGAIN = "a directory already walked: not walked again"

# (id, FAT width, damage). A walk must see every folder of a tree whatever
# its depth, and end on a tree whose entries lead back into it, saying so.
DEEP = [
    ("FAT12, 400 levels", 12, 400),
    ("FAT16, 400 levels", 16, 400),
    ("FAT32, 400 levels", 32, 400),
    ("FAT16, 10000 levels", 16, 10000),
]


@pytest.fixture(scope="module")
def vols(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("tree"))
    return {bits: volume(d, bits) for bits in (12, 16, 32)}


@pytest.mark.parametrize("bits, levels", [c[1:] for c in DEEP], ids=[c[0] for c in DEEP])
def test_a_deep_tree_is_walked_to_its_end(vols, bits, levels):
    img = fx.fresh_image(vols[bits])
    v = Vol(img)
    before = len(fsck_files(img))
    added = deep_tree(levels)(v)
    if levels <= 400:
        # a sound reader sees every folder (it stops at a path length far below 10000 levels)
        assert len(fsck_files(img)) == before + added
    name = os.path.basename(img)
    r = zarvo.script(os.path.dirname(img), [f"im {name}", "dirfind", "check"])
    assert r.rc == 0, r
    walked = fx.section(r.out, "dirfind")
    # dirfind lists the files and folders that hold data: A.TXT, B.BIN, SUB,
    # SUB2, DEEP, D.TXT and the tree's folders (END.TXT is empty)
    assert int(FOUND.search(walked).group(1)) == 6 + levels, walked
    # every folder's clusters belong to the tree: none is allocated and unowned
    checked = fx.section(r.out, "check")
    assert int(ERRORS.search(checked).group(1)) == 0, checked


LOOPS = [
    ("FAT16, a folder that is its parent", 16, folder_to("parent"), "SUB2"),
    ("FAT32, a folder that is the root", 32, folder_to("root"), None),
    ("FAT12, a file made a folder of its grandparent", 12, file_to_grandparent, "SUB2"),
    ("FAT16, a file made a folder of its grandparent", 16, file_to_grandparent, "SUB2"),
]


@pytest.mark.parametrize("bits, damage, again", [c[1:] for c in LOOPS], ids=[c[0] for c in LOOPS])
def test_a_tree_that_leads_back_into_itself_is_told(vols, bits, damage, again):
    img = fx.fresh_image(vols[bits])
    v = Vol(img)
    damage(v)
    name = os.path.basename(img)
    r = zarvo.script(os.path.dirname(img), [f"im {name}", "dirfind", "check"])
    for command in ("dirfind", "check"):
        out = fx.section(r.out, command)
        assert AGAIN in out, out
    walked = fx.section(r.out, "dirfind")
    # each entry once: A.TXT, B.BIN, SUB, SUB2, DEEP (and D.TXT where it is still in the tree)
    assert int(FOUND.search(walked).group(1)) == (6 if damage is file_to_grandparent else 5), walked


def test_a_looping_fat32_root_chain_is_an_error_of_the_root(vols):
    img = fx.fresh_image(vols[32])
    root_chain_loop(Vol(img))
    name = os.path.basename(img)
    r = zarvo.script(os.path.dirname(img), [f"im {name}", "check"])
    out = fx.section(r.out, "check")
    assert int(ERRORS.search(out).group(1)) >= 1, out
    assert re.search(r"Root directory.*\n.*\n +Cluster chain is too long for specified item", out), out


def file_size(times):
    """B.BIN's size made `times` its chain's bytes (or the largest size)."""
    def damage(v):
        off = v.entry_offset(v.root_cluster, "B       BIN")
        size = 0xFFFFFFFF if times is None else 5120 * times
        v.write(off + 28, struct.pack("<I", size))
    return damage


# A file whose size is larger than its chain is saved as far as the chain
# goes and reported as incomplete, with no chain error made up for it.
SHORT_CHAINS = [
    ("FAT12, 50 times its chain", 12, file_size(50)),
    ("FAT16, 50 times its chain", 16, file_size(50)),
    ("FAT32, the largest size", 32, file_size(None)),
]


@pytest.mark.parametrize("bits, damage", [c[1:] for c in SHORT_CHAINS], ids=[c[0] for c in SHORT_CHAINS])
def test_a_file_larger_than_its_chain_is_saved_short_and_told_so(vols, bits, damage):
    img = fx.fresh_image(vols[bits])
    damage(Vol(img))
    d = os.path.dirname(img)
    r = zarvo.run([f"im {os.path.basename(img)}", "#", "\\B.BIN", "#", "saveto", "OUT"], cwd=d)
    assert r.rc == 207, r
    assert "the file is incomplete" in r.out, r.out
    assert "Allocation chain ends in a free cluster" not in r.out, r.out
    with open(os.path.join(d, "OUT", "B.BIN"), "rb") as f:
        assert f.read()[:5120] == bytes(range(256)) * 20


def chain_bytes(v):
    """B.BIN's size set to the bytes of its chain plus `extra`."""
    off = v.entry_offset(v.root_cluster, "B       BIN")
    n, c = 0, v.first(off)
    while 2 <= c < EOC[v.bits] - 7:
        n, c = n + 1, v.get(c)
    return off, n * v.spc * SECTOR


def size_past_chain(extra):
    def damage(v):
        off, have = chain_bytes(v)
        v.write(off + 28, struct.pack("<I", have + extra))
    return damage


# check tells a file whose chain ends before its size, as fsck.fat -n does,
# and no file whose chain holds its size. Rows: the FAT width, the damage,
# whether the file is told.
CHECKED_SIZES = [
    ("FAT12, 50 times its chain", 12, file_size(50), True),
    ("FAT16, 50 times its chain", 16, file_size(50), True),
    ("FAT32, the largest size", 32, file_size(None), True),
    ("FAT16, one byte past its chain", 16, size_past_chain(1), True),
    ("FAT12, one byte past its chain", 12, size_past_chain(1), True),
    ("FAT32, exactly its chain", 32, size_past_chain(0), False),
    ("FAT12, inside its last cluster", 12, size_past_chain(-2047), False),
]


@pytest.mark.parametrize("bits, damage, told", [c[1:] for c in CHECKED_SIZES], ids=[c[0] for c in CHECKED_SIZES])
def test_check_tells_a_file_larger_than_its_chain(vols, bits, damage, told):
    img = fx.fresh_image(vols[bits])
    damage(Vol(img))
    fsck = subprocess.run([fx.tool("fsck.fat"), "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert ("/B.BIN\n  File size is" in fsck.stdout.decode("latin-1")) == told, fsck.stdout
    r = zarvo.run([f"im {os.path.basename(img)}", "#", "check"], cwd=os.path.dirname(img))
    out = r.out
    assert ("Cluster chain is too short for the file size" in out) == told, out
    assert int(ERRORS.search(out).group(1)) == (1 if told else 0), out
    if told:
        assert re.search(r"Ref info: .*\\B\.BIN\n +Cluster chain is too short", out), out


# dirfind from a path that names a file walks nothing: the file's data read
# as directory entries listed whatever it held.
FILE_STARTS = [
    ("FAT16, a file of binary data", 16, "B.BIN"),
    ("FAT32, a small text file", 32, "A.TXT"),
    ("FAT12, a file in a folder", 12, "SUB2\\DEEP\\D.TXT"),
]


@pytest.mark.parametrize("bits, path", [c[1:] for c in FILE_STARTS], ids=[c[0] for c in FILE_STARTS])
def test_dirfind_from_a_file_walks_nothing(vols, bits, path):
    img = fx.fresh_image(vols[bits])
    r = zarvo.script(os.path.dirname(img), [f"im {os.path.basename(img)}", f"dirfind 0 {path}"])
    out = fx.section(r.out, f"dirfind 0 {path}")
    assert r.rc == 3, r
    assert "is not a directory" in out, out
    assert "Nr of Files Found : 0\n" in out, out


def odd_root_entry(offset, data):
    """A.TXT's entry in the root made odd at `offset`."""
    def damage(v):
        v.write(v.entry_offset(v.root_cluster, "A       TXT") + offset, data)
    return damage


# The FAT32 root is known by its chain: one entry that looks odd (a date 0,
# a time past 23:59:58, a second label) never makes the whole root data,
# as it never did on FAT12/16, where the root is known by its place.
ODD_ROOT = [
    ("date 0", odd_root_entry(24, b"\0\0")),
    ("time past the day", odd_root_entry(22, b"\xff\xff")),
    ("a second volume label", lambda v: second_label(v)),
]


def second_label(v):
    """A second label entry in the first free slot of the root."""
    at = v.lsn(v.root_cluster) * SECTOR
    raw = v.read(at, v.spc * SECTOR)
    free = next(off for off in range(0, len(raw), 32) if raw[off:off + 32] == bytes(32))
    v.write(at + free, entry("SECOND", 0x08, 0))


@pytest.mark.parametrize("damage", [c[1] for c in ODD_ROOT], ids=[c[0] for c in ODD_ROOT])
def test_a_fat32_root_with_an_odd_entry_is_still_the_root(vols, damage):
    img = fx.fresh_image(vols[32])
    damage(Vol(img))
    d = os.path.dirname(img)
    r = zarvo.script(d, [f"im {os.path.basename(img)}", "check", "dirfind", "recover OUT"])
    checked = fx.section(r.out, "check")
    assert int(ERRORS.search(checked).group(1)) == 0, checked
    recovered = fx.section(r.out, "recover OUT")
    assert "0 failed" in recovered, recovered
    with open(os.path.join(d, "OUT", "B.BIN"), "rb") as f:
        assert f.read() == bytes(range(256)) * 20
