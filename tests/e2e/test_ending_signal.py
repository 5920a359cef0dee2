"""Ctrl-C while a command is changing a disk: the command stops as it does
on Escape, or runs to its end where it cannot stop (an overlapping move once
data has moved), and the run ends by the signal after it. Cut off at once,
an overlapping move left the disk without its partition. The Ctrl-C comes
from the fault plan (signal:#n) before a chosen write: SIGINT on Linux, the
console's Ctrl-C event in the Windows engine under wine (which ended the
process at once there, as the system does when no handler takes it)."""
import os
import signal
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import sfdisk_dump
from test_move import CYL, SIZE, START, clean, data, fat_disk, mdir

MOVE = zarvo.line("mount -r:disk.img", "part 1", "move -e:2,c -B")
NEW = START + 2 * CYL


# the way the run ends when Ctrl-C ends it: by the signal, or (wine passes
# on the low byte of the exit code) as the console's Ctrl-C ends a process
ENDED = {"linux": -signal.SIGINT, "windows": 0xC000013A & 0xFF}


def _run(engine, cwd, faults):
    if engine == "windows":
        r = zarvo.run_wine(["-d:0", *zarvo.QUIET, *MOVE], cwd, env={"ZARVO_FAULTS": faults})
        return r.rc, r.out
    proc = subprocess.run([zarvo.ENGINE, "-d:0"] + zarvo.QUIET + MOVE, cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=zarvo.clean_env({"ZARVO_FAULTS": faults}), timeout=120)
    return proc.returncode, proc.stdout.decode("latin-1")


def _writes(engine, cwd):
    """The numbers of the move's writes to the disk image, in order."""
    listing = os.path.join(cwd, "writes.txt")
    rc, out = _run(engine, cwd, "count:writes.txt")
    assert rc == 0, out
    with open(listing) as f:
        return [int(w[1]) for w in (line.split() for line in f) if w[0] == "W" and w[4].endswith("disk.img")]


# which write the Ctrl-C comes before
WHEN = {
    "second": lambda ws: ws[1],          # the entry has been taken away
    "middle": lambda ws: ws[len(ws) // 2],
    "last": lambda ws: ws[-1],
}


ENGINES = [
    "linux",
    pytest.param("windows", marks=pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("when", list(WHEN))
def test_ctrl_c_while_a_move_changes_the_disk_leaves_the_partition_whole(when, engine):
    cwd = zarvo.workdir()
    path = fat_disk(cwd)
    before, listing = data(path, START, SIZE), mdir(path, START)
    fx_copy = os.path.join(cwd, "fresh.img")
    os.rename(path, fx_copy)
    subprocess.run(["cp", "--sparse=always", fx_copy, path], check=True)
    writes = _writes(engine, cwd)
    assert len(writes) > 3, writes
    os.replace(fx_copy, path)                                   # the disk as before the count run

    rc, out = _run(engine, cwd, f"signal:#{WHEN[when](writes)}")
    parts = [(p["start"], p["size"], p["type"]) for p in sfdisk_dump(path).values() if p["type"]]
    assert len(parts) == 1 and parts[0][1:] == (SIZE, 6) and parts[0][0] in (START, NEW), parts
    start = parts[0][0]
    assert data(path, start, SIZE) == before
    clean(cwd, path, start, SIZE)
    assert mdir(path, start) == listing
    assert rc == ENDED[engine], out                             # the run still ends by it
    assert "The run ends now (signal 2)" in out, out
