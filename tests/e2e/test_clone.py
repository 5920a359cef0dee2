"""Clone and compare between stores: whole images, overlapping copies on one
medium in both directions, differences into the sector list, refusals."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTORS = 2048


def image(d, name, seed, sectors=SECTORS):
    return fx.random_image(os.path.join(d, name), sectors, seed)


def content(d, name):
    return fx.content(os.path.join(d, name))


def test_clone_makes_two_images_equal(tmp_path):
    d = str(tmp_path)
    image(d, "a.img", 1)
    image(d, "b.img", 2)
    r = zarvo.run(["-b", "im", "b.img", "#", "clone", "-i:a.img"], cwd=d)
    assert r.rc == 0, r
    assert "Copy direction SN : Forward,  other disk" in r.out, r
    subprocess.run(["cmp", os.path.join(d, "a.img"), os.path.join(d, "b.img")], check=True)
    r = zarvo.run(["-b", "im", "b.img", "#", "comp", "-i:a.img"], cwd=d)
    assert r.rc == 0, r
    assert "The compared areas are identical" in r.out, r


def shifted(d, name, src, dst, count):
    """The image with `count` sectors from `src` copied to `dst` by dd."""
    out = os.path.join(d, "expect.img")
    fx.copy(os.path.join(d, name), out)
    subprocess.run(["dd", f"if={os.path.join(d, name)}", f"of={out}", "bs=512", f"skip={src}",
                    f"seek={dst}", f"count={count}", "conv=notrunc", "status=none"], check=True)
    return out


@pytest.mark.parametrize("medium", ["raw", "file"])
@pytest.mark.parametrize("src, dst, count, direction", [
    (0x80, 0x100, 0x300, "Backward,  same"),        # towards higher addresses, overlapping
    (0x100, 0x80, 0x300, "Forward,   same"),        # towards lower addresses
    (0x10, 0x11, 0x5F0, "Backward,  same"),         # one sector up, through many buffers
])
def test_overlapping_clone_keeps_the_data(tmp_path, medium, src, dst, count, direction):
    d = str(tmp_path)
    image(d, "d.img", 3)
    expect = shifted(d, "d.img", src, dst, count)
    args = [f"0x{dst:x}", str(count), f"-f:0x{src:x},s", "-b:7"]
    if medium == "raw":
        cmd = ["-b", "mount", "-r:d.img", "#", "clone", *args, "-D:1", "-d:1"]
    else:
        cmd = ["-b", "im", "d.img", "#", "clone", *args, "-i:d.img"]
    r = zarvo.run(cmd, cwd=d)
    assert r.rc == 0, r
    assert f"Copy direction SN : {direction} disk" in r.out, r
    subprocess.run(["cmp", expect, os.path.join(d, "d.img")], check=True)


@pytest.mark.parametrize("src, dst, count, option, direction", [
    (0x10, 0x11, 0x2000, "-b:63", "Backward,  same"),      # one sector up, many bulk transfers
    (0x11, 0x10, 0x2000, "-b:63", "Forward,   same"),
    (0x100, 0xA00, 0x2000, "-b:7", "Backward,  same"),     # far overlap, buffers not a page multiple
    (0xA00, 0x100, 0x2000, "-b:7", "Forward,   same"),
])
def test_overlapping_clone_over_many_transfers(tmp_path, src, dst, count, option, direction):
    d = str(tmp_path)
    image(d, "d.img", 9, sectors=0x3000)
    expect = shifted(d, "d.img", src, dst, count)
    r = zarvo.run(["-b", "mount", "-r:d.img", "#", "clone", f"0x{dst:x}", f"0x{count:x}", f"-f:0x{src:x},s",
                   option, "-D:1", "-d:1"], cwd=d)
    assert r.rc == 0, r
    assert f"Copy direction SN : {direction} disk" in r.out, r
    subprocess.run(["cmp", expect, os.path.join(d, "d.img")], check=True)


@pytest.mark.parametrize("strategy, bad, rc_ok", [
    ("-E:i", 0x2345, True),       # a sector in a later transfer: only it gets the pattern
    ("-E:q", 0x2345, False),      # the copy stops before it; the transfers before are there
    ("-E:i", 0x800, True),        # the first sector of a transfer read ahead
])
def test_clone_from_another_file_with_an_unreadable_sector(tmp_path, strategy, bad, rc_ok):
    # Many transfers between two files: each next one is read while the one
    # before is written, and a read that fails there is made again in turn.
    d = str(tmp_path)
    sectors = 0x3000
    a = image(d, "a.img", 11, sectors=sectors)
    image(d, "b.img", 12, sectors=sectors)
    before = content(d, "b.img")
    r = zarvo.run(["-b", "im", "b.img", "#", "clone", "-i:a.img", strategy], cwd=d,
                  env={"ZARVO_FAULTS": f"read:{bad};file:a.img"})
    got = content(d, "b.img")
    S = fx.SECTOR
    if rc_ok:
        assert r.rc == 0, r
        assert got[:bad * S] == a[:bad * S]
        assert got[bad * S:(bad + 1) * S] == b"\xFE" * S
        assert got[(bad + 1) * S:] == a[(bad + 1) * S:]
    else:
        assert r.rc != 0, r
        # whole transfers before the bad one are copied, nothing from it on
        copied = got[:bad * S]
        n = 0
        while n < len(copied) and copied[n:n + S] == a[n:n + S]:
            n += S
        assert got[:n] == a[:n] and got[n:] == before[n:]
        assert n > 0 and n <= bad * S


PART_START = 2048


def partitioned(d):
    """A 16 MiB sfdisk image, random bytes throughout but for the table; one
    partition at sector 2048 of 8192 sectors."""
    path = os.path.join(d, "p.img")
    image(d, "p.img", 10, sectors=0x8000)
    subprocess.run(["/usr/sbin/sfdisk", "-q", path], input=f"start={PART_START}, size=8192, type=83\n",
                   text=True, check=True, capture_output=True)
    return path


@pytest.mark.parametrize("args, src, dst, count, direction", [
    # the disk object onto its partition, which lies higher on the same file
    (["0", "0x1000", "-P:1", "-d:1"], 0, PART_START, 0x1000, "Backward,  same"),
    (["0", "0x1000", "-P:1", "-d:1", "-b:7"], 0, PART_START, 0x1000, "Backward,  same"),
    # the partition onto the disk object above its start
    (["0x1000", "0x1800", "-D:1", "-p:1"], PART_START, 0x1000, 0x1800, "Backward,  same"),
    # the disk object from above the partition start onto the partition
    (["0", "0x1000", "-f:0x1000,s", "-P:1", "-d:1"], 0x1000, PART_START, 0x1000, "Forward,   same"),
])
def test_clone_between_a_disk_and_its_partition(tmp_path, args, src, dst, count, direction):
    d = str(tmp_path)
    partitioned(d)
    expect = shifted(d, "p.img", src, dst, count)
    r = zarvo.run(["-b", "mount", "-r:p.img", "#", "clone", *args], cwd=d)
    assert r.rc == 0, r
    assert f"Copy direction SN : {direction} disk" in r.out, r
    subprocess.run(["cmp", expect, os.path.join(d, "p.img")], check=True)


def test_compare_reports_the_differences(tmp_path):
    d = str(tmp_path)
    a = image(d, "a.img", 4)
    b = bytearray(a)
    for s in (5, 6, 300):
        b[s * 512 + 7] ^= 0xFF
    with open(os.path.join(d, "b.img"), "wb") as f:
        f.write(b)
    r = zarvo.run(["-b", "im", "b.img", "#", "compare", "-i:a.img"], cwd=d)
    assert r.rc == 246, r
    assert "First difference  : 0x00000005" in r.out, r
    assert "Different sectors : 0x00000002" in r.out, r     # up to the end of its buffer
    assert "The compared areas are NOT identical" in r.out, r
    r = zarvo.run(["-b", "im", "b.img", "#", "comp", "-i:a.img", "-list", "#", "export", "diff"], cwd=d)
    assert "Different sectors : 0x00000003" in r.out, r
    assert "holds all differences" in r.out, r
    with open(os.path.join(d, "diff.lsn")) as f:
        assert [int(x, 16) for x in f.read().split()] == [5, 6, 300]
    # with a start in each area the list holds TO sectors
    r = zarvo.run(["-b", "im", "b.img", "#", "comp", "0x100", "0x80", "-f:0x100,s", "-i:a.img", "-list",
                   "#", "export", "diff"], cwd=d)
    with open(os.path.join(d, "diff.lsn")) as f:
        assert [int(x, 16) for x in f.read().split()] == [300], r


def test_refusals(tmp_path):
    d = str(tmp_path)
    image(d, "a.img", 5)
    image(d, "small.img", 6, sectors=100)
    # different sector sizes
    r = zarvo.run(["-b", "im", "a.img", "#", "bps", "1024", "#", "comp", "-i:small.img"], cwd=d)
    assert r.rc == 246 and "sectorsize of 'to' and 'from' store not equal" in r.out, r
    r = zarvo.run(["-b", "im", "a.img", "#", "bps", "1024", "#", "clone", "-i:small.img"], cwd=d)
    assert r.rc == 246, r
    # a start beyond the TO object
    before = content(d, "small.img")
    r = zarvo.run(["-b", "im", "small.img", "#", "clone", "0x200", "10", "-i:a.img"], cwd=d)
    assert r.rc == 231, r
    assert content(d, "small.img") == before
    # nothing in the FROM store
    r = zarvo.run(["-b", "im", "small.img", "#", "clone"], cwd=d)
    assert r.rc == 252 and "The FROM store (object) for clone (1) is not linked to any data source!" in r.out, r
    # a FROM object that cannot be opened
    r = zarvo.run(["-b", "im", "small.img", "#", "clone", "-i:missing.img"], cwd=d)
    assert r.rc != 0 and "ERROR opening the 'FROM' location" in r.out, r
    # a read-only TO store is never written
    r = zarvo.run(["-b", "im", "small.img", "-R", "#", "clone", "-i:a.img"], cwd=d)
    assert r.rc == 219, r
    assert content(d, "small.img") == before


def test_clone_onto_a_smaller_object_is_cut_with_a_warning(tmp_path):
    d = str(tmp_path)
    a = image(d, "a.img", 7)
    image(d, "small.img", 8, sectors=100)
    r = zarvo.run(["-b", "im", "small.img", "#", "clone", "-i:a.img"], cwd=d)
    assert r.rc == 254, r
    assert "The 'TO' object is smaller than the 'FROM' object" in r.out, r
    assert content(d, "small.img") == a[:100 * 512]
    # an explicit size past the end: what fits is done, and it says so
    image(d, "small.img", 8, sectors=100)
    r = zarvo.run(["-b", "im", "small.img", "#", "clone", "0x10", "200", "-i:a.img"], cwd=d)
    assert r.rc == 254 and "WARNING: 84 of the 200 sectors asked for were handled" in r.out, r
    assert content(d, "small.img")[16 * 512:] == a[:84 * 512]


# A transfer that cannot be read is blamed on the sector that cannot be read,
# not on the first sector of the transfer (which reads well by itself); speed
# has its rows in test_scan.py.
@pytest.mark.parametrize("command, faulty, bad", [
    ("comp -i:a.img", "a.img", 100),            # FROM side, in the second buffer
    ("comp -i:a.img", "b.img", 100),            # TO side
    ("comp -i:a.img -b:129", "a.img", 100),     # inside the first buffer
    ("comp -i:a.img -list", "b.img", 0x700),    # after many bulk transfers
])
def test_read_error_names_the_unreadable_sector(tmp_path, command, faulty, bad):
    d = str(tmp_path)
    image(d, "a.img", 31)
    with open(os.path.join(d, "b.img"), "wb") as f:
        f.write(content(d, "a.img"))
    r = zarvo.run(["-b", "im", "b.img", "#", *command.split()], cwd=d,
                  env={"ZARVO_FAULTS": f"read:{bad};file:{faulty}"})
    assert r.rc == 30, r
    assert f"Read error at sector 0x{bad:08x}" in r.out, r


# A start or size that is refused compares and copies nothing: the compare
# ran on an area of default numbers and its differences replaced the list.
@pytest.mark.parametrize("command", [
    "comp 5 x -list",
    "comp 5 1x -list",
    "comp 5 0x100000000 -list",
    "clone 5 x",
])
def test_refused_number_compares_and_copies_nothing(tmp_path, command):
    d = str(tmp_path)
    image(d, "a.img", 41, sectors=300)
    image(d, "b.img", 42, sectors=300)
    before = content(d, "b.img")
    r = zarvo.run(["-b", "im", "b.img", "#", "mem", "7", "#", *command.split(), "-i:a.img", "#",
                   "export", "kept"], cwd=d)
    assert "compared areas" not in r.out and "Copy direction" not in r.out, r
    with open(os.path.join(d, "kept.lsn")) as f:
        assert [int(x, 16) for x in f.read().split()] == [7], r
    assert content(d, "b.img") == before
    assert "Zarvo message 231" in r.out, r
