"""FAT mode: filefind, delfind and subfind on volumes made with mkfs.fat and
filled with mtools, in the root, in a first-level and in deeper folders; the
sector list each fills is checked against a directory walk of the test's own
FAT reader."""
import hashlib
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
from test_fat import SECTOR, Fat, fresh, make_bare, mtool, put_file

MARK = 0x08000000
# short names written byte by byte over files that mtools made
ODD = {"W1.TXT": b"MY FILE TXT", "W2.TXT": b"IT'S    TXT", "W3.TXT": b"-DASH   TXT"}


def chain(fat, first):
    clusters, seen = [], set()
    while 2 <= first <= fat.max_cluster and first not in seen:
        seen.add(first)
        clusters.append(first)
        nxt = fat.kind(fat.entry(first))
        if not isinstance(nxt, int):
            break
        first = nxt
    return clusters


def directories(fat):
    """Every directory as (first sector, sectors in order, parent is root)."""
    if fat.fat32:
        root = [fat.lsn(c) + i for c in chain(fat, fat.root_cluster) for i in range(fat.spc)]
    else:
        root = list(range(fat.root_lsn, fat.root_lsn + fat.root_secs))
    todo, out = [(root, None)], []
    while todo:
        secs, parent_root = todo.pop()
        out.append((secs[0], secs, parent_root))
        for lsn in secs:
            for _, idx, raw in fat.dir_entries(lsn, 1):
                if raw[0] in (0, 0xE5) or raw[0:1] == b"." or raw[11] == 0x0F or not raw[11] & 0x10:
                    continue
                first = int.from_bytes(raw[26:28], "little") | (int.from_bytes(raw[20:22], "little") << 16
                                                                if fat.fat32 else 0)
                sub = [fat.lsn(c) + i for c in chain(fat, first) for i in range(fat.spc)]
                todo.append((sub, parent_root is None))
    return out


def entries(fat):
    """Every short entry of every directory: (packed reference, raw entry)."""
    for _, secs, _ in directories(fat):
        for lsn in secs:
            for _, idx, raw in fat.dir_entries(lsn, 1):
                if raw[11] == 0x0F and raw[12] == 0 and raw[26:28] == b"\0\0":
                    continue
                yield lsn | MARK | idx << 28, raw


def in_search_order(refs):
    """Sector by sector, entry by entry within a sector."""
    return sorted(refs, key=lambda ref: (ref & 0x07FFFFFF, ref >> 28))


def expected_files(fat, pattern):
    """What filefind should list for an 11-byte (or shorter) name pattern."""
    pat = pattern.upper()
    return in_search_order(ref for ref, raw in entries(fat)
                           if raw[0] not in (0, 0xE5) and not raw[11] & 0x10 and pat in raw[:11].upper())


def expected_deleted(fat, pattern):
    pat = pattern.upper()
    return in_search_order(ref for ref, raw in entries(fat)
                           if raw[0] == 0xE5 and not raw[11] & 0x10 and pat in raw[1:11].upper())


def exported(d, name):
    with open(os.path.join(d, name)) as f:
        return [int(line, 16) for line in f if line.startswith("0")]


def rename_entry(path, short, new):
    """Writes a new 11-byte name over the entry of `short` in any directory."""
    fat = Fat(path)
    want = short.split(".")[0].ljust(8).encode() + short.split(".")[1].ljust(3).encode()
    refs = [ref for ref, raw in entries(fat) if raw[:11] == want]
    assert len(refs) == 1, short
    ref = refs[0]
    fx.write_at(path, (ref & 0x07FFFFFF) * SECTOR + (ref >> 28) * 32, new)


