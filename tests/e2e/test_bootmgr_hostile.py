"""Boot-manager commands on a table that puts the boot manager where its
sectors cannot be (its partition is the disk's last sector), and SETBOOT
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


# Every command that reads the boot manager's settings, names table or
# image sectors refuses, names the sectors, and writes nothing; none of
# them reports a change or an image as made.
PAST_END = [
    ("setboot -q", LAST + 1, LAST + 1),
    ("setboot -t:5 -B", LAST + 1, LAST + 1),
    ("setboot -x:3 -0:OS2 -B", LAST + 1, LAST + 1),
    ("zrvibmgr 1 bm", LAST, LAST + 29),
    ("setname 2 NAME -B", LAST + 3, LAST + 5),
    ("setname 2 -B", LAST + 3, LAST + 5),
    ("bmp", LAST + 3, LAST + 3),
]


@pytest.mark.parametrize("command,first,last", PAST_END, ids=[c for c, _, _ in PAST_END])
def test_boot_manager_sectors_past_the_disk_end(at_end, command, first, last):
    cwd = fx.fresh(at_end)
    img = os.path.join(cwd, "disk.img")
    before = fx.content(img)
    r = zarvo.mounted(cwd, command)
    assert r.rc == 245, r
    assert ("Boot manager sectors 0x%08x to 0x%08x lie beyond the end of disk 1 (0x00010000 sectors)"
            % (first, last)) in r.out, r.out
    assert "have been updated" not in r.out and "Create image" not in r.out, r.out
    assert fx.content(img) == before
    assert sorted(os.listdir(cwd)) == ["disk.img"]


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
