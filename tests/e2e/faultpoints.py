"""The fault-point table: a command line on a fixture, run once counting its
transfers (ZARVO_FAULTS count:), then once per chosen transfer with that
transfer failing: each write k fails, then comes back short; for a copying
command each read k fails too. After each run the row's checker judges the
result with independent readers.

The invariant every row checks: rc 0 only when the result equals the
fault-free run; otherwise rc is not 0 and nothing is lost, or the new state
is complete and the printed advice, typed as printed, finishes it.

Which transfers: always the first and the last, every small write (at most
SMALL sectors: tables, boot records, superblocks, headers), and others evenly
spaced: SAMPLE of them in the CTest sample, FULL of them when
ZARVO_FAULT_TABLE=full (scripts/test full sets it).

A row:
    Row(name, setup, args, check, files="", reads=False, same=None)
  setup(cwd)             builds the fixture in cwd (real tools)
  args                   the engine's arguments after -d:0 -a -B- -t-
  check(run)             asserts the invariant for a failed or faulted run;
                         run.cwd, run.r (the Result), run.fault, run.base
                         (the fault-free run's folder), run.transfer
  files                  the ZARVO_FAULTS file: suffix (which files fail)
  reads                  a copying command: reads fail too
  same(base, cwd)        true when two folders hold the same result (default:
                         every file but logs byte for byte)
"""
import filecmp
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Callable, Optional

import zarvo

SMALL = 16
SAMPLE = 4
FULL = 60
LOGS = (".log", ".out", ".count")


def full_table():
    return os.environ.get("ZARVO_FAULT_TABLE") == "full"


@dataclass
class Transfer:
    kind: str          # "R" or "W"
    n: int             # its number among the reads or the writes, from 1
    sector: int
    sectors: int
    name: str


@dataclass
class Row:
    name: str
    setup: Callable
    args: list
    check: Callable
    files: str = ""
    reads: bool = False
    same: Optional[Callable] = None
    env: dict = field(default_factory=dict)


@dataclass
class Run:
    row: Row
    cwd: str
    base: str
    fault: str         # "write", "short" or "read"
    transfer: Transfer
    r: object = None

    def __repr__(self):
        return f"{self.row.name}: {self.fault} #{self.transfer.n} at {self.transfer.sector:#x} " \
               f"({self.transfer.sectors} sectors of {self.transfer.name})\n{self.r}"


def rules(row, extra):
    parts = [extra]
    if row.files:
        parts.append("file:" + row.files)
    return ";".join(parts)


def copy_folder(src, dst):
    os.makedirs(dst, exist_ok=True)
    for name in os.listdir(src):
        subprocess.run(["cp", "-a", "--sparse=always", os.path.join(src, name), dst], check=True)


def same_files(base, cwd):
    names = sorted(n for n in os.listdir(base) if not n.endswith(LOGS))
    other = sorted(n for n in os.listdir(cwd) if not n.endswith(LOGS))
    if names != other:
        return False
    return all(filecmp.cmp(os.path.join(base, n), os.path.join(cwd, n), shallow=False) for n in names)


def run_row(row, cwd, faults=None):
    env = dict(row.env)
    if faults:
        env["ZARVO_FAULTS"] = faults
    return zarvo.run(list(row.args), cwd=cwd, env=env)


def count(row, fixture, base):
    """The fault-free run in base, counting: its transfers and its result."""
    copy_folder(fixture, base)
    listing = os.path.join(base, "transfers.count")
    r = run_row(row, base, rules(row, "count:" + listing))
    transfers = []
    with open(listing) as f:
        for line in f:
            kind, n, sector, sectors, name = line.rstrip("\n").split(" ", 4)
            transfers.append(Transfer(kind, int(n), int(sector), int(sectors), name))
    return r, transfers


def points(transfers, kind, many):
    """The transfers of a kind (R or W) to fault: the first, the last, every
    small one and `many` others evenly spaced."""
    of = [t for t in transfers if t.kind == kind]
    if not of:
        return []
    chosen = {0, len(of) - 1}
    chosen |= {i for i, t in enumerate(of) if t.sectors <= SMALL}
    step = max(1, len(of) // (many + 1))
    chosen |= set(range(step, len(of), step)[:many])
    return [of[i] for i in sorted(chosen)]


def table(row, tmp, kinds=None):
    """Runs the row's table; returns the runs made (the checker asserted on
    each) and the fault-free run. tmp is a folder of the test's own."""
    fixture = os.path.join(tmp, "fixture")
    os.makedirs(fixture)
    row.setup(fixture)
    base = os.path.join(tmp, "base")
    r0, transfers = count(row, fixture, base)
    assert r0.rc == 0, f"{row.name}: the fault-free run fails\n{r0}"
    many = FULL if full_table() else SAMPLE
    if kinds is None:
        kinds = ["write", "short"] + (["read"] if row.reads else [])
    runs, problems = [], []
    for fault in kinds:
        for t in points(transfers, "R" if fault == "read" else "W", many):
            cwd = os.path.join(tmp, f"{fault}-{t.n}")
            copy_folder(fixture, cwd)
            rule = {"write": "write", "short": "short", "read": "read"}[fault]
            run = Run(row, cwd, base, fault, t)
            run.r = run_row(row, cwd, rules(row, f"{rule}:#{t.n}"))
            try:
                invariant(run)
                row.check(run)
            except AssertionError as e:
                problems.append(f"{run!r}\n{e}")
            runs.append(run)
            if not problems:
                shutil.rmtree(cwd, ignore_errors=True)
    assert not problems, f"{len(problems)} of {len(runs)} fault points broke the invariant:\n" + \
        "\n\n".join(problems[:3])
    return runs, r0


def invariant(run):
    """The part every row shares: rc 0 only with the fault-free result, and
    never a crash."""
    r = run.r
    assert r.rc >= 0 and r.rc < 256 and "Sanitizer" not in r.err, "the engine ended by a signal"
    if r.rc == 0:
        same = run.row.same or same_files
        assert same(run.base, run.cwd), "rc 0, but the result differs from the fault-free run"
    else:
        assert "Unknown error" not in r.out, "a failure without its reason"
