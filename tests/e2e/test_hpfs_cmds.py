"""HPFS mode commands: the superblock and spareblock writers, fixroot and
fixspare, the boot sector, the bad-sector list, file recovery, the finds and
the displays, on generated volumes checked against the reader written apart
(hpfsread.py), blkid, file -s and cmp."""
import os
import re
import struct
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import hpfsread
import zarvo

os.environ["PATH"] += ":/usr/sbin:/sbin"
START = 2048
SIZE = 32768


def volume(d, name="v.img", damage=(), total=SIZE, **kw):
    path = os.path.join(d, name)
    return path, hpfsgen.make(path, total=total, damage=damage, **kw)


def reader(path):
    with open(path, "rb") as f:
        return hpfsread.Reader(f.read())


def run(cwd, lines, args=()):
    if "-B" in args:
        lines = ["batch on"] + list(lines)
        args = [a for a in args if a != "-B"]
    return zarvo.script(cwd, lines, args)


def one(cwd, line, args=()):
    if "-B" in args:
        line = "batch on # " + line
        args = [a for a in args if a != "-B"]
    return zarvo.run(list(args) + [line], cwd=cwd)


def changed(a, b):
    with open(a, "rb") as f1, open(b, "rb") as f2:
        x, y = f1.read(), f2.read()
    return [i for i in range(len(x)) if x[i] != y[i]]


# -------------------------------------------------------- super and spare

