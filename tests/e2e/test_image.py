"""Image files through the engine: image, restore, raw2imz, imz2raw on a disk
image with mixed content, split sets, and damaged images."""
import filecmp
import os
import random
import re
import resource
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048
SECTORS = 8 * MiB            # an 8 MiB disk image
BLOCK = 63 * 512             # one record: one track of 63 sectors


def mixed_disk(path, workdir):
    """A partitioned disk: a FAT16 partition holding text, random and empty
    files, and stretches of zeros, text, random bytes and runs outside it."""
    fx.disk(path, SECTORS, [(2048, 4 * MiB, 6)])
    fx.fat(path, 2048, 4 * MiB, 16)
    rnd = random.Random(10)
    files = {
        "TEXT.TXT": b"".join(b"line %05d of a text file on the test image\n" % i for i in range(2000)),
        "RANDOM.BIN": bytes(rnd.getrandbits(8) for _ in range(300 * 1024)),
        "ZEROS.BIN": bytes(100 * 1024),
    }
    for name, data in files.items():
        src = os.path.join(workdir, name)
        with open(src, "wb") as f:
            f.write(data)
        fx.sh("mcopy", "-i", f"{path}@@{2048 * 512}", src, f"::{name}")
        os.unlink(src)
    fx.put(path, 6 * MiB, bytes(rnd.getrandbits(8) for _ in range(200 * 512)))
    fx.put(path, 6 * MiB + 300, b"a run of text " * 2000)
    fx.put(path, 7 * MiB, b"\xf6" * (300 * 512))
    return path


@pytest.fixture
def work(tmp_path):
    d = str(tmp_path)
    mixed_disk(os.path.join(d, "disk.img"), d)
    return d


# commands joined by the separator in batch mode; the exit code is the rc
# of the last one
run = zarvo.batch


def path(d, name):
    return os.path.join(d, name)


def same(d, a, b):
    return filecmp.cmp(path(d, a), path(d, b), shallow=False)


def blank_like(d, name, fill=b"\xa5"):
    with open(path(d, name), "wb") as f:
        f.write(fill * (SECTORS * 512))


def test_raw_save_and_restore(work):
    r = run(work, "im disk.img", "image copy.img")
    assert r.rc == 0, r
    assert same(work, "copy.img", "disk.img")          # a raw image is the sectors
    blank_like(work, "target.img")
    r = run(work, "im target.img", "restore copy.img")
    assert r.rc == 0, r
    assert same(work, "target.img", "disk.img")


def test_compressed_save_restore_and_verify(work):
    r = run(work, "im disk.img", "image comp -z")
    assert r.rc == 0, r
    assert "File compression  : Qpack#" in r.out, r.out
    assert os.path.getsize(path(work, "comp.imz")) < SECTORS * 512 // 2
    blank_like(work, "target.img")
    r = run(work, "im target.img", "restore comp")
    assert r.rc == 0, r
    assert same(work, "target.img", "disk.img")
    r = run(work, "im disk.img", "restore comp -t")
    assert r.rc == 0 and "Imagefile 'comp.imz' verified without errors." in r.out, r
    r = run(work, "im disk.img", "restore comp -c")
    assert r.rc == 0 and "The imagefile and selected-object are identical" in r.out, r


def test_raw2imz_then_imz2raw(work):
    r = run(work, "raw2imz disk.img packed.imz")
    assert r.rc == 0, r
    r = run(work, "imz2raw packed.imz back.img")
    assert r.rc == 0, r
    assert "Expected RAW size : " in r.out, r.out
    assert same(work, "back.img", "disk.img")
    # the default names: disk.img -> disk.imz -> disk.img is refused as the
    # same file, another directory works
    os.mkdir(path(work, "out"))
    r = run(work, "raw2imz disk.img out/disk")
    assert r.rc == 0 and os.path.exists(path(work, "out/disk.imz")), r
    r = run(work, "imz2raw out/disk")
    assert r.rc == 0, r
    assert filecmp.cmp(path(work, "out/disk.img"), path(work, "disk.img"), shallow=False)



