"""A move that fails half-way loses nothing. Each case moves a primary or a
logical partition of random data (towards the start or the end, by less
than a copy chunk, by several, or clear of its old place) while the
engine's own reads and writes of the image fail: an unreadable source
sector, a failing write, a short write, a file system that fills up (faked
through ZARVO_FAULTS, and a real small tmpfs where a mount namespace can be
had), and the write of the new EBR (the create after the copy fails). Afterwards every sector of the partition is found at its old or new
place, the table is the old one or a complete new one, and following the
printed advice gives a partition equal to the original."""
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, sfdisk_dump

TRACK = 63
DISK = 131072                          # 64 MiB
START, SIZE = 50000, 24000             # the partition, free space on both sides
EXTENDED = (0x05, 0x0F, 0x85)

# (command, new start): towards the end and the start by 0x1000 sectors (the
# copy runs in chunks of that distance over several chunks of overlap), by
# 0x4000 (the overlap is less than one chunk), and by 0x7000 (no overlap)
MOVES = [
    ("move -e:0x1000,s -A- -B", START + 0x1000),
    ("move -e:0x4000,s -A- -B", START + 0x4000),
    ("move -e:0x7000,s -A- -B", START + 0x7000),
    ("move -b:0x1000,s -A- -B", START - 0x1000),
    ("move -b:0x4000,s -A- -B", START - 0x4000),
    ("move -b:0x7000,s -A- -B", START - 0x7000),
]


def faults(kind, to):
    """The ZARVO_FAULTS rules of a fault column for a move to `to`."""
    return {
        "read": f"read:{START + SIZE // 2}",                      # a source sector
        "write": f"write:{to + SIZE // 2}",                       # a target sector
        "short": f"short:@{(to + SIZE // 3) * SECTOR + 100}",     # inside a sector
        "full": f"full:{1024 * 1024}",                            # 1 MiB of room
        "table": f"write:{to - TRACK}",                           # the new EBR: the create fails
    }[kind]


def make_disk(cwd, logical):
    path = os.path.join(cwd, "disk.img")
    if logical:
        # the container starts with the logical's EBR, a track before it
        ebr = START - TRACK
        fx.write_sectors(path, DISK * SECTOR, {0: fx.table([(0x05, ebr, DISK - ebr)]),
                                               ebr: fx.table([(0x06, TRACK, SIZE)])})
    else:
        fx.write_sectors(path, DISK * SECTOR, {0: fx.table([(0x06, START, SIZE)])})
    data = os.urandom(SIZE * SECTOR)
    fx.write_at(path, START * SECTOR, data)
    return path, data


def sectors_at(path, start):
    with open(path, "rb") as f:
        f.seek(start * SECTOR)
        return f.read(SIZE * SECTOR)


def data_entries(dump):
    return sorted((p["start"], p["size"], p["type"]) for p in dump.values() if p["type"] not in EXTENDED and p["type"])


def namespace_tmpfs():
    """The unshare command that gives a private mount namespace where tmpfs
    can be mounted, or None."""
    for argv in (["unshare", "-m"], ["unshare", "-Urm"]):
        try:
            r = subprocess.run(argv + ["sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if r.returncode == 0:
            return argv
    return None


UNSHARE = namespace_tmpfs() if shutil.which("unshare") else None


def run_on_full_tmpfs(cwd, command):
    """The move on a copy of the image in a tmpfs with 1 MiB left, in a
    mount namespace of its own; the image copied back afterwards."""
    path = os.path.join(cwd, "disk.img")
    used = os.stat(path).st_blocks * 512
    room = used + 64 * 1024 + 1024 * 1024
    script = ('set -e; mkdir -p "$1/fs"; mount -t tmpfs -o size="$2" tmpfs "$1/fs"; '
              'cp --sparse=always "$1/disk.img" "$1/fs/disk.img"; cd "$1/fs"; set +e; '
              '"$3" -d:0 -a -B- -t- mount -r:disk.img "#" part 1 "#" $4; rc=$?; '
              'cp --sparse=always "$1/fs/disk.img" "$1/disk.img"; exit $rc')
    proc = subprocess.run(UNSHARE + ["sh", "-c", script, "sh", cwd, str(room), zarvo.ENGINE, command],
                          cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, env=zarvo.clean_env(),
                          timeout=120)
    return zarvo.Result(proc, cwd)


def advice(out):
    """The command lines the engine printed to finish or undo the move."""
    lines = out.splitlines()
    for i, l in enumerate(lines):
        if l.rstrip().endswith(" with:"):
            return [c.strip() for c in lines[i + 1:i + 3] if c.startswith("  ") and c.strip()]
    return []


@pytest.mark.parametrize("fault", ["read", "write", "short", "full", "tmpfs", "table"])
@pytest.mark.parametrize("command, to", MOVES, ids=[m[0].split()[1] for m in MOVES])
@pytest.mark.parametrize("logical", [False, True], ids=["primary", "logical"])
def test_failed_move_keeps_every_sector(logical, command, to, fault):
    if fault == "tmpfs" and UNSHARE is None:
        pytest.skip("no mount namespace with tmpfs here")
    if fault == "table" and not logical:
        pytest.skip("a primary's entry is written where its delete writes")
    cwd = zarvo.workdir()
    path, original = make_disk(cwd, logical)
    table = sfdisk_dump(path)
    if fault == "tmpfs":
        r = run_on_full_tmpfs(cwd, command)
    else:
        r = zarvo.mounted_line(cwd, "part 1", command, env={"ZARVO_FAULTS": faults(fault, to)})
    assert r.rc != 0, r
    assert "of partition completed" not in r.out, r
    assert "Unknown error" not in r.out, r

    # every sector at its old or its new place
    old, new = sectors_at(path, START), sectors_at(path, to)
    lost = [i for i in range(SIZE) if original[i * SECTOR:(i + 1) * SECTOR] not in
            (old[i * SECTOR:(i + 1) * SECTOR], new[i * SECTOR:(i + 1) * SECTOR])]
    assert not lost, f"{len(lost)} sectors lost, first {lost[0]}\n{r}"

    # the old table or a complete new entry
    after = sfdisk_dump(path)
    assert after == table or data_entries(after) == [(to, SIZE, 6)], (after, r)
    if fault == "read":
        assert f"at PSN 0x{START + SIZE // 2:08X}" in r.out, r
        assert "0xFE pattern" not in r.out, r

    # the advice followed: the partition the table holds equals the original
    for line in advice(r.out):
        f = zarvo.mounted(cwd, *zarvo.line(line))
        assert f.rc == 0, (line, f)
    parts = data_entries(sfdisk_dump(path))
    assert len(parts) == 1 and parts[0][1:] == (SIZE, 6), (parts, r)
    assert sectors_at(path, parts[0][0]) == original, r
    if not advice(r.out):
        assert "unchanged at its old place" in r.out, r
        assert parts[0][0] == START
