"""JFS superblock writers on a store whose sectors are larger than the
superblock (bps 4096): each writer changes the bytes it means to change and
keeps the rest of each sector as it was. A volume made by mkfs.jfs, checked
with jfs_fsck before the sectors are laid out and with Python's struct."""
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
WIDE = 4096
SB1, SB2 = 0x40, 0x78          # the superblock sectors, counted in the store's sectors
TAIL = bytes(range(256)) * ((WIDE - SECTOR) // 256)


@pytest.fixture(scope="module")
def volume(tmp_path_factory):
    """A 4 KiB-sector image: both superblock sectors hold the JFS superblock
    in their first 512 bytes and other data after it."""
    d = str(tmp_path_factory.mktemp("jfswide"))
    made = os.path.join(d, "made.img")
    fx.blank(made, 64 * 2048)
    fx.sh("mkfs.jfs", "-q", "-L", "WIDE", made)
    rc = subprocess.run([fx.tool("jfs_fsck"), "-n", made], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert rc.returncode == 0, rc.stdout
    sb = fx.read_at(made, 64 * SECTOR, SECTOR)
    assert sb[:4] == b"JFS1"
    path = os.path.join(d, "wide.img")
    fx.blank(path, (SB2 + 8) * WIDE // SECTOR)
    second = bytearray(sb)
    struct.pack_into("<I", second, 68, 0x5E5E)      # a log serial only the second copy has
    fx.write_at(path, SB1 * WIDE, sb + TAIL)
    fx.write_at(path, SB2 * WIDE, bytes(second) + TAIL[::-1])
    return path


def state(data, lsn):
    return struct.unpack_from("<I", data, lsn * WIDE + 40)[0]


def serial(data, lsn):
    return struct.unpack_from("<I", data, lsn * WIDE + 68)[0]


# (name, commands, state of copy 1 and 2, log serial of copy 1 and 2, the
# tails of both sectors after): a superblock writer changes the first 512
# bytes, a copy of a whole sector (sync, write) the whole sector
KEEP = (TAIL, TAIL[::-1])
CASES = [
    ("dirty both", ["dirty d"], (2, 2), (0, 0), KEEP),
    ("dirty the first", ["dirty d 1"], (2, 0), (0, 0x5E5E), KEEP),
    ("dirty the second", ["dirty m 2"], (0, 1), (0, 0x5E5E), KEEP),
    ("sync from the first", ["sync 1"], (0, 0), (0, 0), (TAIL, TAIL)),
    ("sync from the second", ["sync 2"], (0, 0), (0x5E5E, 0x5E5E), (TAIL[::-1], TAIL[::-1])),
    ("write of the first", ["0x40", "write 0x40"], (0, 0), (0, 0), (TAIL, TAIL)),
]


@pytest.mark.parametrize("commands,states,serials,tails", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_writers_keep_the_rest_of_the_sector(volume, commands, states, serials, tails):
    path = fx.fresh_image(volume)
    before = fx.content(path)
    r = zarvo.image_line(path, "bps 4096", "fs jfs", *commands, open="im ", args=["-b"])
    after = fx.content(path)
    assert "Superblock update : " in r.out, r.out
    assert (state(after, SB1), state(after, SB2)) == states, r.out
    assert (serial(after, SB1), serial(after, SB2)) == serials, r.out
    assert (after[SB1 * WIDE + SECTOR:(SB1 + 1) * WIDE], after[SB2 * WIDE + SECTOR:(SB2 + 1) * WIDE]) == tails
    # nothing outside the two sectors changed
    outside = [(0, SB1 * WIDE), ((SB1 + 1) * WIDE, SB2 * WIDE), ((SB2 + 1) * WIDE, len(before))]
    for a, b in outside:
        assert after[a:b] == before[a:b]
