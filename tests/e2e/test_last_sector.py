"""The last sector number, FFFFFFFE, on a store of 0xFFFFFFFF sectors: the
step after it is no sector. Enter stays on it (FFFFFFFF is the mark of the
next page of the sector lookup table, not a sector to show next), and a step
forward past it is refused with 245 like a step past the end of any store.
A sparse image made with truncate; commands typed through a pipe."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

STATUS = re.compile(r"^RC:(\d+)\s+<Enter> : (\S+) u=\w{8} x=\w{8} this=(\w{8})  Base=\w{8}$", re.M)
HEADING = re.compile(r"^CRC=\w{8}; LSN : 0x([0-9A-F]{8}) = ", re.M)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("lastsn"))
    fx.blank(os.path.join(d, "big.img"), 0xFFFFFFFF)
    return d


def typed(cwd, lines):
    stdin = "\n".join(["mount -r:big.img", *lines, "quit"]) + "\n"
    r = zarvo.run(["-Q-", "rem"], cwd=cwd, stdin=stdin.encode(), timeout=60)
    return r.out, fx.sections(r.out)


CASES = [
    # id, lines typed, the last one's (rc, Enter target), the sectors its output shows
    ("Enter after the last sector", ["FFFFFFFE", ""], (0, "FFFFFFFE"), [0xFFFFFFFE]),
    ("a hex run ending on it", ["h FFFFFFFE 1"], (0, "FFFFFFFE"), []),
    ("gf from the last sector", ["FFFFFFFE", "gf"], (245, "FFFFFFFE"), []),
    ("gf past it from before", ["FFFFFFF0", "gf 20"], (245, "FFFFFFF1"), []),
]


@pytest.mark.parametrize("name,lines,status,shown", CASES, ids=[c[0] for c in CASES])
def test_no_step_past_the_last_sector_number(big, name, lines, status, shown):
    out, parts = typed(big, lines)
    last = "<Enter>" if lines[-1] == "" else lines[-1]
    text = [t for c, t in parts if c.strip() == last][-1]
    assert "executing: slt" not in out and "SLT" not in text, out
    m = STATUS.search(text)
    assert m, text
    assert (int(m.group(1)), m.group(2)) == status, text
    assert [int(x, 16) for x in HEADING.findall(text)] == shown, text
