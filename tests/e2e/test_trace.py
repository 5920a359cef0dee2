"""Function tracing as a user meets it: a trace log of one command reads as
a call tree from the command's handler through the mode's slot down to the
store's reads, each with its rc; tracing off writes no trace line."""
import glob
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
from test_fat import put_file

MiB = 2048
CALL = re.compile(r"^( *)(Enter func : |Ret:([0-9A-F]{8}|True    |False   ) |Return void: )(\S+)\s*$")


@pytest.fixture(scope="module")
def disk(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("trace"))
    img = fx.disk(os.path.join(d, "disk.img"), 24 * MiB, [(2048, 16 * MiB, 0x06)])
    fx.fat(img, 2048, 16 * MiB, 16, label="TRACED")
    put_file(img, 2048, "/README.TXT", b"traced\n" * 100, d)
    return img


def calls(text):
    """(depth, 'enter' or 'ret', name, rc or None) of the trace lines."""
    got = []
    for line in text.splitlines():
        m = CALL.match(line)
        if m:
            kind = "enter" if m.group(2).startswith("Enter") else "ret"
            rc = int(m.group(3), 16) if m.group(3) and m.group(3)[0] in "0123456789ABCDEF" else None
            got.append((len(m.group(1)), kind, m.group(4), rc))
    return got


def tree(lines):
    """Nodes [name, depth, rc, children] from paired entry and return lines."""
    root = [None, -1, None, []]
    stack = [root]
    for depth, kind, name, rc in lines:
        if kind == "enter":
            node = [name, depth, None, []]
            stack[-1][3].append(node)
            stack.append(node)
        else:
            node = stack.pop()
            assert node[0] == name and node[1] == depth, (node[:2], name, depth)
            node[2] = rc
    assert len(stack) == 1, [n[0] for n in stack[1:]]
    return root


def find(node, name):
    if node[0] == name:
        return node
    for child in node[3]:
        hit = find(child, name)
        if hit:
            return hit
    return None


def ref_of(d, img):
    r = zarvo.run([f"mount -r:{os.path.basename(img)} # part 1 # \\README.TXT"], cwd=d)
    m = re.search(r"LsnInf ([0-9A-F]{8}) for 'README.TXT'", r.out)
    assert m, r.out
    return m.group(1)


def test_trace_of_saveto_nests_handler_slot_and_store_reads(disk):
    d = fx.fresh(disk)
    img = os.path.join(d, "disk.img")
    ref = ref_of(d, img)
    r = zarvo.run(["-10", "-d:0", "-a", "-B-", "-t-", f"mount -r:disk.img # part 1 # saveto out 0x{ref}"],
                  cwd=d, std=False)
    assert r.rc == 0, r
    assert "Enter func" not in r.out, r.out[:300]          # the log only, not the screen
    with open(os.path.join(d, "out", "README.TXT"), "rb") as f:
        assert f.read() == b"traced\n" * 100
    with open(os.path.join(d, "ZRV-10.log"), encoding="latin-1") as f:
        log = f.read()
    top = tree(calls(log))
    single = find(top, "zrvSingleCommand")
    assert single, log
    handler = find(top, "QxCmdRun(saveto)")
    assert handler and handler[2] == 0, log
    slot = find(handler, "FsFileSaveAs(FAT)")
    assert slot and slot[2] == 0 and slot[1] > handler[1], log
    # the slot reads the entry and the file's data through the store
    read = find(slot, "zrvtRead")
    assert read and read[2] == 0 and read[1] > slot[1], log
    assert find(read, "zrvtReadPsn") and find(read, "zrvDevRead"), log
    # in the order the command ran them: the handler before its slot before the read
    order = [n for _, k, n, _ in calls(log) if k == "enter"]
    at = order.index("QxCmdRun(saveto)")
    assert order.index("FsFileSaveAs(FAT)", at) < order.index("zrvtRead", order.index("FsFileSaveAs(FAT)", at))
    # the partition reader of "mount" and "part" is in the tree too
    assert find(top, "zrvReadDiskInfo") and find(top, "zrvReadPartInfo"), log


