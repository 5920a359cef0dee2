"""NTFS saves that must arrive whole: empty main data beside named streams,
a recovery that goes on past a file that fails, a sparse file kept as holes,
a file written in part of its size, a target too small for the data, and a
record that names itself as its parent. Volumes made with mkntfs and
ntfscp, records patched byte by byte; icat, ntfscat, istat and the host's
own file sizes are the oracles."""
import functools
import os
import pathlib
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import ntfsfix as nf
import zarvo

KiB, MiB, GiB = 1024, 1 << 20, 1 << 30
SPARSE_SIZE = 256 * GiB              # one real cluster of 1 KiB and 2^28 - 1 sparse ones


# the volume opened, then the commands; the output without colours
engine = functools.partial(zarvo.image_line, open="im ", plain=True)


def put(img, workdir, name, data, stream=None):
    src = os.path.join(workdir, "src.bin")
    with open(src, "wb") as f:
        f.write(data)
    fx.sh("ntfscp", "-f", *(["-N", stream] if stream else []), img, src, name)


def set_runs(v, n, runs, size):
    """Record n's unnamed $DATA gets the runlist `runs` and the size `size`
    (allocated, data and initialized); the attribute grows when it must."""
    rec = v.read(n)
    o, _, ln = next(a for a in nf.attrs(rec) if a[1] == 0x80 and rec[a[0] + 9] == 0)
    assert rec[o + 8] == 1, "non-resident data"
    ro = struct.unpack_from("<H", rec, o + 0x20)[0]
    body = runs + b"\0"
    new = (ro + len(body) + 7) & ~7
    used = struct.unpack_from("<I", rec, 0x18)[0]
    grow = max(0, new - ln)
    assert used + grow <= len(rec)
    rec[o + ln + grow:used + grow] = rec[o + ln:used]
    ln += grow
    rec[o + ro:o + ln] = body.ljust(ln - ro, b"\0")
    struct.pack_into("<I", rec, o + 4, ln)
    struct.pack_into("<I", rec, 0x18, used + grow)
    clusters = -(-size // (v.spc * 512))
    struct.pack_into("<QQQQ", rec, o + 0x18, clusters - 1, 0, 0, 0)     # last VCN; 0x20.. rewritten below
    struct.pack_into("<H", rec, o + 0x20, ro)
    struct.pack_into("<QQQ", rec, o + 0x28, clusters * v.spc * 512, size, size)
    v.write(n, rec)


def first_run(v, n):
    rec = v.read(n)
    o, _, _ = next(a for a in nf.attrs(rec) if a[1] == 0x80 and rec[a[0] + 9] == 0)
    ro = struct.unpack_from("<H", rec, o + 0x20)[0]
    h = rec[o + ro]
    return bytes(rec[o + ro:o + ro + 1 + (h & 15) + (h >> 4)])


@pytest.fixture(scope="module")
def vol(tmp_path_factory):
    """8 MiB, clusters of 1 KiB: files copied with ntfscp in this MFT order,
    then patched: bad.bin's data lies past the volume, sparse.bin is 256 GiB."""
    d = str(tmp_path_factory.mktemp("ntfssaves"))
    img = nf.mkntfs(os.path.join(d, "v.img"), 8, 1024)
    put(img, d, "zone.txt", b"")
    put(img, d, "zone.txt", b"[Zo", stream="Zone.Identifier")
    put(img, d, "named.txt", b"")
    put(img, d, "named.txt", bytes(range(256)) * 20, stream="big.stream")
    put(img, d, "bad.bin", b"b" * 5000)
    put(img, d, "ok.bin", os.urandom(3000))
    put(img, d, "sparse.bin", os.urandom(KiB))
    put(img, d, "big.bin", os.urandom(2 * MiB))
    v = nf.Volume(img)
    files = {k: (n,) for k, n in inodes(img).items()}
    set_runs(v, files["bad.bin"][0], b"\x31\x05\xff\xff\x7f", 5000)
    set_runs(v, files["sparse.bin"][0], first_run(v, files["sparse.bin"][0]) + b"\x04" +
             struct.pack("<I", (1 << 28) - 1), SPARSE_SIZE)
    return img


def inodes(img):
    """{name: inode} of the root's files as fls lists them."""
    out = subprocess.run(["fls", img], stdout=subprocess.PIPE, text=True).stdout
    return {m.group(2): int(m.group(1)) for m in re.finditer(r"^r/r (\d+)[-\d]*:\t([^:\n]+)$", out, re.M)}


def inode(img, name):
    return {"$BadClus": 8, "$Secure": 9}.get(name) or inodes(img)[name]


# name, rc of saveto, saved as icat reads it (None: nothing saved)
SAVES = [
    ("zone.txt", 0, True),        # empty main data, resident named stream
    ("named.txt", 0, True),       # empty main data, non-resident named stream
    ("$BadClus", 0, True),        # empty main data, the volume-sized sparse $Bad
    ("ok.bin", 0, True),
    ("$Secure", 252, None),       # no main data at all: its data is $SDS
]


@pytest.mark.parametrize("name,rc,saved", SAVES, ids=[s[0] for s in SAVES])
def test_saveto_against_icat(vol, name, rc, saved):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    n = inode(img, name)
    v = nf.Volume(img)
    r = engine(img, f"saveto out 0x{v.lsn(n):X} {name.strip('$')}")
    assert r.rc == rc, r
    target = d / "out" / name.strip("$")
    if saved is None:
        assert "named stream '$SDS', which saveto does not save: nothing saved" in r.out, r
        assert not target.exists()
    else:
        assert target.read_bytes() == nf.icat(img, n), r


def test_recovery_goes_on_past_a_file_that_fails(vol):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    r = engine(img, "filefind", "recover rec *%0")
    files = inodes(img)
    # bad.bin fails in the middle of the list; the files after it are saved
    assert "lies outside the volume, not saved" in r.out and "Recovery aborted" not in r.out, r
    m = re.search(r"(\d+) files recovered, (\d+) failed out of a total of (\d+)\.", r.out)
    assert m and int(m.group(2)) == 1 and int(m.group(1)) == int(m.group(3)) - 1, r.out
    assert r.rc != 0
    assert not (d / "rec" / "bad.bin").exists()
    for name in ("zone.txt", "named.txt", "ok.bin", "big.bin"):
        assert (d / "rec" / name).read_bytes() == nf.icat(img, files[name]), name
    assert (d / "rec" / "sparse.bin").stat().st_size == SPARSE_SIZE


def head_of(img, n, size):
    """The first bytes of a file as ntfs-3g reads it (sleuthkit refuses a
    run longer than the volume, even a sparse one)."""
    p = subprocess.Popen(["ntfscat", "-i", str(n), img], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = p.stdout.read(size)
    p.kill()
    p.wait()
    return data


def allocated(path):
    return os.stat(path).st_blocks * 512


# the Windows engine marks the file sparse through its platform body
ENGINES = ["linux", pytest.param("windows", marks=pytest.mark.skipif(not zarvo.win_available(),
                                                                      reason="Windows engine not built"))]


def run_on(which, img, line):
    """The command line on the volume image, by the Linux or the Windows engine."""
    if which == "linux":
        return engine(img, line)
    d = str(pathlib.Path(img).parent)
    return zarvo.run_wine(["-d:0", "-a", "-B-", "-t-", "im", os.path.basename(img), "#"] + line.split(), d)


@pytest.mark.parametrize("which", ENGINES)
def test_sparse_file_is_saved_as_holes(vol, which):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    n = inode(img, "sparse.bin")
    info = subprocess.run(["ntfsinfo", "-v", "-i", str(n), img], stdout=subprocess.PIPE, text=True).stdout
    assert f"Data size:\t\t {SPARSE_SIZE} " in info, info
    line = f"saveto out 0x{nf.Volume(img).lsn(n):X}"
    r = run_on(which, img, line)
    assert r.rc == 0, r
    saved = d / "out" / "sparse.bin"
    assert saved.stat().st_size == SPARSE_SIZE
    assert allocated(saved) <= 64 * KiB, allocated(saved)
    with open(saved, "rb") as f:
        assert f.read(KiB) == head_of(img, n, KiB)
        f.seek(SPARSE_SIZE - MiB)
        assert f.read() == bytes(MiB)


# A file whose initialized size is below its size (room reserved and written
# in part, as a system leaves a file it made long before writing it): its
# bytes from that size on read as zeros, whatever its clusters still hold.
# Rows: the initialized size given to big.bin (2 MiB of random bytes).
INITIALIZED = [("inside a sector", 100000), ("nothing written", 0), ("at a cluster's end", 64 * KiB)]


@pytest.mark.parametrize("which", ENGINES)
@pytest.mark.parametrize("init", [c[1] for c in INITIALIZED], ids=[c[0] for c in INITIALIZED])
def test_bytes_past_the_initialized_size_are_saved_as_zeros(vol, init, which):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    n = inode(img, "big.bin")
    v = nf.Volume(img)
    stored = nf.icat(img, n)
    rec = v.read(n)
    o = next(a[0] for a in nf.attrs(rec) if a[1] == 0x80 and rec[a[0] + 9] == 0)
    struct.pack_into("<Q", rec, o + 0x38, init)
    v.write(n, rec)
    expected = stored[:init] + bytes(len(stored) - init)
    assert nf.icat(img, n) == expected
    assert subprocess.run(["ntfscat", "-i", str(n), img], stdout=subprocess.PIPE).stdout == expected
    line = f"saveto out 0x{v.lsn(n):X}"
    r = run_on(which, img, line)
    assert r.rc == 0, r
    saved = d / "out" / "big.bin"
    assert saved.read_bytes() == expected
    # what was never written takes no room
    assert allocated(saved) <= init + 64 * KiB, allocated(saved)


@pytest.fixture
def small_target(tmp_path):
    """A filesystem of 1 MiB to save into."""
    where = tmp_path / "small"
    where.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(where)],
                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("no tmpfs mount here")
    yield where
    subprocess.run(["umount", str(where)], check=True)


# what fits is the real data, never the holes
TARGET = [("sparse.bin", 0, SPARSE_SIZE), ("big.bin", 112, None)]


@pytest.mark.parametrize("name,rc,size", TARGET, ids=[t[0] for t in TARGET])
def test_a_save_fits_the_target_or_is_refused_before_it_starts(vol, small_target, name, rc, size):
    img = fx.fresh_image(vol)
    r = engine(img, f"saveto {small_target}/out 0x{nf.Volume(img).lsn(inode(img, name)):X}")
    assert r.rc == rc, r
    saved = small_target / "out" / name
    if size is None:
        assert "does not fit the free space of the target" in r.out, r
        assert not saved.exists()
    else:
        assert saved.stat().st_size == size and allocated(saved) <= 64 * KiB


def test_a_record_that_is_its_own_parent_is_a_loop(vol):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    v = nf.Volume(img)
    n = inode(img, "ok.bin")
    rec = v.read(n)
    for o, t, _ in nf.attrs(rec):
        if t == 0x30:
            struct.pack_into("<I", rec, o + struct.unpack_from("<H", rec, o + 0x14)[0], n)
    v.write(n, rec)
    lsn = v.lsn(n)
    r = engine(img, f"path 0x{lsn:X}")
    assert r.rc == 252 and "No NTFS Mft with path to Root found" in r.out, r
    # saved below a folder that names the record, not as a file of the root
    r = engine(img, f"saveto out 0x{lsn:X}")
    assert r.rc == 0, r
    assert os.listdir(d / "out") == [f"{lsn:08X}.DIR"]
    assert (d / "out" / f"{lsn:08X}.DIR" / "ok.bin").read_bytes() == nf.icat(img, n)


def data_clusters(img, n):
    """The clusters of the unnamed $DATA of record n, in file order, as istat lists them."""
    out = subprocess.run(["istat", img, str(n)], stdout=subprocess.PIPE, text=True).stdout
    part = out.split("Type: $DATA (128-", 1)[1].split("\n", 1)[1].split("\nType:", 1)[0]
    return [int(x) for x in part.split()]


# the volume cut inside a file's data: what the store holds is saved as it
# is, the rest marked unreadable (0xFE), never other sectors of the file;
# rows: sector of the file where the store ends
CUT_FILE = [("inside a piece", 300), ("at a piece's start", 256), ("after its first sector", 1)]


@pytest.mark.parametrize("at", [c[1] for c in CUT_FILE], ids=[c[0] for c in CUT_FILE])
def test_a_file_cut_off_by_the_end_of_the_store(vol, at):
    img = fx.fresh_image(vol)
    d = pathlib.Path(img).parent
    n = inode(img, "big.bin")
    v = nf.Volume(img)
    clusters = data_clusters(img, n)
    assert clusters == list(range(clusters[0], clusters[0] + len(clusters))), "one run"
    whole = nf.icat(img, n)
    first = clusters[0] * v.spc
    assert v.lsn(n) < first
    os.truncate(img, (first + at) * fx.SECTOR)
    r = engine(img, f"saveto out 0x{v.lsn(n):X}")
    assert r.rc not in (0, 251), r
    saved = (d / "out" / "big.bin").read_bytes()
    assert saved[:at * fx.SECTOR] == whole[:at * fx.SECTOR]
    assert saved[at * fx.SECTOR:] == b"\xfe" * (len(whole) - at * fx.SECTOR)


# A volume whose clusters are larger than 64 KiB gives their size in the
# power-of-two form of the boot sector's byte (0xF8: 2^8 sectors): it opens,
# and its files are recovered as ntfscat reads them. Rows: the cluster size
# mkntfs is given (65536 is the largest plain byte, 0x80).
LARGE_CLUSTERS = [("64 KiB, 0x80", 65536), ("128 KiB, 0xF8", 131072), ("256 KiB, 0xF7", 262144),
                  ("2 MiB, 0xF4", 2 * MiB)]


@pytest.mark.parametrize("cluster", [c[1] for c in LARGE_CLUSTERS], ids=[c[0] for c in LARGE_CLUSTERS])
def test_large_clusters_are_read_in_their_power_of_two_form(tmp_path, cluster):
    d = str(tmp_path)
    img = nf.mkntfs(os.path.join(d, "v.img"), 128, cluster)
    data = os.urandom(300000)
    put(img, d, "r.bin", data)
    r = engine(img, "filefind", "recover rec *%0")
    assert r.rc == 0 and "bad fixup" not in r.out, r
    assert (pathlib.Path(d) / "rec" / "r.bin").read_bytes() == data
    shown = subprocess.run(["ntfscat", img, "r.bin"], stdout=subprocess.PIPE).stdout
    assert shown == data


@pytest.fixture(scope="module")
def compressed(tmp_path_factory):
    """4 KiB clusters; a folder flagged compressed (through an ntfs-3g
    mount) holding a file that compresses and a small resident one."""
    if not nf.FUSE:
        pytest.skip("no fuse: ntfs-3g cannot mount here")
    d = str(tmp_path_factory.mktemp("ntfscompr"))
    img = nf.mkntfs(os.path.join(d, "v.img"), 16, 4096)
    with nf.Mount(img, os.path.join(d, "mnt")) as m:
        folder = os.path.join(m, "comp")
        os.makedirs(folder)
        subprocess.run(["setfattr", "-h", "-v", "0x00000800", "-n", "system.ntfs_attrib_be", folder], check=True)
        with open(os.path.join(folder, "c.txt"), "w") as f:
            f.write("compress me " * 20000)
        with open(os.path.join(folder, "tiny.txt"), "w") as f:
            f.write("tiny\n")
    os.rmdir(os.path.join(d, "mnt"))
    return img


# A compressed file's sectors are not its contents: its save fails and
# names it, no file holds them; what is stored plainly is saved. Rows: the
# file, the rc, whether it is saved (as ntfscat reads it).
COMPRESSED = [("c.txt", 252, False), ("tiny.txt", 0, True)]


@pytest.mark.parametrize("name,rc,saved", COMPRESSED, ids=[c[0] for c in COMPRESSED])
def test_a_compressed_file_is_not_saved_as_its_stored_sectors(compressed, name, rc, saved):
    img = fx.fresh_image(compressed)
    d = pathlib.Path(img).parent
    info = subprocess.run(["ntfsinfo", "-F", f"/comp/{name}", img], stdout=subprocess.PIPE, text=True).stdout
    n = int(re.search(r"Dumping Inode (\d+)", info).group(1))
    r = engine(img, f"saveto out 0x{nf.Volume(img).lsn(n):X}")
    assert r.rc == rc, r
    target = d / "out" / "comp" / name
    if saved:
        assert target.read_bytes() == subprocess.run(["ntfscat", "-i", str(n), img], stdout=subprocess.PIPE).stdout
    else:
        assert "is compressed, not saved" in r.out, r
        assert not target.exists()
    r = engine(img, "filefind", "recover rec *%0")
    assert (d / "rec" / "comp" / name).exists() == saved, r
