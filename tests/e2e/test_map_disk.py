"""The disk map of a disk that is not there is a failure (231), as "part" of
such a disk is, not a message with rc 0 that a script takes for a map. One
raw image disk made with sfdisk."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo


@pytest.fixture(scope="module")
def disk(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("mapdisk"))
    fx.disk(os.path.join(d, "d.img"), 64 * 2048, [(2048, 20480, 0x06)])
    return d


@pytest.mark.parametrize("command,disk_nr", [("map 2", 2), ("map 99", 99), ("map 2 +", 2), ("map -d:3", 3)])
def test_a_map_of_no_disk_fails(disk, command, disk_nr):
    r = zarvo.mounted(disk, *command.split(), img="d.img", args=("-b",), timeout=60)
    assert "Invalid disk nr   : %u" % disk_nr in fx.section(r.out, command), r.out
    assert r.rc == 231, r
