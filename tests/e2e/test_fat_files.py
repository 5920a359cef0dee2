"""FAT mode: the sector lookup table, the allocation map, the allocation
check and file recovery, on volumes made with mkfs.fat and filled with
mtools, checked against fsstat/istat/fls, mcopy and a FAT reader written in
the FAT tests."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
from test_fat import SECTOR, Fat, fresh, fsstat, make_bare, mtool

LINE = re.compile(r"^LSN: ([0-9A-F]{8})  Ref: (none         |([0-9A-F]{8})(?: +([0-9a-f]{2}))?)\s+(.*?) : (.+?)\s*$",
                  re.M)


@pytest.fixture(scope="module")
def vols(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("fatfiles"))
    for bits in (12, 16, 32):
        make_bare(d, bits)
    return d


def slt_areas(out):
    """The areas of an SLT listing: (start, ref or None, type name)."""
    areas = []
    for m in LINE.finditer(out):
        ref = None
        if m.group(3):
            ref = int(m.group(3), 16)
            if m.group(4):
                ref |= 0x08000000 | (int(m.group(4), 16) << 28)
        areas.append((int(m.group(1), 16), ref, m.group(6).strip()))
    return areas


def fls_entries(img):
    """(inode, kind, path) of the live entries fls lists."""
    out = subprocess.run(["fls", "-r", "-p", img], stdout=subprocess.PIPE, text=True).stdout
    got = []
    for line in out.splitlines():
        m = re.match(r"^([rd])/[rd] (\*?) ?(\d+):\t(.*)$", line)
        if m and not m.group(2) and not m.group(4).startswith("$") and "Volume Label" not in m.group(4):
            got.append((int(m.group(3)), m.group(1), m.group(4)))
    return got


def istat_sectors(img, inode):
    out = subprocess.run(["istat", img, str(inode)], stdout=subprocess.PIPE, text=True).stdout
    tail = out.split("Sectors:", 1)[1]
    # 0 stands for the slack sectors of the last cluster
    return {int(x) for x in tail.split() if x != "0"}


def inode_ref(fat, inode):
    """The directory-entry reference of a sleuthkit FAT inode."""
    base = fat.data if fat.fat32 else fat.root_lsn
    per = fat.bps // 32
    n = inode - 3
    lsn, idx = base + n // per, n % per
    return lsn | 0x08000000 | (idx << 28)


def entry_at(fat, ref):
    lsn, idx = ref & 0x07FFFFFF, ref >> 28
    off = lsn * fat.bps + idx * 32
    return fat.raw[off:off + 32]


def sizes_of(out, label):
    m = re.search(label + r" : 0x([0-9A-F]{8})", out)
    return int(m.group(1), 16) if m else None


# -------------------------------------------------------------------- SLT

@pytest.mark.parametrize("bits", [12, 16, 32])
def test_slt_areas_match_fsstat_and_istat(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    r = zarvo.script(vols, [f"im fat{bits}.img -q", "slt * a *"])
    out = fx.section(r.out, "slt * a *")
    areas = slt_areas(out)
    fat, want = Fat(img), fsstat(img)
    by_type = {}
    for start, ref, name in areas:
        by_type.setdefault(name, []).append((start, ref))
    assert by_type["First  FAT area"] == [(want["fat1"], None)], out
    assert by_type["Second FAT area"] == [(want["fat2"], None)], out
    assert by_type["Root directory"][0][0] == fat.root_lsn, out
    if bits != 32:
        assert fat.root_lsn == want["root"]
    assert areas[0] == (0, None, "Fsys boot sector"), out
    assert areas[-1][2].startswith("End of Part"), out
    # every live file and directory: its areas are exactly istat's sectors
    # and their owner is its directory entry
    ends = [(a[0], areas[i + 1][0] if i + 1 < len(areas) else None) for i, a in enumerate(areas)]
    owned = {}
    for (start, ref, name), (_, nxt) in zip(areas, ends):
        if ref is not None and name in ("File data", "Subdir, non-ROOT", "Subdir from ROOT"):
            owned.setdefault(ref, set()).update(range(start, nxt))
    checked = 0
    for inode, kind, path in fls_entries(img):
        sectors = istat_sectors(img, inode)
        if not sectors:
            continue
        ref = inode_ref(fat, inode)
        clusters = {(x - fat.data) // fat.spc for x in sectors}
        assert {(x - fat.data) // fat.spc for x in owned.get(ref, ())} == clusters, (path, hex(ref), out)
        name = entry_at(fat, ref)[:11].decode("latin-1").replace(" ", "")
        assert name.upper() in path.upper().replace(".", "").replace(" ", "") or kind == "r", (path, name)
        checked += 1
    assert checked >= 6
    assert "SLT-build finished" in out


@pytest.mark.parametrize("bits", [16, 32])
def test_id_of_a_data_sector_names_its_file(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    fat = Fat(img)
    inode = next(i for i, k, p in fls_entries(img) if p == "SUBDIR/INNER.TXT")
    lsn = min(istat_sectors(img, inode))
    r = zarvo.script(vols, [f"im fat{bits}.img -q", "slt * a 1", f"id {lsn:x}"])
    out = fx.section(r.out, f"id {lsn:x}")
    assert f"SLT searched  LSN : 0x{lsn:08X}" in out or f"{lsn:08X}" in out, out
    assert "File data" in out, out
    assert "INNER" in out, out
    del fat


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_check_is_clean_then_reports_a_broken_chain(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    r = zarvo.script(d, [f"im fat{bits}.img -q", "check"])
    out = fx.section(r.out, "check")
    assert "Total errors/warnings detected:   0" in out, out
    # cut the chain of a file of several clusters in both FATs
    fat = Fat(img)
    inode = next(i for i, k, p in fls_entries(img) if p == "SUBDIR/Another long one.txt")
    first = (min(istat_sectors(img, inode)) - fat.data) // fat.spc + 2
    second = fat.entry(first)
    assert isinstance(fat.kind(second), int)
    with open(img, "r+b") as f:
        for base in (fat.fat1, fat.fat2):
            if bits == 32:
                f.seek(base * SECTOR + 4 * second)
                f.write(b"\0\0\0\0")
            elif bits == 16:
                f.seek(base * SECTOR + 2 * second)
                f.write(b"\0\0")
            else:
                off = base * SECTOR + second * 3 // 2
                f.seek(off)
                v = struct.unpack("<H", f.read(2))[0]
                v = v & 0x000F if second & 1 else v & 0xF000
                f.seek(off)
                f.write(struct.pack("<H", v))
    r = zarvo.script(d, [f"im fat{bits}.img -q", "check"])
    out = fx.section(r.out, "check")
    m = re.search(r"Total errors/warnings detected:\s+(\d+)", out)
    assert m and int(m.group(1)) > 0, out
    assert "Allocation chain ends in a free cluster" in out, out


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_alloc_matches_a_fat_reader(vols, bits):
    img = os.path.join(vols, f"fat{bits}.img")
    fat = Fat(img)
    used = [n for n in range(2, fat.max_cluster + 1) if fat.entry(n) != 0]
    r = zarvo.script(vols, [f"im fat{bits}.img -q", "alloc"])
    out = fx.section(r.out, "alloc")
    overhead = 2 * fat.spf + 1 + (0 if bits == 32 else fat.root_secs)
    m = re.search(r"Total / Used size : 0x[0-9A-F]{8} = .*? / 0x([0-9A-F]{8})", out)
    assert m and int(m.group(1), 16) == len(used) * fat.spc + overhead, out
    # the data in use, and no fewer clusters than the FAT width demands
    least = {12: 1, 16: 4085, 32: 65525}[bits]
    assert sizes_of(out, "Minimum vol. size") == max(fat.lsn(max(used) + 1), fat.lsn(2 + least)), out
    assert sizes_of(out, "Maximum vol. size") is not None, out


# ---------------------------------------------------------------- recovery

def ref_of(out, name):
    m = re.search(r" - LsnInf ([0-9A-F]{8}) for '" + re.escape(name) + "'", out)
    assert m, out
    return m.group(1)


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_saveto_equals_mcopy(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    fat = Fat(img)
    # FRAG.BIN fills the holes that deleted files left: fragmented on FAT12/16
    inode = next(i for i, k, p in fls_entries(img) if p == "FRAG.BIN")
    secs = sorted(istat_sectors(img, inode))
    fragmented = secs[-1] - secs[0] + 1 != len(secs)
    if bits != 32:
        assert fragmented
    r = zarvo.script(d, [f"im fat{bits}.img -q", "\\FRAG.BIN", "\\SUBDIR\\INNER.TXT"])
    frag = ref_of(fx.section(r.out, "\\FRAG.BIN"), "FRAG.BIN")
    inner = ref_of(fx.section(r.out, "\\SUBDIR\\INNER.TXT"), "INNER.TXT")
    r = zarvo.script(d, [f"im fat{bits}.img -q", f"saveto out {frag}", f"saveto out {inner} renamed.txt"])
    inner_dir = "%08X.DIR" % (int(inner, 16) & 0x07FFFFFF)
    for name, src in (("FRAG.BIN", "/FRAG.BIN"), (inner_dir + "/renamed.txt", "/SUBDIR/INNER.TXT")):
        want = os.path.join(d, "want.bin")
        mtool("mcopy", img, 0, "-n", "::" + src, want)
        with open(want, "rb") as a, open(os.path.join(d, "out", name), "rb") as b:
            assert a.read() == b.read(), r.out
    # a second save does not replace the file without -o
    r = zarvo.script(d, [f"im fat{bits}.img -q", f"saveto out {frag}"])
    assert "use -o to replace it" in r.out, r.out
    r = zarvo.script(d, [f"im fat{bits}.img -q", f"saveto out {frag} -o"])
    assert "No errors detected" in fx.section(r.out, f"saveto out {frag} -o") or "SaveTo" in r.out
    del fat


def test_saveto_on_a_sector_that_is_no_file(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    r = zarvo.run(["im fat16.img -q # saveto out 0"], cwd=d)
    assert r.rc == 246, r
    assert not os.path.exists(os.path.join(d, "out")) or os.listdir(os.path.join(d, "out")) == []


def entry_refs(fat, lsn, count, unused=False):
    """(reference, raw entry) of the used entries in `count` sectors from
    `lsn`, and with `unused` of the slots never written as well."""
    for s in range(count):
        for i in range(fat.bps // 32):
            e = fat.raw[(lsn + s) * fat.bps + i * 32:][:32]
            if e[0] not in (0, 0xE5) or (unused and e[0] == 0):
                yield (lsn + s) | 0x08000000 | (i << 28), e


# entries that name no file data: what saveto answers and what it may leave
NOT_A_FILE = [
    ("label", lambda e: e[11] == 0x08, "is the volume label 'VOL16'"),
    ("long-name piece", lambda e: e[11] & 0x3F == 0x0F, "is a piece of a long file name"),
    ("dot", lambda e: e[11] & 0x10 and e[:11] == b".          ", "is the '.' link of a directory"),
    ("dotdot", lambda e: e[11] & 0x10 and e[:11] == b"..         ", "is the '..' link of a directory"),
    ("never written", lambda e: e[0] == 0, "is unused"),
]


@pytest.mark.parametrize("kind, match, says", NOT_A_FILE, ids=[c[0] for c in NOT_A_FILE])
def test_saveto_refuses_an_entry_that_is_not_a_file(vols, kind, match, says):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    fat = Fat(img)
    subdir = next(e for _, e in entry_refs(fat, fat.root_lsn, fat.root_secs) if e[:11] == b"SUBDIR     ")
    first = fat.lsn(struct.unpack_from("<H", subdir, 26)[0])
    entries = list(entry_refs(fat, fat.root_lsn, fat.root_secs, unused=True)) + list(entry_refs(fat, first, 1))
    ref = next(r for r, e in entries if match(e))
    r = zarvo.run([f"im fat16.img -q # saveto out {ref:#x}"], cwd=d)
    assert r.rc == 246, r
    assert f"The entry at 0x{ref:08X} {says}, not a file: nothing saved" in r.out, r.out
    out = os.path.join(d, "out")
    # no file, and no folder made for it
    assert not os.path.exists(out) or os.listdir(out) == [], list(os.walk(out))


def test_saveto_of_a_directory_makes_the_folder_and_no_file(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    fat = Fat(img)
    ref = next(r for r, e in entry_refs(fat, fat.root_lsn, fat.root_secs) if e[:11] == b"SUBDIR     ")
    r = zarvo.run([f"im fat16.img -q # saveto out {ref:#x}"], cwd=d)
    assert r.rc == 0, r
    assert os.path.isdir(os.path.join(d, "out", "SUBDIR")), r.out
    assert os.listdir(os.path.join(d, "out")) == ["SUBDIR"] and os.listdir(os.path.join(d, "out", "SUBDIR")) == []


@pytest.mark.parametrize("bits", [16, 32])
def test_recover_after_dirfind_rebuilds_the_tree(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    fat = Fat(img)
    r = zarvo.script(d, [f"im fat{bits}.img -q", "dirfind s", "recov tree"])
    out = fx.section(r.out, "recov tree")
    assert re.search(r"(\d+) files recovered, 0 failed", out), out
    # each file lands in the folder named after the directory cluster that holds its entry
    for inode, kind, path in fls_entries(img):
        ref = inode_ref(fat, inode)
        lsn = ref & 0x07FFFFFF
        in_root = (lsn < fat.data) if bits != 32 else (fat.lsn(fat.root_cluster) <= lsn < fat.lsn(fat.root_cluster) + fat.spc)
        folder = "" if in_root else "%08X.DIR" % (fat.lsn((lsn - fat.data) // fat.spc + 2))
        e = entry_at(fat, ref)
        short = e[:8].decode("latin-1").rstrip() + ("." + e[8:11].decode("latin-1").rstrip() if e[8:11].strip() else "")
        target = os.path.join(d, "tree", folder, short)
        if kind == "d":
            assert os.path.isdir(target), (path, target, out)
            continue
        want = os.path.join(d, "want.bin")
        mtool("mcopy", img, 0, "-n", "::/" + path, want)
        with open(want, "rb") as a, open(target, "rb") as b:
            assert a.read() == b.read(), path


def craft(path, entries):
    """Renames the first root entries of a FAT16 volume: raw 11-byte names."""
    fat = Fat(path)
    with open(path, "r+b") as f:
        i = 0
        for lsn, idx, raw in fat.dir_entries(fat.root_lsn, fat.root_secs):
            if raw[0] in (0, 0xE5) or raw[11] & 0x08 or raw[11] == 0x0F:
                continue
            if i == len(entries):
                break
            f.seek(lsn * SECTOR + idx * 32)
            f.write(entries[i])
            i += 1
    return fat


def test_names_from_the_disk_never_leave_the_target(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    img = str(d / "evil.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", "-n", "EVIL", img)
    names = [b"..      " + b"   ", b"A/B     TXT", b"\x01\x02X\x1b[2J TXT", b"X\\..\\..\\TXT", b"..\\..\\E " + b"   "]
    assert all(len(n) == 11 for n in names)
    for n in range(len(names)):
        src = str(d / f"f{n}.bin")
        with open(src, "wb") as f:
            f.write(bytes([65 + n]) * (1000 + n))
        mtool("mcopy", img, 0, src, f"::/F{n}.BIN")
        os.unlink(src)
    craft(img, names)
    fat = Fat(img)
    refs = []
    for lsn, idx, raw in fat.dir_entries(fat.root_lsn, 1):
        if raw[:11] in names:
            refs.append("%08X" % (lsn | 0x08000000 | (idx << 28)))
    assert len(refs) == len(names)
    before = sorted(os.listdir(tmp_path))
    # the ".." entry goes to a folder of its own: its safe name "__" would
    # otherwise take the name of the folder that "..\\..\\E" needs
    lines = ["im evil.img -q", "dirfind s", "recov tgt", f"saveto tgt/dots {refs[0]}"] + \
        [f"saveto tgt {r}" for r in refs[1:]]
    r = zarvo.script(str(d), lines)
    assert sorted(os.listdir(tmp_path)) == before, r.out
    assert sorted(os.listdir(d)) == sorted(["evil.img", "t.zrv", "tgt"]), r.out
    found = {}
    for root, dirs, files in os.walk(d / "tgt"):
        for name in files:
            p = os.path.realpath(os.path.join(root, name))
            assert p.startswith(os.path.realpath(d / "tgt") + os.sep), p
            assert "/" not in name and all(ord(c) >= 32 for c in name), name
            with open(p, "rb") as f:
                found[name] = f.read()
    # every crafted file was saved, each with its own content
    contents = {bytes([65 + n]) * (1000 + n) for n in range(len(names))}
    assert contents <= set(found.values()), (sorted(found), r.out)
    assert "\x1b[2J" not in r.out


def test_recover_into_a_link_is_refused(tmp_path):
    d = tmp_path / "work"
    outside = tmp_path / "outside"
    d.mkdir()
    outside.mkdir()
    img = str(d / "v.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", img)
    src = str(d / "s.bin")
    with open(src, "wb") as f:
        f.write(b"data" * 100)
    mtool("mmd", img, 0, "::/SUB")
    mtool("mcopy", img, 0, src, "::/SUB/IN.BIN")
    mtool("mcopy", img, 0, src, "::/TOP.BIN")
    os.unlink(src)
    r = zarvo.script(str(d), ["im v.img -q", "dirfind s", "list -f"])
    m = re.search(r"\\([0-9A-F]{8}\.DIR)\\IN\.BIN", r.out)
    assert m, r.out
    tgt = d / "tgt"
    tgt.mkdir()
    os.symlink(outside, tgt / m.group(1))
    os.symlink(outside / "top", tgt / "TOP.BIN")
    r = zarvo.script(str(d), ["im v.img -q", "dirfind s", "recov tgt"])
    assert os.listdir(outside) == [], r.out
    assert "failed" in fx.section(r.out, "recov tgt"), r.out


# two names on disk that become one host name ("A/B" and "A_B"): -o
# replaces a file that was there before, never one the same recovery saved.
# Rows: options, a file there before, rc, the contents of the files found
# afterwards (the first file's is "A" * 700, the second's "B" * 701)
ONE_HOST_NAME = [
    ("refused", "", False, 80, [b"A" * 700]),
    ("replace", "-o", False, 80, [b"A" * 700]),
    ("replace what was there", "-o", True, 80, [b"A" * 700]),
    ("sector in front", "-o -u", False, 0, [b"A" * 700, b"B" * 701]),
]


@pytest.mark.parametrize("opts, before, rc, want", [c[1:] for c in ONE_HOST_NAME], ids=[c[0] for c in ONE_HOST_NAME])
def test_two_files_of_one_host_name_are_never_saved_over_each_other(tmp_path, opts, before, rc, want):
    d = tmp_path / "work"
    d.mkdir()
    img = str(d / "v.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", img)
    for n in range(2):
        src = str(d / "s.bin")
        with open(src, "wb") as f:
            f.write(bytes([65 + n]) * (700 + n))
        mtool("mcopy", img, 0, src, f"::/F{n}.BIN")
        os.unlink(src)
    craft(img, [b"A/B     TXT", b"A_B     TXT"])
    if before:
        (d / "tgt").mkdir()
        (d / "tgt" / "A_B.TXT").write_bytes(b"old")
    r = zarvo.script(str(d), ["im v.img -q", "dirfind s", f"recov tgt {opts}"])
    out = fx.section(r.out, f"recov tgt {opts}")
    assert f"Zarvo message {rc:3d}" in out if rc else "2 files recovered, 0 failed" in out, out
    found = sorted((d / "tgt" / name).read_bytes() for name in os.listdir(d / "tgt"))
    assert found == want, (os.listdir(d / "tgt"), out)


# a file on the volume named as the image that holds it: saving it into
# the image's folder with -o never replaces the image being read
# (rows: the name the image is opened by)
OWN_IMAGE = [("its own name", "V.IMG"), ("a link to it", "link.img"), ("its full path", "{d}/V.IMG")]


@pytest.mark.parametrize("opened", [c[1] for c in OWN_IMAGE], ids=[c[0] for c in OWN_IMAGE])
def test_a_recovery_never_replaces_the_image_it_reads(tmp_path, opened):
    d = tmp_path / "work"
    d.mkdir()
    img = str(d / "V.IMG")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", img)
    src = str(tmp_path / "s.bin")
    with open(src, "wb") as f:
        f.write(b"inner")
    mtool("mcopy", img, 0, src, "::/V.IMG")
    mtool("mcopy", img, 0, src, "::/OTHER.BIN")
    os.symlink("V.IMG", d / "link.img")
    with open(img, "rb") as f:
        original = f.read()
    r = zarvo.script(str(d), [f"im {opened.format(d=d)} -q", "dirfind s", "recov . -o"])
    out = fx.section(r.out, "recov . -o")
    assert "(it is the image or disk being read, never replaced)" in out, out
    assert "1 files recovered, 1 failed" in out, out
    with open(img, "rb") as f:
        assert f.read() == original
    assert (d / "OTHER.BIN").read_bytes() == b"inner"


# ----------------------------------------------------------- FAT commands

def sectors(img, first, count):
    with open(img, "rb") as f:
        f.seek(first * SECTOR)
        return f.read(count * SECTOR)


@pytest.mark.parametrize("bits", [12, 32])
def test_fatsim_and_fatwrim_keep_to_the_fat_range(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    want = fsstat(img)
    fat = Fat(img)
    with open(img, "rb") as f:
        original = f.read()
    # names with a blank and with ';' are file names, nothing else
    r = zarvo.script(d, [f"im fat{bits}.img -q", "fatsim 'fat save' 1", "fatsim 'a;b' 2"])
    assert sectors(img, want["fat1"], fat.spf) == open(os.path.join(d, "fat save.img"), "rb").read(), r.out
    assert sectors(img, want["fat2"], fat.spf) == open(os.path.join(d, "a;b.img"), "rb").read(), r.out
    # damage both FATs; each restore puts back its own range and nothing else
    with open(img, "r+b") as f:
        for base in (fat.fat1, fat.fat2):
            f.seek((base + 1) * SECTOR)
            f.write(b"\xAB" * SECTOR * 2)
    r = zarvo.script(d, [f"im fat{bits}.img -q", "fatwrim 'fat save' 1 -B", "fatwrim 'a;b' 2 -B"])
    with open(img, "rb") as f:
        assert f.read() == original, r.out
    assert not os.path.exists(os.path.join(d, "b.img")) and not os.path.exists(os.path.join(d, "a.img"))


def test_dirty_with_a_bad_argument_writes_nothing(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    with open(img, "rb") as f:
        original = f.read()
    r = zarvo.run(["im fat16.img -q # dirty x1"], cwd=d)
    assert r.rc == 231, r
    assert "Usage: dirty  clean | dirty | status-value" in r.out
    with open(img, "rb") as f:
        assert f.read() == original
    r = zarvo.run(["im fat16.img -q # dirty 5"], cwd=d)
    assert "DIRTY ? non-standard value!" in r.out and sectors(img, 0, 1)[37] == 5, r


def test_fixboot_copies_the_fat32_spare_and_never_a_bad_one(vols):
    img = fresh(vols, 32)
    d = os.path.dirname(img)
    with open(img, "r+b") as f:
        f.write(b"\0" * SECTOR)                 # sector 0 lost, the spare at 6 intact
    r = zarvo.script(d, ["im fat32.img -q", "fs FAT32", "fixboot -B"])
    out = fx.section(r.out, "fixboot -B")
    assert "FAT32 boot record updated from spare" in out, r.out
    assert sectors(img, 0, 1) == sectors(img, 6, 1)
    fsck = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert fsck.returncode == 0, fsck.stdout
    # a spare that is no boot record is not offered, and nothing is written
    fx.write_at(img, 6 * SECTOR, b"\0" * SECTOR)
    with open(img, "rb") as f:
        original = f.read()
    r = zarvo.script(d, ["im fat32.img -q", "fixboot", "dirty"])
    out = fx.section(r.out, "fixboot")
    assert "Sector 6 is not a valid FAT32 BOOT-record!" in out, out
    assert "Do you want" not in out and "Command aborted, no changes made" in out, out
    with open(img, "rb") as f:
        assert f.read() == original
    # the boot record in use is still the one of sector 0
    assert "FAT DIRTY status  : 0x00 = CLEAN" in fx.section(r.out, "dirty"), r.out


# a spare that cannot be read is never written as one: (faults of the
# device layer, sectors the volume is cut to, command)
UNREADABLE_SPARE = [
    ("sector 6 fails", "read:6", None, "fixboot"),
    ("sector 7 fails", "read:7", None, "fixboot 2"),
    ("forced copy, sector 6 fails", "read:6", None, "fixboot -s"),
    ("volume cut to its boot sector", None, 1, "fixboot"),
    ("volume cut before sector 7", None, 7, "fixboot 1"),
    ("volume cut before sector 7, both copied", None, 7, "fixboot 2"),
]


@pytest.mark.parametrize("faults, cut, command", [c[1:] for c in UNREADABLE_SPARE],
                         ids=[c[0] for c in UNREADABLE_SPARE])
def test_fixboot_from_a_spare_that_cannot_be_read_writes_nothing(vols, faults, cut, command):
    img = fresh(vols, 32)
    d = os.path.dirname(img)
    if cut:
        os.truncate(img, cut * SECTOR)
    with open(img, "rb") as f:
        original = f.read()
    r = zarvo.run(["-b", f"im fat32.img -q # fs FAT32 # {command}"], cwd=d,
                  env={"ZARVO_FAULTS": f"{faults};file:fat32.img"} if faults else None)
    out = fx.section(r.out, command)
    assert r.rc not in (0, 251), r
    assert "Reading FAT32 spare-sectors failed!" in out and "Command aborted, no changes made" in out, out
    assert "updated from spare" not in out, out
    with open(img, "rb") as f:
        assert f.read() == original


# a target folder that cannot be made: the folder named, the system's
# reason as the rc, nothing saved (target, rc, folder named)
UNMADE_TARGETS = [
    ("below a file", "plain/out", 80, "a file 'plain' exists"),
    ("where the system has no folder", "/proc/1/zarvo-out", 2, "Cannot create directory '/proc/1/zarvo-out'"),
]


@pytest.mark.parametrize("target, rc, says", [c[1:] for c in UNMADE_TARGETS], ids=[c[0] for c in UNMADE_TARGETS])
def test_saveto_into_a_folder_that_cannot_be_made(vols, target, rc, says):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    with open(os.path.join(d, "plain"), "w") as f:
        f.write("keep")
    fat = Fat(img)
    ref = next(r for r, e in entry_refs(fat, fat.root_lsn, fat.root_secs) if e[:11] == b"FRAG    BIN")
    r = zarvo.run([f"im fat16.img -q # saveto {target} {ref:#x}"], cwd=d)
    assert r.rc == rc, r
    assert says in r.out and "Unknown error" not in r.out, r.out
    assert sorted(os.listdir(d)) == ["fat16.img", "plain"]
    with open(os.path.join(d, "plain")) as f:
        assert f.read() == "keep"


# a link where the file goes is never followed (options, what the answer says)
ONTO_A_LINK = [
    ("", "(it exists, use -o to replace it)"),
    ("-o", "on file 'out/FRAG.BIN' ("),          # the explanation names file and reason
]


@pytest.mark.parametrize("options,says", ONTO_A_LINK)
def test_saveto_onto_a_link_names_the_file_and_follows_nothing(vols, options, says):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    os.mkdir(os.path.join(d, "out"))
    link = os.path.join(d, "out", "FRAG.BIN")
    os.symlink(os.path.join(d, "elsewhere"), link)
    fat = Fat(img)
    ref = next(r for r, e in entry_refs(fat, fat.root_lsn, fat.root_secs) if e[:11] == b"FRAG    BIN")
    r = zarvo.run([f"im fat16.img -q # saveto out {ref:#x} {options}"], cwd=d)
    assert r.rc not in (0, 251), r
    assert "Create failure" in r.out and says in r.out, r.out
    assert os.path.islink(link) and not os.path.exists(os.path.join(d, "elsewhere"))


STATUS = re.compile(r"File  : +(\d+) of +(\d+); recovered: +(\d+)")


def test_recover_status_counts_the_list(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    fat = Fat(os.path.join(d, "fat16.img"))
    r = zarvo.script(d, ["im fat16.img -q", "dirfind s", "mem 0", "export list.txt", "recov tree *INNER.TXT",
                "recov all"])
    with open(os.path.join(d, "list.txt")) as f:
        listed = [int(line, 16) for line in f if line.startswith("0")]
    inner = [i + 1 for i, ref in enumerate(listed) if ref & 0x08000000 and entry_at(fat, ref)[:11] == b"INNER   TXT"]
    assert len(inner) == 1 and len(listed) > 5, listed
    # one file selected: it is counted at its place in the list; lines
    # before it (the refresh while files are skipped) count none recovered
    out = fx.section(r.out, "recov tree *INNER.TXT")
    rows = [tuple(map(int, m.groups())) for m in STATUS.finditer(out)]
    assert all(m == len(listed) for _, m, _ in rows), out
    assert [n for n, _, k in rows if k == 1][:1] == inner, out
    assert all(k == 0 for n, _, k in rows if n < inner[0]), out
    assert "1 files recovered, 0 failed" in out, out
    # every file: a refresh after each one recovered, the place never going back
    out = fx.section(r.out, "recov all")
    rows = [tuple(map(int, m.groups())) for m in STATUS.finditer(out)]
    recovered = int(re.search(r"(\d+) files recovered", out).group(1))
    assert recovered == len(listed) - 1, out            # sector 0 is no file
    assert sorted({k for _, _, k in rows}) == list(range(1, recovered + 1)), out
    assert [n for n, _, _ in rows] == sorted(n for n, _, _ in rows), out
    # the last file recovered is the one before sector 0, the list's last
    assert rows[-1][1:] == (len(listed), recovered) and rows[-1][0] >= len(listed) - 1, out


def test_recover_status_is_rewritten_in_place_on_a_terminal(vols):
    import terminal
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    name = fx.script(d, ["im fat16.img -q", "dirfind s", "recov tree"])
    rc, raw = terminal.run_on_pty(["-d:0", "-B-", "-t-", "run", name, "-E:i"], cwd=d)
    text = raw.decode("latin-1")
    assert re.search(r"(\d+) files recovered, 0 failed", text), text
    shown = [m for m in STATUS.finditer(text)]
    assert shown, text
    # each refresh ends by erasing the rest of the line and going back to
    # its start: the next one writes over it
    for m in shown:
        assert text[m.end():m.end() + 4] == "\033[K\r", repr(text[m.start():m.end() + 8])


# ------------------------------------------------ whole and short recovery

PAYLOAD = bytes((i * 7 + i // 251) & 0xFF for i in range(20000))


def entry_of(fat, name):
    """(offset in the image, raw entry) of a root entry by its 11-byte name."""
    for lsn, idx, raw in fat.dir_entries(fat.root_lsn, fat.root_secs):
        if raw[:11] == name:
            return lsn * SECTOR + idx * 32, raw
    raise AssertionError(name)


def set_fat16(path, fat, cluster, value):
    for base in (fat.fat1, fat.fat2):
        fx.write_at(path, base * SECTOR + 2 * cluster, struct.pack("<H", value))


def deleted_volume(d, damage):
    """A FAT16 of 4-sector clusters: a small file, then BIG.BIN of 20000
    bytes, deleted; `damage` then changes it. Returns the path."""
    img = os.path.join(d, "del.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", "-s", "4", "-n", "DEL", img)
    for name, data in (("SMALL.TXT", b"s" * 100), ("BIG.BIN", PAYLOAD)):
        src = os.path.join(d, name)
        with open(src, "wb") as f:
            f.write(data)
        mtool("mcopy", img, 0, src, "::/" + name)
        os.unlink(src)
    if damage != "live, chain broken":
        mtool("mdel", img, 0, "::/BIG.BIN")
    damage_of[damage](img, d)
    return img


def reuse_third_cluster(img, d):
    """A later file takes the third cluster the deleted one had used."""
    fat = Fat(img)
    _, raw = entry_of(fat, b"\xe5IG     BIN")
    first = struct.unpack_from("<H", raw, 26)[0]
    set_fat16(img, fat, first + 2, 0xFFFF)


def first_cluster_beyond(img, d):
    fat = Fat(img)
    off, _ = entry_of(fat, b"\xe5IG     BIN")
    fx.write_at(img, off + 26, struct.pack("<H", fat.max_cluster + 100))


def break_live_chain(img, d):
    fat = Fat(img)
    _, raw = entry_of(fat, b"BIG     BIN")
    first = struct.unpack_from("<H", raw, 26)[0]
    set_fat16(img, fat, first + 1, 0)


damage_of = {
    "deleted, free behind": lambda img, d: None,
    "deleted, a cluster reused": reuse_third_cluster,
    "deleted, first cluster beyond the volume": first_cluster_beyond,
    "live, chain broken": break_live_chain,
}


@pytest.mark.parametrize("damage, whole, saved", [
    ("deleted, free behind", True, 20000),
    ("deleted, a cluster reused", False, 2 * 2048),
    ("deleted, first cluster beyond the volume", False, 0),
    ("live, chain broken", False, 2 * 2048),
])
def test_recovery_saves_whole_files_and_fails_short_ones(tmp_path, damage, whole, saved):
    d = str(tmp_path)
    img = deleted_volume(d, damage)
    find = "dirfind s" if damage.startswith("live") else "delfind"
    r = zarvo.run(["-b", "-E:i", f"im del.img -q # {find} # recov rec"], cwd=d)
    done = re.search(r"(\d+) files recovered, (\d+) failed out of a total of (\d+)", r.out)
    assert done, r
    files = [os.path.join(root, n) for root, _, names in os.walk(os.path.join(d, "rec")) for n in names]
    big = [p for p in files if os.path.getsize(p) > 100 or os.path.basename(p).endswith("BIN")]
    if whole:
        assert r.rc == 0 and done.group(2) == "0", r
        assert len(big) == 1 and open(big[0], "rb").read() == PAYLOAD, (files, r)
        # the independent reader recovers the same bytes
        inode = [l for l in fx.sh("fls", "-d", img).splitlines() if "IG.BIN" in l.upper()][0]
        inode = re.search(r"(\d+):", inode).group(1)
        icat = subprocess.run(["icat", "-r", img, inode], stdout=subprocess.PIPE).stdout
        assert icat == PAYLOAD
    else:
        assert r.rc == 207 and int(done.group(2)) >= 1, r
        assert f"Saved {saved} of 20000 bytes only, the file is incomplete!" in r.out, r
        assert len(big) == 1 and open(big[0], "rb").read() == PAYLOAD[:saved], (files, r)


DAMAGED_NAMES = [
    # (case, the 11 name bytes README.TXT gets, the name it is saved as)
    ("both separators", b"RE/D\\ME TXT", "RE_D_ME.TXT"),
    ("control bytes and a forbidden character", b"\x1b[2J\nAB TXT", None),
]


@pytest.mark.parametrize("name, saved_as", [c[1:] for c in DAMAGED_NAMES], ids=[c[0] for c in DAMAGED_NAMES])
def test_a_damaged_name_leaves_its_directory_whole(vols, name, saved_as):
    img = fresh(vols, 32)
    d = os.path.dirname(img)
    fat = Fat(img)
    live = [e for e in fls_entries(img) if e[1] == "r"]
    # README.TXT in the root cluster gets a name no file may have
    for lsn, idx, raw in fat.dir_entries(fat.root_lsn, fat.spc):
        if raw[:11] == b"README  TXT":
            fx.write_at(img, lsn * SECTOR + idx * 32, name)
            ref = "%08X" % (lsn | 0x08000000 | (idx << 28))
    r = zarvo.script(d, ["im fat32.img -q", "dirfind s", "recov tgt", f"saveto one {ref}", "id " + ref[1:],
                "slt * a *"])
    out = fx.section(r.out, "recov tgt")
    assert re.search(r"(\d+) files recovered, 0 failed out of a total of \1\.", out), out
    saved = [n for _, _, names in os.walk(os.path.join(d, "tgt")) for n in names]
    assert len(saved) == len(live), (saved, out)
    assert "\x1b[2J" not in r.out
    assert "Abort on" not in r.out, r.out
    # one safe component, never a folder
    for folder in ("tgt", "one"):
        files = os.listdir(os.path.join(d, folder))
        if saved_as:
            assert saved_as in files, files
        with open(os.path.join(d, folder, saved_as or [f for f in files if f.endswith("TXT")][0]), "rb") as f:
            assert f.read() == b"hello\n"
    assert not os.path.exists(os.path.join(d, "tgt", "RE_D"))
    # the lookup table still holds every file of the root
    files = [a for a in slt_areas(fx.section(r.out, "slt * a *")) if a[2] == "File data"]
    assert any(a[1] == int(ref, 16) for a in files), r.out
    assert len({a[1] for a in files}) == len(live), r.out      # none of them is empty



def test_short_names_leave_the_target_folder_as_named(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    total = len([e for e in fls_entries(img) if e[1] == "r"])
    r = zarvo.run(["-b", "im fat16.img -q # dirfind s # recov 'recovered files here' -8"], cwd=d)
    assert r.rc == 0, r
    assert re.search(r"(\d+) files recovered, 0 failed out of a total of \1\.", r.out), r
    saved = [n for _, _, names in os.walk(os.path.join(d, "recovered files here")) for n in names]
    assert len(saved) == total and "README.TXT" in saved, saved
    # the long names read from the disk were made short
    assert all(len(n.split(".")[0]) <= 8 for n in saved), saved


def test_slt_keeps_to_the_store_whatever_the_boot_sector_claims(tmp_path):
    d = str(tmp_path)
    img = os.path.join(d, "claim.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", "-s", "4", "-n", "CLAIM", img)
    for name in ("GOOD.TXT", "LOST.TXT"):
        src = os.path.join(d, name)
        with open(src, "wb") as f:
            f.write(name.encode() * 100)
        mtool("mcopy", img, 0, src, "::/" + name)
    fat = Fat(img)
    off, _ = entry_of(fat, b"LOST    TXT")
    lost_ref = (off // SECTOR) | 0x08000000 | ((off % SECTOR // 32) << 28)
    with open(img, "r+b") as f:
        f.seek(off + 26)
        f.write(struct.pack("<H", 0xFFF0))          # a first cluster far past the volume
        f.seek(19)
        f.write(b"\0\0")
        f.seek(32)
        f.write(struct.pack("<I", 0xFFFFFFF0))      # the boot sector claims 2 TiB
    r = zarvo.run(["-b", "im claim.img -q # slt * a *"], cwd=d, timeout=30)
    assert "SLT-build finished" in r.out, r
    areas = slt_areas(r.out)
    assert not [a for a in areas if a[1] == lost_ref], r.out
    files = [a for a in areas if a[2] == "File data"]
    assert files and all(a[0] < 16 * 2048 for a in files), r.out


def test_a_path_that_cannot_fit_creates_no_folder(tmp_path):
    d = str(tmp_path)
    img = fx.blank(os.path.join(d, "v.img"), 16 * 2048)
    fx.fat(img, 0, 16 * 2048, 16)
    path = ""
    for i in range(3):
        path += f"/FOLDERNAME_LONG_{i}"
        fx.sh("mmd", "-i", img, "::" + path)
    base = "b" * 230
    r = zarvo.run(["-b", f"im v.img # dirfind # recover {base}"], cwd=d)
    assert "make a path longer than 255 characters: not saved, nothing created" in r.out, r
    made = [os.path.join(root, n) for root, dirs, files in os.walk(os.path.join(d, base)) for n in dirs + files]
    assert all(len(os.path.relpath(p, d)) <= 255 for p in made), made


def test_two_fat32_volumes_of_one_layout_opened_in_turn(tmp_path):
    """The second volume's root spans three clusters, the first's one: what
    the mode knew of the first root must not decide where the second's files go."""
    d = str(tmp_path)
    size = 40 * 2048
    disk = fx.disk(os.path.join(d, "disk.img"), 2 * size + 4096, [(2048, size, 0x0C), (2048 + size, size, 0x0C)])
    files = {1: {"A0.TXT": b"one 0\n", "A1.TXT": b"one 1\n"},
             2: {f"F{i}.TXT": f"two {i}\n".encode() for i in list(range(1, 41)) + [50]}}
    for part, start in ((1, 2048), (2, 2048 + size)):
        fx.fat(disk, start, size, 32, label=f"PART{part}")
        src = os.path.join(d, f"src{part}")
        os.mkdir(src)
        for name, data in files[part].items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        mtool("mcopy", disk, start, *[os.path.join(src, n) for n in files[part]], "::/")
    r = zarvo.run(["mount", "-r:disk.img", "#", "part", "1", "#", "dirfind", "#", "recover", "out1", "*%0",
                   "#", "part", "2", "#", "dirfind", "#", "recover", "out2", "*%0"], cwd=d)
    assert r.rc == 0, r
    for part in (1, 2):
        out = os.path.join(d, f"out{part}")
        assert sorted(os.listdir(out)) == sorted(files[part]), r.out
        for name, data in files[part].items():
            with open(os.path.join(out, name), "rb") as f:
                assert f.read() == data, name


