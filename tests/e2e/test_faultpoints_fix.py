"""The fault-point table of the commands that mend in place or save what
they read: cleanup of the logical chain, the modes' fix commands (FAT,
HPFS, NTFS), an LVM edit and rebuild, psave, wipe and the partition grab. Each row runs once counting,
then fails each chosen write and makes it short (faultpoints.py).

A failed metadata command leaves its disk image byte for byte as it was,
or as the fault-free run left it; a failed psave ends with the file's write
error and says that its file is incomplete; a failed wipe never says that
it is done; a grab whose image could not be written or repaired fails."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import faultpoints as fp
import fixtures as fx
import test_faultpoints_meta as meta
import zarvo

IMG = meta.IMG


def image(cwd, name=IMG):
    with open(os.path.join(cwd, name), "rb") as f:
        return f.read()


def old_or_new(name=IMG):
    """A failed run: the whole image as before or as after."""
    def check(run):
        if run.r.rc == 0:
            return
        now = image(run.cwd, name)
        assert now in (image(os.path.join(run.base, "..", "fixture"), name), image(run.base, name)), \
            "the image is neither as it was nor as the fault-free run left it"
    return check


# ---------------------------------------------------------------------------
# Fixtures

def holey_chain(cwd):
    """Three logicals, the middle one's entry cleared: cleanup relinks."""
    meta.three_logicals(cwd)
    path = os.path.join(cwd, IMG)
    ebr = bytearray(meta.read(path, 36864))
    ebr[446:462] = bytes(16)
    fx.put(path, 36864, bytes(ebr))


def lvm(cwd):
    import test_lvm
    test_lvm.lvm_disk(cwd)


def psaved(run):
    """A failed psave names its file as incomplete and the write error, and
    leaves the disk alone."""
    if run.r.rc == 0:
        return
    assert run.r.rc in (29, 112), "the file's write error is the rc"
    assert "Writing 'saved.pd1' failed (disk full ?), the file is not complete" in run.r.out
    assert image(run.cwd) == image(os.path.join(run.base, "..", "fixture")), "psave changed the disk"


def random_disk(cwd):
    fx.random_image(os.path.join(cwd, "t.img"), 0x1000, 31)


def wiped(run):
    if run.r.rc == 0:
        return
    assert "completed" not in run.r.out.replace("not completed", ""), "a failed wipe said it was done"


def grab_source(cwd):
    import grabcheck
    grabcheck.make_source(cwd, "mib")


def grabbed(run):
    if run.r.rc == 0:
        return
    assert image(run.cwd, "src.img") == image(os.path.join(run.base, "..", "fixture"), "src.img"), \
        "the grab changed its source"


ROWS = [
    fp.Row("cleanup", holey_chain, meta.mounted("cleanup", "1", "-B"), old_or_new()),
    fp.Row("fat16-dirty", meta.three_logicals, meta.mounted("part", "1", "#", "dirty", "d", "-B"), old_or_new()),
    fp.Row("fat32-fixboot-spare", lambda c: meta.fat_room(c, 32, False),
           meta.mounted("part", "1", "#", "fixboot", "2", "-B"), old_or_new()),
    fp.Row("hpfs-fixcs", meta.hpfs, meta.mounted("part", "1", "#", "fixcs", "-B"), old_or_new()),
    fp.Row("hpfs-dirty", meta.hpfs, meta.mounted("part", "1", "#", "dirty", "d", "-B"), old_or_new()),
    fp.Row("ntfs-fixboot", meta.ntfs, meta.mounted("part", "1", "#", "fixboot", "-B"), old_or_new()),
    fp.Row("lvm-edit", lvm, ["lvm 2 -v:NEWVOL -p:'New part' -l:F -B"], old_or_new("lvm.img")),
    fp.Row("lvm-vcu", lvm, ["vcu 1 -B"], old_or_new("lvm.img")),
    fp.Row("psave", meta.three_logicals, meta.mounted("psave", "1", "saved", "-B"), psaved, files=".pd1"),
    fp.Row("wipe", random_disk, ["im", "t.img", "#", "wipe", "z", "-B"], wiped),
    fp.Row("grab", grab_source, ["-q", "-G", "qvgrab", "out.hdd", "-g:'1 '", "-D-"], grabbed, files=".hdd"),
]


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_fault_points(tmp_path, row):
    runs, _ = fp.table(row, str(tmp_path), kinds=["write", "short"])
    assert runs
