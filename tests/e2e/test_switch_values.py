"""A value that a command's own switch or option cannot take refuses the
command (231) before it reads or writes: the error strategy, the verbosity
and the buffer size of the bulk and image commands never fall back to a
default or to some other value. The images are compared byte for byte
before and after; the program's own switches are in test_startup."""
import hashlib
import os

import pytest

import fixtures as fx
import zarvo

S = 512


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@pytest.fixture
def images(tmp_path):
    """a.img and b.img, 1 MiB each of different data."""
    d = str(tmp_path)
    for name in ("a.img", "b.img"):
        with open(os.path.join(d, name), "wb") as f:
            f.write(os.urandom(2048 * S))
    with open(os.path.join(d, "s.zrv"), "w") as f:
        f.write("say ran in script\n")
    return d


# The command (on the image a.img, b.img the other store where one is
# needed), whether it runs, and a text it must print when refused.
VALUES = [
    ("say ran -E:i", True, None),
    ("say ran -E:x", False, "The -E switch takes an error strategy c, i or q, not 'x'"),
    ("say ran -E:1x", False, "The -E switch takes"),
    ("run s.zrv -E:x", False, "The -E switch takes"),       # the script's own strategy
    ("say ran -O:v", True, None),
    ("say ran -O:z", False, "The -O switch takes a verbosity"),
    ("scan -b:1", True, None),
    ("scan -b:x", False, "Buffer size for '-b' option is not a number of sectors: 'x'"),
    ("scan -b:l", False, "Buffer size for '-b' option"),     # -b:1 mistyped: whole tracks
    ("speed -b:x", False, "Buffer size for '-b' option"),
    ("comp -i:b.img -b:x", False, "Buffer size for '-b' option"),
    ("clone -i:b.img -b:x", False, "Buffer size for '-b' option"),
    ("wipe z -b:x", False, "Buffer size for '-b' option"),
    ("image out -b:x", False, "Buffer size for '-b' option"),
]


@pytest.mark.parametrize("command,runs,says", VALUES, ids=[v[0] for v in VALUES])
def test_a_command_switch_value_it_cannot_take_refuses_the_command(images, command, runs, says):
    d = images
    before = digest(os.path.join(d, "a.img"))
    r = zarvo.run(["-e-", "-b", "im", "a.img", "#", *command.split()], cwd=d, timeout=60)
    if runs:
        assert r.rc in (0, 246) and "231" not in r.out, r
        return
    assert r.rc == 231, r
    assert says in r.out and "ran" not in r.out, r
    assert digest(os.path.join(d, "a.img")) == before, r
    assert not [f for f in os.listdir(d) if f.startswith("out")], os.listdir(d)
    assert "Last sector done" not in r.out and "Bad sectors" not in r.out, r


# The CHS style of the table writers (-c) is read when an entry is made:
# a style that is none writes no table in another style. Rows: the command
# on a 16 MiB disk holding one partition (made first), whether it runs.
CHS_STYLES = [
    ("cr pri 83 4 -c:MS -B", True),
    ("cr pri 83 4 -c:9 -B", False),
    ("cr pri 83 4 -c:x -B", False),
    ("fixchs 1 -c:9 -B", False),
]


@pytest.mark.parametrize("command,runs", CHS_STYLES, ids=[c[0] for c in CHS_STYLES])
def test_a_chs_style_that_is_none_writes_no_table(tmp_path, command, runs):
    d = str(tmp_path)
    img = os.path.join(d, "e.img")
    with open(img, "wb") as f:
        f.truncate(32768 * S)
    r = zarvo.run(["-b", "mount", "-r:e.img", "#", "cr", "pri", "83", "4", "-B"], cwd=d)
    assert r.rc == 0, r
    before = digest(img)
    r = zarvo.run(["-b", "mount", "-r:e.img", "#", *command.split()], cwd=d)
    if runs:
        assert r.rc == 0 and digest(img) != before, r
        return
    assert r.rc == 231 and "The -c switch takes a CHS style" in r.out, r
    assert digest(img) == before


# The Windows engine reads its switches with the same table. Rows: the
# program's arguments after the quiet switches, the text of the refusal.
WINDOWS = [
    ("-E:x say ran", "The -E switch takes an error strategy"),
    ("-99999999999 say ran", "The trace switch takes a level of at most 4294967295"),
    ("im a.img # say ran -O:z", "The -O switch takes a verbosity"),
    ("im a.img # scan -b:x", "Buffer size for '-b' option is not a number of sectors"),
]


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
@pytest.mark.parametrize("line,says", WINDOWS, ids=[w[0] for w in WINDOWS])
def test_the_windows_engine_refuses_the_same_values(images, line, says):
    r = zarvo.run_wine(["-d:0", "-a", "-B-", "-t-", "-e-", "-b", *line.split()], images)
    assert r.rc == 231 and says in r.out and "ran" not in r.out, r
