"""Damaged image files never pass as good: restore, verify (-t) and compare
(-c) give one verdict, write nothing they cannot place, and print their
closing text only for a good run. Also the size rules of the stores an image
is saved from or restored to."""
import os
import random
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo

SECTORS = 1000
FILL = b"\xa5"


def content(sectors=SECTORS):
    """Text, zeros and a counter pattern: compressible, and every record differs."""
    out = bytearray()
    for s in range(sectors):
        if s % 200 < 60:
            out += bytes(512)
        else:
            out += (b"sector %06d " % s) * 36 + bytes(8)
    return bytes(out)


run = zarvo.batch


def p(d, name):
    return os.path.join(d, name)


def read(d, name):
    with open(p(d, name), "rb") as f:
        return f.read()


def write(d, name, data):
    with open(p(d, name), "wb") as f:
        f.write(data)


def records(data, at=512 + 8):
    out = []
    while at + 4 <= len(data):
        code, length = struct.unpack_from("<HH", data, at)
        crc = code in (0x10, 0x1C, 0xEEFC) or code >> 8 == 0xFC
        has_data = code in (0, 0x0C, 0x10, 0x1C)
        start = at + (8 if crc else 4)
        end = start + (length if has_data else 0)
        out.append((at, end))
        at = end
    return out


@pytest.fixture
def image(tmp_path):
    d = str(tmp_path)
    write(d, "src.img", content())
    r = run(d, "im src.img", "image comp -z")
    assert r.rc == 0, r
    return d


def flip_qpack(f):
    f[514] ^= 0x20                                      # "Qpack#" -> "QpAck#"


def flip_magic(at):
    def damage(f):
        f[at] ^= 0x01
    return damage


def zero_magic(f):
    f[0:16] = bytes(16)                                 # "Qpack#" still follows


def duplicate_record(f):
    at, end = records(bytes(f))[3]
    f[end:end] = f[at:end]


def duplicate_last_record(f):
    at, end = records(bytes(f))[-1]
    f[end:end] = f[at:end]


def cut(n):
    def damage(f):
        del f[n:]
    return damage


def assert_failed_alone(r, rc, message):
    """The run ended with rc and message, and nothing called the image good."""
    assert r.rc == rc, r
    assert message in r.out, r.out
    assert "verified without errors" not in r.out, r.out
    assert "are identical" not in r.out, r.out


MODES = [("restore", "tgt.img"), ("verify", "src.img"), ("compare", "src.img")]
OPTION = {"restore": "", "verify": " -t", "compare": " -c"}


@pytest.mark.parametrize("name,damage,rc,message", [
    ("Qpack mark changed", flip_qpack, 252, "compressed image seems damaged"),
    ("magic first byte", flip_magic(0), 252, "Invalid imagefile header"),
    ("magic middle byte", flip_magic(9), 252, "Invalid imagefile header"),
    ("magic last byte", flip_magic(15), 252, "Invalid imagefile header"),
    ("magic gone, Qpack after", zero_magic, 252, "Invalid imagefile header"),
    ("cut inside the header", cut(300), 254, "Minor warning     : Imagefile ended after 0x00000000"),
    ("cut inside the magic", cut(10), 254, "Minor warning     : Imagefile ended after 0x00000000"),
    ("record duplicated", duplicate_record, 254, "holds more than"),
    ("last record duplicated", duplicate_last_record, 254, "holds more than"),
])
@pytest.mark.parametrize("mode,target", MODES)
def test_damaged_image_has_one_verdict_in_every_mode(image, name, damage, rc, message, mode, target):
    d = image
    f = bytearray(read(d, "comp.imz"))
    damage(f)
    write(d, "bad.imz", bytes(f))
    write(d, "tgt.img", FILL * (SECTORS * 512))
    src_before = read(d, "src.img")
    r = run(d, "im " + target, "restore bad.imz" + OPTION[mode])
    if mode == "compare" and name == "record duplicated":
        # the compare meets the shifted sectors first
        rc, message = 246, "are NOT identical"
    assert_failed_alone(r, rc, message)
    assert read(d, "src.img") == src_before
    tgt = read(d, "tgt.img")
    if rc == 252 or mode != "restore":
        assert tgt == FILL * (SECTORS * 512), "a damaged image was written"
    elif "duplicated" not in name:
        assert tgt == FILL * len(tgt)


# the image's size in its header ends inside its last record: taking the
# size from the header (-S) still finds the sectors past it
LAST_RECORDS = [
    ("zeros", 999),
    ("zeros", 946),                             # one sector into the record
    ("random", 999),
]


