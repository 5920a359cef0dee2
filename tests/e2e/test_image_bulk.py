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
import zarvo

MiB = 1 << 20


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(cwd, *commands, env=None):
    argv = ["-b"]
    for i, c in enumerate(commands):
        if i:
            argv.append("#")
        argv += c.split()
    return zarvo.run(argv, cwd=cwd, env=env)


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
