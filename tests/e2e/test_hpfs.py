"""HPFS mode: start-up, sector types, paths and tree walks, bitmaps, the
allocation check and map, and the lookup table build, on volumes written by
the generator (hpfsgen.py) and checked against a reader written apart
(hpfsread.py), blkid and cmp."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import hpfsread
import zarvo

os.environ["PATH"] += ":/usr/sbin:/sbin"
START = 2048
SIZE = 32768


def volume(d, name, damage=(), total=SIZE, **kw):
    path = os.path.join(d, name)
    v = hpfsgen.make(path, total=total, damage=damage, **kw)
    return path, v


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("hpfs"))
    volume(d, "vol.img")
    return d


def reader(path):
    with open(path, "rb") as f:
        return hpfsread.Reader(f.read())


# ---------------------------------------------------------------- oracles

def test_checksum_vector():
    assert hpfsread.hpfs_sum(b"abc" + bytes(509)) == 0xC58C0061
    assert hpfsgen.checksum(b"abc" + bytes(509)) == 0xC58C0061


def test_generated_volume_agrees_with_blkid_and_reader(work, tmp_path):
    path = os.path.join(work, "vol.img")
    out = subprocess.run(["blkid", "-p", path], capture_output=True, text=True).stdout
    assert 'TYPE="hpfs"' in out and 'VERSION="2"' in out, out
    r = reader(path)
    assert r.super_sum() == r.super_sum_stored and r.spare_sum() == r.spare_sum_stored
    with open(path, "rb") as f:
        boot = f.read(512)
    assert boot[446:510] == bytes(64) and boot[510:] == b"\x55\xaa"
    files = r.files()
    assert files["\\DIR1\\FILE2.TXT"].size == 1000
    assert r.read_file("\\BIG.BIN") == hpfsgen.content("BIG.BIN", 11 * 512 + 100)
    assert files["\\BIG.BIN"].allocs, "the file through an allocation sector"
    assert len(files["\\MANY"].blocks) == 3, "a split B-tree"
    # blkid also reads the label of the boot sector inside a partition
    disk = str(tmp_path / "d.img")
    fx.sfdisk_image(disk, 40 << 20, f"{START},{SIZE},7\n")
    hpfsgen.write(hpfsgen.make(None, label=b"PARTLABEL  ", hidden=START), disk, START)
    assert fx.blkid_value(disk, START, "TYPE") == "hpfs"
    assert fx.blkid_value(disk, START, "LABEL") == "PARTLABEL"


# ---------------------------------------------------------------- start-up

INIT = [
    # damage, texts in the start-up, SLT capacity
    ((), ["FileSys Dirty bit : Clean"], SIZE // 4 + 1000),
    (("dirty",), ["FileSys Dirty bit : Dirty"], SIZE // 4 + 1000),
    (("super_zero",), ["No valid HPFS Super-block found, using defaults"], 32067 // 4 + 1000),
    (("spare_zero",), ["No valid HPFS Spare-block found, using defaults",
                       "Errors getting codepage-tables"], SIZE // 4 + 1000),
    (("cp31",), ["Error in CodePage sectors", "Errors getting codepage-tables"], SIZE // 4 + 1000),
    (("bmt_zero",), ["FileSys Dirty bit : Clean"], SIZE // 4 + 1000),
]


@pytest.mark.parametrize("damage,texts,capacity", INIT, ids=[",".join(c[0]) or "clean" for c in INIT])
def test_init(tmp_path, damage, texts, capacity):
    volume(str(tmp_path), "v.img", damage)
    r = zarvo.script(str(tmp_path), ["im v.img", "slt", "fixroot 3ffc"])
    start = fx.section(r.out, "im v.img")
    for t in texts:
        assert t in start, start
    if "super_zero" in damage:
        # the default superblock of a volume without partition information,
        # shown by fixroot (not written: the question gets no answer)
        shown = fx.section(r.out, "fixroot 3ffc")
        assert "Total sectors     : 0x00007D43" in shown, shown
        assert "Bitmap Indir. LSN : 0x00000014" in shown
        assert f"Bad list      LSN : 0x{28:08X}" in shown
    else:
        slt = fx.section(r.out, "slt")
        assert f"Maximum  SLT size : {capacity:7}" in slt, slt


# ------------------------------------------------------------------ paths

def test_paths(work):
    r = reader(os.path.join(work, "vol.img"))
    files = r.files()
    behind = "\\MANY\\MEMBER00.DAT"            # in the block behind a down pointer
    run_lines = ["im vol.img", "\\DIR1\\FILE2.TXT", "\\dir1\\File2.Txt", "\\NOPE",
                 "\\MANY\\MEMBER00.DAT", "\\A20CHARACTERNAME.TXT", "\\DIR1\\NOPE\\X"]
    res = zarvo.script(work, run_lines)
    fnode = files["\\DIR1\\FILE2.TXT"].fnode
    for cmd in ("\\DIR1\\FILE2.TXT", "\\dir1\\File2.Txt"):
        assert f"LSN : 0x{fnode:08X} = File        Fnode" in fx.section(res.out, cmd)
    assert "Search failed  for 'NOPE'" in fx.section(res.out, "\\NOPE")
    assert f"LSN : 0x{files[behind].fnode:08X}" in fx.section(res.out, behind)
    assert "Btree - DirBl LSN" in fx.section(res.out, behind)
    long = fx.section(res.out, "\\A20CHARACTERNAME.TXT")
    assert "Fnode Name string : A20CHARACTERNA" in long and "Full  name length : 20" in long
    assert "\\A20CHARACTERNAM-----" in long, "15 characters and '-' up to the full length"
    # rc 3 for a missing path, at any depth
    for cmd in ("\\NOPE", "\\DIR1\\NOPE\\X"):
        alone = zarvo.run(["im vol.img # " + cmd], cwd=work)
        assert alone.rc == 3, alone


def test_iterator_visits_files_in_name_order(work):
    r = reader(os.path.join(work, "vol.img"))
    res = zarvo.script(work, ["im vol.img", "dirfind 0 MANY", "list -f"])
    expected = [p for p in r.files() if p.startswith("\\MANY\\")]
    shown = re.findall(r"(MEMBER\d\d\.DAT)", fx.section(res.out, "list -f"))
    assert shown == [p.split("\\")[-1] for p in expected], shown
    assert shown == sorted(shown)
    assert f"Nr of Files Found : {len(expected) + 1}" in fx.section(res.out, "dirfind 0 MANY")


def test_path_from_a_file_and_a_parent_loop(tmp_path):
    d = str(tmp_path)
    _, v = volume(d, "v.img")
    _, loop = volume(d, "loop.img", ("parent_loop",))
    fn = v.file2["fnode"]
    res = zarvo.script(d, ["im v.img", f"path {fn:x}", f"path {fn:x} -u"])
    assert "Short-name   path : \\DIR1\\FILE2.TXT" in fx.section(res.out, f"path {fn:x}")
    assert f"\\DIR1\\{fn:08X}_FILE2.TXT" in fx.section(res.out, f"path {fn:x} -u")
    looped = zarvo.run([f"im loop.img # path {loop.file2['fnode']:x}"], cwd=d)
    assert "aborted after 128 itterations" in looped.out
    assert looped.rc == 252


# A parent chain that comes back to an fnode is a loop; a chain that does
# not is a deep tree, followed as deep as the tree walks go (256 levels).
# Rows: folders below the root, the last folder's path shown (or the text).
DEEP_PATHS = [
    ("140 levels", 140, None),
    ("255 levels", 255, None),
    ("300 levels", 300, "stopped after 256 Fnode links, the tree is deeper than that"),
]


@pytest.mark.parametrize("nested, says", [c[1:] for c in DEEP_PATHS], ids=[c[0] for c in DEEP_PATHS])
def test_path_of_a_deep_tree_is_no_loop(tmp_path, nested, says):
    d = str(tmp_path)
    _, v = volume(d, "v.img", nested=nested)
    r = zarvo.run([f"im v.img # path {v.deep[-1]:x}"], cwd=d)
    assert "endless loop" not in r.out, r.out[-2000:]
    if says is None:
        assert r.rc == 0, r.out[-2000:]
        assert "Short-name   path : " + "\\D" * nested + "\\" in r.out, r.out[-2000:]
    else:
        assert r.rc == 252 and says in r.out, r.out[-2000:]


def test_findroot_on_a_zeroed_root_field(tmp_path):
    d = str(tmp_path)
    _, v = volume(d, "v.img", ("root_zero",))
    res = zarvo.script(d, ["im v.img", f"findroot {v.file2['fnode']:x}"])
    out = fx.section(res.out, f"findroot {v.file2['fnode']:x}")
    assert f"LSN : 0x{v.root:08X} = Directory   Fnode" in out, out
    assert "<empty>  = Root Directory" in out


# -------------------------------------------------------- bitmaps and alloc

def test_alloc_and_minimum_size_three_bands(tmp_path):
    d = str(tmp_path)
    path, v = volume(d, "v.img", total=3 * 16384)
    r = reader(path)
    res = zarvo.script(d, ["im v.img", "alloc"])
    out = fx.section(res.out, "alloc")
    used = r.used_count()
    assert f"/ 0x{used:08X}" in out, out
    assert f"Minimum vol. size : 0x{r.min_size():08X}" in out, (hex(r.min_size()), out)


def test_albit_changes_only_its_bits(tmp_path):
    d = str(tmp_path)
    path, v = volume(d, "v.img")
    fx.copy(path, os.path.join(d, "orig.img"))
    free = 20000
    assert not reader(path).allocated(free)
    res = zarvo.script(d, ["im v.img", f"albit a {free:x} 3", f"albit f {v.readme['extents'][0][2]:x}"])
    r = reader(path)
    assert all(r.allocated(free + i) for i in range(3))
    assert not r.allocated(v.readme["extents"][0][2])
    with open(path, "rb") as f1, open(os.path.join(d, "orig.img"), "rb") as f2:
        a, b = f1.read(), f2.read()
    diff = [i for i in range(len(a)) if a[i] != b[i]]
    maps = [(lsn * 512, (lsn + 4) * 512) for lsn in r.band_bitmaps()]
    assert diff and all(any(lo <= i < hi for lo, hi in maps) for i in diff), [hex(i) for i in diff[:8]]
    bits = sum(bin(a[i] ^ b[i]).count("1") for i in diff)
    assert bits == 4


def test_albit_with_bitmap_table_zeroed_leaves_the_start_alone(tmp_path):
    d = str(tmp_path)
    path, _ = volume(d, "v.img", ("bmt_zero",))
    with open(path, "rb") as f:
        before = f.read(4 * 512)
    zarvo.script(d, ["im v.img", "albit s 100"])
    with open(path, "rb") as f:
        assert f.read(4 * 512) == before


CA = [
    # what, rc, expected text
    ("file", 0, "Allocation errors : 0x00000000"),
    ("deleted", 0, "Allocation errors : 0x00000000"),
    ("reused", 207, "Allocation errors : 0x00000003"),
    ("folder", 0, "Total filesectors : 0x00000004"),
    ("other", 246, "does not seem to be a valid FNODE"),
]


@pytest.mark.parametrize("what,rc,text", CA, ids=[c[0] for c in CA])
def test_ca(tmp_path, what, rc, text):
    d = str(tmp_path)
    _, v = volume(d, "v.img")
    gone = v.deleted["GONE.TXT"]
    target = {"file": v.readme["fnode"], "deleted": gone["fnode"], "reused": gone["fnode"],
              "folder": v.dir1, "other": 22}[what]
    lines = ["im v.img"]
    if what == "reused":
        lines.append(f"albit a {gone['extents'][0][2]:x} 3")
    res = zarvo.run([" # ".join(lines + [f"ca {target:x}"])], cwd=d)
    assert res.rc == rc, res
    assert text in res.out, res.out


# --------------------------------------------------------------- SLT check

def check_errors(out):
    m = re.search(r"Total errors/warnings detected:\s+(\d+)", out)
    return int(m.group(1)) if m else None


def test_check_clean_and_owners(work):
    r = reader(os.path.join(work, "vol.img"))
    res = zarvo.script(work, ["im vol.img", "check"])
    assert check_errors(fx.section(res.out, "check")) == 0, fx.section(res.out, "check")
    # every fnode, block and extent with the reader's owner
    owners = r.owners()
    picks = {}
    for f in r.files().values():
        if not f.directory and f.extents:
            picks[f.extents[0][2]] = f.fnode
        if f.allocs:
            picks[f.allocs[0]] = f.fnode
        for b in f.blocks[1:]:
            picks[b] = f.fnode
    lines = ["im vol.img", "check"] + [f"id {lsn:x}" for lsn in picks]
    res = zarvo.script(work, lines)
    for lsn, owner in picks.items():
        out = fx.section(res.out, f"id {lsn:x}")
        assert owners[lsn] == owner
        assert f"{owner:08X}" in out, (hex(lsn), hex(owner), out)


DAMAGE = [
    ("shortname", "Fnode shortname does not match name in directory"),
    ("size_entry", "Filesize in Fnode larger than in dir-entry"),
    ("size_extents", "Filesize larger than allocated-space"),
    ("rootflag", "Directory flag not set on root"),
    ("checksum", "Incorrect checksum value"),
    ("entry_data", "LSN does not point to a valid Fnode"),
    ("down_nonblock", "LSN does not point to a valid Directory block"),
    ("bit_freed", "Area in FS-administration but allocation not set"),
    ("gap_alloc", "Allocation set but area is not in FS-administration"),
    ("cpdata", "LSN points to unreadable or corrupted CP-DATA sector"),
]


@pytest.mark.parametrize("damage,text", DAMAGE, ids=[c[0] for c in DAMAGE])
def test_check_reports_each_damage(tmp_path, damage, text):
    d = str(tmp_path)
    volume(d, "v.img", (damage,))
    res = zarvo.script(d, ["im v.img", "check"])
    out = fx.section(res.out, "check")
    assert text in out, out
    assert check_errors(out) >= 1


# An EA or ACL area that lies past the volume is damage of its fnode, as
# its data there would be: check said "0 errors" for each of these.
# (id, the fnode fields written: offset and bytes)
def ea_entry(flags, size, lsn):
    e = bytes([flags, 1]) + struct.pack("<H", 8) + b"E\0" + struct.pack("<II", size, lsn)
    return [(196, e), (52, struct.pack("<H", len(e)))]


AREA_PAST_THE_VOLUME = [
    ("external EAs past the volume", lambda v: [(44, struct.pack("<II", 0x10000, 0xFFFFFFF0))]),
    ("external EAs running past its end", lambda v: [(44, struct.pack("<II", 0x10000, v.total - 2))]),
    ("external ACL past the volume", lambda v: [(32, struct.pack("<II", 512, 0xFFFFFFF0))]),
    ("an EA's data past the volume", lambda v: ea_entry(1, 2048, 0xFFFFFF00)),
    ("an EA's allocation sector past the volume", lambda v: ea_entry(2, 0x10000, 0xFFFFFF00)),
]


@pytest.mark.parametrize("fields", [c[1] for c in AREA_PAST_THE_VOLUME], ids=[c[0] for c in AREA_PAST_THE_VOLUME])
def test_check_reports_an_ea_or_acl_area_past_the_volume(tmp_path, fields):
    d = str(tmp_path)
    path, v = volume(d, "v.img")
    fn = v.readme["fnode"]
    for at, data in fields(v):
        fx.write_at(path, fn * 512 + at, data)
    res = zarvo.run(["im v.img # check"], cwd=d)
    out = fx.section(res.out, "check")
    assert re.search(r"LSN: %08X .*File        Fnode.*\n(.*\n){0,3}\s+LSN is too large for current volume" % fn, out), out
    assert check_errors(out) == 1, out


# ---------------------------------------------------------- crafted inputs

CRAFTED = ["self_down", "self_alloc", "entry_root", "used255", "len7ff0", "len2", "ea_ffff",
           "ea_fffffff0", "loop_chain", "hotfix0", "hotfix1000", "bmt_zero", "parent_loop"]


@pytest.mark.parametrize("damage", CRAFTED)
def test_crafted_volumes_end_by_themselves(tmp_path, damage):
    d = str(tmp_path)
    _, v = volume(d, "v.img", (damage,))
    lines = ["im v.img", "check", "dirfind", "list -f", "\\MANY\\MEMBER39.DAT", "\\README.TXT",
             f"ca {v.big['fnode']:x}", f"ca {v.readme['fnode']:x}", f"path {v.file2['fnode']:x}",
             "alloc", "super", f"{v.readme['fnode']:x}", f"{v.big['alloc']:x}", f"{v.split['top']:x}"]
    res = zarvo.script(d, lines)
    assert res.rc in (0, 3, 207, 245, 246, 252), res
    fx.section(res.out, lines[-1])         # every command ran
    assert "Sanitizer" not in res.err and "runtime error" not in res.err, res.err


# A damaged part of a directory tree is told and left, and the walk goes on
# with the rest of the tree; dirfind ends with the rc of the damage.
# (id, damage written here, entries dirfind finds, rc, what it tells)
def first_root_entry(v):
    return v.root_block * 512 + 20 + 36        # after the special first entry


TREE_DAMAGE = [
    ("a folder whose block is the root's block",
     lambda p, v: fx.write_at(p, v.dir1 * 512 + 72, struct.pack("<I", v.root_block)), 46, 207, "reached twice"),
    ("a folder whose block is another folder's",
     lambda p, v: fx.write_at(p, v.dir1 * 512 + 72, struct.pack("<I", v.split["top"])), 46, 207, "reached twice"),
    ("the first root entry names a data sector",
     lambda p, v: fx.write_at(p, first_root_entry(v) + 4, struct.pack("<I", v.readme["extents"][0][2])), 46, 246,
     "is no fnode: not walked"),
    ("an entry of length 0",
     lambda p, v: fx.write_at(p, first_root_entry(v), struct.pack("<H", 0)), 1, 207, "is damaged (length 0)"),
    ("an entry longer than its block",
     lambda p, v: fx.write_at(p, first_root_entry(v), struct.pack("<H", 2040)), 1, 207, "is damaged (length 2040)"),
]


@pytest.mark.parametrize("damage, found, rc, says", [c[1:] for c in TREE_DAMAGE], ids=[c[0] for c in TREE_DAMAGE])
def test_a_damaged_part_of_the_tree_is_told_and_the_walk_goes_on(tmp_path, damage, found, rc, says):
    d = str(tmp_path)
    path, v = volume(d, "v.img")
    sound = len(reader(path).files())
    damage(path, v)
    res = zarvo.run(["im v.img # dirfind"], cwd=d)
    assert res.rc == rc, res
    assert says in res.out, res.out
    assert f"Nr of Files Found : {found}\n" in res.out, res.out
    assert found <= sound


# A sector of the tree that cannot be read (a bad sector, or one named past
# the volume) loses only its own part: dirfind finds the rest and ends with
# the read's rc, check lists the rest and marks that sector. One unreadable
# fnode made dirfind find 1 of 47 entries and check report no error at all.
# (id, what is spoiled: a patch of the image or a failing read, the sector
# it names, entries lost to dirfind, dirfind's rc)
UNREADABLE_TREE = [
    ("an entry names an fnode past the volume",
     lambda p, v: fx.write_at(p, first_root_entry(v) + 4, struct.pack("<I", 0xFFFFFF00)),
     lambda v: 0xFFFFFF00, 1, 245),
    ("an fnode that cannot be read", "read", lambda v: v.longname["fnode"], 1, 30),
    ("a folder's directory block past the volume",
     lambda p, v: fx.write_at(p, v.dir1 * 512 + 72, struct.pack("<I", 0xFFFFFF00)),
     lambda v: 0xFFFFFF00, 1, 245),
    ("a directory block that cannot be read", "read", lambda v: v.files["\\DIR1"]["block"], 1, 30),
    ("a B-tree block that cannot be read", "read", lambda v: v.split["left"], 20, 30),
]


@pytest.mark.parametrize("spoil, lsn, lost, rc", [c[1:] for c in UNREADABLE_TREE],
                         ids=[c[0] for c in UNREADABLE_TREE])
def test_an_unreadable_part_of_the_tree_loses_only_itself(tmp_path, spoil, lsn, lost, rc):
    d = str(tmp_path)
    path, v = volume(d, "v.img")
    sound = len(reader(path).files())
    env = None
    if spoil == "read":
        env = {"ZARVO_FAULTS": f"read:{lsn(v)}-{lsn(v)};file:v.img"}
    else:
        spoil(path, v)
    res = zarvo.run(["im v.img # dirfind"], cwd=d, env=env)
    assert res.rc == rc, res
    assert f"0x{lsn(v):08X} cannot be read" in res.out, res.out
    assert f"Nr of Files Found : {sound - lost}\n" in res.out, res.out
    res = zarvo.run(["im v.img # check"], cwd=d, env=env)
    out = fx.section(res.out, "check")
    assert re.search(r"LSN: %08X .*\n(.*\n){0,3}\s+LSN (does not point to a valid|is too large)" % lsn(v), out), out
    # the files after it are in the table with their owners, not lost space
    assert f"{v.readme['fnode']:08X}" not in out and f"{v.split['right'] + 0:08X}" not in out, out


# check names the directory block whose entries break off at a damaged
# entry, not only the files and folders lost behind it.
BROKEN_ENTRY = [
    ("length 0", 0, struct.pack("<H", 0)),
    ("length past the block", 0, struct.pack("<H", 2040)),
    ("name longer than the entry", 30, bytes([255])),
]


@pytest.mark.parametrize("at, data", [c[1:] for c in BROKEN_ENTRY], ids=[c[0] for c in BROKEN_ENTRY])
def test_check_names_the_block_of_a_damaged_entry(tmp_path, at, data):
    d = str(tmp_path)
    path, v = volume(d, "v.img")
    fx.write_at(path, first_root_entry(v) + at, data)
    res = zarvo.run(["im v.img # check"], cwd=d)
    out = fx.section(res.out, "check")
    assert re.search(r"LSN: %08X .*Directory   block.*\n(.*\n){1,2}\s+LSN does not point to a valid Directory block"
                     % v.root_block, out), out


# ---------------------------------------------------- values that bound walks

def free_sectors(v, first=400):
    """Sectors no structure, file or deleted file of the volume uses."""
    avoid = set(v.used)
    for rec in v.deleted.values():
        avoid.add(rec["fnode"])
        avoid |= {at + i for _, n, at in rec["extents"] for i in range(n)}
    return (s for s in range(first, v.total - 8) if s not in avoid)


def cp_chain(v, count):
    """`count` more code-page information sectors (no entries) chained after
    the volume's own."""
    free = free_sectors(v)
    return hpfsgen.chain_code_pages(v, [next(free) for _ in range(count)])