@pytest.mark.parametrize("last,size", LAST_RECORDS)
@pytest.mark.parametrize("mode,target", MODES)
def test_size_from_the_header_inside_the_last_record(tmp_path, last, size, mode, target):
    d = str(tmp_path)
    data = bytearray(content())
    rnd = random.Random(5)
    for s in range(945, SECTORS):                 # the last record of 63-sector buffers
        data[s * 512:(s + 1) * 512] = bytes(512) if last == "zeros" else rnd.randbytes(512)
    write(d, "src.img", bytes(data))
    assert run(d, "im src.img", "image comp -z").rc == 0
    f = bytearray(read(d, "comp.imz"))
    f[460:464] = struct.pack("<I", size)
    write(d, "bad.imz", bytes(f))
    write(d, "tgt.img", b"")
    r = run(d, "im " + target, "restore bad.imz -S" + OPTION[mode])
    assert_failed_alone(r, 254, "holds more than the 0x%8.8x sectors of its header" % size)
    assert read(d, "src.img") == bytes(data)


def test_good_image_passes_every_mode(image):
    d = image
    write(d, "tgt.img", FILL * (SECTORS * 512))
    r = run(d, "im tgt.img", "restore comp.imz")
    assert r.rc == 0, r
    assert read(d, "tgt.img") == read(d, "src.img")
    r = run(d, "im src.img", "restore comp.imz -t")
    assert r.rc == 0 and "Imagefile 'comp.imz' verified without errors." in r.out, r
    r = run(d, "im src.img", "restore comp.imz -c")
    assert r.rc == 0 and "are identical" in r.out, r


def test_closing_text_follows_the_verdict_of_a_split_set(tmp_path):
    # the damage is in the last file: the first one's good end is no verdict
    d = str(tmp_path)
    write(d, "src.img", content())
    assert run(d, "im src.img", "image set -z -m:40,k").rc == 0
    assert os.path.exists(p(d, "set.002"))
    last = sorted(n for n in os.listdir(d) if n.startswith("set.0"))[-1]
    f = bytearray(read(d, last))
    at, end = records(bytes(f))[0]
    f[at:at + 2] = b"\xb2\x00"
    write(d, last, bytes(f))
    for option, word in (("-t", "verified without errors"), ("-c", "are identical")):
        r = run(d, "im src.img", "restore set.imz " + option)
        assert r.rc == 252, r
        assert word not in r.out, r.out


def test_raw_image_onto_an_empty_file_is_refused(tmp_path):
    d = str(tmp_path)
    write(d, "big.img", content(8192))
    write(d, "empty.img", b"")
    r = run(d, "im empty.img", "restore big.img")
    assert r.rc != 0, r
    assert read(d, "empty.img") == b""
    r = run(d, "im empty.img", "part")
    assert "Size opened image : " in r.out, r.out


def test_restore_that_cannot_place_the_whole_image_writes_nothing(tmp_path):
    d = str(tmp_path)
    data = content(2000)
    write(d, "big.img", data)
    assert run(d, "im big.img", "image big -z").rc == 0
    for image in ("big.img", "big.imz"):
        write(d, "small.img", FILL * (1000 * 512))
        r = run(d, "im small.img", "restore " + image)
        assert r.rc == 245, r
        assert "does not fit" in r.out, r.out
        assert read(d, "small.img") == FILL * (1000 * 512)
        # a part of the image asked for by its size is a restore of that part
        r = run(d, "im small.img", "restore %s 0 1000" % image)
        assert r.rc == 0, r
        assert read(d, "small.img") == data[:1000 * 512]


@pytest.mark.parametrize("extra", [1, 100, 511])
def test_file_with_a_partial_last_sector_saves_its_whole_sectors(tmp_path, extra):
    d = str(tmp_path)
    data = content(300) + b"\x77" * extra
    write(d, "odd.img", data)
    r = zarvo.run(["-b", "im", "odd.img"], cwd=d)
    assert r.rc == 0, r
    assert "Partial sector    : the last %d bytes of" % extra in r.out, r.out
    r = run(d, "im odd.img", "image whole.img")
    assert r.rc == 0, r
    assert read(d, "whole.img") == data[:300 * 512]
    r = run(d, "raw2imz odd.img packed.imz")
    assert r.rc == 0, r
    r = run(d, "imz2raw packed.imz back.img")
    assert r.rc == 0, r
    assert read(d, "back.img") == data[:300 * 512]