@pytest.fixture(scope="module")
def vols(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("fatfind"))
    for bits in (12, 16, 32):
        path = make_bare(d, bits)
        for folder in ("/SUB", "/SUB/DEEP", "/SUB/DEEP/MORE", "/OTHER"):
            mtool("mmd", path, 0, "::" + folder)
        for name in ("/ROOTF.TXT", "/OTHER/ROOTF.TXT", "/SUB/INFIRST.TXT", "/SUB/DEEP/INDEEP.TXT",
                     "/SUB/DEEP/MORE/INMORE.TXT", "/GONE.TXT", "/SUB/GONE.TXT", "/SUB/DEEP/GONE.TXT"):
            put_file(path, 0, name, name.encode() * 3, d)
        for name in ODD:
            put_file(path, 0, "/SUB/" + name, name.encode(), d)
            rename_entry(path, name, ODD[name])
        for name in ("/GONE.TXT", "/SUB/GONE.TXT", "/SUB/DEEP/GONE.TXT"):
            mtool("mdel", path, 0, "::" + name)
    return d


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# (the name as typed, the 11-byte pattern, hits expected at least)
FILES = [
    ("rootf.txt", b"ROOTF   TXT", 2),        # the root and a first-level folder
    ("infirst.txt", b"INFIRST TXT", 1),      # the first sector of a first-level folder
    ("INDEEP.TXT", b"INDEEP  TXT", 1),
    ("inmore.txt", b"INMORE  TXT", 1),
    ("'my file.txt'", b"MY FILE TXT", 1),
    ('"it\'s.txt"', b"IT'S    TXT", 1),
    ("'-dash.txt'", b"-DASH   TXT", 1),
    ("nothere.txt", b"NOTHERE TXT", 0),
    ("'a;b.txt'", b"A;B     TXT", 0),
    ("\"x'#dirty 5.txt\"", b"X'#DIRTYTXT", 0),
]


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_filefind_lists_the_entries_a_fat_reader_finds(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    before = digest(img)
    fat = Fat(img)
    lines = [f"im fat{bits}.img -q"]
    for n, (typed, _, _) in enumerate(FILES):
        lines += [f"filefind {typed}", f"export hits{n}.txt"]
    r = zarvo.script(d, lines)
    for n, (typed, pattern, least) in enumerate(FILES):
        out = fx.section(r.out, f"filefind {typed}")
        want = expected_files(fat, pattern)
        assert len(want) >= least, (typed, want)
        assert exported(d, f"hits{n}.txt") == want, (typed, out)
        assert f"{len(want)} search-hits" in out, out
        if not want:
            assert "Zarvo message 232" in out, out
        # the name is searched as the entry it stands for, whatever it holds
        assert "Find file (entry) : " + pattern.decode() + "\n" in out, out
    # a find writes nothing
    assert digest(img) == before
    assert "FAT DIRTY status" not in r.out


@pytest.mark.parametrize("bits", [12, 16, 32])
def test_delfind_and_subfind_fill_the_list(vols, bits):
    img = fresh(vols, bits)
    d = os.path.dirname(img)
    fat = Fat(img)
    r = zarvo.script(d, [f"im fat{bits}.img -q", "delfind gone.txt", "export gone.txt", "delfind", "export all.txt",
                "subfind", "export subs.txt", "subfind s", "export first.txt", "subfind d", "export deeper.txt"])
    gone = expected_deleted(fat, b"ONE    TXT")
    # mdel left the entries in the root, a first-level and a deeper folder
    assert len(gone) == 3, gone
    assert exported(d, "gone.txt") == gone, fx.section(r.out, "delfind gone.txt")
    assert exported(d, "all.txt") == expected_deleted(fat, b"")
    folders = [(first, parent_root) for first, _, parent_root in directories(fat) if parent_root is not None]
    assert exported(d, "subs.txt") == sorted(f for f, _ in folders)
    assert exported(d, "first.txt") == sorted(f for f, top in folders if top)
    assert exported(d, "deeper.txt") == sorted(f for f, top in folders if not top)
    # SUBDIR, SUB and OTHER; DEEP and MORE
    assert len(exported(d, "first.txt")) == 3 and len(exported(d, "deeper.txt")) == 2


def test_filefind_from_the_current_sector(vols):
    img = fresh(vols, 16)
    d = os.path.dirname(img)
    fat = Fat(os.path.join(d, "fat16.img"))
    both = expected_files(fat, b"ROOTF   TXT")
    second = both[1] & 0x07FFFFFF
    r = zarvo.script(d, ["im fat16.img -q", f"0x{second:x}", "filefind rootf.txt -c", "export b.txt"])
    # -c starts at the current sector: only the later entry is found
    assert exported(d, "b.txt") == both[1:], r.out