# (bits, volume MiB, files in \BIG, files in \BIG\INNER): one sector per
# cluster, so each folder's entries fill several clusters
SPREAD = [(12, 2, 40, 20), (16, 20, 40, 20), (32, 70, 40, 20)]


@pytest.mark.parametrize("bits, mib, outer, inner", SPREAD, ids=[f"fat{c[0]}" for c in SPREAD])
def test_a_recovered_folder_holds_every_entry_of_its_directory(tmp_path, bits, mib, outer, inner):
    # the files of one directory land in one folder, named after the
    # directory's first cluster, whichever of its clusters holds the entry;
    # they were split by the cluster holding each entry
    img = str(tmp_path / "spread.img")
    fx.blank(img, mib * 2048)
    fx.sh("mkfs.fat", "-F", str(bits), "-s", "1", img)
    mtool("mmd", img, 0, "::/BIG", "::/BIG/INNER")
    names = {}
    for folder, count in (("BIG", outer), ("BIG/INNER", inner)):
        for i in range(count):
            data = bytes([i + 1]) * (100 + i)
            src = str(tmp_path / "src.bin")
            with open(src, "wb") as f:
                f.write(data)
            mtool("mcopy", img, 0, src, f"::/{folder}/F{i}.BIN")
            names.setdefault(folder, {})[f"F{i}.BIN"] = data
    fat = Fat(img)
    big = next(e for _, _, e in fat.dir_entries(fat.root_lsn, fat.root_secs or fat.spc) if e[:11] == b"BIG        ")
    big_cl = struct.unpack_from("<H", big, 26)[0] | struct.unpack_from("<H", big, 20)[0] << 16 * (bits == 32)
    inner_e = next(e for _, _, e in fat.dir_entries(fat.lsn(big_cl), 1) if e[:11] == b"INNER      ")
    inner_cl = struct.unpack_from("<H", inner_e, 26)[0] | struct.unpack_from("<H", inner_e, 20)[0] << 16 * (bits == 32)
    r = zarvo.script(str(tmp_path), ["im spread.img -q", "dirfind s", "recov rec"])
    out = zarvo.ANSI.sub("", fx.section(r.out, "recov rec"))
    assert f"{outer + inner + 2} files recovered, 0 failed" in out, out
    rec = tmp_path / "rec"
    want = {"BIG": set(), "%08X.DIR" % fat.lsn(big_cl): set(names["BIG"]) | {"INNER"},
            "%08X.DIR" % fat.lsn(inner_cl): set(names["BIG/INNER"])}
    assert {f: set(os.listdir(rec / f)) for f in os.listdir(rec)} == want, out
    for folder, cl in (("BIG", big_cl), ("BIG/INNER", inner_cl)):
        for name, data in names[folder].items():
            assert (rec / ("%08X.DIR" % fat.lsn(cl)) / name).read_bytes() == data, (folder, name)


