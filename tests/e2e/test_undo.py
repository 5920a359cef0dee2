"""A command that fails after it wrote part of a change leaves the disk as
it was: every sector it wrote that is not bulk data (tables, boot-manager
names, boot records, superblocks, allocation maps) goes back. Each row is a
fixture made with real tools, a command line and one failing sector
(ZARVO_FAULTS); afterwards the image is byte for byte the original, sfdisk
reads the same table, and the rc's message names the failing sector."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import sfdisk_dump

MiB = 1048576
MB = MiB // 512
CYL = 255 * 63


def three_logicals(cwd):
    """Logicals 5, 6, 7 (pids 2, 3, 4) with their EBRs at 18432, 36864 and
    55296 behind a FAT16 primary."""
    fx.sfdisk_image(os.path.join(cwd, "disk.img"), 64 * MiB, ",8M,6\n,,5\n,8M,83\n,8M,83\n,8M,83\n")


def fat32_room_to_grow(cwd):
    """A FAT32 partition at 2048 whose filesystem can grow past its entry."""
    import test_resize
    test_resize.fat_disk(cwd, 2048, 64 * MB, fs_size=(128 * MB) // CYL * CYL - 2048, bits=32)


def ntfs_volume(cwd):
    import test_resize
    test_resize.ntfs_disk(cwd)


def named_primary(cwd):
    """A boot manager at 2048 and a FAT16 primary at 4096 on its menu as
    WINDOWS, free space behind it."""
    import test_bootmgr as bm
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 32 * MiB, "2048,2048,a,*\n4096,8192,6\n")
    sectors = [bm.bm_boot_sector(), bm.bm_settings(), bytes([2]) * 512, bytes(3 * 512)]
    fx.put(path, 2048, b"".join(sectors + [bytes([k]) * 512 for k in range(6, 30)]))
    fx.fat(path, 4096, 8192, 16, label="PRIM2")
    r = zarvo.mounted(cwd, "setname", "2", "WINDOWS", opts=("-o-",), stdin=b"y\n")
    assert r.rc == 0 and fx.read(path, 2048 + 3)[5:13] == b"WINDOWS ", r


CASES = [
    # the relink of the first logical's EBR fails: the delete fails
    ("delete middle, relink fails", three_logicals, ["delete 3 -B"], 18432),
    ("delete first, MBR link fails", three_logicals, ["delete 2 -B"], 0),
    ("delete last, unlink fails", three_logicals, ["delete 4 -B"], 36864),
    ("delete last, zeroed, unlink fails", three_logicals, ["delete 04 1 -c -B"], 36864),
    # the grown FAT32's backup boot sector fails: its boot sector goes back too
    ("fat32 expand, backup boot", fat32_room_to_grow, ["part 1", "expand -s -B"], 2048 + 6),
    ("fat32 expand, fsinfo", fat32_room_to_grow, ["part 1", "expand -s -B"], 2048 + 1),
    # the shrunk NTFS volume's entry cannot be written: the volume keeps its size
    ("ntfs resize, MBR", ntfs_volume, ["part 1", "resize 30 -B"], 0),
    ("ntfs resize, boot sector", ntfs_volume, ["part 1", "resize 30 -B"], 2048),
    # a failed overlapping move toward the end keeps the primary's menu name
    ("move, named primary", named_primary, ["part 2", "move -e:0x800,s -A- -B"], 4096 + 0x800 + 4000),
]


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """Each fixture built once; a case works on a copy."""
    cache = {}

    def get(builder):
        if builder not in cache:
            folder = str(tmp_path_factory.mktemp(builder.__name__))
            builder(folder)
            cache[builder] = os.path.join(folder, "disk.img")
        return fx.fresh(cache[builder])
    return get


@pytest.mark.parametrize("builder, commands, sector", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_failed_command_leaves_the_disk_as_it_was(made, builder, commands, sector):
    cwd = made(builder)
    path = os.path.join(cwd, "disk.img")
    with open(path, "rb") as f:
        original = f.read()
    table = sfdisk_dump(path)
    r = zarvo.mounted_line(cwd, *commands, env={"ZARVO_FAULTS": f"write:{sector}"})
    assert r.rc != 0, r
    assert "completed" not in r.out and "is resized!" not in r.out and "NOT restored" not in r.out, r
    if commands[0].startswith("delete"):
        assert "Partition deleted" not in r.out and "Partition NOT deleted" in r.out, r
    if r.rc == 29:
        # the first sector of the transfer that failed, not the last one touched
        named = re.search(r"Write error at sector 0x([0-9a-f]{8}) \(Input/output error\)", r.out)
        assert named and 0 <= sector - int(named.group(1), 16) < 0x1000, r
    assert sfdisk_dump(path) == table, r
    with open(path, "rb") as f:
        after = f.read()
    changed = [i // 512 for i in range(0, len(after), 512) if after[i:i + 512] != original[i:i + 512]]
    assert not changed, f"sectors changed: {changed[:8]}\n{r}"
    assert not [n for n in os.listdir(cwd) if n.startswith("zarvo-undo")], r