def test_read_only_run_leaves_the_output_file_alone(image):
    d = image
    write(d, "d.img", b"precious" * 1000)
    r = run(d, "imz2raw comp.imz d.img", switches=["-R"])
    assert r.rc == 219, r
    assert "Writing is not allowed" in r.out, r.out
    assert read(d, "d.img") == b"precious" * 1000
    r = run(d, "imz2raw comp.imz new.img", switches=["-R"])
    assert r.rc == 219, r
    assert not os.path.exists(p(d, "new.img"))


def test_imz2raw_of_a_file_without_header_keeps_the_raw_file(tmp_path):
    # the restore refuses a file with no size in a header; the raw file it
    # would have written was emptied before that
    d = str(tmp_path)
    write(d, "plain.img", content(20))
    write(d, "keep.img", b"precious" * 1000)
    r = run(d, "imz2raw plain.img keep.img")
    assert r.rc == 231, r
    assert "Imagefile plain.img has no header with the size to restore" in r.out, r.out
    assert read(d, "keep.img") == b"precious" * 1000
    r = run(d, "imz2raw plain.img new.img")
    assert r.rc == 231, r
    assert not os.path.exists(p(d, "new.img"))


def test_record_duplicated_in_an_earlier_file_of_a_set(tmp_path):
    d = str(tmp_path)
    write(d, "src.img", content())
    assert run(d, "im src.img", "image set -z -m:40,k").rc == 0
    f = bytearray(read(d, "set.imz"))
    first = (len(records(bytes(f))) - 1) * 63          # the last record is the next-file mark
    at, end = records(bytes(f))[0]
    f[end:end] = f[at:end]
    write(d, "set.imz", bytes(f))
    for option in ("", " -t"):
        r = run(d, "im src.img", "restore set.imz" + option)
        assert r.rc == 254, r
        assert "Imagefile nr 002 starts at LSN 0x%08x instead of 0x%08x" % (first, first + 63) in r.out, r.out
        assert "verified without errors" not in r.out, r.out


def mixed(sectors):
    """Noise between zero sectors: an image of more than one read's worth."""
    rnd = random.Random(7)
    return b"".join(rnd.randbytes(512) if s % 3 else bytes(512) for s in range(sectors))


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("big"))
    write(d, "src.img", mixed(4000))
    assert run(d, "im src.img", "image big -z").rc == 0
    assert run(d, "im src.img", "image raw").rc == 0
    assert os.path.getsize(p(d, "big.imz")) > 1 << 20
    return d


# (case, image file, fault plan, None for a folder of that name or "" for an
# empty file, rc, message)
UNREADABLE = [
    ("compressed, the first read fails", "big.imz", "read:0;file:big.imz", 30, "Error reading from 'big.imz'"),
    ("compressed, a later read fails", "big.imz", "read:#3;file:big.imz", 30, "Error reading from 'big.imz'"),
    ("raw, the first read fails", "raw.img", "read:0;file:raw.img", 30, "Error reading from 'raw.img'"),
    ("raw, a later read fails", "raw.img", "read:#3;file:raw.img", 30, "Error reading from 'raw.img'"),
    ("a folder", "dir.imz", None, 2, "Imagefile 'dir.imz' can not be opened for reading"),
    ("an empty compressed file", "empty.imz", "", 252, "Imagefile 'empty.imz' is empty"),
    ("an empty raw file", "empty.img", "", 252, "Imagefile 'empty.img' is empty"),
]


@pytest.mark.parametrize("case,name,faults,rc,message", UNREADABLE, ids=[u[0] for u in UNREADABLE])
@pytest.mark.parametrize("mode,target", MODES)
def test_image_file_that_cannot_be_read_is_no_verdict(big, tmp_path, case, name, faults, rc, message, mode, target):
    # a read that fails is no end of the file: nothing is called verified
    # or identical, and nothing is written that was not read
    d = str(tmp_path)
    src = read(big, "src.img")
    write(d, "src.img", src)
    write(d, "tgt.img", FILL * len(src))
    if faults:
        write(d, name, read(big, name))
    elif faults is None:
        os.mkdir(p(d, name))
    else:
        write(d, name, b"")
    r = run(d, "im " + target, "restore %s%s" % (name, OPTION[mode]),
            env={"ZARVO_FAULTS": faults} if faults else None)
    assert_failed_alone(r, rc, message)
    assert read(d, "src.img") == src
    tgt = read(d, "tgt.img")
    for s in range(0, len(src), 512):
        assert tgt[s:s + 512] in (FILL * 512, src[s:s + 512]), "sector %d written with what was not read" % (s // 512)
    if mode != "restore" or not faults or "first" in case:
        assert tgt == FILL * len(src)
