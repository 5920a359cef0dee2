"""A command that names the object it works on ("check 9", "zerofree -p:9")
refuses when that object cannot be selected, instead of going on with the
object selected before it. Two FAT16 partitions made by sfdisk and
mkfs.fat, a deleted file's data left in the free space of the first one,
checked with fsck.fat and the image's bytes."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
P1, P2, SIZE = 2048, 32768, 30720
MARK = b"\xA5" * SECTOR


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("named"))
    path = os.path.join(d, "disk.img")
    fx.disk(path, P2 + SIZE + 2048, [(P1, SIZE, 0x06), (P2, SIZE, 0x06)])
    for start in (P1, P2):
        fx.mkfs_fat(path, start, SIZE, "NAMED")
    junk = os.path.join(d, "junk")
    with open(junk, "wb") as f:
        f.write(MARK * 200)
    for start in (P1, P2):
        fx.sh("mcopy", "-i", f"{path}@@{start * SECTOR}", junk, "::J")
        fx.sh("mdel", "-i", f"{path}@@{start * SECTOR}", "::J")
    return path


def deleted_data(data, start):
    """Sectors of the deleted file still in a partition's free space."""
    return data[start * SECTOR:(start + SIZE) * SECTOR].count(MARK)


def fsck_clean(path, start):
    part = os.path.join(os.path.dirname(path), "part.img")
    fx.cut(path, start, SIZE, part)
    rc = subprocess.run([fx.tool("fsck.fat"), "-n", part], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return rc.returncode == 0


# (name, the commands after the first partition was selected)
CASES = [
    ("zerofree of a partition that is not there", "zerofree 9"),
    ("zerofree -p of a partition that is not there", "zerofree -p:9"),
    ("check of a partition that is not there", "check 9"),
    ("check -p of a partition that is not there", "check -p:9"),
    ("check with a mask that is no number", "check 2 zz"),
    ("check with a mask past 32 bits", "check 2 0x100000000"),
]


@pytest.mark.parametrize("command", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_without_touching_the_selected_object(base, command):
    path = fx.fresh_image(base)
    before = fx.content(path)
    assert deleted_data(before, P1) == 200 and deleted_data(before, P2) == 200
    r = zarvo.image_line(path, "part 1", command, args=["-b"])
    after = fx.content(path)
    assert r.rc != 0, r
    assert after == before, "the selected partition was written"
    out = fx.section(r.out, command)
    assert "Display sector table" not in out and "Cleared freespace" not in out, out
    assert fsck_clean(path, P1) and fsck_clean(path, P2)


def test_named_objects_are_still_taken(base):
    # the sound cases go on as before: the partition named is the one used
    path = fx.fresh_image(base)
    r = zarvo.image_line(path, "part 1", "check 2", args=["-b"])
    assert r.rc == 0 and "Display sector table" in r.out, r
    assert fx.content(path) == fx.content(base)
    r = zarvo.image_line(path, "part 1", "zerofree 2", args=["-b"])
    assert r.rc == 0 and "Cleared freespace" in r.out, r
    after = fx.content(path)
    assert deleted_data(after, P1) == 200 and deleted_data(after, P2) == 0
    assert fsck_clean(path, P1) and fsck_clean(path, P2)