def test_a_failing_slot_shows_its_rc(disk):
    d = fx.fresh(disk)
    # sector 0 of the partition is no directory entry: the mode says so
    r = zarvo.run(["-10", "-d:0", "-a", "-B-", "-t-", "mount -r:disk.img # part 1 # saveto out 0"], cwd=d, std=False)
    assert r.rc == 246, r
    with open(os.path.join(d, "ZRV-10.log"), encoding="latin-1") as f:
        top = tree(calls(f.read()))
    info = find(find(top, "QxCmdRun(saveto)"), "FsFileInfo(FAT)")
    assert info and info[2] not in (None, 0), info


def test_tracing_off_writes_no_trace_line(disk):
    d = fx.fresh(disk)
    ref = ref_of(d, os.path.join(d, "disk.img"))
    r = zarvo.run(["-l:plain", f"mount -r:disk.img # part 1 # saveto out 0x{ref}"], cwd=d)
    assert r.rc == 0, r
    assert glob.glob(os.path.join(d, "ZRV-*")) == [], os.listdir(d)
    with open(os.path.join(d, "plain.log"), encoding="latin-1") as f:
        log = f.read()
    assert "saveto" in log, log
    assert calls(log) == [] and calls(r.out) == [], log


@pytest.fixture(scope="module")
def extended(tmp_path_factory):
    """A FAT partition and an extended partition over the rest of the disk."""
    d = str(tmp_path_factory.mktemp("trace-ext"))
    img = fx.sfdisk_image(os.path.join(d, "ext.img"), 64 << 20,
                          "start=2048, size=16384, type=6\nstart=18432, type=5\n")
    fx.fat(img, 2048, 16384, 16)
    return img


@pytest.mark.parametrize("command, rc, handler", [
    ("cr pri 83 4 -B", 231, "QxCmdRun(cr)"),            # would lie inside the extended partition
    ("cr log 83 999999 -B", 231, "QxCmdRun(cr)"),       # larger than the free space
    ("fixpbr", 252, "QxCmdRun(fixpbr)"),                # no partition selected
    ("part 1 # saveto out 0", 246, "QxCmdRun(saveto)"),
    ("part 1 # export /nonexistent/x.lst", 110, "QxCmdRun(export)"),
    ("part 1 # wipe 0x100 0x40000 -B", 231, "QxCmdRun(wipe)"),   # past the partition's end
])
def test_the_trace_of_a_failing_command_stays_balanced(extended, command, rc, handler):
    """Every entry has its return at its own depth, the tree ends where it
    began, and the failing handler returns its rc."""
    d = fx.fresh(extended, "ext.img")
    r = zarvo.run(["-10", "-d:0", "-a", "-B-", "-t-", "-b", f"mount -r:ext.img # {command}"], cwd=d, std=False)
    assert r.rc == rc, r
    with open(os.path.join(d, "ZRV-10.log"), encoding="latin-1") as f:
        log = f.read()
    lines = calls(log)
    top = tree(lines)            # asserts every return's name and depth
    assert lines[0][1:3] == ("enter", "main") and lines[-1][1:3] == ("ret", "main"), (lines[:2], lines[-3:])
    assert lines[-1][0] == lines[0][0], (lines[0], lines[-1])
    node = find(top, handler)
    assert node and node[2] == rc, (handler, log[-3000:])
    # a trace line never starts inside another line (a progress line of dots)
    stray = [l for l in log.splitlines() if ("Enter func : " in l or "Ret:" in l) and not CALL.match(l)]
    assert stray == [], stray


def test_a_trace_line_starts_its_own_line_after_progress_dots(extended):
    d = fx.fresh(extended, "ext.img")
    r = zarvo.run(["-10", "-d:0", "-a", "-B-", "-t-", "-b", "mount -r:ext.img # part 1 # wipe 0 0x2000 -B"],
                  cwd=d, std=False)
    assert r.rc == 0, r
    with open(os.path.join(d, "ZRV-10.log"), encoding="latin-1") as f:
        log = f.read()
    # the dots are in the log, each run of them ended before a trace line
    assert "Progress " in log and re.search(r"^\.+$", log, re.M), log[-3000:]
    stray = [l for l in log.splitlines() if ("Enter func : " in l or "Ret:" in l) and not CALL.match(l)]
    assert stray == [], stray
    tree(calls(log))
