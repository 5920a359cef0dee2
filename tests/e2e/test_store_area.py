"""The area of a store ends where the store ends: a one-sector raw image, a
forced geometry with more cylinders than the image holds, the same with
-Sync, a base or a table entry past the end, an image of less than one
sector (empty, or 100 bytes) as a raw image disk and as an image file, on
images made with truncate and sfdisk (the entry patched by hand) and on a
memory disk. A sector past the end is refused with 245 (read and write
alike), "base" shows the real end, and the image file keeps its size and
bytes. The runs may fill no more than 1 MiB of the file system: a write
that grows the image stops there."""
import hashlib
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048


def one_sector(path):
    fx.blank(path, 1)
    fx.put(path, 0, b"\x33" + bytes(509) + b"\x55\xaa")


def empty(path):
    open(path, "wb").close()


def part_sector(path):
    with open(path, "wb") as f:
        f.write(b"\x33" * 100)


def partitioned(path):
    fx.disk(path, 64 * MiB, [(2048, 20480, 0x06)])


def entry_past_the_end(path):
    """A second table entry that starts past the end of the 64 MiB image."""
    fx.disk(path, 64 * MiB, [(2048, 20480, 0x06), (22528, 4096, 0x83)])
    fx.write_at(path, 0x1CE + 8, struct.pack("<II", 96 * MiB, 4096))


CASES = [
    # id, image maker, commands, (first, last) that "base" shows (None: not asked), rc of the last command
    ("one sector: the next is past the end", one_sector, ["base", "1"], (0, 0), 245),
    ("one sector: no write past it", one_sector, ["0 -o-", "write 1", "base"], (0, 0), 0),
    ("more cylinders: no read past the image", partitioned, ["geo 100", "base", "lsn 30000"], (0, 64 * MiB - 1), 245),
    ("more cylinders: no write past the image", partitioned, ["geo 100", "0 -o-", "write 30000", "base"],
     (0, 64 * MiB - 1), 0),
    ("more cylinders with -Sync", partitioned, ["geo 100 -Sync", "0 -o-", "write 30000", "base"],
     (0, 64 * MiB - 1), 0),
    ("a base past the end", partitioned, ["base 30000", "write 0"], None, 245),
    ("a partition past the end", entry_past_the_end, ["part 2", "0 -o-", "write 0"], None, 245),
    # a disk of no size was taken as one without an end: writes grew the file
    ("empty: no write", empty, ["disk 1", "0 -o-", "write 5", "base"], (0, 0), 0),
    ("empty: no wipe of the whole disk", empty, ["disk 1", "wipe z"], None, 231),
    ("empty: no write after geo", empty, ["disk 1", "geo 10", "0 -o-", "write 5", "base"], (0, 0), 0),
    ("empty: no write after geo -Sync", empty, ["disk 1", "geo 10 255 63 -Sync", "0 -o-", "write 5"], None, 245),
    ("empty image file: no write after geo -Sync", empty, ["im disk.img", "geo 10 255 63 -Sync", "0 -o-",
                                                           "write 5"], None, 245),
    ("less than a sector: no write", part_sector, ["disk 1", "0 -o-", "write 0"], None, 245),
    ("less than a sector: no write after geo -Sync", part_sector, ["im disk.img", "geo 10 255 63 -Sync",
                                                                   "0 -o-", "write 0"], None, 245),
    # a file opened as a volume took the default geometry of 64000 cylinders
    ("empty as a volume: no write", empty, ["vol {dir}/disk.img", "0 -o-", "write 5", "base"], (0, 0), 0),
    ("empty as a volume: no wipe", empty, ["vol {dir}/disk.img", "wipe z"], None, 231),
    ("less than a sector as a volume", part_sector, ["vol {dir}/disk.img", "0 -o-", "write 0"], None, 245),
]


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@pytest.mark.parametrize("name,make,commands,area,rc", CASES, ids=[c[0] for c in CASES])
def test_the_area_ends_with_the_store(tmp_path, name, make, commands, area, rc):
    img = os.path.join(str(tmp_path), "disk.img")
    make(img)
    commands = [c.replace("{dir}", str(tmp_path)) for c in commands]
    size, before = os.path.getsize(img), md5(img)
    r = zarvo.mounted_line(str(tmp_path), *commands, args=("-b",), timeout=60,
                           env={"ZARVO_FAULTS": "full:1048576"})
    assert r.rc == rc, r
    shown = re.findall(r"Base : 0x([0-9A-F]{8}) - 0x([0-9A-F]{8})", r.out)
    if area is not None:
        assert shown and (int(shown[-1][0], 16), int(shown[-1][1], 16)) == area, r.out
    writes = [c for c in commands if c.startswith("write")]
    for w in writes:
        assert "Current sector contents written" not in fx.section(r.out, w), r.out
        assert "Zarvo message 245" in fx.section(r.out, w), r.out
    assert os.path.getsize(img) == size and md5(img) == before


def test_a_memory_disk_takes_no_sector_past_its_size(tmp_path):
    r = zarvo.batch(str(tmp_path), "mount 1", "geo 100", "base", "0 -o-", "write 4000", timeout=60)
    assert "Zarvo message 245" in fx.section(r.out, "write 4000"), r.out
    assert re.search(r"Base : 0x00000000 - 0x00003EC0", fx.section(r.out, "base")), r.out
    assert r.rc == 245, r


TiB = 1 << 40
BIG = 3 * TiB                   # 6 * 2^30 sectors of 512 bytes, 3 * 2^28 of 4096
LAST4K = BIG // 4096 - 1


@pytest.mark.parametrize("opens", [
    ["mount -r:big.img", "disk 1", "bps 4096"],
    ["mount -r:big.img", "disk 1", "geo -b:4096"],
    ["im big.img", "bps 4096"],
    ["vol {path}", "bps 4096"],
], ids=["raw disk, bps", "raw disk, geo -b", "image file", "volume"])
def test_a_file_past_two_tib_reaches_its_end_in_4k_sectors(tmp_path, opens):
    """Counted in 512-byte sectors a file of 3 TiB holds more than 32 bits
    can number; counted in 4 KiB sectors it does not: with 4 KiB sectors the
    store reaches the file's last sector, and none past it."""
    d = str(tmp_path)
    path = os.path.join(d, "big.img")
    with open(path, "wb") as f:
        f.truncate(BIG)
    fx.write_at(path, LAST4K * 4096, b"LAST 4K SECTOR")
    opens = [o.format(path=path) for o in opens]
    r = zarvo.run(zarvo.line(*opens, f"a {LAST4K:#x} 1", f"a {LAST4K + 1:#x} 1"), cwd=d)
    assert "LAST 4K SECTOR" in fx.section(r.out, f"a {LAST4K:#x} 1"), r.out
    past = fx.section(r.out, f"a {LAST4K + 1:#x} 1")
    assert f"SN exceeds current limit at sector {LAST4K + 1:#010x}" in past, r.out
    assert os.path.getsize(path) == BIG