def test_super_shows_spareblock_then_superblock(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    r = reader(path)
    out = run(d, ["im v.img", "super"]).out
    text = fx.section(out, "super")
    assert text.index("HPFS spareblock") < text.index("HPFS superblock")
    assert f"ROOT dir      LSN : 0x{r.root:08X}" in text
    assert f"Total sectors     : 0x{r.total:08X}" in text
    assert f"Chksum SuperBlock : 0x{r.super_sum_stored:08X}" in text
    assert f"Code pages        : 0x{r.cp_count:08X}" in text
    pairs = r.hotfixes()
    assert f" {pairs[0][0]:08X} ==> {pairs[0][1]:08X}" in text


def test_super_versions_and_many_hotfixes(tmp_path):
    d = str(tmp_path)
    path, v = volume(d, hotfix_used=0)
    with open(path, "r+b") as f:
        f.seek(16 * 512 + 9)
        f.write(b"\x03")
        f.seek(17 * 512 + 16)
        f.write(struct.pack("<II", 300, 300))      # in use, maximum
        f.seek(v.hotfix * 512)
        f.write(b"".join(struct.pack("<I", 0x1000 + i) for i in range(256)) +
                b"".join(struct.pack("<I", 0x2000 + i) for i in range(256)))
    text = fx.section(run(d, ["im v.img", "super"]).out, "super")
    assert "= Volume > 2 GiB" in text
    shown = re.findall(r" ([0-9A-F]{8}) ==> ([0-9A-F]{8})", text)
    assert len(shown) == 256
    assert shown[255] == ("000010FF", "000020FF")


def test_dirty_writes_only_the_bit_checksums_name_and_time(tmp_path):
    d = str(tmp_path)
    path, _ = volume(d)
    fx.copy(path, os.path.join(d, "orig.img"))
    res = run(d, ["im v.img", "dirty d"])
    assert "HPFS Dirty bit is : Dirty" in fx.section(res.out, "dirty d")
    r = reader(path)
    assert r.status & 1
    assert r.super_sum() == r.super_sum_stored and r.spare_sum() == r.spare_sum_stored
    assert r.volname.startswith(b"Zarvo Linux ver ")
    with open(path, "rb") as f:
        f.seek(16 * 512 + 44)
        optimised = struct.unpack("<I", f.read(4))[0]
    assert abs(optimised - time.time()) <= 5
    allowed = set(range(16 * 512 + 44, 16 * 512 + 48)) | set(range(16 * 512 + 64, 16 * 512 + 96)) | \
        {17 * 512 + 8} | set(range(17 * 512 + 40, 17 * 512 + 48))
    diff = changed(path, os.path.join(d, "orig.img"))
    assert diff and set(diff) <= allowed, [hex(i) for i in diff if i not in allowed]
    run(d, ["im v.img", "dirty c"])
    r = reader(path)
    assert not r.status & 1 and r.spare_sum() == r.spare_sum_stored


def test_read_only_writers_give_219(tmp_path):
    d = str(tmp_path)
    path, _ = volume(d)
    fx.copy(path, os.path.join(d, "orig.img"))
    for cmd in ("dirty d", "fixcs", "fixcp 28"):
        res = one(d, "im v.img # " + cmd, args=["-R"])
        assert res.rc == 219, (cmd, res)
    assert changed(path, os.path.join(d, "orig.img")) == []


# ------------------------------------------------------- root and spare fixes

def test_findroot_then_fixroot_on_a_zeroed_root(tmp_path):
    d = str(tmp_path)
    path, v = volume(d, damage=("root_zero",))
    res = run(d, ["im v.img", f"findroot {v.file2['fnode']:x}", "fixroot"], args=["-B"])
    assert f"Rootdir LSN changed from 0x00000000 to 0x{v.root:08X}" in fx.section(res.out, "fixroot")
    r = reader(path)
    assert r.root == v.root
    assert r.super_sum() == r.super_sum_stored
    assert r.files()["\\DIR1\\FILE2.TXT"].size == 1000


def test_fixroot_recalculates_the_band_as_generated(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, 16 * 512 + 48, bytes(16))
    run(d, ["im v.img", "fixroot -r"], args=["-B"])
    r = reader(path)
    assert (r.band_size, r.band_start, r.band_end, r.band_bitmap) == v.band


def test_fixroot_refuses_a_band_outside_a_small_volume(tmp_path):
    d = str(tmp_path)
    path = os.path.join(d, "v.img")
    # a 12000-sector volume: only the superblock matters here
    big = hpfsgen.make(None, total=SIZE)
    img = bytearray(big.img[:12000 * 512])
    struct.pack_into("<I", img, 16 * 512 + 16, 12000)
    with open(path, "wb") as f:
        f.write(img)
    fx.copy(path, os.path.join(d, "orig.img"))
    res = one(d, "im v.img # fixroot 100 -r", args=["-B"])
    assert res.rc == 231, res
    assert changed(path, os.path.join(d, "orig.img")) == []


# A superblock whose total lies past the store is a damaged one: the
# directory band computed from it is not the volume's, and nothing is written.
TOTAL_PAST_THE_STORE = [
    ("a few sectors past", SIZE + 5000),
    ("near the top", 0xFFFFFF00),
]


@pytest.mark.parametrize("total", [c[1] for c in TOTAL_PAST_THE_STORE], ids=[c[0] for c in TOTAL_PAST_THE_STORE])
def test_fixroot_recalculates_no_band_from_a_total_past_the_store(tmp_path, total):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, 16 * 512 + 16, struct.pack("<I", total))
    orig = fx.copy(path, os.path.join(d, "orig.img"))
    res = one(d, "im v.img # fixroot -r", args=["-B"])
    assert res.rc == 231, res
    assert "directory band not recalculated" in res.out, res.out
    assert changed(path, orig) == []


# fixspare takes the new spareblock's lists from the superblock's band and
# bad-sector list fields: where a damaged superblock puts them past the store,
# nothing is written. (case, superblock offset, value)
SPARE_LISTS_PAST_THE_STORE = [
    ("directory band past the store", 48, struct.pack("<4I", 0x100000, 0x7FFFF000, 0x7FFFFFFF, 0x7FFFFF00)),
    ("bad-sector list past the store", 32, struct.pack("<I", 0x7FFFFFF0)),
]


@pytest.mark.parametrize("at, value", [c[1:] for c in SPARE_LISTS_PAST_THE_STORE],
                         ids=[c[0] for c in SPARE_LISTS_PAST_THE_STORE])
def test_fixspare_writes_no_lists_past_the_store(tmp_path, at, value):
    d = str(tmp_path)
    path, v = volume(d, total=SIZE * 2)
    fx.write_at(path, 16 * 512 + at, value)
    orig = fx.copy(path, os.path.join(d, "orig.img"))
    res = one(d, "im v.img # fixspare 0", args=["-B"])
    assert res.rc == 231, res
    assert changed(path, orig) == []


