"""Boot-record writers on a store whose sectors are larger than the record
(bps 4096): the 512-byte boot record is written at the head of sector 0 and
the rest of that sector keeps what it held. HPFS fixboot wrote 4096 bytes
from its 512-byte record (memory past it, a report of the sanitizer build),
JFS fixboot zeros after it."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

START = 2048
TAIL = (bytes(range(256)) * 14)[:4096 - fx.SECTOR]


@pytest.mark.parametrize("mode,done", [
    ("hpfs", "HPFS boot record successfully updated"),
    ("jfs", "JFS boot record successfully updated"),
])
def test_fixboot_keeps_the_rest_of_a_wide_sector(tmp_path, mode, done):
    path = os.path.join(str(tmp_path), "disk.img")
    fx.sfdisk_image(path, 32 * 1024 * 1024, f"{START},40000,7\n")
    fx.write_at(path, START * fx.SECTOR + fx.SECTOR, TAIL)
    before = fx.read_at(path, 0, os.path.getsize(path))
    r = zarvo.mounted_line(os.path.dirname(path), "part 1", "bps 4096", f"fs {mode}", "fixboot", args=["-b"])
    assert r.rc == 0 and done in r.out, r
    after = fx.read_at(path, 0, os.path.getsize(path))
    boot = START * fx.SECTOR
    assert after[boot + 510:boot + 512] == b"\x55\xAA"
    assert after[boot + fx.SECTOR:boot + 4096] == TAIL
    assert after[:boot] == before[:boot] and after[boot + 4096:] == before[boot + 4096:]
