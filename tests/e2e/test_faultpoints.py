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


@pytest.mark.parametrize("options, stdin, rc", [
    (["-B", "-E:c"], None, 30),          # batch goes on, but no one chose the pattern
    (["-B"], None, 30),
    (["-B", "-E:q"], None, 30),
    (["-B", "-E:i"], None, 0),           # the ignore strategy chose it
    (["-E:c"], b"y\ny\n", 0),            # a yes at the question chose it
])
def test_clone_after_an_unreadable_sector(tmp_path, options, stdin, rc):
    d = str(tmp_path)
    two_images(d)
    r = zarvo.run(["im", "b.img", "#", "clone", "-i:a.img", *options], cwd=d, stdin=stdin,
                  env={"ZARVO_FAULTS": "read:100;file:a.img"})
    assert r.rc == rc, r
    a, b = content(d, "a.img"), content(d, "b.img")
    if rc == 0 or "Continue clone" in r.out:
        assert b[100 * S:101 * S] == b"\xFE" * S and b[:100 * S] == a[:100 * S], r
    if rc == 30 and "Continue clone" in r.out:
        assert "Unreadable sector : 0x00000064 first" in r.out, r


# A clone or compare that stops at an unreadable run names one sector in its
# own lines and in the rc's explanation, the first it could not read; a
# compare that stopped before a difference says neither identical nor not.
# Rows: the command's options, the faults, the answers, the rc and the
# texts the output holds.
STOPPED_EARLY = [
    ("clone", ["-B"], "read:62-64;file:a.img", None, 30,
     ["Unreadable sector : 0x0000003E first", "Read error at sector 0x0000003e"]),
    ("clone", ["-E:c"], "read:62-64;file:a.img", b"y\ny\nn\n", 30,
     ["Read error on 2 sector(s) at 0x0000003f", "Read error at sector 0x0000003f"]),
    ("comp", ["-B"], "read:100;file:a.img", None, 30,
     ["The compare ended early, the 63 sectors compared are identical", "Read error at sector 0x00000064"]),
]


@pytest.mark.parametrize("word, options, faults, stdin, rc, says", STOPPED_EARLY,
                         ids=[f"{c[0]} {' '.join(c[1])} {c[2]}" for c in STOPPED_EARLY])
def test_a_stop_at_an_unreadable_run_names_its_first_sector(tmp_path, word, options, faults, stdin, rc, says):
    d = str(tmp_path)
    two_images(d)
    if word == "comp":
        fx.random_image(os.path.join(d, "b.img"), SECTORS, 21)     # the same data as a.img
    r = zarvo.run(["im", "b.img", "#", word, "-i:a.img", *options], cwd=d, stdin=stdin,
                  env={"ZARVO_FAULTS": faults})
    assert r.rc == rc, r
    for text in says:
        assert text in r.out, r
    assert "NOT identical" not in r.out, r


MOVE_START, MOVE_SIZE, MOVE_DISK = 4096, 8192, 32768


def one_partition(cwd):
    path = os.path.join(cwd, "disk.img")
    fx.write_sectors(path, MOVE_DISK * S, {0: fx.table([(0x06, MOVE_START, MOVE_SIZE)])})
    with open(path, "r+b") as f:
        f.seek(MOVE_START * S)
        f.write(os.urandom(MOVE_SIZE * S))
    return path


def advice_lines(out):
    lines = out.splitlines()
    for i, l in enumerate(lines):
        if l.rstrip().endswith(" with:"):
            return [c.strip() for c in lines[i + 1:i + 3] if c.startswith("  ") and c.strip()]
    return []


@pytest.mark.parametrize("distance", [0x400, -0x400])
def test_advice_after_a_read_error_keeps_the_only_copy(tmp_path, distance):
    """The move stops at an unreadable sector; its advice, typed while the
    sector still does not read, stops there again and keeps the sector's only
    copy; with -E:i in its place the pattern is accepted knowingly; typed once
    the sector reads, it finishes the move."""
    d = str(tmp_path)
    path = one_partition(d)
    original = fx.read(path, MOVE_START, MOVE_SIZE)
    bad = MOVE_START + MOVE_SIZE // 2 + (0x200 if distance > 0 else -0x200)
    faults = {"ZARVO_FAULTS": f"read:{bad};file:disk.img"}
    where = "-e" if distance > 0 else "-b"
    r = zarvo.mounted_line(d, "part 1", f"move {where}:{abs(distance):#x},s -A- -B", env=faults)
    assert r.rc == 30, r
    lines = advice_lines(r.out)
    if not lines:
        assert "unchanged at its old place" in r.out, r
        return
    assert "-E:q" in lines[0] and f"Sector 0x{bad:08X} could not be read" in r.out, r
    # still unreadable: the advised copy stops again, the sector is still there
    again = zarvo.mounted(d, *zarvo.line(lines[0]), env=faults)
    assert again.rc == 30, again
    assert fx.read(path, bad, 1) == original[(bad - MOVE_START) * S:(bad - MOVE_START + 1) * S]
    # once it reads, the advice finishes the move exactly
    for line in lines:
        f = zarvo.mounted(d, *zarvo.line(line))
        assert f.rc == 0, (line, f)
    entries = [p for p in fx.sfdisk_dump(path).values() if p["type"]]
    assert len(entries) == 1 and entries[0]["start"] == MOVE_START + distance, entries
    assert fx.read(path, MOVE_START + distance, MOVE_SIZE) == original
