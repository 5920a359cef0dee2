"""Numbers the operator types, read by the engine's one number reader: a
value past 32 bits, a text that is no number and trailing characters are
refused with 231 before anything is written, and "/?" asks for help as "-?"
does. Each case runs on a FAT16 disk or an HPFS volume made here and checks
that the image stays byte for byte as it was and no file appears."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import zarvo

MiB = 1048576
HOSTILE = [
    "4294967296",                # 2^32
    "0t4294967316",              # 2^32 + 20, which wrapped to 20
    "0x100000000",
    "18446744073709551617",      # 2^64 + 1
    "0t18446744073709551636",    # 2^64 + 20
    "xyz",
    "7q",
]
# (fixture, command with {v} for the value)
COMMANDS = [
    ("fat", "part 1 # resize {v} -B"),
    ("fat", "part 1 # resize -size:{v} -B"),
    ("fat", "part 1 # expand {v} -B"),
    ("fat", "part 1 # move -e:{v},s -A- -B"),
    ("fat", "part 1 # move -b:{v} -B"),
    ("fat", "part 1 # albit s {v}"),
    ("fat", "fdisk # cr pri 83 {v} -B"),
    ("fat", "fdisk # cr pri 83 4 -at:{v} -B"),
    ("fat", "geo {v} 16 32"),
    ("fat", "geo 0 {v} 32"),
    ("hpfs", "fixcp {v}"),
    ("hpfs", "albit c {v}"),
]
# options cut by ';' or with letters after their off-form
OPTION_FORMS = [
    ("fat", "part 1 # move -e:1;c -A- -B"),
    ("fat", "part 1 # resize -size:7;c -B"),
    ("fat", "part 1 # resize 7 -A-x -B"),
    ("fat", "part 1 # move -e:1,c -A-x -B"),
]
HELP = [
    ("fat", "part 1 # resize /?"),
    ("fat", "part 1 # expand /?"),
    ("fat", "part 1 # move /?"),
    ("fat", "log /?"),
    ("fat", "trace /?"),
    ("fat", "zrvdisk /?"),
    ("fat", "fdisk # zrvdisk /?"),
    ("hpfs", "fixcp /?"),
    ("hpfs", "albit /?"),
    ("hpfs", "dirty /?"),
    ("hpfs", "fixcs /?"),
]


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("numbers"))
    fat = os.path.join(d, "disk.img")
    fx.sfdisk_image(fat, 64 * MiB, "2048,20480,6\n")
    fx.fat(fat, 2048, 20480)
    hpfs = os.path.join(d, "v.img")
    hpfsgen.make(hpfs)
    return {"fat": fat, "hpfs": hpfs}


def run_on(images, kind, command):
    name = os.path.basename(images[kind])
    cwd = fx.fresh(images[kind], name)
    opener = f"mount -r:{name}" if kind == "fat" else f"im {name}"
    before = sorted(os.listdir(cwd))
    r = zarvo.run([f"{opener} # {command}"], cwd=cwd)
    return r, cwd, before, os.path.join(cwd, name)


def unchanged(images, kind, path, cwd, before, r):
    assert fx.content(path) == fx.content(images[kind]), f"the image changed: {r}"
    assert sorted(os.listdir(cwd)) == before, f"a file appeared: {r}"
    assert not os.path.exists("/?.log")


@pytest.mark.parametrize("value", HOSTILE)
@pytest.mark.parametrize("kind, command", COMMANDS)
def test_hostile_numbers_are_refused_and_write_nothing(images, kind, command, value):
    r, cwd, before, path = run_on(images, kind, command.format(v=value))
    assert r.rc == 231, r
    assert f"'{value}" in r.out or f":{value}" in r.out, r.out
    assert "successfull" not in r.out and not re.search(r"(?<!not )completed", r.out), r.out
    unchanged(images, kind, path, cwd, before, r)


@pytest.mark.parametrize("kind, command", OPTION_FORMS)
def test_option_values_cut_or_trailing_are_refused(images, kind, command):
    r, cwd, before, path = run_on(images, kind, command)
    assert r.rc == 231, r
    unchanged(images, kind, path, cwd, before, r)


@pytest.mark.parametrize("kind, command", HELP)
def test_slash_question_is_help_and_writes_nothing(images, kind, command):
    r, cwd, before, path = run_on(images, kind, command)
    assert r.rc == 0, r
    assert "Usage" in r.out or "usage" in r.out or " = " in r.out, r.out
    unchanged(images, kind, path, cwd, before, r)