# a sector typed for the superblock or the spareblock that lies past the
# volume is refused before anything is written (the command, what it names)
PAST_THE_VOLUME = [
    ("fixroot at the end", f"fixroot {SIZE:#x}", "RootDir"),
    ("fixsuper far past", "fixsuper 0x100000", "RootDir"),
    ("fixroot recalculating", f"fixroot {SIZE + 5:#x} -r", "RootDir"),
    ("fixcp at the end", f"fixcp {SIZE:#x}", "CodePage"),
    ("fixcp at the top", "fixcp 0xFFFFFFFE", "CodePage"),
    ("fixspare past", f"fixspare {SIZE + 1:#x}", "CodePage"),
]


@pytest.mark.parametrize("command, what", [c[1:] for c in PAST_THE_VOLUME], ids=[c[0] for c in PAST_THE_VOLUME])
def test_a_sector_past_the_volume_is_never_written_as_a_pointer(tmp_path, command, what):
    d = str(tmp_path)
    path, v = volume(d)
    fx.copy(path, os.path.join(d, "orig.img"))
    res = one(d, f"im v.img # {command}", args=["-B"])
    assert res.rc == 231, res
    out = fx.section(res.out, command)
    assert f"{what} LSN 0x" in out and "lies outside the volume" in out and "nothing changed" in out, out
    assert "written" not in out and "changed from" not in out, out
    assert changed(path, os.path.join(d, "orig.img")) == []
    # nor does the mode keep the value: the blocks it writes next hold the old ones
    one(d, f"im v.img # {command} # fixcs", args=["-B"])
    r = reader(path)
    assert (r.root, r.cp_info) == (v.root, v.cpinfo)


