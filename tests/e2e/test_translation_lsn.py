"""The LSN of a translation line on a store past 2^31 sectors is the LSN
itself: only a sector before the store's start is shown as a distance
backwards ("- 0x..."). A sparse image of 0xFFFFFFFF sectors made with
truncate; PSN and CHS worked out by hand from the 255/63 geometry."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

CYL = 255 * 63
LINE = re.compile(r"^(Translations, LSN|Base last  sector) : (.+?) = CHS: (\w\w) (\w\w) (\w\w)  = "
                  r"Cyl:\s*(\d+) H:\s*(\d+) S:\s*(\d+) (\w{8})$", re.M)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("translsn"))
    fx.blank(os.path.join(d, "big.img"), 0xFFFFFFFF)
    return d


def chs(psn):
    c, rest = divmod(psn, CYL)
    h, s = divmod(rest, 63)
    return c, h, s + 1


CASES = [
    # command, the PSN of the sector it translates (LSN = PSN: the store starts at 0)
    ("trans 80000001", 0x80000001),
    ("trans FFFFFFFE", 0xFFFFFFFE),
    ("trans -p FFFFFFF0", 0xFFFFFFF0),
    ("base", 0xFFFFFFFE),                 # its last-sector line
]


@pytest.mark.parametrize("command,psn", CASES)
def test_a_large_lsn_is_shown_as_it_is(big, command, psn):
    r = zarvo.mounted(big, *command.split(), img="big.img", args=("-b",), timeout=60)
    m = LINE.search(fx.section(r.out, command))
    assert m, r.out
    c, h, s = chs(psn)
    assert m.group(2) == "0x%08x" % psn, m.group(0)
    assert (int(m.group(6)), int(m.group(7)), int(m.group(8)), int(m.group(9), 16)) == (c, h, s, psn)
    assert (int(m.group(3), 16), int(m.group(4), 16), int(m.group(5), 16)) == \
        (h, (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF)
