"""The Windows engine under wine builds the sector lookup table in a worker
thread while the slt command waits: the table it shows is the one the Linux
engine builds in the command itself, and the next command answers from it."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
import hpfsgen
from test_fat import istat_sectors, make_bare
from test_hpfs import cp_chain

pytestmark = pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")

AREA = re.compile(r"^LSN: .*$", re.M)


def test_background_build_answers_like_the_linux_build(tmp_path):
    d = str(tmp_path)
    img = make_bare(d, 16)
    data = istat_sectors(img, "FRAG.BIN")[-1]        # the last data sector of a fragmented file
    commands = ["im fat16.img -q", "slt * a *", f"id 0x{data:x}"]
    win = zarvo.run_wine(["-d:0", *zarvo.QUIET, "-b", *zarvo.line(*commands)], d)
    assert win.rc == 0, win
    lin = zarvo.run(["-b", " # ".join(commands)], cwd=d)
    assert lin.rc == 0, lin

    def part(r, command):
        found = [t for c, t in fx.sections(r.out) if c.strip() == command]
        assert found, r.out
        return found[0]

    built = part(win, "slt * a *")
    assert "Building sector lookup table (SLT) in the background,\n" \
           "press <Esc> to cancel waiting now (but keep building)\n" in built, built
    assert "SLT-build finished" in built and "SLT is not ready yet" not in built, built
    assert "Building sector lookup table" not in part(lin, "slt * a *")
    areas = AREA.findall(built)
    assert len(areas) > 10 and areas == AREA.findall(part(lin, "slt * a *")), built
    # the worker is done: id answers from the table, naming the file's entry
    ident = part(win, f"id 0x{data:x}")
    assert f"SLT searched  LSN : 0x{data:08X} = File data" in ident, ident
    assert re.search(r"FRAG +\.BIN +7680", ident), ident
    # the same entry and extents as the Linux engine names (the box lines differ)
    rows = re.compile(r"^(?:[0-9A-F]{8}/\d\d .*|S [0-9A-F]{8} .*|SLT .*)$", re.M)
    assert len(rows.findall(ident)) >= 4, ident
    assert rows.findall(ident) == rows.findall(part(lin, f"id 0x{data:x}")), ident


def test_a_deeply_nested_tree_is_built_in_the_worker(tmp_path):
    d = str(tmp_path)
    img = os.path.join(d, "deep.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", "-s", "1", img)
    path = ""
    for _ in range(140):                    # deeper than a walk descends
        path += "/D"
        fx.sh("mmd", "-i", img, "::" + path, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    win = zarvo.run_wine(["-d:0", "-a", "-B-", "-t-", "-b", "im", "deep.img", "-q", "#", "slt", "*", "a", "*"], d)
    assert win.rc == 0, win
    lin = zarvo.run(["-b", "im deep.img -q # slt * a *"], cwd=d)
    areas = AREA.findall(win.out)
    assert len(areas) > 128 and areas == AREA.findall(lin.out), win.out


HPFS_CASES = [
    # name, volume options, what the disk gets
    # the deepest tree a walk takes: 255 folders below the root, 256 levels
    ("256 directory levels", {"nested": 255}, None),
    # 30,000 chained code-page sectors, walked in the worker's stack
    ("code-page chain 30000", {}, lambda v: cp_chain(v, 30000)),
]


@pytest.mark.parametrize("name,opts,how", HPFS_CASES, ids=[c[0] for c in HPFS_CASES])
def test_hpfs_walks_end_in_the_worker(tmp_path, name, opts, how):
    d = str(tmp_path)
    v = hpfsgen.make(None, **opts)
    if how:
        how(v)
    hpfsgen.write(v, os.path.join(d, "v.img"))
    win = zarvo.run_wine(["-d:0", "-a", "-B-", "-t-", "-b", "im", "v.img", "-q", "#", "slt", "*", "a", "*"], d,
                         timeout=120)
    assert win.rc == 0, win
    assert "SLT-build finished" in win.out and "SLT is not ready yet" not in win.out, win.out[-2000:]
    assert "deeper than" not in win.out
    lin = zarvo.run(["-b", "im v.img -q # slt * a *"], cwd=d)
    areas = AREA.findall(win.out)
    assert len(areas) > 100 and areas == AREA.findall(lin.out)
    if v.deep:
        assert any(f"{v.deep[-1]:08X}" in a for a in areas)
