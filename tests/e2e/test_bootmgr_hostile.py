"""Boot-manager commands on a table that puts the boot manager where its
sectors cannot be (its partition is the disk's last sector), a table with
two boot managers, and SETBOOT
values that name no drive or no system. The disk is the one of
test_bootmgr.py, its table rewritten with sfdisk."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import test_bootmgr as bm
import zarvo

LAST = 64 * 1024 - 1            # the disk's last sector
AT_END = ("label: dos\n2048,2048,6\n4096,8192,6\n12288,40000,5\n14336,8192,6\n24576,8192,6\n"
          f"{LAST},1,a\n")


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    return bm.make_disk(str(tmp_path_factory.mktemp("bm") / "disk.img"))


@pytest.fixture(scope="module")
def at_end(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("bmend") / "disk.img")
    bm.make_disk(path)
    fx.sh("sfdisk", "-q", "--wipe", "never", path, input=AT_END)
    fx.put(path, LAST, bm.bm_boot_sector())
    return path


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """A boot-manager partition of one sector, the partition after it
    right behind it, its sectors of their own pattern."""
    path = str(tmp_path_factory.mktemp("bmsmall") / "disk.img")
    bm.make_disk(path)
    fx.sh("sfdisk", "-q", "--wipe", "never", path, input=SMALL)
    fx.put(path, bm.BM, bm.bm_boot_sector() + bytes([0x5A]) * 512 * 40)
    return path


SMALL = "label: dos\n2048,1,a,*\n2049,8192,6\n10241,2000,6\n12288,40000,5\n14336,8192,6\n24576,8192,6\n"
WHERE = {
    "at_end": "lie beyond the end of disk 1 (0x00010000 sectors)",
    "small": "lie beyond the end of its partition (0x00000800 to 0x00000800) on disk 1",
}

# Every command that reads the boot manager's settings, names table or
# image sectors refuses, names the sectors, and writes nothing; none of
# them reports a change or an image as made. The sectors lie past the
# disk's end, or past the end of the boot manager's partition, where they
# are the next partition's.
PAST_END = [
    ("at_end", "setboot -q", LAST + 1, LAST + 1),
    ("at_end", "setboot -t:5 -B", LAST + 1, LAST + 1),
    ("at_end", "setboot -x:3 -0:OS2 -B", LAST + 1, LAST + 1),
    ("at_end", "zrvibmgr 1 bm", LAST, LAST + 29),
    ("at_end", "setname 2 NAME -B", LAST + 3, LAST + 5),
    ("at_end", "setname 2 -B", LAST + 3, LAST + 5),
    ("at_end", "bmp", LAST + 3, LAST + 3),
    ("small", "setboot -q", bm.BM + 1, bm.BM + 1),
    ("small", "setboot -t:5 -B", bm.BM + 1, bm.BM + 1),
    ("small", "setboot -x:3 -0:OS2 -B", bm.BM + 1, bm.BM + 1),
    ("small", "zrvibmgr 1 bm", bm.BM, bm.BM + 29),
    ("small", "setname 2 NAME -B", bm.BM + 3, bm.BM + 5),
    ("small", "setname 2 -B", bm.BM + 3, bm.BM + 5),
    ("small", "bmp", bm.BM + 3, bm.BM + 3),
]


@pytest.mark.parametrize("kind,command,first,last", PAST_END, ids=[k + ": " + c for k, c, _, _ in PAST_END])
def test_boot_manager_sectors_out_of_place(request, kind, command, first, last):
    cwd = fx.fresh(request.getfixturevalue(kind))
    img = os.path.join(cwd, "disk.img")
    before = fx.content(img)
    r = zarvo.mounted(cwd, command)
    assert r.rc == 245, r
    assert "Boot manager sectors 0x%08x to 0x%08x %s" % (first, last, WHERE[kind]) in r.out, r.out
    assert "have been updated" not in r.out and "Create image" not in r.out, r.out
    assert "Display disk-1 BMGR sector" not in r.out and "Timeout value" not in r.out, r.out
    assert fx.content(img) == before
    assert sorted(os.listdir(cwd)) == ["disk.img"]


def test_delete_leaves_the_sectors_after_a_small_boot_manager(small):
    # The names table would lie in the next partition: the delete of
    # another primary goes on without it and leaves those sectors as they
    # were.
    cwd = fx.fresh(small)
    img = os.path.join(cwd, "disk.img")
    kept = fx.read(img, bm.BM + 1, 40)
    r = zarvo.mounted(cwd, "delete 3 -B")
    assert r.rc == 0, r
    assert "lie beyond the end of its partition" in r.out, r.out
    assert "Partition deleted, but some BMGR info is remaining" in r.out, r.out
    assert fx.read(img, bm.BM + 1, 40) == kept
    assert [p["start"] for p in fx.sfdisk_dump(img).values() if p["type"] == 6 and p["start"] < 12288] == [2049]


# Two boot managers on disk 1: the first is the one the lists read their
# menu names from, and every command reads and writes that one. The
# commands worked on the second one (its settings, names and image), so a
# name set was not shown and the settings shown were not the listed ones.

TWO = "label: dos\n2048,2048,a,*\n4096,8192,6\n12288,2048,a\n16384,8192,6\n"
SECOND = 12288


@pytest.fixture(scope="module")
def two(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("bmtwo") / "disk.img")
    bm.make_disk(path)
    fx.sh("sfdisk", "-q", "--wipe", "never", path, input=TWO)
    other = bytearray(bm.bm_settings())
    other[6:8] = (30 * 18).to_bytes(2, "little")
    fx.put(path, SECOND, bm.bm_boot_sector() + bytes(other) + bytes(4 * 512))
    return path


TWO_ON_DISK1 = [
    # command, the sectors of the first boot manager it writes, a text it shows
    ("setname 2 FIRSTNM -B", (bm.NAMES, bm.NAMES + 2), "Execute autoshow"),
    ("setboot -t:7 -B", (bm.SETTINGS, bm.SETTINGS), "Timeout value sec : 7"),
    ("w2kbm -B", (bm.BM, bm.BM), "will now survive"),
    ("setboot -q", None, "Timeout value sec : 15"),
    ("zrvibmgr 1 bm", None, "Create image 'bm.img' for BMGR on disk-1"),
]


@pytest.mark.parametrize("command,written,shown", TWO_ON_DISK1, ids=[c for c, _, _ in TWO_ON_DISK1])
def test_two_boot_managers_on_disk_1_the_first_is_worked_on(two, command, written, shown):
    cwd = fx.fresh(two)
    img = os.path.join(cwd, "disk.img")
    before = fx.content(img)
    r = zarvo.mounted(cwd, command)
    assert r.rc == 0, r
    assert shown in r.out, r.out
    after = fx.content(img)
    changed = [n for n in range(len(before) // fx.SECTOR)
               if before[n * fx.SECTOR:(n + 1) * fx.SECTOR] != after[n * fx.SECTOR:(n + 1) * fx.SECTOR]]
    if written is None:
        assert changed == []
    else:
        assert changed and written[0] <= min(changed) and max(changed) <= written[1], changed
    if command.startswith("setname"):
        assert "BM:FIRSTNM" in zarvo.mounted(cwd, "part").out
    if command.startswith("zrvibmgr"):
        assert fx.content(os.path.join(cwd, "bm.img")) == before[bm.BM * fx.SECTOR:(bm.BM + 30) * fx.SECTOR]


# SETBOOT values that name no drive letter, or no system, are refused
# before the settings sector is read; nothing is written and nothing
# reboots (-ibd is only asked, never confirmed).
REFUSED = [
    (["-n:1", "-B"], "Drive letter '1' is not a letter A to Z, nothing changed"),
    (["-n:*", "-B"], "Drive letter '*' is not a letter A to Z, nothing changed"),
    (["-ibd:1"], "Drive letter '1' is not a letter A to Z, nothing changed"),
    (["-x", "-B"], "Option -x needs the number of the default system (-x:num), nothing changed"),
]


@pytest.mark.parametrize("options,message", REFUSED, ids=[" ".join(o) for o, _ in REFUSED])
def test_setboot_refuses_values_that_name_nothing(base, options, message):
    cwd = fx.fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = fx.content(img)
    r = zarvo.mounted(cwd, "setboot", *options)
    assert r.rc == 231, r
    assert message in r.out, r.out
    assert "Bootmanager values to be updated" not in r.out and "Reboot to" not in r.out, r.out
    assert fx.content(img) == before