def ea_tree_shared(v):
    """Every fnode of folder B000 holds one indirect EA whose allocation tree
    (a node sector over 60 leaf sectors of 40 extents) is the same one."""
    free = free_sectors(v, 20000)
    top, leaves, data = next(free), [next(free) for _ in range(60)], next(free)
    sec = bytearray(512)
    sec[0:4] = hpfsgen.SG_ALLOC
    struct.pack_into("<III", sec, 4, top, 0, 0)
    sec[12], sec[16], sec[17] = 0x80, 0, 60
    for i, leaf in enumerate(leaves):
        struct.pack_into("<II", sec, 20 + 8 * i, (i + 1) * 40 if i < 59 else 0xFFFFFFFF, leaf)
    v.put(top, sec)
    for i, leaf in enumerate(leaves):
        sec = bytearray(512)
        sec[0:4] = hpfsgen.SG_ALLOC
        struct.pack_into("<III", sec, 4, leaf, top, 0)
        sec[16], sec[17] = 0, 40
        for j in range(40):
            struct.pack_into("<III", sec, 20 + 12 * j, i * 40 + j, 1, data)
        v.put(leaf, sec)
    fnodes = [r["fnode"] for p, r in v.files.items() if p.startswith("\\B000\\")]
    for fn in fnodes:
        s = bytearray(v.get(fn))
        entry = bytes([2, 1]) + struct.pack("<H", 8) + b"E\0" + struct.pack("<II", 40 * 60 * 512, top)
        s[196:196 + len(entry)] = entry
        struct.pack_into("<H", s, 52, len(entry))
        v.put(fn, s)
    return len(fnodes)


