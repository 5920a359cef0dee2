"""A standard output whose reader has gone (the engine piped into head, a
viewer closed early): the run goes on to its end as if the text were read.
A command that writes to a disk is not cut off in the middle of its work,
the log still gets every line, and a command the engine starts gets the
usual broken-pipe action back. A standard output that cannot take the text
(a full disk, a file size limit) is another thing: the listing is cut short,
so the run says so and does not end with 0."""
import os
import re
import resource
import shutil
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


def _to_file(argv, cwd, out, limit=None, env=None):
    """The engine with its standard output the file `out` (a path), the file
    size limit `limit` bytes, if given; returns (rc, stderr)."""
    def cap():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    with open(out, "wb") as f:
        proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.PIPE,
                              env=zarvo.clean_env(env), timeout=300, preexec_fn=cap)
    return proc.returncode, proc.stderr.decode("latin-1")


LISTING = zarvo.line("mount -r:disk.img", "part", "disk 1", "lsn 0", "show 20 s")

# (name, engine, standard output, size limit, command line, rc, reason on standard error)
LOST_CASES = [
    ("full-disk", "lin", "/dev/full", None, LISTING, 112, "No space left on device"),
    ("size-limit", "lin", "out.txt", 1024, LISTING, 112, "File too large"),
    ("own-rc-kept", "lin", "/dev/full", None, zarvo.line("lsn 0"), 244, None),
    ("all-taken", "lin", "out.txt", None, LISTING, 0, None),
    ("windows-full-disk", "win", "/dev/full", None, LISTING, 112, "No space left on device"),
]


@pytest.mark.parametrize("name,engine,out,limit,args,rc,why", LOST_CASES, ids=[c[0] for c in LOST_CASES])
def test_a_standard_output_that_cannot_take_the_text_fails_the_run(name, engine, out, limit, args, rc, why):
    cwd = zarvo.workdir()
    fat_disk(cwd)
    env = None
    argv = [zarvo.ENGINE]
    if engine == "win":
        if not zarvo.win_available():
            pytest.skip("no Windows engine")
        wine = shutil.which("wine") or shutil.which("wine64")
        argv = [wine, zarvo.WIN_ENGINE]
        env = {"WINEPREFIX": zarvo.wine_prefix(), "WINEDEBUG": "-all", "DISPLAY": ""}
    path = out if out.startswith("/") else os.path.join(cwd, out)
    got, err = _to_file(argv + ["-d:0", *zarvo.QUIET, *args], cwd, path, limit, env)
    assert got == rc, err
    if why:
        assert f"Standard output could not take all of the output ({why}): it is incomplete" in err, err
    else:
        assert "Standard output could not" not in err, err
    if limit is not None:
        assert os.path.getsize(path) == limit        # what fitted is kept
