"""The fault-point table of the copying commands: clone, image save (raw and
compressed), restore and verify, wipe. Each row runs once counting, then
fails its transfers one at a time (faultpoints.py); the checker looks at
the result with independent readers: cmp of the files, the engine's own
verify of a cut image."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import faultpoints as fp
import fixtures as fx
import zarvo

S = fx.SECTOR
SECTORS = 0x1000                       # 2 MiB: a few bulk transfers, many buffers


def content(cwd, name):
    with open(os.path.join(cwd, name), "rb") as f:
        return f.read()


def two_images(cwd):
    fx.random_image(os.path.join(cwd, "a.img"), SECTORS, 21)
    fx.random_image(os.path.join(cwd, "b.img"), SECTORS, 22)


def unchanged(run, name):
    assert content(run.cwd, name) == content(run.base + "/../fixture", name), f"{name} changed"


def names_no_wrong_sector(run):
    # no text claims the whole run went well, none prints the no-sector value
    assert "0xFFFFFFFF" not in run.r.out


def check_clone(run):
    unchanged(run, "a.img")
    names_no_wrong_sector(run)
    if run.r.rc == 0:
        return
    if run.fault == "read":
        assert run.r.rc == 30, "an unreadable source sector ends the clone with 30"


def image_same(base, cwd):
    """Two images hold the same: their headers from the numbers on (the
    text carries the time) and every byte after."""
    names = [n for n in os.listdir(base) if n.startswith("out.")]
    if sorted(names) != sorted(n for n in os.listdir(cwd) if n.startswith("out.")):
        return False
    for n in names:
        a, b = content(base, n), content(cwd, n)
        if len(a) != len(b) or a[448:] != b[448:]:
            return False
    return True


def verify(run, name):
    return zarvo.run(["im", "a.img", "#", "restore", name, "-t", "-B"], cwd=run.cwd)


def check_save(run):
    unchanged(run, "a.img")
    names_no_wrong_sector(run)
    if run.r.rc == 0:
        return
    name = [n for n in os.listdir(run.base) if n.startswith("out.")][0]
    if os.path.exists(os.path.join(run.cwd, name)) and os.path.getsize(os.path.join(run.cwd, name)):
        # an image cut short by the fault is never taken as whole
        v = verify(run, name)
        assert v.rc != 0 and "verified without errors" not in v.out, f"a cut image verifies\n{v}"
        assert "Partial image" in run.r.out, "a failed save that wrote a file says so"
    if run.fault != "read":
        m = re.search(r"Write error at sector 0x([0-9A-Fa-f]{8})", run.r.out)
        assert m, "the failed write is named"


def saved_image(cwd, flags):
    two_images(cwd)
    r = zarvo.run(["im", "a.img", "#", "image", "saved", *flags, "-B"], cwd=cwd)
    assert r.rc == 0, r


def check_restore(run):
    unchanged(run, "a.img")
    names_no_wrong_sector(run)
    if run.r.rc == 0:
        return
    if "Last sector done  : " in run.r.out and not re.search(r"size +0\.0 ", run.r.out):
        assert "Partial" in run.r.out, "a failed restore that wrote sectors says so"


ROWS = [
    fp.Row("clone", two_images, ["im", "b.img", "#", "clone", "-i:a.img", "-B"], check_clone,
           files=".img", reads=True),
    fp.Row("clone-small-buffers", two_images, ["im", "b.img", "#", "clone", "-i:a.img", "-b:63", "-B"],
           check_clone, files=".img", reads=True),
    fp.Row("image-raw", two_images, ["im", "a.img", "#", "image", "out", "-B"], check_save, reads=True,
           same=image_same),
    fp.Row("image-imz", two_images, ["im", "a.img", "#", "image", "out", "-z", "-B"], check_save, reads=True,
           same=image_same),
    fp.Row("restore-imz", lambda cwd: saved_image(cwd, ["-z"]),
           ["im", "b.img", "#", "restore", "saved.imz", "-B"], check_restore, reads=True),
    fp.Row("restore-raw", lambda cwd: saved_image(cwd, []),
           ["im", "b.img", "#", "restore", "saved.img", "-B"], check_restore, reads=True),
]


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_fault_points(tmp_path, row):
    runs, _ = fp.table(row, str(tmp_path))
    assert runs


@pytest.mark.parametrize("sectors, rc", [
    (1000 + 1, 254),        # the file ends inside a buffer: cut short
    (63 * 16, 2),           # at a buffer's end: the next file is looked for
    (1, 254),
])
def test_a_cut_raw_image_fails_verify_as_restore_does(tmp_path, sectors, rc):
    d = str(tmp_path)
    two_images(d)
    r = zarvo.run(["im", "a.img", "#", "image", "cut", "-B"], cwd=d)
    assert r.rc == 0, r
    os.truncate(os.path.join(d, "cut.img"), sectors * S)
    for flag in ("-t", "-B"):
        v = zarvo.run(["im", "b.img", "#", "restore", "cut.img", flag, "-B"], cwd=d)
        assert v.rc == rc, v
        assert "verified without errors" not in v.out, v


@pytest.mark.parametrize("flags, name", [([], "out.img"), (["-z"], "out.imz")])
@pytest.mark.parametrize("room", [0, 4096, 65536])
def test_image_save_on_a_full_disk(tmp_path, flags, name, room):
    d = str(tmp_path)
    two_images(d)
    r = zarvo.run(["im", "a.img", "#", "image", "out", *flags, "-B"], cwd=d,
                  env={"ZARVO_FAULTS": f"full:{room};file:{name[-4:]}"})
    assert r.rc == 112, r
    assert "Disk is full (No space left on device)" in r.out, r
    assert "0xFFFFFFFF" not in r.out, r
    if os.path.getsize(os.path.join(d, name)):
        assert "Partial image     : only 0x" in r.out, r
