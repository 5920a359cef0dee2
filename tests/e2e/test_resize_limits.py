"""The limits a filesystem shows are the limits its resize keeps: a resize to
exactly the "Minimum vol. size" that alloc shows, and to one, two and three
sectors more, leaves a volume the independent checker finds clean with every
file read back; one sector less is refused and writes nothing. An expand
after 'part N -a' and after 'part N' gives the same disk."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import test_resize as tr
import zarvo
from fixtures import sfdisk_dump

MiB = 1048576
MB = MiB // 512


def fat_base(cwd, bits):
    size = {12: 4000, 16: 20 * MB, 32: 40 * MB}[bits]
    path, files = tr.fat_disk(cwd, 2048, size, disk_mib=64, bits=bits)
    return path, files, lambda: tr.check_fat(cwd, path, files)


def ntfs_base(cwd):
    path, files = tr.ntfs_disk(cwd, disk_mib=64, part_mib=16, fs_mib=16, files=True)
    return path, files, lambda: tr.check_ntfs(cwd, path, files)


def hpfs_base(cwd):
    path, vol = tr.hpfs_disk(cwd, part_mib=24)
    return path, vol, lambda: tr.check_hpfs(cwd, path, vol)[0]


BASES = {
    "FAT12": lambda cwd: fat_base(cwd, 12),
    "FAT16": lambda cwd: fat_base(cwd, 16),
    "FAT32": lambda cwd: fat_base(cwd, 32),
    "NTFS": ntfs_base,
    "HPFS": hpfs_base,
}


def shown_minimum(cwd):
    r = zarvo.mounted_line(cwd, "part 1", "alloc")
    assert r.rc == 0, r
    return int(re.search(r"Minimum vol\. size : 0x([0-9A-F]{8})", r.out).group(1), 16)


@pytest.mark.parametrize("delta", [0, 1, 2, 3])
@pytest.mark.parametrize("fs", list(BASES))
def test_resize_to_the_shown_minimum_and_just_above(fs, delta):
    cwd = zarvo.workdir()
    path, _files, check = BASES[fs](cwd)
    minimum = shown_minimum(cwd)
    assert minimum < sfdisk_dump(path)[1]["size"]
    r = zarvo.mounted_line(cwd, "part 1", f"resize 0x{minimum + delta:X},s -A- -B")
    assert r.rc == 0 and "Resize filesystem : successfull" in r.out, r
    p = check()
    assert p["start"] == 2048 and p["size"] == minimum + delta, (p, minimum)


@pytest.mark.parametrize("fs", list(BASES))
def test_resize_below_the_shown_minimum_is_refused(fs):
    cwd = zarvo.workdir()
    path, _files, _check = BASES[fs](cwd)
    minimum = shown_minimum(cwd)
    before = fx.content(path)
    r = zarvo.mounted_line(cwd, "part 1", f"resize 0x{minimum - 1:X},s -A- -B")
    assert r.rc == 231 and "Resize filesystem : successfull" not in r.out, r
    assert fx.content(path) == before


# ------------------------------------------------------------------ expand

def fat_room(cwd):
    # FATs that address more than the partition holds, free space after it
    path, files = tr.fat_disk(cwd, 2048, 64 * MB, disk_mib=128, fs_size=126 * MB)
    return path, lambda: tr.check_fat(cwd, path, files)


def ntfs_room(cwd):
    path, files = tr.ntfs_disk(cwd, disk_mib=64, part_mib=16, fs_mib=16, files=True)
    return path, lambda: tr.check_ntfs(cwd, path, files)


def hpfs_room(cwd):
    path, vol = tr.hpfs_disk(cwd, part_mib=24)
    return path, lambda: tr.check_hpfs(cwd, path, vol)[0]


def written(path, stamp):
    """The image with the sectors that hold the time of the run (the HPFS
    super- and spareblock, whose totals check_hpfs reads) left out."""
    data = bytearray(fx.content(path))
    if stamp is not None:
        data[stamp:stamp + 1024] = bytes(1024)
    return bytes(data)


@pytest.mark.parametrize("make, stamp", [
    (fat_room, None),
    (ntfs_room, None),
    (hpfs_room, (2048 + 16) * 512),
], ids=["FAT16", "NTFS", "HPFS"])
def test_expand_after_part_a_equals_expand_after_part(make, stamp):
    cwd = zarvo.workdir()
    path, check = make(cwd)
    fx.copy(path, path + ".orig")
    r = zarvo.mounted_line(cwd, "part 1", "expand -s -B")
    assert r.rc == 0 and "Expand filesystem : successfull" in r.out, r
    plain = written(path, stamp)
    p = check()
    assert p["size"] > 24 * MB
    fx.copy(path + ".orig", path)
    r = zarvo.mounted_line(cwd, "part 1 -a", "expand -s -B")
    assert r.rc == 0 and "Expand filesystem : successfull" in r.out, r
    assert written(path, stamp) == plain
    assert check() == p
