"""NTFS mode: start-up (the MFT and its extents, from record 0 or its
mirror), record displays, paths, times and crafted records, on volumes made
with mkntfs and filled through ntfs-3g, checked against fsstat, istat, fls
and ntfsinfo."""
import functools
import os
import re
import struct
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import ntfsfix as nf
import zarvo

MFTLINE = re.compile(r"Nr of MFT records : 0x([0-9A-F]{8}) = +(\d+) decimal   MFT Fragments: (\d+)")


# the volume opened, then the commands
engine = functools.partial(zarvo.image_line, open="im ")


@pytest.fixture(scope="module")
def vols(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ntfs"))
    made = {}
    for cluster in (512, 1024, 4096):
        img = nf.mkntfs(os.path.join(d, f"c{cluster}.img"), 16, cluster)
        nf.fill(img, d, attrlist=cluster == 4096)
        made[cluster] = img
    return made


def fresh(vols, cluster):
    return fx.fresh_image(vols[cluster])


def runs_of(clusters):
    """Consecutive cluster numbers as (first, count) runs."""
    out = []
    for c in clusters:
        if out and out[-1][0] + out[-1][1] == c:
            out[-1][1] += 1
        else:
            out.append([c, 1])
    return [tuple(r) for r in out]


@pytest.mark.parametrize("cluster", [512, 1024, 4096])
def test_mft_line_matches_istat(vols, cluster):
    img = fresh(vols, cluster)
    r = engine(img)
    assert r.rc == 0, r
    m = MFTLINE.search(r.out)
    assert m, r.out
    vol = nf.Volume(img)
    text = nf.istat(img, 0)
    size = int(re.search(r"Type: \$DATA \(128-\d+\)\s+Name: N/A\s+Non-Resident\s+size: (\d+)", text).group(1))
    assert int(m.group(1), 16) == int(m.group(2)) == size // vol.recsize
    assert int(m.group(3)) == len(runs_of([c for c in nf.clusters_of(text) if c]))


def test_fragmented_mft_uses_all_its_extents(tmp_path):
    """32 MiB, a 24 MiB file, then empty files until the volume is full: the
    MFT grows in many pieces, and records in the later ones are shown."""
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    img = nf.mkntfs(str(tmp_path / "frag.img"), 32, 4096)
    with nf.Mount(img, str(tmp_path / "m")) as m:
        with open(os.path.join(m, "big"), "wb") as f:
            f.write(b"\0" * (24 << 20))
        n = 0
        try:
            while n < 20000:
                open(os.path.join(m, f"e{n:05}"), "w").close()
                n += 1
        except OSError:
            pass
    text = nf.istat(img, 0)
    runs = runs_of([c for c in nf.clusters_of(text) if c])
    assert len(runs) > 1
    r = engine(img, "mft 0t" + str(n + 40))
    m = MFTLINE.search(r.out)
    assert m and int(m.group(3)) == len(runs), (runs, r.out)
    # the last file's record, in a later extent, has the path fls gives it
    files = nf.fls(img)
    last = f"e{n - 1:05}"
    inode = files[last][0]
    r = engine(img, f"mft 0t{inode}")
    assert f"Filename fullpath : /{last}\n" in r.out, r.out


@pytest.fixture(scope="module")
def split_record(tmp_path_factory):
    """512-byte clusters, a 24 MiB file, then empty files until the volume is
    full: the MFT's first run ends inside a record, whose second sector lies
    in the next run. Returns the image, that record's number and its LSN."""
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    d = str(tmp_path_factory.mktemp("split"))
    img = nf.mkntfs(os.path.join(d, "split.img"), 32, 512)
    with nf.Mount(img, os.path.join(d, "m")) as m:
        with open(os.path.join(m, "big"), "wb") as f:
            f.write(b"\0" * (24 << 20))
        try:
            for n in range(20000):
                open(os.path.join(m, f"e{n:05}"), "w").close()
        except OSError:
            pass
    vol = nf.Volume(img)
    per = vol.recsize // nf.SECTOR
    first = runs_of([c for c in nf.clusters_of(nf.istat(img, 0)) if c])[0][1]
    assert first % per, "the first run ends inside a record"
    n = first // per
    return img, n, vol.lsn(n)


@pytest.mark.parametrize("command", ["mft 0t{n}", "0x{lsn:X}"])
def test_a_record_in_two_mft_runs_is_shown_whole(split_record, command):
    img, n, lsn = split_record
    name = re.search(r"Name: (\S+)", nf.istat(img, n)).group(1)
    r = engine(fx.fresh_image(img), command.format(n=n, lsn=lsn))
    assert r.rc == 0 and "Error in fixup" not in r.out, r
    assert f"Filename fullpath : /{name}\n" in r.out and f"Filename : {name}\n" in r.out, r.out


def test_mft_5_is_the_root(vols):
    img = fresh(vols, 4096)
    r = engine(img, "mft 0t5")
    assert "MFT regular Dir" in r.out and "Filename fullpath : /\n" in r.out, r
    assert "MFT rec is in-use : Yes,   regular MFT for : Directory" in r.out


def test_mft_beyond_the_count(vols):
    img = fresh(vols, 1024)
    r = engine(img, "mft 0t999999")
    assert r.rc == 0, r
    count = int(MFTLINE.search(r.out).group(2))
    assert "Invalid MFT    nr : 999999\n" in r.out
    assert f"Max MFT record nr : {count - 1}\n" in r.out


def test_volume_records(vols):
    img = fresh(vols, 4096)
    r = engine(img, "mft 0t3")
    assert "Vol-name : TESTVOL\n" in r.out, r
    assert "NTFS  version : 3.1 = Win-XP level" in r.out
    assert "Dirty bit now : Clean" in r.out


@pytest.mark.parametrize("cluster", [512, 4096])
def test_paths_long_and_short_as_fls(vols, cluster):
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    img = fresh(vols, cluster)
    files = nf.fls(img)
    inode = files["dir1/dir2/LongFileName.txt"][0]
    r = engine(img, f"mft 0t{inode}")
    assert "Filename fullpath : /dir1/dir2/LongFileName.txt\n" in r.out, r
    assert "Filename 8.3 path : /dir1/dir2/LONGFI~1.TXT\n" in r.out, r
    lsn = nf.Volume(img).lsn(inode)
    r = engine(img, f"path 0x{lsn:X}")
    assert r.rc == 0 and "/dir1/dir2/LongFileName.txt" in r.out, r
    r = engine(img, f"findroot 0x{lsn:X}")
    assert r.rc == 0 and "MFT regular Dir" in r.out, r


def test_index_block_lists_the_names_fls_lists(vols):
    img = fresh(vols, 4096)
    root = nf.istat(img, 5)
    alloc = root.split("$INDEX_ALLOCATION", 1)[1].splitlines()[1].split()[0]
    vol = nf.Volume(img)
    lsn = int(alloc) * vol.spc
    r = engine(img, f"0x{lsn:X}")
    assert "Directory index" in r.out, r
    names = {p for p, (inode, kind, deleted) in nf.fls(img).items() if "/" not in p and not deleted}
    assert names
    for name in names:
        assert re.search(r" " + re.escape(name) + r"\s*$", r.out, re.M), (name, r.out)


STAMP = re.compile(r"Created:\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)")


@pytest.mark.parametrize("tz,minutes", [(None, 0), ("60", 60), ("-120", -120), ("junk", 0), ("5000", 0)])
def test_times_as_istat_with_zone(vols, tz, minutes):
    import datetime
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    img = fresh(vols, 4096)
    inode = nf.fls(img)["dir1/dir2/LongFileName.txt"][0]
    y, mo, d, h, mi, s = map(int, STAMP.search(nf.istat(img, inode)).groups())
    want = datetime.datetime(y, mo, d, h, mi, s) + datetime.timedelta(minutes=minutes)
    r = engine(img, f"mft 0t{inode}", env={"TZZARVO": tz} if tz is not None else None)
    assert want.strftime("Created  : %d-%m-%Y %H:%M:%S") in r.out, r
    if tz in ("junk", "5000"):
        assert "TZZARVO" in r.out


def test_record_0_broken_uses_the_mirror_both_broken_is_207(vols):
    img = fresh(vols, 1024)
    vol = nf.Volume(img)
    good = MFTLINE.search(engine(img).out).group(0)
    rec = vol.read(0)
    rec[0:4] = b"BAAD"
    vol.write(0, rec)
    r = engine(img)
    assert r.rc == 0 and "retrying with MFT copy" in r.out and good in r.out, r
    vol.write(0, rec, mirror=True)
    r = engine(img)
    assert r.rc == 207 and "retrying with MFT copy" in r.out, r


patch_boot = fx.write_at


@pytest.mark.parametrize("code,rc,message", [
    (0xF6, 0, None),
    (3, 0, "MftRecSize wrong! : 24, set to 2 sectors for analysis"),
    (0, 0, "MftRecSize wrong! : 0, set to 2 sectors for analysis"),
])
def test_record_size_codes(vols, code, rc, message):
    img = fresh(vols, 4096)
    patch_boot(img, 0x40, bytes([code]))
    r = engine(img)
    assert r.rc == rc and MFTLINE.search(r.out), r
    if message:
        assert message in fx.strip_ansi(r.out) if hasattr(fx, "strip_ansi") else message in re.sub(r"\x1b\[[\d;]*m", "", r.out)
        assert "fixboot" in r.out


def test_cluster_byte_0_counts_as_8(vols):
    img = fresh(vols, 4096)
    patch_boot(img, 0x0D, b"\0")
    r = engine(img, "mft 0t5")
    assert r.rc == 0 and "Filename fullpath : /\n" in r.out, r


def test_extents_equal_istat(vols):
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    img = fresh(vols, 4096)
    files = nf.fls(img)
    vol = nf.Volume(img)
    for name in ("frag.bin", "alist.bin", "dir1/dir2/LongFileName.txt"):
        inode = files[name][0]
        want = runs_of([c for c in nf.clusters_of(nf.istat(img, inode)) if c])
        r = engine(img, f"mft 0t{inode}")
        got = []
        for m in re.finditer(r"^S [0-9A-F]{8} 0x([0-9A-F]{8}) = .*?  \S*?([0-9A-F]{8})\S*  ", r.out, re.M):
            size, start = int(m.group(1), 16), int(m.group(2), 16)
            got.append((start // vol.spc, size // vol.spc))
        # the combined list of an attribute-list file comes first; pieces follow
        merged = runs_of([c for s, n in got for c in range(s, s + n)])
        assert set(want) <= set(merged), (name, want[:5], merged[:5])


# ----------------------------------------------------------- crafted records

def craft(img, how):
    vol = nf.Volume(img)
    how(vol)
    return vol


def set_root(vol, fn):
    rec = vol.read(5)
    fn(rec)
    vol.write(5, rec)


def first_attr(rec, typ):
    return next(o for o, t, ln in nf.attrs(rec) if t == typ)


def patch_header(vol, n, off, fmt, value):
    """Patches a header field of record n as it lies on disk (no fixups)."""
    rec = vol.read(n, fix=False)
    struct.pack_into(fmt, rec, off, value)
    vol.write(n, rec, fix=False)


def root_entry_length(vol):
    """The first entry of the root's index block gets length 0xFFF8."""
    text = nf.istat(vol.img, 5)
    cl = int(text.split("$INDEX_ALLOCATION", 1)[1].splitlines()[1].split()[0])
    pos = cl * vol.spc * 512
    with open(vol.img, "r+b") as f:
        f.seek(pos)
        blk = bytearray(f.read(4096))
        first = 0x18 + struct.unpack_from("<I", blk, 0x18)[0]
        struct.pack_into("<H", blk, first + 8, 0xFFF8)
        f.seek(pos)
        f.write(blk)


def parent_cycle(vol):
    # record 64 (dir1) and the root point at each other's children
    files = nf.fls(vol.img)
    d1 = files["dir1"][0]
    d2 = files["dir1/dir2"][0]
    rec = vol.read(d1)
    o = first_attr(rec, 0x30)
    voff = struct.unpack_from("<H", rec, o + 0x14)[0]
    struct.pack_into("<I", rec, o + voff, d2)
    vol.write(d1, rec)


def escape_name(vol):
    files = nf.fls(vol.img)
    n = files["dir1/dir2/LongFileName.txt"][0]
    rec = vol.read(n)
    for o, t, ln in nf.attrs(rec):
        if t != 0x30:
            continue
        voff = struct.unpack_from("<H", rec, o + 0x14)[0]
        v = o + voff
        name = "../../\x1b[2Jx"
        rec[v + 0x40] = len(name)
        rec[v + 0x42:v + 0x42 + 2 * len(name)] = name.encode("utf-16-le")
    vol.write(n, rec)


def mft_data_size(vol):
    """Record 0 claims 2^42 bytes of MFT; its runlist maps a few clusters."""
    rec = vol.read(0)
    struct.pack_into("<Q", rec, first_attr(rec, 0x80) + 0x30, 0x40000000000)
    vol.write(0, rec)


def mft_records_mapped(vol, r):
    """The MFT line counts the records that record 0's runs map."""
    rec = vol.read(0)
    mapped = struct.unpack_from("<Q", rec, first_attr(rec, 0x80) + 0x28)[0] // vol.recsize
    m = MFTLINE.search(r.out)
    return m and int(m.group(2)) == mapped


def torn_directory(vol):
    """dir1/dir2's record ends its first sector in a value its fixup does
    not expect, as a torn write leaves it."""
    vol.torn = nf.fls(vol.img)["dir1/dir2"][0]
    rec = vol.read(vol.torn, fix=False)
    rec[510] ^= 0xFF
    vol.write(vol.torn, rec, fix=False)


def stops_at_the_torn_directory(vol, r):
    return r.rc == 252 and f"MFT record at LSN 0x{vol.lsn(vol.torn):08X} is damaged, the path ends there" in r.out


CRAFTED = {
    "fixup count 0xFFFF": (lambda v: patch_header(v, 5, 6, "<H", 0xFFFF), "mft 0t5"),
    "fixup offset 500": (lambda v: patch_header(v, 5, 4, "<H", 500), "mft 0t5"),
    "attribute length 0": (lambda v: set_root(v, lambda r: struct.pack_into("<I", r, first_attr(r, 0x30) + 4, 0)),
                           "mft 0t5"),
    "attribute length 0x10000": (lambda v: set_root(v, lambda r: struct.pack_into(
        "<I", r, first_attr(r, 0x30) + 4, 0x10000)), "mft 0t5"),
    "runlist offset past the attribute": (lambda v: set_root(v, lambda r: struct.pack_into(
        "<H", r, first_attr(r, 0xA0) + 0x20, 0x400)), "mft 0t5"),
    "run header 0xFF": (lambda v: set_root(v, lambda r: r.__setitem__(
        first_attr(r, 0xA0) + struct.unpack_from("<H", r, first_attr(r, 0xA0) + 0x20)[0], 0xFF)), "mft 0t5"),
    "index entry length 0xFFF8": (root_entry_length, "mft 0t5"),
}
CRAFTED_FUSE = {
    "parent cycle": (parent_cycle, "mft"),
    "name with an escape": (escape_name, "path"),
}
# cases whose first command's answer is checked on its own: what the disk
# gets, the command, the check
CHECKED = {
    "MFT data size 2^42": (mft_data_size, "slt", mft_records_mapped),
    "path from below a torn directory": (torn_directory, "path", stops_at_the_torn_directory),
    "findroot from below a torn directory": (torn_directory, "findroot", stops_at_the_torn_directory),
}


@pytest.mark.parametrize("case", list(CRAFTED) + list(CRAFTED_FUSE) + list(CHECKED))
def test_crafted_records_end_with_a_message(vols, case):
    fuse = case in CRAFTED_FUSE or (case in CHECKED and "directory" in case)
    if fuse and not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    img = fresh(vols, 4096)
    how, cmd, check = {**CRAFTED, **CRAFTED_FUSE, **CHECKED}[case] + ((None,) if case not in CHECKED else ())
    vol = craft(img, how)
    n = nf.fls(vols[4096])["dir1/dir2/LongFileName.txt"][0] if fuse else 5
    if cmd in ("path", "findroot"):
        cmd = f"{cmd} 0x{vol.lsn(n):X}"
    elif cmd == "mft":
        cmd = f"mft 0t{n}"
    if check:
        t = time.time()
        r = engine(img, cmd, timeout=60)
        assert time.time() - t < 20, case
        assert check(vol, r), r
    t = time.time()
    r = engine(img, cmd, "ca", timeout=60)
    assert time.time() - t < 20, case
    assert 0 <= r.rc < 256 and "Sanitizer" not in r.err and "runtime error" not in r.err, r
    assert "\x1b[2J" not in r.out
    if case == "name with an escape":
        assert "../../.[2Jx" in r.out, r.out
    if case == "parent cycle":
        assert re.search(r"Filename fullpath : [0-9A-F]{8}\.DIR/dir1/dir2/LongFileName.txt", r.out), r.out


def test_allocated_size_0_in_record_0_and_mirror(vols):
    img = fresh(vols, 1024)
    vol = nf.Volume(img)
    for mirror in (False, True):
        rec = vol.read(0, mirror=mirror)
        struct.pack_into("<I", rec, 0x1C, 0)
        vol.write(0, rec, mirror=mirror)
    t = time.time()
    r = engine(img, timeout=60)
    assert time.time() - t < 20
    assert r.rc == 207 and "retrying with MFT copy" in r.out, r
    assert "Nr of MFT records" not in r.out and "Sanitizer" not in r.err