@pytest.mark.parametrize("limit", ["700,k", "1536,k"])
def test_raw2imz_splits_as_image_does(tmp_path, limit):
    # the files of a limit that is not whole MiB: no larger than asked, and
    # no smaller either
    work = str(tmp_path)
    fx.random_image(path(work, "raw.img"), 6 * MiB, 3)
    r = run(work, "raw2imz raw.img conv -m:" + limit)
    assert r.rc == 0, r
    r = run(work, "im raw.img", "image direct -z -m:" + limit)
    assert r.rc == 0, r
    conv = sorted(f for f in os.listdir(work) if f.startswith("conv."))
    direct = sorted(f for f in os.listdir(work) if f.startswith("direct."))
    assert [f[4:] for f in conv] == [f[6:] for f in direct], (conv, direct)
    for a, b in zip(conv, direct):
        with open(path(work, a), "rb") as f, open(path(work, b), "rb") as g:
            assert f.read()[448:] == g.read()[448:], a


# (raw name, compressed name, name restored to), as the operator quotes
# them: names beginning with a digit, holding blanks, both quotes, the
# separator and ';' each reach the file system as they are.
AWKWARD_NAMES = [
    ("digits", "1.img", "2.imz", "3.img"),
    ("separator", "a b#say X;c.img", "p;q#r s.imz", "back #1;.img"),
    ("quotes", "o'q d.img", 'w"x.imz', "y'z\"w.img"),
    ("dashes", "x-1.img", "-2.imz", "-3.img"),
]


def typed(name):
    """The name as the operator types it: in the quote it does not hold, or
    in double quotes with the double quote escaped."""
    if "'" in name and '"' in name:
        return '"%s"' % name.replace('"', '\\"')
    return '"%s"' % name if '"' not in name else "'%s'" % name


@pytest.mark.parametrize("raw,imz,back", [c[1:] for c in AWKWARD_NAMES], ids=[c[0] for c in AWKWARD_NAMES])
def test_raw2imz_and_back_with_awkward_names(tmp_path, raw, imz, back):
    d = str(tmp_path)
    rnd = random.Random(7)
    data = b"".join(b"text line %04d\n" % i for i in range(4096)) + bytes(rnd.getrandbits(8) for _ in range(64 * 512))
    with open(path(d, raw), "wb") as f:
        f.write(data)
    packed = zarvo.run(["-b", "raw2imz", typed(raw), typed(imz)], cwd=d)
    assert packed.rc == 0, packed
    assert sorted(os.listdir(d)) == sorted([raw, imz]), os.listdir(d)
    r = zarvo.run(["-b", "imz2raw", typed(imz), typed(back)], cwd=d)
    assert r.rc == 0, r
    assert same(d, back, raw)
    # nothing named inside a name ran
    assert "X" not in [line.strip() for line in (packed.out + r.out).splitlines()]


@pytest.mark.parametrize("options,first,limit", [
    ("-z -m:200,k", "set.imz", 200 * 1024),
    ("-m:1", "set.img", 1 << 20),
])
def test_split_sets_restore_identically(work, options, first, limit):
    r = run(work, "im disk.img", "image set " + options)
    assert r.rc == 0, r
    files = [first] + sorted(f for f in os.listdir(work) if f.startswith("set.0"))
    assert len(files) >= 3, files
    for f in files:
        assert os.path.getsize(path(work, f)) <= limit, f
    assert f" {len(files)} files" in r.out, r.out
    blank_like(work, "target.img")
    r = run(work, "im target.img", "restore " + first)
    assert r.rc == 0, r
    assert f"from {len(files)} files" in r.out, r.out
    assert same(work, "target.img", "disk.img")



def foreign(sectors):
    """Bytes of no image, as many sectors as the file they stand in for holds."""
    return random.Random(sectors).randbytes(sectors * 512)


def sectors_of(work, name):
    """The sectors of the image that a file of a set holds."""
    with open(path(work, name), "rb") as f:
        data = f.read()
    if data.startswith(b"ZarvoImageFile #"):
        with open(path(work, "set.003"), "rb") as f:
            return struct.unpack_from("<I", f.read(512), 452)[0] - struct.unpack_from("<I", data, 452)[0]
    return (len(records(bytes(512) + data)) - 1) * 63            # the next-file record holds none


# a later file of a set that is not of its kind: a file of some other bytes
# under its name, or one cut before its header or mark
LATER_FILES = [
    ("compressed, other bytes", "-z -m:200,k", "set.imz", foreign, 252, "has no header of this image"),
    ("compressed, empty", "-z -m:200,k", "set.imz", lambda n: b"", 254, "Imagefile ended after"),
    ("compressed without headers, other bytes", "-z -R -m:200,k", "set.imz", foreign, 252,
     "Missing 'Qpack#' mark at the start of 'set.002'"),
    ("raw with headers, other bytes", "-R- -m:1", "set.img", foreign, 252, "has no header of this image"),
    ("raw with headers, empty", "-R- -m:1", "set.img", lambda n: b"", 254, "Imagefile ended after"),
]


