"""The sector lookup table of a volume whose superblock claims more sectors
than its store holds: free space and the end of the volume stay inside the
store, so no sector past it is offered as free or named part of the volume.
Volumes made by mke2fs and mkreiserfs, the claim put in with Python's struct
its place checked with dumpe2fs and debugreiserfs."""
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
MiB = 2048
EXT_SB = 1024
RSR_SB = 65536


def ext_volume(path, kind, sectors, start=0):
    fx.sh("mke2fs", "-q", "-F", "-t", kind, "-b", "1024", "-E", f"offset={start * SECTOR}",
          path, str(sectors // 2))


def reiser_volume(path, sectors, start, workdir):
    part = os.path.join(workdir, "reiser.img")
    fx.blank(part, sectors)
    fx.sh("mkreiserfs", "-ff", "-q", part)
    fx.put_file(path, start, part)
    os.remove(part)


def ext_blocks(path, start, count):
    # the field is the one the tool reads as the block count
    dump = fx.sh("dumpe2fs", "-h", f"{path}?offset={start * SECTOR}")
    held = struct.unpack_from("<I", fx.read_at(path, start * SECTOR + EXT_SB + 4, 4))[0]
    assert re.search(rf"Block count:\s+{held}\b", dump), dump
    fx.write_at(path, start * SECTOR + EXT_SB + 4, struct.pack("<I", count))


def reiser_blocks(path, start, count):
    dump = fx.sh("debugreiserfs", path)
    held = struct.unpack_from("<I", fx.read_at(path, start * SECTOR + RSR_SB, 4))[0]
    assert re.search(rf"Count of blocks on the device: {held}\b", dump), dump
    fx.write_at(path, start * SECTOR + RSR_SB, struct.pack("<I", count))


def bare_ext(d, kind):
    path = os.path.join(d, "v.img")
    fx.blank(path, 8 * MiB)
    ext_volume(path, kind, 8 * MiB)
    ext_blocks(path, 0, 0x01000000)          # 16 GiB of 1 KiB blocks
    return path, "fs ext", 8 * MiB


def bare_reiser(d):
    path = os.path.join(d, "v.img")
    fx.blank(path, 40 * MiB)
    reiser_volume(path, 40 * MiB, 0, d)
    reiser_blocks(path, 0, 0x00100000)        # 4 GiB of 4 KiB blocks
    return path, "fs reiser", 40 * MiB


def ext_in_partition(d):
    # the claim runs into the partition after it
    path = os.path.join(d, "v.img")
    fx.disk(path, 2048 + 16 * MiB + 2048, [(2048, 8 * MiB, 0x83), (2048 + 8 * MiB, 8 * MiB, 0x83)])
    ext_volume(path, "ext2", 8 * MiB, start=2048)
    ext_volume(path, "ext2", 8 * MiB, start=2048 + 8 * MiB)
    ext_blocks(path, 2048, 12 * 1024)         # 12 MiB claimed in an 8 MiB partition
    return path, "part 1", 8 * MiB


CASES = [
    ("ext2 claims 16 GiB", lambda d: bare_ext(d, "ext2")),
    ("ext3 claims 16 GiB", lambda d: bare_ext(d, "ext3")),
    ("reiser claims 4 GiB", bare_reiser),
    ("ext2 claims the next partition", ext_in_partition),
]


def areas(table):
    """(start, size text, type) of each line of the table display."""
    return re.findall(r"^LSN: ([0-9A-F]{8})  Ref: \S+\s+(.*?) : (.*?)\s*$", table, re.M)


@pytest.mark.parametrize("build", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_table_stays_inside_the_store(tmp_path, build):
    path, select, held = build(str(tmp_path))
    before = fx.content(path)
    r = zarvo.image_line(path, select, "slt", f"id {held:x}", f"id {held - 1:x}", args=["-b"])
    assert fx.content(path) == before, "analysis wrote to the image"
    table = fx.section(r.out, "slt")
    rows = areas(table)
    assert rows, table
    end = [int(s, 16) for s, _size, kind in rows if kind.startswith("End of Part/Disk")]
    assert end == [held], table
    for start, _size, kind in rows:
        assert int(start, 16) <= held, table
    free = [int(s, 16) for s, _size, kind in rows if kind.startswith("Free space")]
    assert free and max(free) < held, table
    # the free area ends with the store: no second one starts past it
    assert len(free) == 1, table
    past = fx.section(r.out, f"id {held:x}")
    assert "End of Part/Disk!" in past and "Free space" not in past, past
    last = fx.section(r.out, f"id {held - 1:x}")
    assert "Free space" in last, last
