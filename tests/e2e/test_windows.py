"""The Windows engine under wine: it starts, and it saves, verifies and
compares image files that the Linux engine reads the same way."""
import filecmp
import os
import random

import pytest
import fixtures as fx
import zarvo

pytestmark = pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")

SECTORS = 8192               # a 4 MiB disk image


def wine(cwd, *commands):
    """Runs commands joined by the separator in batch mode under wine."""
    return zarvo.run_wine(["-d:0", *zarvo.QUIET, "-b", *zarvo.line(*commands)], cwd)


linux = zarvo.batch


@pytest.fixture
def work(tmp_path):
    """A FAT12 partition with a file of random bytes, text after it and a
    run of one byte: records of every kind in a compressed image."""
    d = str(tmp_path)
    disk = os.path.join(d, "disk.img")
    fx.disk(disk, SECTORS, [(2048, 4096, 1)])
    fx.fat(disk, 2048, 4096, 12)
    rnd = random.Random(15)
    src = os.path.join(d, "RANDOM.BIN")
    with open(src, "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(64 * 1024)))
    fx.sh("mcopy", "-i", f"{disk}@@{2048 * 512}", src, "::RANDOM.BIN")
    os.unlink(src)
    fx.put(disk, 6200, b"a line of text on the disk\n" * 900)
    fx.put(disk, 7000, b"\xf6" * (200 * 512))
    return d


def blank(d, name):
    with open(os.path.join(d, name), "wb") as f:
        f.write(b"\xa5" * (SECTORS * 512))


def same(d, a, b):
    return filecmp.cmp(os.path.join(d, a), os.path.join(d, b), shallow=False)


def test_windows_engine_starts_under_wine(tmp_path):
    r = zarvo.run_wine(["-d:0", "-a", "-B-"], str(tmp_path))
    assert r.rc == 0, r
    assert "Zarvo" in r.out


def test_saves_verifies_and_compares_images(work):
    r = linux(work, "im disk.img", "image lin -z")
    assert r.rc == 0, r
    # one run: each wine start costs seconds
    r = wine(work, "im disk.img", "image raw.img", "image comp -z", "restore comp -t",
             "restore comp -c", "restore lin -c")
    assert r.rc == 0, r
    assert same(work, "raw.img", "disk.img")              # a raw image is the sectors
    saved = fx.section(r.out, "image comp -z")
    assert "File compression  : Qpack#" in saved, r.out
    assert "Imagefile 'comp.imz' verified without errors." in fx.section(r.out, "restore comp -t"), r.out
    for compare in ("restore comp -c", "restore lin -c"):   # its own image and the Linux engine's
        assert "The imagefile and selected-object are identical" in fx.section(r.out, compare), r.out
    # the Linux engine restores what the Windows engine saved, byte for byte
    blank(work, "target.img")
    r = linux(work, "im target.img", "restore comp")
    assert r.rc == 0, r
    assert same(work, "target.img", "disk.img")


def test_compressed_image_is_the_linux_engines_byte_for_byte(tmp_path):
    """The Windows engine codes a chunk's buffers side by side too, into the
    very file the Linux engine writes with the buffers coded one by one."""
    d = str(tmp_path)
    rnd = random.Random(70)
    data = bytearray()
    while len(data) < 3 << 20:
        n = rnd.randrange(1, 400) * 512
        data += (b"line %07d of text, then some noise " % len(data) * (n // 36 + 1))[:n]
        data += rnd.randbytes(rnd.randrange(0, 3) * 512)
    with open(os.path.join(d, "src.img"), "wb") as f:
        f.write(data[:3 << 20])
    r = zarvo.run(["-b", "im", "src.img", "#", "image", "lin", "-z"], cwd=d, env={"ZARVO_LANES": "0"})
    assert r.rc == 0, r
    for workers in ("1", "3"):
        r = zarvo.run_wine(["-d:0", "-a", "-B-", "-t-", "-b", "im", "src.img", "#", "image", "win" + workers, "-z"],
                           d, env={"ZARVO_WORKERS": workers})
        assert r.rc == 0, r
        with open(os.path.join(d, "lin.imz"), "rb") as a, open(os.path.join(d, "win%s.imz" % workers), "rb") as b:
            # the header names the engine's platform
            win = fx.untimed(b.read()).replace(b"Zarvo winNT;", b"Zarvo Linux;", 1)
            assert fx.untimed(a.read()) == win, "%s workers" % workers


@pytest.mark.parametrize("options", ["", "-z"])
def test_a_save_onto_a_disk_that_fills_up_ends_as_on_linux(tmp_path, small_tmpfs, options):
    """The Windows engine's save stops with the system's reason (112), and
    its partial image holds what the Linux engine's holds. The runtime's
    write answered -1 for a write that the system took only in part: the
    save ended with 6 or 87, and the bytes that had reached the file were
    not counted (a compressed image was cut back to half of what fitted)."""
    d = str(tmp_path)
    fx.random_image(os.path.join(d, "src.img"), 8 * 2048, 71)
    ext = ".imz" if options else ".img"
    results = {}
    for engine in ("lin", "win"):
        argv = ["-d:0", *zarvo.QUIET, "-b", "im", "src.img", "#", "image", "full/out", *options.split()]
        r = zarvo.run(argv, cwd=d, std=False) if engine == "lin" else zarvo.run_wine(argv, d)
        assert r.rc == 112, r
        assert "Disk is full (No space left on device)" in r.out, r
        partial = [l for l in r.out.splitlines() if l.startswith("Partial image")]
        with open(os.path.join(small_tmpfs, "out" + ext), "rb") as f:
            data = f.read()
        os.unlink(os.path.join(small_tmpfs, "out" + ext))
        results[engine] = (partial, fx.untimed(data).replace(b"Zarvo winNT;", b"Zarvo Linux;", 1))
    assert results["win"] == results["lin"]


def test_compare_finds_a_changed_sector(work):
    r = wine(work, "im disk.img", "image comp -z")
    assert r.rc == 0, r
    fx.put(os.path.join(work, "disk.img"), 6300, b"changed after the save" + bytes(490))
    r = wine(work, "im disk.img", "restore comp -c")
    assert r.rc != 0, r
    assert "The imagefile and selected-object are NOT identical" in r.out, r
    assert "does not match object at LSN: 0x0000189c" in r.out, r.out   # its buffer starts there


def test_find_lists_the_hits_the_linux_engine_lists(work):
    """A text across the end of the engine's 1 MiB reads and in the last
    sector: both engines list the same sectors."""
    disk = os.path.join(work, "disk.img")
    for sector, off in ((2047, 508), (4095, 510), (5000, 0), (SECTORS - 1, 500)):
        fx.write_at(disk, sector * 512 + off, b"ZarvoSpan")
    hits = []
    for run in (wine, linux):
        r = run(work, "im disk.img", "find -o:* ZarvoSpan", "export hits")
        assert r.rc == 0, r
        with open(os.path.join(work, "hits.lsn")) as f:
            hits.append([int(line, 16) for line in f if line.strip()])
    assert hits[0] == hits[1] == [2047, 4095, 5000, SECTORS - 1]