@pytest.mark.parametrize("case,options,first,later,rc,message", LATER_FILES, ids=[c[0] for c in LATER_FILES])
def test_later_file_of_another_kind_is_no_part_of_the_set(work, case, options, first, later, rc, message):
    assert run(work, "im disk.img", "image set " + options).rc == 0
    sectors = sectors_of(work, "set.002")
    with open(path(work, "set.002"), "wb") as f:
        f.write(later(sectors))
    with open(path(work, "disk.img"), "rb") as f:
        disk = f.read()
    for option in ("-t", "-c", ""):
        blank_like(work, "target.img")
        r = run(work, "im " + ("target.img" if not option else "disk.img"), f"restore {first} {option}")
        assert r.rc == rc, r
        assert message in r.out, r.out
        assert "verified without errors" not in r.out and "are identical" not in r.out, r.out
    with open(path(work, "target.img"), "rb") as f:
        target = f.read()
    # what was restored came from the first file, nothing from the other one
    for at in range(0, len(target), 512):
        assert target[at:at + 512] in (disk[at:at + 512], b"\xa5" * 512), at // 512


# (first file's name, the number of the later file of the set that has that
# name too, 0: none)
FIRST_NAMES = [
    ("set.002", 2),
    ("set.017", 17),
    ("set.2024", 0),          # a year: far past the set's last file
    ("set.02", 0),
    ("set.0002", 0),
]


@pytest.mark.parametrize("name,clash", FIRST_NAMES)
def test_split_set_never_writes_over_its_first_file(work, name, clash):
    # a later file named as the first one would write over it
    r = run(work, "im disk.img", "image %s -z -m:200,k" % name)
    if clash:
        assert r.rc == 231, r
        assert "is also the name of file %d of the same set" % clash in r.out, r.out
        assert not [f for f in os.listdir(work) if f.startswith("set.")]
        return
    assert r.rc == 0, r
    r = run(work, "im disk.img", "restore %s -c" % name)
    assert r.rc == 0 and "are identical" in r.out, r


# -A onto a file that holds bytes: only a raw image grows at its end; a
# header or a compressed stream behind other bytes is a file no reader takes
APPENDS = [
    ("compressed", "image old -z -A", "old.imz", 231),
    ("raw with a header", "image old -R- -A", "old.img", 231),
    ("compressed without a header", "image old -z -R -A", "old.imz", 231),
    ("raw", "image old -A", "old.img", 0),
]


@pytest.mark.parametrize("case,command,name,rc", APPENDS, ids=[c[0] for c in APPENDS])
def test_append_only_grows_a_raw_image(work, case, command, name, rc):
    before = b"bytes of an earlier file" * 64
    with open(path(work, name), "wb") as f:
        f.write(before)
    r = run(work, "im disk.img", command)
    assert r.rc == rc, r
    with open(path(work, name), "rb") as f:
        data = f.read()
    if rc:
        assert "only a RAW image can be appended to" in r.out, r.out
        assert data == before
        return
    with open(path(work, "disk.img"), "rb") as f:
        assert data == before + f.read()
    # onto no file at all, -A makes the image as without it
    os.remove(path(work, name))
    r = run(work, "im disk.img", command)
    assert r.rc == 0, r


@pytest.mark.parametrize("command,name", [(c[1], c[2]) for c in APPENDS if c[3]])
def test_append_onto_no_file_makes_a_readable_image(work, command, name):
    r = run(work, "im disk.img", command)
    assert r.rc == 0, r
    r = run(work, "im disk.img", "restore %s -c" % name)
    assert r.rc == 0 and "are identical" in r.out, r


def records(data):
    """(offset, code, length, data offset) of each record after the header."""
    out, at = [], 512 + 8
    while at + 4 <= len(data):
        code, length = struct.unpack_from("<HH", data, at)
        crc = code in (0x10, 0x1C, 0xEEFC) or code >> 8 == 0xFC
        has_data = code in (0, 0x0C, 0x10, 0x1C)
        start = at + (8 if crc else 4)
        out.append((at, code, length, start))
        at = start + (length if has_data else 0)
    return out


