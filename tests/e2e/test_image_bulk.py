"""Image files at speed: raw images keep their zeros as holes, compressed
images are the same bytes for any number of workers, and an independent
reader decodes every file."""
import os
import random
import struct
import sys
import zlib

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 1 << 20


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


run = zarvo.batch


def mixed(mib, seed):
    """Zeros, text, random and mixed stretches of unaligned lengths."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < mib * MiB:
        n = rnd.randrange(1, 300) * 512
        kind = rnd.randrange(4)
        if kind == 0:
            out += bytes(n)
        elif kind == 1:
            out += (b"line %07d of the text in a mixed image\n" % len(out) * (n // 40 + 1))[:n]
        elif kind == 2:
            out += rnd.randbytes(n)
        else:
            out += bytes(rnd.randrange(4) for _ in range(n))
    return bytes(out[:mib * MiB])


def test_raw_zeros_become_holes_and_read_back_as_zeros(tmp_path):
    d = str(tmp_path)
    data = bytes(8 * MiB) + os.urandom(MiB) + bytes(7 * MiB) + b"\x01" * 512 + bytes(4 * MiB)
    write(os.path.join(d, "src.img"), data)
    r = run(d, "im src.img", "image copy.img")
    assert r.rc == 0, r
    copy = os.path.join(d, "copy.img")
    assert read(copy) == data                          # the zeros read back as zeros
    assert os.stat(copy).st_blocks * 512 < 4 * MiB, "zeros written as data"
    # appended to an existing image: the same bytes after the old ones
    r = run(d, "im src.img", "image copy.img -A")
    assert r.rc == 0, r
    assert read(copy) == data + data
    # restored into an image of other data: the zeros are written
    write(os.path.join(d, "tgt.img"), b"\xa5" * len(data))
    r = run(d, "im tgt.img", "restore copy.img 0 %d" % (len(data) // 512))
    assert r.rc == 0, r
    assert read(os.path.join(d, "tgt.img")) == data


@pytest.mark.parametrize("kind", ["raw", "compressed"])
@pytest.mark.parametrize("target", ["sparse", "other data"])
def test_restore_writes_zero_runs_as_holes(tmp_path, kind, target):
    d = str(tmp_path)
    data = bytes(6 * MiB) + os.urandom(MiB) + bytes(3 * MiB) + b"\x01" * 512 + bytes(2 * MiB - 512) \
        + b"\x02" * 512 + bytes(3 * 512)            # zero runs too short for a hole stay data
    write(os.path.join(d, "src.img"), data)
    name = "copy.img" if kind == "raw" else "copy.imz"
    r = run(d, "im src.img", "image %s%s" % (name, "" if kind == "raw" else " -z"))
    assert r.rc == 0, r
    tgt = os.path.join(d, "tgt.img")
    if target == "sparse":
        with open(tgt, "wb") as f:
            f.truncate(len(data))
    else:
        write(tgt, b"\xa5" * len(data))
    r = run(d, "im tgt.img", "restore %s" % name)
    assert r.rc == 0, r
    assert read(tgt) == data                            # the holes read back as zeros
    assert os.stat(tgt).st_blocks * 512 < 2 * MiB, "zeros written as data"
    if kind == "compressed":                            # imz2raw makes its file the same way
        r = run(d, "imz2raw copy.imz back.img")
        assert r.rc == 0, r
        back = os.path.join(d, "back.img")
        assert read(back) == data
        assert os.stat(back).st_blocks * 512 < 2 * MiB, "zeros written as data"


@pytest.mark.parametrize("options", ["", "-z", "-z -m:700,k"])
def test_a_sparse_source_saves_as_its_sectors_stored_as_data(tmp_path, options):
    """The holes of a sparse source file are zeros the engine need not read:
    the image is the one the same sectors stored as data give."""
    d = str(tmp_path)
    src = os.path.join(d, "src.img")
    size = 16 * MiB
    with open(src, "wb") as f:                       # holes at the start, among data, to the end
        for at, data in ((2 * MiB, mixed(1, 31)), (5 * MiB, mixed(2, 32)), (9 * MiB + 4096, b"\x01" * 512)):
            f.seek(at)
            f.write(data)
        f.truncate(size)
    if os.stat(src).st_blocks * 512 >= size // 2:
        pytest.skip("this filesystem keeps no holes")
    sectors = read(src)
    name = "out.imz" if "-z" in options else "out.img"
    got = {}
    for kind in ("sparse", "dense"):
        if kind == "dense":
            write(src, sectors)
            assert os.stat(src).st_blocks * 512 >= size
        os.mkdir(os.path.join(d, kind))
        r = run(d, "im src.img", "image %s/%s %s" % (kind, name, options))
        assert r.rc == 0, r
        sub = os.path.join(d, kind)
        got[kind] = {n: fx.untimed(read(os.path.join(sub, n))) for n in sorted(os.listdir(sub))}
    assert got["sparse"] == got["dense"], "a hole saved other bytes than its zeros read"
    if "-z" in options:
        image, _ = read_image(os.path.join(d, "sparse", name))
        assert image == sectors
    else:
        assert read(os.path.join(d, "sparse", name)) == sectors


# ---------------------------------------------------------------- an independent reader

def lzw_expand(data, max_width=12):
    """The image files' LZW stream, decoded from its description alone."""
    out = bytearray()
    width, top, next_code, first = 9, 511, 258, True
    table = {}
    old, last = 0, 0
    acc, bits, pos = 0, 0, 0
    while True:
        while bits < width and pos < len(data):
            acc = (acc << 8) | data[pos]
            pos += 1
            bits += 8
        if bits < width:
            break
        bits -= width
        code = (acc >> bits) & ((1 << width) - 1)
        if code == 257:
            break
        if first:
            assert code < 256
            out.append(code)
            old, last, first = code, code, False
            continue
        if code == 256:
            width, top, next_code, first = 9, 511, 258, True
            table = {}
            continue
        def string(c):
            return bytes([c]) if c < 256 else table[c]
        if code < next_code:
            s = string(code)
        else:
            assert code == next_code, "code not yet defined"
            s = string(old) + bytes([last])
        last = s[0]
        out += s
        if next_code <= top:
            table[next_code] = string(old) + bytes([last])
            next_code += 1
            if next_code == top and width < max_width:
                width += 1
                top = (1 << width) - 1
        old = code
    return bytes(out)


