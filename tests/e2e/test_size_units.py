"""Sizes and offsets of the commands that rewrite a disk (move, resize,
expand) are mcs-numbers: a unit letter the engine does not know, or
anything after the number, is refused with 231 and nothing is written;
the valid forms still work."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, sfdisk_dump

MiB = 1048576
MB = MiB // SECTOR


def fat_disk(cwd):
    """One FAT16 partition of 32 MiB at 1 MiB, room before and after it, the
    filesystem made for 64 MiB so that it can grow."""
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 128 * MiB, f"{8 * MB},{32 * MB},6\n")
    fx.fat(path, 8 * MB, 32 * MB, bits=16)
    return path


@pytest.mark.parametrize("command", [
    "move -e:5,q -B",
    "move -e:3x -B",
    "move -b:2,mb -B",
    "move -e:0x10,s2 -B",
    "resize 150,q -B",
    "resize 150x -B",
    "resize 20MB -B",
    "resize -free:4,z -B",
    "expand 400MB -B",
    "expand 40,m, -B",
    "expand -size:40q -B",
])
def test_bad_units_are_refused_and_nothing_written(command):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before = fx.content(path)
    r = zarvo.mounted_line(cwd, "part 1", command)
    assert r.rc == 231, r
    assert "Need a NUMBER value" in r.out, r
    assert fx.content(path) == before


@pytest.mark.parametrize("command, start, size", [
    ("move -e:2,m -A- -B", 10 * MB, 32 * MB),
    ("move -e:0x800,s -A- -B", 8 * MB + 0x800, 32 * MB),
    ("move -e:0t4096,s -A- -B", 8 * MB + 4096, 32 * MB),
    ("move -b:1024,k -A- -B", 7 * MB, 32 * MB),
])
def test_valid_units_still_move(command, start, size):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    r = zarvo.mounted_line(cwd, "part 1", command)
    assert r.rc == 0, r
    p = sfdisk_dump(path)[1]
    assert (p["start"], p["size"]) == (start, size)


# The command after a mount is refused for the value typed, and the disk
# is left as it was.
def _refused_as_no_number(command, value):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before = fx.content(path)
    r = zarvo.mounted_line(cwd, command)
    assert r.rc == 231, r
    assert "Value '%s' is not a number" % value in r.out, r
    assert fx.content(path) == before
    return r


# Sector numbers and sizes of the sector commands take the units c, h, k, m,
# g and s: another letter after the comma was read as sectors.
@pytest.mark.parametrize("command, value", [
    ("wipe z 100,q 1 -B", "100,q"),
    ("wipe z 0x20,xyz 1 -B", "0x20,xyz"),
    ("wipe z 1,t 1 -B", "1,t"),
    ("wipe z 100 1,q -B", "1,q"),
])
def test_unknown_units_of_sector_numbers_are_refused(command, value):
    _refused_as_no_number(command, value)


# A size typed with its unit but without the comma ("8m") was refused with
# "Value '8m' is not a number" and nothing said where the unit goes.
# (the command after the mount, the form the refusal shows, or None)
UNIT_WITHOUT_COMMA = [
    ("cr pri 83 8m -B", "8,m"),
    ("cr log 83 1g -B", "1,g"),
    ("cr pri 83 3c -B", "3,c"),
    ("cr pri 83 4096s -B", "4096,s"),
    ("mount 8m", "8,m"),
    ("mount 2c", "2,c"),
    ("cr pri 83 8x -B", None),      # no unit letter: nothing to show
    ("cr pri 83 8mb -B", None),
]


@pytest.mark.parametrize("command,shown", UNIT_WITHOUT_COMMA, ids=[c[0] for c in UNIT_WITHOUT_COMMA])
def test_a_unit_without_its_comma_is_shown_with_it(command, shown):
    r = _refused_as_no_number(command, command.split()[3 if command.startswith("cr") else 1])
    hint = "A unit follows the number after a comma"
    if shown is None:
        assert hint not in r.out, r
    else:
        assert f"{hint}, as in '{shown}'" in r.out, r