def damage_flip(data, recs):
    at, code, length, start = next(r for r in recs if r[1] == 0x10)
    data[start + 100] ^= 0x40
    return at


def damage_code(data, recs):
    at = recs[5][0]
    data[at:at + 2] = b"\xb2\x00"
    return at


def damage_truncate(data, recs):
    at, code, length, start = next(r for r in recs[5:] if r[1] in (0x10, 0x1C))
    del data[start + 10:]                               # inside the record's data
    return at


@pytest.mark.parametrize("name,damage,rc,message", [
    ("flipped data byte", damage_flip, 254, "CRC mismatch in imagefile near offset 0x"),
    ("bad record code", damage_code, 252, "Invalid data-type 00b2, compressed image seems damaged."),
    ("truncated file", damage_truncate, 254, "Minor warning     : Imagefile ended after 0x"),
])
def test_damaged_images(work, name, damage, rc, message):
    assert run(work, "im disk.img", "image comp -z").rc == 0
    with open(path(work, "comp.imz"), "rb") as f:
        data = bytearray(f.read())
    recs = records(data)
    at = damage(data, recs)
    with open(path(work, "comp.imz"), "wb") as f:
        f.write(data)
    lsn = [r[0] for r in recs].index(at) * 63            # first sector of the damaged record
    blank_like(work, "target.img")
    r = run(work, "im target.img", "restore comp")
    assert r.rc == rc, r
    assert message in r.out, r.out
    with open(path(work, "target.img"), "rb") as f:
        target = f.read()
    with open(path(work, "disk.img"), "rb") as f:
        disk = f.read()
    assert target[:lsn * 512] == disk[:lsn * 512]           # verified records went in
    assert target[lsn * 512:(lsn + 63) * 512] == b"\xa5" * BLOCK   # the damaged one did not
    if rc == 252 or name.startswith("truncated"):
        assert target[lsn * 512:] == b"\xa5" * (len(target) - lsn * 512)


def test_missing_continuation_file(work):
    assert run(work, "im disk.img", "image set -z -m:200,k").rc == 0
    first_sectors = (len(records(open(path(work, "set.imz"), "rb").read())) - 1) * 63
    os.unlink(path(work, "set.002"))
    blank_like(work, "target.img")
    r = run(work, "im target.img", "restore set")
    assert r.rc == 2, r
    assert "This required file was not found." in r.out, r.out
    assert "message   2 : File not found" in r.out, r.out
    with open(path(work, "target.img"), "rb") as f:
        target = f.read()
    with open(path(work, "disk.img"), "rb") as f:
        disk = f.read()
    assert target[:first_sectors * 512] == disk[:first_sectors * 512]
    assert target[first_sectors * 512:] == b"\xa5" * (len(target) - first_sectors * 512)


def test_gui_protocol_carries_only_progress_lines(work):
    r = zarvo.run(["-q", "-G", "-b", "im", "disk.img", "#", "image", "gui", "-z"], cwd=work)
    assert r.rc == 0, r
    lines = r.out.splitlines()
    assert lines and lines[-1].startswith("100.0%"), r.out
    for line in lines:
        assert line[:6].strip().endswith("%") and float(line[:6].strip()[:-1]) <= 100, r.out
    assert os.path.exists(path(work, "gui.imz"))


def area_files(d):
    """src: 4096 sectors of 0x11 (raw and compressed), tgt: 4096 zero sectors."""
    with open(path(d, "src.img"), "wb") as f:
        f.write(b"\x11" * (4096 * 512))
    assert run(d, "im src.img", "image src -z").rc == 0
    with open(path(d, "tgt.img"), "wb") as f:
        f.write(bytes(4096 * 512))


