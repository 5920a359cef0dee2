"""QUERY values are rounded down to fit 16 bits: a value past 0xFFFF is
0xFFFF, never the bits left of it. Sparse images partitioned with sfdisk;
the true values are worked out by hand from the layout given to sfdisk."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048
CYL = 255 * 63


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    """q.img: 200 MiB with a 100 MiB partition and free space after it;
    big.img: 0xFFFFFFFF sectors (sparse) with one small partition."""
    d = str(tmp_path_factory.mktemp("qrange"))
    fx.disk(os.path.join(d, "q.img"), 200 * MiB, [(2048, 100 * MiB, 0x83)])
    fx.disk(os.path.join(d, "big.img"), 0xFFFFFFFF, [(2048, 2048, 0x83)])
    return d


CASES = [
    # id, image, query, true value (before rounding to 16 bits)
    ("PKiB of 100 MiB", "q.img", "PKiB 1", 100 * 1024),
    ("DFKiB of 99 MiB free", "q.img", "DFKiB 1", (200 * MiB - 2048 - 100 * MiB) // 2),
    ("FKiB of the free area after", "q.img", "FKiB 2", (200 * MiB - 2048 - 100 * MiB) // 2),
    ("Cyls of 2 TiB", "big.img", "C", 0xFFFFFFFF // CYL),
    ("DCyls of 2 TiB", "big.img", "DC 1", 0xFFFFFFFF // CYL),
    ("DFMiB of 2 TiB", "big.img", "DFM 1", (0xFFFFFFFF - 4096) // MiB),
]


@pytest.mark.parametrize("name,img,query,value", CASES, ids=[c[0] for c in CASES])
def test_a_value_past_16_bits_is_the_largest(images, name, img, query, value):
    assert value > 0xFFFF          # the row is about a value that does not fit
    r = zarvo.mounted(images, "query", *query.split(), img=img, args=("-b",), timeout=60)
    m = re.search(r"^Value\s+(\S+) : 0x([0-9a-f]{4}) = +(\d+)", r.out, re.M)
    assert m, r.out
    assert (int(m.group(2), 16), int(m.group(3))) == (0xFFFF, 0xFFFF), r.out
    assert r.rc == 0xFFFF & 0xFF, r
