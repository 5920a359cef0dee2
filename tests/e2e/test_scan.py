"""The bad-sector scan with the write test, on writable and read-only images."""
import os
import random
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTORS = 200                  # three full buffers and a short one


def image(d):
    return fx.random_image(os.path.join(d, "t.img"), SECTORS, 7)


def content(d):
    return fx.content(os.path.join(d, "t.img"))


def test_write_test_leaves_the_data_intact(tmp_path):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "scan", "-w"], cwd=d)
    assert r.rc == 0, r
    assert "SectorScan method : Fast Read/Write" in r.out, r
    assert "No bad sectors were detected during the scan." in r.out, r
    assert content(d) == data


def test_write_test_on_a_read_only_store_is_refused(tmp_path):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "im", "t.img", "-R", "#", "scan", "-w"], cwd=d)
    assert r.rc == 219, r
    assert "The current store is read-only, a Read/Write scan ('-w') is not possible!" in r.out, r
    assert "Bad spot" not in r.out and "Bad sectors found" not in r.out, r
    assert "No bad sectors were detected" not in r.out, r
    assert content(d) == data
    # reading alone is what a read-only store allows
    r = zarvo.run(["-b", "im", "t.img", "-R", "#", "scan"], cwd=d)
    assert r.rc == 0 and "No bad sectors were detected during the scan." in r.out, r


def test_scan_with_nothing_open_is_refused(tmp_path):
    r = zarvo.run(["-b", "scan"], cwd=str(tmp_path))
    assert r.rc == 244, r
    assert "No volume, partition or disk opened in default store (0)" in r.out, r
    assert "Bad sectors found" not in r.out and "SectorScan" not in r.out, r


def test_scan_of_a_raw_disk_ends_with_its_file(tmp_path):
    # 1000 sectors: the geometry rounds up to a whole cylinder, the file does not
    d = str(tmp_path)
    with open(os.path.join(d, "odd.img"), "wb") as f:
        f.write(random.Random(9).randbytes(1000 * 512))
    r = zarvo.run(["-b", "mount", "-r:odd.img", "#", "scan"], cwd=d)
    assert r.rc == 0, r
    assert "No bad sectors were detected during the scan." in r.out, r
    assert "Bad spot" not in r.out, r


def test_scan_protocol_lines_in_batch_mode(tmp_path):
    d = str(tmp_path)
    image(d)
    proc = subprocess.run([zarvo.ENGINE, "-d:0", "-q", "-G", "-b", "im", "t.img", "#", "scan"], cwd=d,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=zarvo.clean_env(), timeout=120)
    assert proc.returncode == 0, proc
    lines = proc.stdout.split(b"\n")
    assert lines[-1] == b"" and lines[-2] == b"100.0%", proc.stdout
    assert all(re.match(rb"^\d{1,3}\.\d% *$", line) for line in lines[:-1]), proc.stdout


def test_speed_prints_a_throughput(tmp_path):
    d = str(tmp_path)
    with open(os.path.join(d, "big.img"), "wb") as f:
        f.truncate(256 << 30)                   # sparse: more than ten seconds of reading
    r = zarvo.run(["-b", "im", "big.img", "#", "speed"], cwd=d)
    assert r.rc == 0, r
    assert "I/O speed for min : 10 seconds Read-only, buffer    63 sect" in r.out, r
    m = re.search(r"Elapsed time is   : (\d+) seconds, throughput [\d.]+ [KM]iB/sec", r.out)
    assert m and int(m.group(1)) >= 10, r


def test_speed_refusals(tmp_path):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "speed"], cwd=d)
    assert r.rc == 244, r
    r = zarvo.run(["-b", "im", "t.img", "-R", "#", "speed", "-w"], cwd=d)
    assert r.rc == 219, r
    # the read/write cycle writes back what it read
    r = zarvo.run(["-b", "im", "t.img", "#", "speed", "-w", "-b:7"], cwd=d)
    assert r.rc == 0 and "Read/Write, buffer     7 sect" in r.out, r
    assert content(d) == data


