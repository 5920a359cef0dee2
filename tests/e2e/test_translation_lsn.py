"""The LSN of a translation line on a store past 2^31 sectors is the LSN
itself: only a sector before the store's start is shown as a distance
backwards ("- 0x..."). An LSN past the store's end is shown at its own
PSN and CHS in translation and sector-type lines, as "trans -p" shows it. A sparse image of
0xFFFFFFFF sectors made with truncate and a disk partitioned by sfdisk; PSN
and CHS worked out by hand from the 255/63 geometry."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

CYL = 255 * 63
LINE = re.compile(r"^(Translations, LSN|Translated 'this'|Base last  sector) : (.+?) = CHS: (\w\w) (\w\w) (\w\w)  = "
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


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("transend"))
    fx.disk(os.path.join(d, "disk.img"), 64 * 2048, [(2048, 20480, 0x06)])
    return d


# The address of an LSN past the store's end: the translation and sector-type
# lines showed the MBR's, CHS 0/0/1, and PSN FFFFFFFF, where "trans -p" of
# the same sector showed its own.
ADDRESS = re.compile(r"Cyl:?\s*(\d+) H:\s*(\d+) S:\s*(\d+)\s+(\w{8})$", re.M)
PAST_END = [
    # commands, the PSN the last one's address line names
    (["trans 20000"], 0x20000),
    (["part 1", "trans 5000"], 0x5800),
    (["part 1", "lsn 5000", "trans"], 0x5800),     # 'this' left on the refused sector
    (["fi 20000"], 0x20000),
    (["id 20000"], 0x20000),
]


@pytest.mark.parametrize("commands,psn", PAST_END, ids=[" # ".join(c) for c, _ in PAST_END])
def test_a_sector_past_the_end_shows_its_own_address(small, commands, psn):
    r = zarvo.mounted_line(small, *commands, args=("-b",), timeout=60)
    found = ADDRESS.findall(fx.section(r.out, commands[-1]))
    assert found, r.out
    c, h, s = chs(psn)
    assert [(int(a), int(b), int(x), int(p, 16)) for a, b, x, p in found] == [(c, h, s, psn)], r.out