def test_fixspare_default_and_fixcp(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    run(d, ["im v.img", "fixspare 0"], args=["-B"])
    r = reader(path)
    assert (r.cp_info, r.cp_count) == (0x58, 2)
    assert r.spare_sum() == r.spare_sum_stored
    res = run(d, ["im v.img", "findcp", f"fixcp"], args=["-B"])
    assert "CodePage LSN changed from 0x00000058 to 0x" in fx.section(res.out, "fixcp")
    r = reader(path)
    assert r.cp_info == v.cpinfo and r.codepages() == v.codepages


def chained(d, count=3):
    """The volume with `count` more code-page information sectors chained
    after its own (0x28), at higher LSNs."""
    v = hpfsgen.make(None)
    chain = hpfsgen.chain_code_pages(v, [30000 + i for i in range(count)])
    path = os.path.join(d, "v.img")
    hpfsgen.write(v, path)
    return path, v, chain


# commands before fixcp: the code-page LSN fixcp writes stays the head of
# the chain whatever sectors were identified or shown before
CP_HEAD = [
    ("slt", ["slt"]),
    ("check", ["check"]),
    ("shown", ["0x7532", "0x7530"]),
    ("findcp -a", ["fixspare 0", "findcp -a"]),
    ("findcp", ["fixspare 0", "findcp"]),
]


@pytest.mark.parametrize("name,before", CP_HEAD, ids=[c[0] for c in CP_HEAD])
def test_fixcp_writes_the_head_of_the_code_page_chain(tmp_path, name, before):
    d = str(tmp_path)
    path, v, chain = chained(d)
    res = run(d, ["im v.img"] + before + ["fixcp"], args=["-B"])
    assert reader(path).cp_info == v.cpinfo, fx.section(res.out, "fixcp")
    if not name.startswith("findcp"):
        assert "CodePage LSN changed" not in fx.section(res.out, "fixcp")


# ------------------------------------------------------------ boot sector

def file_s(path, start):
    return subprocess.run(["file", "-s", f"--", path], capture_output=True, text=True).stdout


BOOT = [
    # options, letter byte, OEM
    ("", 0x00, "IBM 4.50"),
    ("-c", 0x00, "OS2 20.0"),
    ("d", 0x81, "IBM 4.50"),
]


@pytest.mark.parametrize("opts,letter,oem", BOOT, ids=["i13x", "classic", "letter-d"])
def test_fixboot_on_a_partition(tmp_path, opts, letter, oem):
    d = str(tmp_path)
    disk = os.path.join(d, "d.img")
    fx.sfdisk_image(disk, 40 << 20, f"{START},{SIZE},7\n")
    v = hpfsgen.make(None, hidden=START)
    struct.pack_into("<I", v.img, 16 * 512 + 16, SIZE + 100)     # a total above the partition
    v.img[3:11] = b"XXXXXXXX"
    struct.pack_into("<IHHII", v.img, 0x13, 0, 0, 0, 0, 0)
    hpfsgen.write(v, disk, START)
    res = one(d, f"mount -r:'d.img' # part 1 # fixboot {opts}", args=["-B"])
    assert res.rc == 0, res
    after = res.out[res.out.index("Resulting partition after fixing the bootsector:"):]
    assert "ZRV partition  Id : 01" in after and "Fsys boot sector" in after, after
    with open(disk, "rb") as f:
        f.seek(START * 512)
        b = f.read(512)
    assert b[3:11] == oem.encode() and b[510:] == b"\x55\xaa"
    hidden, total = struct.unpack_from("<I", b, 0x1C)[0], struct.unpack_from("<H", b, 0x13)[0]
    assert hidden == START and total == SIZE, (hidden, total)
    assert b[0x25] == letter and b[0x26] == 0x28
    assert b[446:510] == bytes(64), "no partition table in the template"
    part = os.path.join(d, "p.img")
    with open(part, "wb") as f:
        f.write(b + v.img[512:])
    desc = subprocess.run(["file", "-s", part], capture_output=True, text=True).stdout
    assert f'OEM-ID "{oem}"' in desc and f"hidden sectors {START}" in desc, desc
    assert "sectors/track 63" in desc or "sectors/track" in desc
    assert fx.blkid_value(disk, START, "LABEL").replace("\\ ", " ") == "Zarvo HPFS"
    again = one(d, "mount -r:'d.img' # part 1 # ?")
    assert "Active filesystem : HPFS" in again.out


@pytest.mark.skipif(fx.qemu() is None, reason="qemu not installed")
def test_fixboot_record_loads_the_sectors_behind_it(tmp_path):
    """The boot record that fixboot writes (assembled at build time) reads
    the 15 sectors behind it with the BIOS extended read and starts them."""
    d = str(tmp_path)
    disk = os.path.join(d, "d.img")
    fx.sfdisk_image(disk, 40 << 20, f"{START},{SIZE},7,*\n")
    v = hpfsgen.make(None, hidden=START)
    hpfsgen.write(v, disk, START)
    # the system loader stand-in, loaded behind the boot sector to 0:7E00
    mark = fx.serial_mark(d, "ZARVO-HPFS-MARK", 0x7E00)
    res = one(d, "mount -r:'d.img' # newmbr 1 -B # part 1 # fixboot", args=["-B"])
    assert res.rc == 0, res
    fx.write_at(disk, (START + 1) * 512, mark)
    assert "ZARVO-HPFS-MARK" in fx.boot_serial(disk, "ZARVO-HPFS-MARK", d)


def test_fixboot_refuses_a_digit(tmp_path):
    d = str(tmp_path)
    path, _ = volume(d)
    fx.copy(path, os.path.join(d, "orig.img"))
    res = one(d, "im v.img # fixboot 1", args=["-B"])
    assert res.rc == 231
    assert changed(path, os.path.join(d, "orig.img")) == []


# ---------------------------------------------------------- bad-sector list

def test_fixbs_600_then_getbs(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    bad = [0x6000 + 3 * i for i in range(600)]
    with open(os.path.join(d, "bad.lsn"), "w") as f:
        f.write("\n".join(f"0x{x:X}" for x in bad) + "\n")
    used = reader(path).allocated_set()
    res = run(d, ["im v.img", "check", "import bad.lsn", "fixbs", "list -c", "getbs", "export got.lsn"],
              args=["-B"])
    assert "Finished putting 600 LSN's" in fx.section(res.out, "fixbs"), fx.section(res.out, "fixbs")
    r = reader(path)
    assert r.bad_sectors() == bad
    first = r.sector(r.bad_list, 4)
    second = struct.unpack_from("<I", first, 0)[0]
    assert second and struct.unpack_from("<I", r.sector(second, 4), 0)[0] == 0
    assert sum(1 for i in range(511) if struct.unpack_from("<I", first, 4 + 4 * i)[0]) == 511
    before = reader(os.path.join(d, "v.img"))
    assert not any(second + i in reader_owners(v) for i in range(4))
    assert all(r.allocated(x) for x in bad)
    assert all(r.allocated(second + i) for i in range(4))
    # the new list block is marked through the lookup table and again
    # directly: the bitmap gains exactly the bad sectors and that block
    assert r.allocated_set() == used | set(bad) | {second + i for i in range(4)}
    assert "Finished copying 600 LSN's" in fx.section(res.out, "getbs")


def reader_owners(v):
    return {s for s in v.used}


def test_fixbs_old_chain_pointing_at_16_frees_nothing_outside(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, v.badlist * 512, struct.pack("<I", 16))
    with open(os.path.join(d, "bad.lsn"), "w") as f:
        f.write("0x6000\n")
    run(d, ["im v.img", "check", "import bad.lsn", "fixbs"], args=["-B"])
    r = reader(path)
    assert all(r.allocated(16 + i) for i in range(4))
    assert r.bad_sectors() == [0x6000]


# The list is written where the superblock says it starts: a damaged
# superblock's LSN that names other sectors is refused before anything is
# written (the list was written over them, and their bitmap bits set).
# (id, the superblock's list LSN)
BAD_LIST_PLACE = [
    ("the superblock itself", lambda v: 16),
    ("the micro-FSD area", lambda v: 2),
    ("no list (LSN 0)", lambda v: 0),
    ("the root directory block", lambda v: v.root_block),
    ("a file's data", lambda v: v.readme["extents"][0][2]),
]


@pytest.mark.parametrize("place", [c[1] for c in BAD_LIST_PLACE], ids=[c[0] for c in BAD_LIST_PLACE])
def test_fixbs_writes_no_list_over_other_structures(tmp_path, place):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, 16 * 512 + 32, struct.pack("<I", place(v)))
    fx.copy(path, os.path.join(d, "orig.img"))
    with open(os.path.join(d, "bad.lsn"), "w") as f:
        f.write("0x6000\n0x6001\n")
    res = run(d, ["im v.img", "check", "import bad.lsn", "fixbs"], args=["-B"])
    out = fx.section(res.out, "fixbs")
    assert f"list LSN 0x{place(v):08X} of the superblock names sectors of other structures" in out, out
    assert "Finished putting" not in out and "updated" not in out, out
    assert changed(path, os.path.join(d, "orig.img")) == []
    assert one(d, "im v.img # check # import bad.lsn # fixbs", args=["-B"]).rc == 231


# --------------------------------------------------------------- recovery

def test_saveto_files_byte_equal(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    gone = v.deleted["GONE.TXT"]
    out = os.path.join(d, "OUT")
    lines = ["im v.img"]
    for fn in (v.readme["fnode"], v.big["fnode"], gone["fnode"], v.longname["fnode"]):
        lines.append(f"saveto OUT {fn:x}")
    lines.append(f"saveto OUT {v.readme['fnode']:x} -u")
    res = run(d, lines)
    with open(os.path.join(out, "README.TXT"), "rb") as f:
        assert f.read() == v.readme["data"]
    with open(os.path.join(out, "BIG.BIN"), "rb") as f:
        assert f.read() == v.big["data"]
    with open(os.path.join(out, "GONE.TXT"), "rb") as f:
        assert f.read() == gone["data"]
    with open(os.path.join(out, "A20CHARACTERNAM-----"), "rb") as f:
        assert f.read() == v.longname["data"]
    assert os.path.exists(os.path.join(out, f"{v.readme['fnode']:08X}_README.TXT"))


def test_saveto_reused_data_whole_with_207(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    gone = v.deleted["GONE.TXT"]
    res = one(d, f"im v.img # albit a {gone['extents'][0][2]:x} 2 # saveto OUT {gone['fnode']:x}")
    assert "Allocation error detected on 2 sectors" in res.out
    with open(os.path.join(d, "OUT", "GONE.TXT"), "rb") as f:
        assert f.read() == gone["data"]


# A file whose allocation tree is damaged is saved as far as the tree goes
# and reported as short: never as recovered, never as nothing at all.
# (id, generator damage, damage written here, sectors of BIG.BIN's data
# found before the damage)
DAMAGED_TREE = [
    ("allocation sector that points at itself", ("self_alloc",), lambda p, v: None, 0),
    ("allocation sector that is no allocation sector", (),
     lambda p, v: fx.write_at(p, v.big["alloc"] * 512, b"JUNK"), 0),
    ("third extent past the volume", (),
     lambda p, v: fx.write_at(p, v.big["alloc"] * 512 + 20 + 2 * 12 + 8, struct.pack("<I", 0xFFFFFF00)), 7),
]


@pytest.mark.parametrize("made, damage, found", [c[1:] for c in DAMAGED_TREE], ids=[c[0] for c in DAMAGED_TREE])
def test_saveto_of_a_damaged_allocation_tree_fails_with_what_it_found(tmp_path, made, damage, found):
    d = str(tmp_path)
    path, v = volume(d, damage=made)
    damage(path, v)
    res = one(d, f"im v.img # saveto OUT {v.big['fnode']:x}")
    assert res.rc not in (0, 246), res
    assert "the file is incomplete" in res.out, res.out
    with open(os.path.join(d, "OUT", "BIG.BIN"), "rb") as f:
        saved = f.read()
    assert saved[:found * 512] == v.big["data"][:found * 512]
    assert saved[found * 512:].strip(b"\0") == b""


def test_recover_keeps_folders_and_odd_names_below_out(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    odd = {v.readme["fnode"]: b"../../x", v.longname["fnode"]: b"a\\b", v.big["fnode"]: b"c\x1b[2Jd"}
    with open(path, "r+b") as f:
        for fn, name in odd.items():
            f.seek(fn * 512 + 12)
            f.write(bytes([len(name)]) + name.ljust(15, b"\0")[:15])
    res = run(d, ["im v.img", "dirfind", "recover OUT"], args=["-B"])
    assert set(os.listdir(d)) <= {"v.img", "OUT", "t.zrv"}, os.listdir(d)
    out = os.path.realpath(os.path.join(d, "OUT"))
    found = []
    for root, dirs, files in os.walk(out):
        found += [os.path.join(root, x) for x in files]
        assert not any("\x1b" in x for x in dirs + files)
    assert len(found) >= 40, res.out
    assert all(os.path.realpath(x).startswith(out + os.sep) for x in found)
    with open(os.path.join(out, "DIR1", "FILE2.TXT"), "rb") as f:
        assert f.read() == v.file2["data"]
    saved = [x for x in found if os.path.getsize(x) == len(v.readme["data"])]
    assert saved and all(open(x, "rb").read() == v.readme["data"] for x in saved)



# The root folder is the target itself: recovering a whole tree made an
# empty folder "_" for it beside the files, where a root file named "_"
# then failed. (id, a root file renamed so, or None)
ROOT_AS_TARGET = [
    ("the whole tree", None),
    ("a root file named '_'", b"_"),
]


@pytest.mark.parametrize("rename", [c[1] for c in ROOT_AS_TARGET], ids=[c[0] for c in ROOT_AS_TARGET])
def test_recover_saves_the_root_as_the_target_itself(tmp_path, rename):
    d = str(tmp_path)
    path, v = volume(d)
    if rename:
        rename_fnode(path, v.readme["fnode"], rename)
    res = run(d, ["im v.img", "dirfind", "recover OUT", f"saveto OUT2 {v.root:x}"], args=["-B"])
    assert "47 files recovered, 0 failed out of a total of 47." in res.out, res.out
    names = {"A20CHARACTERNAM-----", "BIG.BIN", "DIR1", "MANY", "README.TXT"}
    if rename:
        names = names - {"README.TXT"} | {rename.decode()}
    assert set(os.listdir(os.path.join(d, "OUT"))) == names
    with open(os.path.join(d, "OUT", rename.decode() if rename else "README.TXT"), "rb") as f:
        assert f.read() == v.readme["data"]
    assert os.listdir(os.path.join(d, "OUT2")) == []


def rename_fnode(path, fn, name):
    fx.write_at(path, fn * 512 + 12, bytes([len(name)]) + name.ljust(15, b"\0")[:15])


def test_a_folder_name_with_separators_is_one_folder_its_files_inside(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    rename_fnode(path, v.files["\\DIR1"]["fnode"], b"../../")
    res = run(d, ["im v.img", "dirfind", "recover OUT"], args=["-B"])
    out = os.path.join(d, "OUT")
    # the folder and its file in one component below OUT, beside the others
    assert sorted(os.listdir(os.path.join(out, ".._.._"))) == ["FILE2.TXT"], res.out
    with open(os.path.join(out, ".._.._", "FILE2.TXT"), "rb") as f:
        assert f.read() == v.file2["data"]
    assert not os.path.exists(os.path.join(out, "__")), os.listdir(out)
    assert "README.TXT" in os.listdir(out)


# A folder's name ends at a zero among its stored characters: the zero cut
# the path of every file below it, which then showed as the folder and was
# saved into the folder above. (id, length byte and the 15 characters,
# the folder's name)
ZERO_IN_NAME = [
    ("length byte past the characters", bytes([255]) + b"DIR1".ljust(15, b"\0"), "DIR1"),
    ("a zero inside the name", bytes([5]) + b"DI\0R1".ljust(15, b"\0"), "DI"),
]


@pytest.mark.parametrize("raw, folder", [c[1:] for c in ZERO_IN_NAME], ids=[c[0] for c in ZERO_IN_NAME])
def test_a_zero_in_a_folder_name_keeps_the_paths_below_it(tmp_path, raw, folder):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, v.dir1 * 512 + 12, raw)
    fn = v.file2["fnode"]
    res = run(d, ["im v.img", f"path {fn:x}", "dirfind", "list -f", "recover OUT"], args=["-B"])
    want = f"\\{folder}\\FILE2.TXT"
    assert f"Short-name   path : {want}\n" in fx.section(res.out, f"path {fn:x}"), res.out
    assert re.search(r"= %08X : f 100%%.*KiB%s\n" % (fn, re.escape(want)), fx.section(res.out, "list -f")), res.out
    with open(os.path.join(d, "OUT", folder, "FILE2.TXT"), "rb") as f:
        assert f.read() == v.file2["data"]
    assert "FILE2.TXT" not in os.listdir(os.path.join(d, "OUT"))


def test_a_file_that_is_its_own_parent_is_a_loop(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    fn = v.file2["fnode"]
    fx.write_at(path, fn * 512 + 28, struct.pack("<I", fn))
    res = one(d, f"im v.img # path {fn:x}")
    assert res.rc == 252 and "No HPFS Fnode with path to Root found" in res.out, res
    # saved below a folder that names it, not as a file of the root
    res = one(d, f"im v.img # saveto OUT {fn:x}")
    assert res.rc == 0, res
    assert os.listdir(os.path.join(d, "OUT")) == [f"{fn:08X}.DIR"]
    with open(os.path.join(d, "OUT", f"{fn:08X}.DIR", "FILE2.TXT"), "rb") as f:
        assert f.read() == v.file2["data"]

# a file name holding terminal sequences, saved one way or the other
ESCAPES = b"\x1b]0;PWN\x07\x1b[2J"
NAMED = [
    ("saveto", lambda v: [f"saveto OUT {v.readme['fnode']:x} -O:x"]),
    ("recover", lambda v: ["dirfind", "recover OUT -O:x"]),
]


@pytest.mark.parametrize("name,commands", NAMED, ids=[c[0] for c in NAMED])
def test_names_from_disk_reach_the_terminal_visible(tmp_path, name, commands):
    d = str(tmp_path)
    path, v = volume(d)
    fx.write_at(path, v.readme["fnode"] * 512 + 12, bytes([len(ESCAPES)]) + ESCAPES.ljust(15, b"\0")[:15])
    res = run(d, ["im v.img"] + commands(v), args=["-B"])
    assert "SaveTo '.]0;PWN..[2J" in res.out, res.out
    for raw in ("\x1b", "\x07"):
        assert raw not in res.out, [ln for ln in res.out.splitlines() if raw in ln]


def test_recover_follows_no_link(tmp_path):
    d = str(tmp_path)
    volume(d)
    outside = os.path.join(d, "outside")
    os.makedirs(outside)
    os.makedirs(os.path.join(d, "OUT"))
    os.symlink(outside, os.path.join(d, "OUT", "DIR1"))
    res = run(d, ["im v.img", "dirfind", "recover OUT"], args=["-B"])
    assert "Not a directory, not used as target: 'OUT/DIR1'" in res.out
    assert os.listdir(outside) == []


# ------------------------------------------------------------------ finds

def test_delfind_and_filefind(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    gone = v.deleted["GONE.TXT"]["fnode"]
    res = run(d, ["im v.img", "delfind gone", "filefind readme"])
    assert f"{gone:08X}" in fx.section(res.out, "delfind gone")
    assert f"{v.readme['fnode']:08X}" in fx.section(res.out, "filefind readme")
    none = one(d, "im v.img # filefind \"x'; -o:y\"")
    assert none.rc == 232, none
    assert "Search sectortype" in none.out


def test_findbase_on_a_shifted_copy(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    shifted = os.path.join(d, "s.img")
    with open(shifted, "wb") as f:
        f.write(bytes(1 << 20) + bytes(v.img))
    res = run(d, ["im s.img", "fs hpfs", "findbase", "super"], args=["-B"])
    out = fx.section(res.out, "findbase")
    assert "Base limits set to: 0x00000800" in out, out
    assert "FileSys Dirty bit : Clean" in res.out.split("findbase")[-1]


# --------------------------------------------------------------- displays

def test_displays_against_the_reader(tmp_path):
    d = str(tmp_path)
    path, v = volume(d)
    r = reader(path)
    files = r.files()
    lines = ["im v.img", f"{v.root:x}", f"{v.root_block:x}", f"{v.big['fnode']:x}", f"{v.big['alloc']:x}",
             f"{v.cpinfo:x}", f"{v.cpdata:x}", f"{v.split['top']:x} -l-", "list -c"]
    res = run(d, lines)
    root = fx.section(res.out, f"{v.root:x}")
    assert "<empty>  = Root Directory" in root
    block = fx.section(res.out, f"{v.root_block:x}")
    for name in ("README.TXT", "BIG.BIN", "DIR1", "MANY", "A20CHARACTERNAME.TXT"):
        assert name in block and f"{files[chr(92) + name].fnode:08X}" in block
    big = fx.section(res.out, f"{v.big['fnode']:x}")
    assert "Allocation type   : Node" in big and f"{v.big['alloc']:08X}" in big
    alloc = fx.section(res.out, f"{v.big['alloc']:x}")
    for rel, cnt, lsn in files["\\BIG.BIN"].extents:
        assert f" Rs {rel:06X} {lsn:08X}" in alloc
    cp = fx.section(res.out, f"{v.cpinfo:x}")
    assert "Codepage :  437" in cp and "Codepage :  850" in cp
    assert "Cpdb's in sector  : 2" in fx.section(res.out, f"{v.cpdata:x}")


CRAFTED_DISPLAYS = [
    ("cpdata offset 0xFFF0", lambda v: (v.cpdata * 512 + 20, struct.pack("<H", 0xFFF0))),
    ("user-id count", lambda v: (300 * 512, struct.pack("<I", 0xFFFFFFFF) + hpfsgen.SG_UITAB)),
    ("127 spare dirs", lambda v: (17 * 512 + 24, struct.pack("<I", 127))),
    ("cp index 200", lambda v: (v.root_block * 512 + 20 + 36 + 29, bytes([200]))),
    ("ea 0xFFFF", lambda v: (v.readme["fnode"] * 512 + 52, struct.pack("<H", 0xFFFF))),
]


@pytest.mark.parametrize("what,patch", CRAFTED_DISPLAYS, ids=[c[0] for c in CRAFTED_DISPLAYS])
def test_crafted_displays_end_by_themselves(tmp_path, what, patch):
    d = str(tmp_path)
    path, v = volume(d)
    at, data = patch(v)
    fx.write_at(path, at, data)
    lines = ["im v.img", "super", f"{v.cpdata:x}", "12c", f"{v.root_block:x}", f"{v.readme['fnode']:x}"]
    res = run(d, lines)
    fx.section(res.out, lines[-1])
    assert "runtime error" not in res.err and "Sanitizer" not in res.err, res.err