@pytest.mark.parametrize("faults, args, rc, text", [
    ("read:100", ["speed"], 30, "Read error at sector 0x00000064"),          # the sector, not its transfer
    ("read:100", ["speed", "-w"], 30, "Read error at sector 0x00000064"),
    ("rshort:#3", ["speed"], 30, "Read error at sector 0x0000003f"),      # a short read is a failed one
    ("write:100", ["speed", "-w"], 29, "Write error at sector 0x0000003f"),
    ("short:#1", ["speed", "-w"], 29, "Write error at sector 0x00000000"),
    ("write:100", ["speed"], 0, "Read-only, buffer    63 sect"),      # a read-only test writes nothing
])
def test_speed_ends_with_the_rc_of_a_failed_transfer(tmp_path, faults, args, rc, text):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", *args], cwd=d, env={"ZARVO_FAULTS": faults + ";file:t.img"})
    assert r.rc == rc, r
    assert text in r.out, r
    assert content(d) == data


@pytest.mark.parametrize("bps", [1024, 2048, 4096, 512])
def test_sector_count_follows_the_sector_size(tmp_path, bps):
    d = str(tmp_path)
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(random.Random(bps).randbytes(4 * 1048576))
    r = zarvo.run(["-b", "im", "t.img", "#", "bps", str(bps), "#", "scan"], cwd=d)
    assert r.rc == 0, r
    assert "No bad sectors were detected during the scan." in r.out, r
    # the whole file is the object, counted in sectors of the new size
    last = 4 * 1048576 // bps - 1
    r = zarvo.run(["-b", "im", "t.img", "#", "bps", str(bps), "#", "wipe", "z", "-O:v"], cwd=d)
    assert r.rc == 0 and f"Last wiped sector : 0x{last:08X}" in r.out, r
    assert content(d) == bytes(4 * 1048576)


# Escape in the middle of a long command on a terminal: the command ends as
# aborted, never as if it had gone through the whole object. A memory disk of
# 2000 GiB (one sector written) takes minutes to read, so the key always
# comes while the command runs.
@pytest.mark.parametrize("command, running, said", [
    ("scan", "SectorScan method", "Scan aborted at"),
    ("scan -w", "SectorScan method", "Scan aborted at"),
    ("find -o:* zarvo", "Search sectortype", "1 search-hits upto SN"),     # after a hit
    ("find -o:* absent", "Search sectortype", "0 search-hits upto SN"),
    ("find absent", "Search sectortype", "0 search-hits upto SN"),         # one hit asked for
])
def test_escape_ends_a_long_command_as_aborted(command, running, said):
    import terminal
    cwd = zarvo.workdir("zarvo-tmux-")
    words = ["mount", "2000000", "#", "disk", "1", "#", "wipe", "'zarvo'", "5", "1", "#", *command.split()]
    t = terminal.Tmux(["-d:0", "-a", "-B-", "-t-", "-e-", "-b", *words], cwd)
    try:
        t.wait_for(running)
        t.keys("Escape")
        # the rc as the engine explains it: tmux now and then leaves the
        # ended engine unreaped and its exit status unknown
        t.wait_for("Zarvo message", timeout=60)
        time.sleep(0.5)                          # the rest of its line
        screen = t.screen()
        assert "Zarvo message 225" in screen, screen
        assert said in screen, screen
        assert "No bad sectors were detected" not in screen, screen
    finally:
        t.close()


# The owner of a bad sector (from a ready lookup table) is shown unless the
# operator switched it off: -a- switches it off, as the usage says (it was
# shown all the same, also beside an argument 2 of N). Rows: the scan's
# words, whether the owner is shown.
OWNER = [
    (["scan", "-a-"], False),
    (["scan", "x", "n", "-a-"], False),
]


@pytest.mark.parametrize("words, shown", OWNER, ids=[" ".join(w) for w, _ in OWNER])
def test_the_owner_display_follows_its_switch(tmp_path, words, shown):
    d = str(tmp_path)
    path = os.path.join(d, "disk.img")
    fx.sfdisk_image(path, 16 * 1048576, "2048,16384,6\n")
    fx.fat(path, 2048, 16384, 16)
    fx.sh("mcopy", "-i", f"{path}@@{2048 * 512}", "/etc/hostname", "::HOST.TXT")
    # a read error in the FAT: a sector the lookup table names; the plain
    # scan shows its owner
    for scan, owner in ((["scan"], True), (words, shown)):
        r = zarvo.mounted(d, "part", "1", "#", "slt", "#", *scan, args=["-b"], env={"ZARVO_FAULTS": "read:2050"})
        assert "Bad spot found at" in r.out, r
        assert ("SLT searched" in r.out) == owner, r
