"""A value the operator quoted stays one value wherever it travels: the
commands that pass a value on to another command get values holding the
separator, both quote characters and blanks, typed at the prompt and given
as script parameters, and nothing named inside a value ever runs (the
partition the hostile text would delete is still there, sfdisk says)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import script, sfdisk_dump, sfdisk_image

MiB = 1048576
HOSTILE = "V 'q'#delete 01 1 -B"          # a blank, a quote, the separator, a command


def disk(cwd):
    img = os.path.join(cwd, "disk.img")
    sfdisk_image(img, 64 * MiB, "start=2048, size=20480, type=83\n")
    script(cwd, ["mount -r:disk.img -Q"], "profile.zrv")
    return img


# (the line as typed, the same line in a script taking the value as its
# parameter $1, the value, what shows that the value arrived whole). CR's
# -L value is itself the option text of lvm: its name is quoted inside it.
CASES = [
    ("query", 'query 1 "%s"' % HOSTILE, "query 1 $1", HOSTILE, "ZRV partition  Id : 01"),
    ("cr-lvm", """cr -p -t:7 -s:8 -d:1 -L:'-v:X#delete 01 1 -B' -B""", "cr -p -t:7 -s:8 -d:1 -L:$1 -B",
     "-v:X#delete 01 1 -B", "=> X#delete"),
    ("cr-lvm-name", """cr -p -t:7 -s:8 -d:1 -L:"-v:'V #delete 01 1 -B'" -B""", "cr -p -t:7 -s:8 -d:1 -L:$1 -B",
     "-v:'V #delete 01 1 -B'", "=> V #delete 01 1 -B"),
    ("lvmshow", 'lvmshow "%s"' % HOSTILE, "lvmshow $1", HOSTILE, "MBR informational"),
]


@pytest.mark.parametrize("typed, scripted, value, shows", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
@pytest.mark.parametrize("how", ["typed", "script"])
def test_quoted_value_stays_one_value(tmp_path, how, typed, scripted, value, shows):
    cwd = str(tmp_path)
    img = disk(cwd)
    if how == "typed":
        r = zarvo.run(["-e-", typed], cwd=cwd)
    else:
        r = zarvo.run(["-e-", 'run %s "%s"' % (script(cwd, [scripted]), value)], cwd=cwd)
    assert "Delete this partition" not in r.out and "Deleted" not in r.out, r
    assert sfdisk_dump(img)[1] == dict(start=2048, size=20480, type=0x83, boot=False)
    assert shows in r.out, r