def test_a_long_directory_chain_written_backwards_is_listed_in_bounded_time(tmp_path):
    # a FAT32 folder whose 20000 clusters each point at the one before:
    # finding its first cluster for every entry read the whole FAT once per
    # cluster (minutes); the search now stops within its budget
    img = str(tmp_path / "back.img")
    fx.blank(img, 1024 * 2048)
    fx.sh("mkfs.fat", "-F", "32", "-s", "1", img)
    fat = Fat(img)
    length, first = 20000, fat.max_cluster - 10

    def entry(name, attr, cluster, size):
        e = bytearray(32)
        e[:11], e[11] = name, attr
        struct.pack_into("<HHHHI", e, 20, cluster >> 16, 0x4000, 0x5A21, cluster & 0xFFFF, size)
        return bytes(e)

    with open(img, "r+b") as f:
        def link(cluster, value):
            for base in (fat.fat1, fat.fat2):
                f.seek(base * SECTOR + 4 * cluster)
                f.write(struct.pack("<I", value))
        f.seek(fat.root_lsn * SECTOR)
        f.write(entry(b"BACK       ", 0x10, first, 0))
        for i in range(length):
            c = first - i
            link(c, c - 1 if i + 1 < length else 0x0FFFFFFF)
            head = entry(b".          ", 0x10, first, 0) + entry(b"..         ", 0x10, 0, 0) if i == 0 else b""
            f.seek(fat.lsn(c) * SECTOR)
            f.write(head + entry(b"F%07dBIN" % i, 0x20, 100, 10))
        link(100, 0x0FFFFFFF)
    r = zarvo.script(str(tmp_path), ["im back.img -q", "dirfind s", "list -f"], timeout=60)
    out = fx.section(r.out, "list -f")
    assert len(re.findall(r"\.DIR\\F\d{7}\.BIN", out)) == length, out[-2000:]
