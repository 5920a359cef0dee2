"""Partition commands given a partition id or a drive letter that names no
partition: each says "Partition '...' not found", ends with 232 (not 0, so
a script or the wizard sees that nothing was done) and writes nothing. A
number too large for an id is refused with 231. Each case runs on a copy of
one FAT16 disk made here; the image must stay byte for byte as it was."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 1048576
# (command, rc); partition 9 and drive Q do not exist on the disk
CASES = [
    ("delete 9 -B", 232),
    ("delete Q -B", 232),
    ("delete 9,r 1 -B", 232),
    ("settype 9 1 07 -B", 232),
    ("startable 9 -B", 232),
    ("setaccess 9 hidden -B", 232),
    ("setname 9 WINDOWS -B", 232),
    ("fat2os 9 1 -B", 232),
    ("setlet 9 X -B", 232),
    ("pt 9", 232),
    ("pt Q", 232),
    ("lvm 9 -B", 232),
    ("lvmshow 9", 232),
    ("delete 99999 -B", 231),
]


@pytest.fixture(scope="module")
def disk(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("missing") / "disk.img")
    fx.sfdisk_image(path, 64 * MiB, "2048,20480,6\n")
    fx.fat(path, 2048, 20480)
    return path


@pytest.mark.parametrize("command, rc", CASES)
def test_a_missing_partition_is_an_error_and_writes_nothing(disk, command, rc):
    cwd = fx.fresh(disk)
    path = os.path.join(cwd, "disk.img")
    r = zarvo.run([f"mount -r:disk.img # {command}"], cwd=cwd)
    assert r.rc == rc, r
    if rc == 232:
        assert "not found" in r.out, r
    assert fx.content(path) == fx.content(disk), f"the image changed: {r}"
    assert [n for n in os.listdir(cwd) if n != "disk.img" and not n.endswith(".log")] == [], r