@pytest.mark.parametrize("restore,rc,first", [
    # a first sector alone: the whole image must fit from there on
    ("restore src.img 0x3e8", 245, None),
    ("restore src.imz 0x3e8", 245, None),
    ("restore src.img -F:0x3e8", 245, None),
    # with a size, that part of the image up to the end of the object
    ("restore src.img 0x3e8 3096", 0, 1000),
    ("restore src.imz 0x3e8 3096", 0, 1000),
    ("restore src.img -F:0x3e8 -s:3096", 0, 1000),
    # an area past the end is refused before anything is written
    ("restore src.img 0x3e8 4000", 245, None),
    ("restore src.imz 0x3e8 4000", 245, None),
    ("restore src.img -F:0x3e8 -s:4000", 245, None),
    ("restore src.img 0 4097", 245, None),
    ("restore src.img 4096", 245, None),
    ("restore src.img 0x3e8 4000 -c", 245, None),
])
def test_restore_area_inside_the_object(tmp_path, restore, rc, first):
    d = str(tmp_path)
    area_files(d)
    r = run(d, "im tgt.img", restore)
    assert r.rc == rc, r
    with open(path(d, "tgt.img"), "rb") as f:
        tgt = f.read()
    if first is None:
        assert tgt == bytes(4096 * 512), "a refused restore wrote to the target"
        assert ("passes the end of the object" in r.out or "is beyond the end of the object" in r.out
                or "does not fit the object" in r.out), r
    else:
        assert tgt[:first * 512] == bytes(first * 512)
        assert tgt[first * 512:] == b"\x11" * ((4096 - first) * 512)


def test_restore_with_header_size_grows_an_image_file_from_any_first_sector(tmp_path):
    d = str(tmp_path)
    area_files(d)
    open(path(d, "grow.img"), "wb").close()
    r = run(d, "im grow.img", "restore src.imz -S 0x10")
    assert r.rc == 0, r
    with open(path(d, "grow.img"), "rb") as f:
        data = f.read()
    assert data == bytes(16 * 512) + b"\x11" * (4096 * 512)


@pytest.mark.parametrize("save", ["image raw", "image raw -z -R"])
def test_restore_with_header_size_refuses_an_image_without_one(tmp_path, save):
    d = str(tmp_path)
    area_files(d)
    assert run(d, "im src.img", save).rc == 0
    name = "raw.img" if "-z" not in save else "raw.imz"
    for target, content in (("empty.img", b""), ("full.img", b"\xa5" * 4096 * 512)):
        with open(path(d, target), "wb") as f:
            f.write(content)
        r = run(d, "im " + target, f"restore {name} -S")
        assert r.rc == 231, r
        assert "has no header with the size to restore, -S can not be used!" in r.out, r
        with open(path(d, target), "rb") as f:
            assert f.read() == content


@pytest.mark.parametrize("options", ["-t", "-t -S", "-c", ""])
def test_compressed_image_cut_at_a_record_boundary_is_incomplete(tmp_path, options):
    d = str(tmp_path)
    with open(path(d, "src.img"), "wb") as f:                 # compressible, not one byte
        f.write(b"".join((b"sector %05d " % i) * 38 + bytes(18) for i in range(300)))
    assert run(d, "im src.img", "image out -z").rc == 0
    with open(path(d, "out.imz"), "rb") as f:
        data = f.read()
    recs = records(data)
    assert len(recs) == 5 and all(r[1] == 0x1C for r in recs), recs
    with open(path(d, "x.imz"), "wb") as f:
        f.write(data[:recs[2][0]])                             # two whole records
    with open(path(d, "tgt.img"), "wb") as f:
        f.write(bytes(300 * 512))
    target = "src.img" if "-c" in options or "-t" in options else "tgt.img"
    r = run(d, "im " + target, "restore x.imz " + options)
    assert r.rc == 254, r
    assert "Minor warning     : Imagefile ended after 0x0000007e of 0x0000012c sectors" in r.out, r
    assert "verified without errors" not in r.out, r
    assert "are identical" not in r.out, r
    # the whole file still passes
    r = run(d, "im src.img", "restore out.imz " + (options or "-t"))
    assert r.rc == 0, r


def cut_lzw_record(data, rec):
    """The image with one LZW record's data cut to its first half, the length
    field made to match: a stream that ends before its end code."""
    at, code, length, start = rec
    keep = length // 2
    head = bytearray(data[:start + keep])
    struct.pack_into("<H", head, at + 2, keep)
    return bytes(head) + data[start + length:]


