"""The image expand as the wizard runs it (-q -G): the image grows to whole
cylinders, its old bytes unchanged and its new ones zero; sizes that would
not make it larger, or that are no size, leave the file as it was."""
import hashlib
import os
import re

import pytest

import zarvo

MiB = 1048576
CYL = 255 * 63
PROGRESS = re.compile(r"^\d+\.\d%")
REFUSED = "Message  231 : Specified value is not acceptable"


def gui(args, cwd):
    return zarvo.run(["-d:0", "-q", "-G"] + list(args), cwd=cwd, std=False)


@pytest.fixture
def image(tmp_path):
    """A 20 MiB image: random first and last MiB, the rest a hole."""
    path = os.path.join(str(tmp_path), "vm.hdd")
    with open(path, "wb") as f:
        f.write(os.urandom(MiB))
        f.seek(19 * MiB)
        f.write(os.urandom(MiB))
    return path


def digest(path, size=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read(size) if size is not None else f.read())
    return h.hexdigest()


def zero_from(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        while True:
            b = f.read(MiB)
            if not b:
                return True
            if b.count(0) != len(b):
                return False


@pytest.mark.parametrize("args,sectors", [
    (["40"], 6 * CYL),                       # MiB, up to whole cylinders
    (["vm", "40"], 6 * CYL),                 # the default extension
    (["3,c"], 3 * CYL),
    (["1,g"], 131 * CYL),
    (["40", "16", "32"], 40 * 2048),         # geometry given: 512 sectors a cylinder
    (["40", "0", "32"], -(-40 * 2048 // (255 * 32)) * 255 * 32),   # 0 keeps the default heads
])
def test_expand_sizes(image, args, sectors):
    old = digest(image)
    if args[0] == "vm":
        args = args[1:]
        name = "vm"
    else:
        name = "vm.hdd"
    r = gui(["qvexpand", name] + args, os.path.dirname(image))
    assert r.rc == 0, r
    assert os.path.getsize(image) == sectors * 512
    assert digest(image, 20 * MiB) == old
    assert zero_from(image, 20 * MiB)
    lines = r.out.splitlines()
    assert lines and all(PROGRESS.match(l) for l in lines), r
    assert lines[-1].startswith("100.0%")


def test_expand_last_sector_only(image):
    old = digest(image)
    r = gui(["qvexpand", "vm.hdd", "40", "-z-"], os.path.dirname(image))
    assert r.rc == 0, r
    assert os.path.getsize(image) == 6 * CYL * 512
    assert digest(image, 20 * MiB) == old
    assert r.out == ""


@pytest.mark.parametrize("args,message", [
    (["15"], "New size is not larger than the current size"),      # 2 cylinders: smaller
    (["1,c"], "New size is not larger than the current size"),
    (["0"], "Invalid new size, give a number of MiB, n,g for GiB or n,c for cylinders"),
    (["lots"], "Invalid new size, give a number of MiB, n,g for GiB or n,c for cylinders"),
    ([",g"], "Invalid new size, give a number of MiB, n,g for GiB or n,c for cylinders"),
    (["3000,g"], "New size is too large for an image file"),
    (["40", "300"], "Invalid geometry, heads must be 1 to 255 and sectors 1 to 63"),
    (["40", "255", "x"], "Invalid geometry, heads must be 1 to 255 and sectors 1 to 63"),
    (["40", "16", "32x"], "Invalid geometry, heads must be 1 to 255 and sectors 1 to 63"),
    (["40", "4294967312", "32"], "Invalid geometry, heads must be 1 to 255 and sectors 1 to 63"),
])
def test_expand_refusals(image, args, message):
    old = digest(image)
    r = gui(["qvexpand", "vm.hdd"] + args, os.path.dirname(image))
    assert r.rc == 231, r
    # the complaint, then the line of its number, as the front end reads them
    assert r.out.splitlines() == [message, REFUSED], r
    assert os.path.getsize(image) == 20 * MiB and digest(image) == old


def test_expand_test_mode_and_usage(image, tmp_path):
    old = digest(image)
    r = gui(["qvexpand", "vm.hdd", "40", "-t"], str(tmp_path))
    assert r.rc == 0, r
    assert digest(image) == old and os.path.getsize(image) == 20 * MiB
    r = zarvo.run(["qvexpand"])
    assert r.rc == 0
    assert "Expand Qenvox standard (RAW) imagefile to a larger size" in r.out
    assert "zarvolin -q -G qvexpand x:\\vmfile.hdd 3,g" in r.out
    r = gui(["qvexpand", "missing.hdd", "40"], str(tmp_path))
    assert r.rc != 0
    assert r.out.splitlines()[0] == "Image file 'missing.hdd' not found"
    assert not os.path.exists(os.path.join(str(tmp_path), "missing.hdd"))


@pytest.mark.parametrize("options", [
    ["-z"],               # compressed, with its header
    ["-z", "-R"],         # compressed, headerless: starts with the compressed mark
    ["-R-"],              # raw data behind a header
])
def test_expand_refuses_image_files(tmp_path, options):
    d = str(tmp_path)
    with open(os.path.join(d, "src.img"), "wb") as f:
        f.write(os.urandom(2 * MiB))
    r = zarvo.run(["-b", "im", "src.img", "#", "image", "r2", *options], cwd=d)
    assert r.rc == 0, r
    made = [n for n in os.listdir(d) if n.startswith("r2.")]
    assert len(made) == 1, made
    image = os.path.join(d, made[0])
    old = digest(image)
    r = gui(["qvexpand", made[0], "15"], d)
    assert r.rc == 231, r
    assert r.out.splitlines() == [f"Image file '{made[0]}' is no RAW image, it starts with an imagefile header",
                                  REFUSED], r
    assert digest(image) == old