def run_stack(cwd, lines, stack):
    """The engine on a script, its stack limited to `stack` bytes."""
    import resource
    argv = [zarvo.ENGINE, "-d:0", *zarvo.QUIET, "run", fx.script(cwd, lines), "-E:i"]
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=zarvo.clean_env(), timeout=60,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack)))
    return zarvo.Result(proc, cwd)


def slt_size(out):
    m = re.search(r"Complete SLT size : +(\d+)", out)
    return int(m.group(1)) if m else None


# name, volume options, what the disk gets, the check of the "slt" run
HOSTILE = [
    # 30,000 chained code-page sectors on a 1 MiB stack: a walk by recursion
    # dies of it
    ("code-page chain 30000", {}, lambda v: cp_chain(v, 30000),
     lambda res, made: "SLT-build finished" in res.out),
    # 100 fnodes whose EAs share one 2,400-extent tree: read once, added once
    ("EA trees shared by 100 fnodes", {"bench_files": 100}, ea_tree_shared,
     lambda res, made: made == 100 and 2400 < slt_size(res.out) < 4000),
]


@pytest.mark.parametrize("name,opts,how,check", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_hostile_values_are_bounded(tmp_path, name, opts, how, check):
    d = str(tmp_path)
    v = hpfsgen.make(None, **opts)
    made = how(v)
    hpfsgen.write(v, os.path.join(d, "v.img"))
    res = run_stack(d, ["im v.img", "slt"], 1 << 20)
    assert res.rc == 0, res
    assert "Sanitizer" not in res.err and "runtime error" not in res.err, res.err
    assert check(res, made), fx.section(res.out, "slt")