@pytest.mark.parametrize("options,which", [
    ("-6", 1), ("-6", -1),            # no CRCs: only the length tells
    ("", 1), ("", -1),                # with CRCs
])
def test_lzw_record_cut_short_is_damaged(tmp_path, options, which):
    d = str(tmp_path)
    with open(path(d, "src.img"), "wb") as f:
        f.write(b"".join((b"sector %05d " % i) * 38 + bytes(18) for i in range(300)))
    assert run(d, "im src.img", ("image out -z " + options).strip()).rc == 0
    with open(path(d, "out.imz"), "rb") as f:
        data = f.read()
    recs = records(data)
    lzw = 0x0C if options else 0x1C
    assert len(recs) == 5 and all(r[1] == lzw for r in recs), recs
    with open(path(d, "x.imz"), "wb") as f:
        f.write(cut_lzw_record(data, recs[which]))
    with open(path(d, "tgt.img"), "wb") as f:
        f.write(b"\xa5" * (300 * 512))
    r = run(d, "im tgt.img", "restore x.imz")
    assert r.rc == 254, r
    assert "LZW-compressed data near LSN: 0x" in r.out, r
    assert "Major warning!    : 1 blocks in the restored image had errors" in r.out, r
    first = (which % 5) * 63
    count = min(63, 300 - first)
    with open(path(d, "tgt.img"), "rb") as f:
        tgt = f.read()
    with open(path(d, "src.img"), "rb") as f:
        src = f.read()
    assert tgt[first * 512:(first + count) * 512] == b"\xa5" * (count * 512)   # not written
    assert tgt[:first * 512] == src[:first * 512]
    assert tgt[(first + count) * 512:] == src[(first + count) * 512:]       # the rest went in
    r = run(d, "im src.img", "restore x.imz -t")
    assert r.rc == 254 and "verified without errors" not in r.out, r


# ---------------------------------------------------------------------------
# A save whose file cannot grow: a file-size limit, a full file system

def half_random(path, sectors):
    """Records that code to about half their size, so the file fills slowly."""
    rnd = random.Random(7)
    with open(path, "wb") as f:
        for _ in range(sectors // 64):
            f.write(rnd.randbytes(16384) + b"x" * 16384)


def engine_limited(cwd, commands, preexec=None, env=None):
    argv = [zarvo.ENGINE, "-d:0"] + zarvo.QUIET + ["-b"] + " # ".join(commands).split()
    p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=zarvo.clean_env(env), preexec_fn=preexec, timeout=120)
    return p.returncode, p.stdout.decode("latin-1")


def fsize_limit(nbytes):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (nbytes, nbytes))
    return limit


@pytest.mark.parametrize("options", ["-z", "-z -S", ""])
@pytest.mark.parametrize("where", ["ulimit", "tmpfs"])
def test_save_that_cannot_grow_reports_what_reached_the_file(tmp_path, request, where, options):
    d = str(tmp_path)
    src = path(d, "src.img")
    half_random(src, 16 * MiB)
    out_dir, preexec = d, None
    if where == "ulimit":
        preexec = fsize_limit(3 * 1048576)
    else:
        out_dir = request.getfixturevalue("small_tmpfs")
    name = os.path.join(out_dir, "out")
    rc, out = engine_limited(d, ["im " + src, "image %s %s" % (name, options)], preexec)
    # a file-size limit is a failed write, a full disk says so with the system's reason
    assert rc == (29 if where == "ulimit" else 112), out
    last = int(re.search(r"Last sector done  : 0x([0-9A-F]{8})", out).group(1), 16)
    assert 0 < last < 16 * MiB - 1, out
    assert "Partial image     : only 0x%08X of 0x%08X sectors saved" % (last + 1, 16 * MiB) in out, out
    if where == "ulimit":
        # the explanation names the first sector that is not in the file
        assert "Write error at sector 0x%08x" % (last + 1) in out, out
    else:
        assert "Disk is full (No space left on device)" in out, out
    if "-z" not in options:
        with open(name + ".img", "rb") as f:
            data = f.read()
        assert len(data) == (last + 1) * 512
        with open(src, "rb") as f:
            assert f.read(len(data)) == data
        return
    rc, out = engine_limited(d, ["im " + src, "restore %s.imz -t" % name])
    assert rc == 254, out
    assert "Imagefile ended after 0x%08x of 0x%08x sectors" % (last + 1, 16 * MiB) in out, out
    assert "Last sector done  : 0x%08X" % last in out, out
    rc, out = engine_limited(d, ["im " + src, "restore %s.imz -c" % name])
    assert rc == 254 and "Imagefile ended after 0x%08x" % (last + 1) in out, out


def sanitized():
    with open(zarvo.ENGINE, "rb") as f:
        return b"__asan_init" in f.read()


