"""NTFS on hostile volumes: saves whose data cannot be followed, a volume
bitmap that is not the volume's, MFT maps that cannot be right, and paths
through deep trees. Volumes made with mkntfs and filled through ntfs-3g,
damaged byte by byte; fls, istat, fsstat and the image bytes are the
oracles."""
import functools
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import ntfsfix as nf
import zarvo

pytestmark = pytest.mark.skipif(not nf.FUSE, reason="no /dev/fuse for an ntfs-3g mount")

# the volume opened, then the commands; the output without colours
engine = functools.partial(zarvo.image_line, open="im ", plain=True)
MFTLINE = re.compile(r"Nr of MFT records : 0x[0-9A-F]{8} = +(\d+) decimal")
NOTHING_SAVED = "cannot be followed (a damaged attribute, runlist or attribute list): nothing saved"


@pytest.fixture(scope="module")
def vol(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ntfs"))
    img = nf.mkntfs(os.path.join(d, "v.img"), 16, 4096)
    nf.fill(img, d, attrlist=True)
    return img


def record(v, name):
    return nf.fls(v.img)[name][0]


def attr_at(rec, typ):
    return next(o for o, t, _ in nf.attrs(rec) if t == typ)


def patch(name, fn, fix=True):
    """fn(record) changes the record of `name` (a path, or a record number)."""
    def damage(v):
        n = name if isinstance(name, int) else record(v, name)
        rec = v.read(n, fix=fix)
        fn(rec)
        v.write(n, rec, fix=fix)
    return damage


def runs(typ, make):
    """The runlist of the record's first attribute of `typ` replaced (data
    may be a function of the room there)."""
    def fn(rec):
        o = attr_at(rec, typ)
        start = o + struct.unpack_from("<H", rec, o + 0x20)[0]
        room = o + struct.unpack_from("<I", rec, o + 4)[0] - start
        data = make(room) if callable(make) else make
        assert len(data) <= room
        rec[start:start + room] = bytes(data).ljust(room, b"\0")
    return fn


def field(typ, off, fmt, value):
    return lambda rec: struct.pack_into(fmt, rec, attr_at(rec, typ) + off, value)


def list_value(v):
    """Byte position and bytes of alist.bin's non-resident attribute list."""
    text = nf.istat(v.img, record(v, "alist.bin")).split("Attributes:", 1)[1]
    cluster = int(text.split("$ATTRIBUTE_LIST", 1)[1].splitlines()[1].split()[0])
    pos = cluster * v.spc * 512
    with open(v.img, "rb") as f:
        f.seek(pos)
        return pos, bytearray(f.read(4096))


def list_elements(fn):
    """fn(value) changes the elements of alist.bin's attribute list."""
    def damage(v):
        pos, value = list_value(v)
        fn(value)
        with open(v.img, "r+b") as f:
            f.seek(pos)
            f.write(value)
    return damage


def data_element(value):
    """Offset of the list element of the $DATA piece in another record."""
    off = 0
    while True:
        typ, ln = struct.unpack_from("<IH", value, off)
        if typ == 0x80 and struct.unpack_from("<Q", value, off + 8)[0] != 0:
            return off
        off += ln


def data_piece_record(v):
    _, value = list_value(v)
    return struct.unpack_from("<I", value, data_element(value) + 16)[0]


def many_elements(v):
    """121 elements: the list's own size says so."""
    def fn(value):
        at = data_element(value)
        one = bytes(value[at:at + 32])
        value[:] = (one * 121).ljust(4096, b"\0")
    list_elements(fn)(v)
    patch("alist.bin", field(0x20, 0x30, "<Q", 121 * 32))(v)


def first_piece_elsewhere(value):
    """The element of the $DATA piece at VCN 0 names VCN 7: no piece starts the data."""
    off = 0
    while True:
        typ, ln = struct.unpack_from("<IH", value, off)
        if typ == 0x80 and struct.unpack_from("<Q", value, off + 8)[0] == 0:
            struct.pack_into("<Q", value, off + 8, 7)
            return
        off += ln


def gap_before_second_piece(v):
    """The second $DATA piece starts 5 clusters after the first one ends,
    in its element and in its record alike."""
    _, value = list_value(v)
    vcn = struct.unpack_from("<Q", value, data_element(value) + 8)[0] + 5
    list_elements(lambda e: struct.pack_into("<Q", e, data_element(e) + 8, vcn))(v)
    patch(data_piece_record(v), field(0x80, 0x10, "<Q", vcn))(v)


# A save that cannot follow the file's data: the file, what is done to it
SAVES = {
    "run of length 0": ("frag.bin", patch("frag.bin", runs(0x80, [0x11, 0x00, 0x40]))),
    "run header at the runlist offset 0": ("frag.bin", patch("frag.bin", field(0x80, 0x20, "<H", 0))),
    "runlist without its end": ("frag.bin", patch("frag.bin", runs(0x80, lambda n: ([0x11, 1, 0x40] * n)[:n]))),
    "attribute name past the attribute": ("frag.bin", patch("frag.bin", field(0x80, 9, "<B", 0xFF))),
    "file name value past the attribute": ("frag.bin", patch("frag.bin", field(0x30, 0x14, "<H", 0xFFF0))),
    "resident data longer than the record": ("resident.txt",
                                             patch("resident.txt", field(0x80, 0x10, "<I", 0xFFFFFF00))),
    "resident data offset past the attribute": ("resident.txt",
                                                patch("resident.txt", field(0x80, 0x14, "<H", 0x3F0))),
    "list element of length 0": ("alist.bin", list_elements(lambda e: struct.pack_into("<H", e, 32 + 4, 0))),
    "list of more than 90 elements": ("alist.bin", many_elements),
    "list naming a record past the MFT": ("alist.bin", list_elements(
        lambda e: struct.pack_into("<I", e, data_element(e) + 16, 0x7FFFFFFF))),
    "list naming a record that is no MFT record": ("alist.bin", lambda v: patch(
        data_piece_record(v), lambda r: r.__setitem__(slice(0, 4), b"BAAD"), fix=False)(v)),
    "list larger than the mode reads": ("alist.bin", patch("alist.bin", field(0x20, 0x30, "<Q", 1 << 40))),
    "list without the data's first piece": ("alist.bin", list_elements(first_piece_elsewhere)),
    "gap between the data's pieces": ("alist.bin", gap_before_second_piece),
}


@pytest.mark.parametrize("case", list(SAVES))
def test_a_save_that_cannot_follow_the_data_saves_nothing_and_fails(vol, case):
    name, damage = SAVES[case]
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    lsn = v.lsn(record(v, name))
    damage(v)
    cwd = os.path.dirname(img)
    for command, failed in ((f"saveto out 0x{lsn:X}", None),
                            (f"mem 0x{lsn:X} # recover out *%0", "0 files recovered, 1 failed")):
        r = engine(img, command, timeout=60)
        assert r.rc == 252 and NOTHING_SAVED in r.out, (case, command, r)
        if failed:
            assert failed in r.out, r.out
        out = os.path.join(cwd, "out")
        saved = [os.path.join(p, f) for p, _, fs in os.walk(out) for f in fs]
        assert saved == [], (case, saved)


# ------------------------------------------------------ the volume bitmap

def disk_with(v, cwd):
    """The volume as partition 1 of a disk image (the spare boot record at
    the partition's last sector)."""
    sectors = os.path.getsize(v.img) // 512
    path = fx.disk(os.path.join(cwd, "disk.img"), sectors + 4096, [(2048, sectors, 7)])
    return fx.put_file(path, 2048, v.img)


def bitmap_runs(data):
    return patch(6, runs(0x80, data))


def zeroed_cluster(v):
    """$Bitmap's data moved to a free cluster, all zeros: every cluster free."""
    total = v.total // v.spc
    free = total - 64
    with open(v.img, "r+b") as f:
        f.seek(free * v.spc * 512)
        f.write(bytes(v.spc * 512))
    bitmap_runs([0x31, 0x01] + list((free).to_bytes(3, "little")) + [0])(v)


def mft_bits_cleared(v):
    """The real bitmap with the bits of the MFT's first clusters cleared."""
    lines = nf.istat(v.img, 6).split("$DATA", 1)[1].splitlines()
    first = int(lines[1].split()[0])
    mft = v.mft // v.spc
    with open(v.img, "r+b") as f:
        f.seek(first * v.spc * 512 + mft // 8)
        f.write(b"\0")


BITMAPS = {
    "bitmap moved onto the boot record": bitmap_runs([0x11, 0x01, 0x01]),
    "bitmap moved onto a zeroed cluster": zeroed_cluster,
    "bits of the MFT cleared": mft_bits_cleared,
}


# what frees space by the bitmap: zerofree wipes it, resize cuts it off
# (with the MFT bits alone cleared the rest of the bitmap keeps the limit)
@pytest.mark.parametrize("case, command", [(c, z) for c in BITMAPS for z in ("zerofree -B", "resize 8 -B")
                                           if (c, z) != ("bits of the MFT cleared", "resize 8 -B")])
def test_a_bitmap_that_frees_the_volumes_own_clusters_is_not_used(vol, tmp_path, case, command):
    v = nf.Volume(fx.fresh_image(vol))
    BITMAPS[case](v)
    cwd = str(tmp_path)
    path = disk_with(v, cwd)
    before = fx.content(path)
    r = zarvo.mounted_line(cwd, "part 1", command, timeout=60)
    assert fx.content(path) == before, (case, command, r.out[-600:])
    assert (r.rc == 0) if command.startswith("zerofree") else (r.rc == 231), r
    assert "as free: it is not used, every cluster counts as in use" in r.out, r


# ------------------------------------------------------ the MFT's own map

def mft_runs(data):
    return patch(0, runs(0x80, data))


def mft_size(size):
    return patch(0, field(0x80, 0x30, "<Q", size))


def boot_mft_cluster(value):
    def damage(v):
        with open(v.img, "r+b") as f:
            f.seek(0x30)
            f.write(struct.pack("<Q", value))
    return damage


def overlapping_runs(v):
    """A first run of one cluster, then the rest of the MFT from that same
    cluster again: the records after the first cluster read other records."""
    rec = v.read(0)
    o = attr_at(rec, 0x80)
    clusters = struct.unpack_from("<Q", rec, o + 0x18)[0] + 1
    lcn = v.mft // v.spc
    mft_runs([0x11, 0x01, lcn, 0x11, clusters - 1, 0x00])(v)


MAPS = {
    "first run sparse": mft_runs([0x01, 0x40]),
    "data size 0": mft_size(0),
    "data size of 3 records": mft_size(3 * 1024),
    "two runs over the same clusters": overlapping_runs,
    "boot record's MFT cluster past 32-bit sectors": boot_mft_cluster(1 << 40),
}


@pytest.mark.parametrize("case", list(MAPS))
def test_an_mft_map_that_cannot_be_right_falls_back_to_the_mirror(vol, case):
    # fsstat counts its own orphan folder after the last record
    want = int(re.search(r"Range: 0 - (\d+)", nf.fsstat(vol)).group(1))
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    lsn = v.lsn(record(v, "dir1/dir2/LongFileName.txt"))
    MAPS[case](v)
    r = engine(img, f"path 0x{lsn:X}", "mft 0t0", timeout=60)
    assert r.rc == 0 and "retrying with MFT copy" in r.out, (case, r)
    assert [int(n) for n in MFTLINE.findall(r.out)] == [want], r.out
    assert "Path for MFT" in r.out and r.out.split("Path for MFT", 1)[1].split("\n")[0].endswith(
        ": /dir1/dir2/LongFileName.txt"), r.out
    assert f"LSN : 0x{v.mft:08X} = MFT regular File" in r.out, r.out


# ------------------------------------------------------------------ paths

@pytest.fixture(scope="module")
def deep(tmp_path_factory):
    """A tree 200 folders deep, made by ntfs-3g, with a file at the bottom."""
    d = str(tmp_path_factory.mktemp("deep"))
    img = nf.mkntfs(os.path.join(d, "deep.img"), 8, 4096)
    with nf.Mount(img, os.path.join(d, "mnt")) as m:
        p = os.path.join(m, *(["d"] * 200))
        os.makedirs(p)
        with open(os.path.join(p, "leaf.txt"), "w") as f:
            f.write("deep leaf\n")
    return img


def leaf_lsn(img):
    n = fx.sh("ifind", "-n", "/" + "d/" * 200 + "leaf.txt", img).split()[0]
    return nf.Volume(img).lsn(int(n))


@pytest.mark.parametrize("command, rc, shown", [
    ("path {leaf}", 0, "/d/d/d/leaf.txt"),
    ("findroot {leaf}", 0, "MFT regular Dir"),
    ("path 0xFFFFFFFF", 252, "No NTFS Mft with path to Root found"),
    ("findroot 0xFFFFFFFF", 252, "No NTFS Mft with path to Root found"),
])
def test_paths_up_deep_trees_and_from_no_record(deep, command, rc, shown):
    img = fx.fresh_image(deep)
    command = command.format(leaf=f"0x{leaf_lsn(img):X}")
    r = engine(img, command, timeout=60)
    assert r.rc == rc and shown in r.out, (command, r)