def read_image(first_name):
    """All the sectors a compressed image holds, file after file, each record
    checked against its CRC; the number of files."""
    out, nr, name = bytearray(), 1, first_name
    while True:
        data = read(name)
        at = 512 if data[:16] == b"ZarvoImageFile #" else 0
        assert data[at:at + 6] == b"Qpack#", name
        block = struct.unpack_from("<H", data, at + 6)[0]
        at += 8
        following = False
        while at < len(data):
            code, length = struct.unpack_from("<HH", data, at)
            at += 4
            if code == 0xEFEF:
                assert length == nr
                following = True
                break
            crc = None
            if code in (0x10, 0x1C, 0xEEFC) or code >> 8 == 0xFC:
                crc = struct.unpack_from("<I", data, at)[0]
                at += 4
            if code in (0x00, 0x10):
                buf = data[at:at + length]
                at += length
            elif code in (0x0C, 0x1C):
                buf = lzw_expand(data[at:at + length])
                at += length
            elif code >> 8 in (0xFF, 0xFC):
                buf = bytes([code & 0xFF]) * length
            else:
                raise AssertionError("code %04x" % code)
            assert len(buf) <= block
            if crc is not None:
                assert zlib.crc32(buf) == crc, "CRC of the record at %d" % at
            out += buf
        if not following:
            return bytes(out), nr
        nr += 1
        name = os.path.splitext(first_name)[0] + ".%03d" % nr


SOURCES = {
    "zeros": lambda: bytes(3 * MiB),
    "text": lambda: (b"".join(b"line %06d: the quick brown fox jumps over the lazy dog\n" % i
                             for i in range(60000)))[:3 * MiB],
    "random": lambda: random.Random(5).randbytes(3 * MiB),
    "mixed": lambda: mixed(3, 11),
}


@pytest.mark.parametrize("source", sorted(SOURCES))
@pytest.mark.parametrize("options", ["-z", "-z -6", "-z -m:700,k"])
def test_compressed_image_is_the_same_for_any_number_of_workers(tmp_path, source, options):
    d = str(tmp_path)
    data = SOURCES[source]()
    write(os.path.join(d, "src.img"), data)
    files = None
    # the coder's paths too: buffers one by one (0) and the narrower lanes
    for workers, lanes in ((1, ""), (2, ""), (3, ""), (8, ""), (2, "0"), (3, "avx2")):
        sub = os.path.join(d, "w%d%s" % (workers, lanes))
        os.mkdir(sub)
        r = run(d, "im src.img", "image %s/out %s" % (os.path.basename(sub), options),
                env={"ZARVO_WORKERS": str(workers), "ZARVO_LANES": lanes})
        assert r.rc == 0, r
        # the bytes of every file, but for the time of day in each header
        got = {n: fx.untimed(read(os.path.join(sub, n))) for n in sorted(os.listdir(sub))}
        if files is None:
            files = got
            if "-m" in options and source in ("random", "mixed"):
                assert len(files) > 1, "the limit makes a set of files"
        else:
            assert got == files, "%d workers, lanes '%s', wrote other bytes" % (workers, lanes)
    if "-6" not in options:
        image, count = read_image(os.path.join(d, "w1", "out.imz"))
        assert count == len(files)
        assert image == data
    # the engine reads it back with any number of workers
    for workers in (1, 4):
        r = run(d, "im src.img", "restore w1/out.imz -c", env={"ZARVO_WORKERS": str(workers)})
        assert r.rc == 0 and "are identical" in r.out, r