@pytest.mark.parametrize("command", ["image out -z", "restore good.imz -t"])
def test_coder_without_threads_or_memory_ends_with_an_rc(tmp_path, command):
    if sanitized():
        pytest.skip("the sanitizer build reserves more address space than the limit")
    d = str(tmp_path)
    src = path(d, "src.img")
    half_random(src, 2 * MiB)
    rc, out = engine_limited(d, ["im " + src, "image good -z"])
    assert rc == 0, out

    def little_memory():
        resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))
    # 64 workers need more stacks and tables than the limit leaves: the save
    # or restore ends with 208 (or runs on the workers that did start),
    # never through an abort.
    rc, out = engine_limited(d, ["im " + src, command], little_memory, env={"ZARVO_WORKERS": "64"})
    assert rc in (0, 208), (rc, out)
    if rc == 208:
        assert "Memory allocation error" in out, out

def test_restore_into_a_missing_file_says_how_to_make_it(tmp_path):
    d = str(tmp_path)
    fx.fat(os.path.join(d, "fat1.img"), 0, 8 * 2048, 16)
    r = zarvo.run(["-b", "im fat1.img # image fat1.imz"], cwd=d)
    assert r.rc == 0, r
    r = zarvo.run(["-b", "restore fat1.imz -I:copy.img"], cwd=d)
    assert r.rc != 0, r
    assert "The target file 'copy.img' does not exist" in r.out and "'imz2raw fat1.imz copy.img'" in r.out, r
    assert not os.path.exists(os.path.join(d, "copy.img"))


# (case, how the disk is open, the command that would write over its file)
OVER_AN_OPEN_MEDIUM = [
    ("the current image", "im disk.img", "image ./disk.img"),
    ("a raw disk of another store", "mount -r:disk.img # im other.img", "image disk.img"),
    ("a raw disk of another store, compressed", "mount -r:disk.img # im other.img", "image disk.img -z -R-"),
    ("a raw disk, the fat copy", "mount -r:disk.img # im other.img", "fs fat # fatsim disk.img"),
    ("the grab's own source disk", "mount -r:disk.img", "qvgrab disk.img -g:'1'"),
]


@pytest.mark.parametrize("case,opened,command", OVER_AN_OPEN_MEDIUM, ids=[c[0] for c in OVER_AN_OPEN_MEDIUM])
def test_file_that_holds_an_open_disk_is_not_written_over(work, case, opened, command):
    # the file is what the engine reads from: written over, it is lost
    before = fx.content(path(work, "disk.img"))
    with open(path(work, "other.img"), "wb") as f:
        f.write(b"\x5a" * (200 * 512))
    r = run(work, opened, command)
    assert r.rc == 231, r
    assert "holds an open disk or image" in r.out or "is the file of the current object itself" in r.out, r.out
    assert fx.content(path(work, "disk.img")) == before, "the open disk's file was written"


# (case, how the name is made, the system's reason, rc), for the file an
# image is saved to and the raw file imz2raw makes
NOT_CREATED = [
    ("a symbolic link", lambda d: os.symlink("kept.img", path(d, "out.img")), "Too many levels of symbolic links", 31),
    ("a dangling link", lambda d: os.symlink("gone/x.img", path(d, "out.img")), "Too many levels of symbolic links", 31),
    ("a folder", lambda d: os.mkdir(path(d, "out.img")), "Is a directory", 15),
    ("in a missing folder", None, "No such file or directory", 2),
]
MADE_BY = [
    ("image", "image {}", "Imagefile '{}' can not be created ({})"),
    ("imz2raw", "imz2raw comp.imz {}", "RAW image file '{}' can not be created ({})"),
]


@pytest.mark.parametrize("case,make,reason,rc", NOT_CREATED, ids=[c[0] for c in NOT_CREATED])
@pytest.mark.parametrize("word,command,message", MADE_BY, ids=[m[0] for m in MADE_BY])
def test_file_that_cannot_be_created_is_named_with_the_reason(work, word, command, message, case, make, reason, rc):
    with open(path(work, "kept.img"), "wb") as f:
        f.write(b"kept")
    if word == "imz2raw":
        assert run(work, "im disk.img", "image comp -z").rc == 0
        rc = 205                                        # the raw file is made first, empty
    name = "out.img" if make else "gone/out.img"
    if make:
        make(work)
    r = run(work, "im disk.img", command.format(name))
    assert r.rc == rc, r
    assert message.format(name, reason) in r.out, r.out
    assert fx.content(path(work, "kept.img")) == b"kept"
