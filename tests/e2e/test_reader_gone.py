"""A standard output whose reader has gone (the engine piped into head, a
viewer closed early): the run goes on to its end as if the text were read.
A command that writes to a disk is not cut off in the middle of its work,
the log still gets every line, and a command the engine starts gets the
usual broken-pipe action back."""
import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import sfdisk_dump
from test_move import CYL, SIZE, START, clean, data, fat_disk, mdir


def _run_reader_gone(cwd, args):
    """The engine with its standard output a pipe nobody reads any more."""
    r, w = os.pipe()
    os.close(r)
    try:
        proc = subprocess.run([zarvo.ENGINE, "-d:0"] + zarvo.QUIET + args, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE,
                              env=zarvo.clean_env(), timeout=120)
    finally:
        os.close(w)
    return proc.returncode


def _log(cwd, name="run.log"):
    with open(os.path.join(cwd, name), encoding="latin-1") as f:
        return f.read()


def _move_overlapping(cwd):
    # the entry is taken away before the data moves: a run cut off after that
    # left the disk without the partition
    path = fat_disk(cwd)
    before, listing = data(path, START, SIZE), mdir(path, START)
    new = START + 2 * CYL
    assert _run_reader_gone(cwd, ["-l:run", *zarvo.line("mount -r:disk.img", "part 1", "move -e:2,c -B")]) == 0
    assert "Move of partition completed." in _log(cwd)
    parts = sfdisk_dump(path)
    assert [(p["start"], p["size"], p["type"]) for p in parts.values() if p["type"]] == [(new, SIZE, 6)]
    assert data(path, new, SIZE) == before
    clean(cwd, path, new, SIZE)
    assert mdir(path, new) == listing


def _log_whole(cwd):
    # the log gets every line of the run, its closing line last
    assert _run_reader_gone(cwd, ["-l:run", *zarvo.line("say FIRST", "about", "say LAST")]) == 0
    log = _log(cwd)
    assert "FIRST" in log and "LAST" in log and log.rstrip().endswith("Closing logfile   : 'run.log'"), log


def _child_gets_default(cwd):
    # a command run in the system shell may end on its own broken pipe
    assert _run_reader_gone(cwd, ["-b", "-l:run", "grep ^SigIgn: /proc/self/status"]) == 0
    mask = re.search(r"^SigIgn:\s*([0-9a-f]+)", _log(cwd), re.M)
    assert mask, _log(cwd)
    assert int(mask.group(1), 16) & (1 << 12) == 0            # SIGPIPE (13) not ignored


@pytest.mark.parametrize("case", [_move_overlapping, _log_whole, _child_gets_default],
                         ids=lambda c: c.__name__.lstrip("_"))
def test_a_standard_output_nobody_reads_ends_no_command(case):
    case(zarvo.workdir())
