"""The fault-point table of the commands that change metadata: delete, cr,
move in each direction, resize and expand of each filesystem, boot-manager
names, psave/prestore. Each row runs once counting, then fails its writes
one at a time and makes them short (faultpoints.py). A failed run leaves
the disk as it was (the tables sfdisk reads, every table sector, every data
partition's sectors and the row's own sectors), or in the fault-free run's
state; or the advice it printed, typed as printed, brings it to one of the
two. A power cut at each write of the table edits (that write and all after
it fail) leaves tables that sfdisk reads with every partition the command did
not aim at."""
import os
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import faultpoints as fp
import fixtures as fx
import zarvo
from fixtures import SECTOR, sfdisk_dump

MiB = 1048576
MB = MiB // SECTOR
CYL = 255 * 63
EXTENDED = (0x05, 0x0F, 0x85)
IMG = "disk.img"


def read(path, psn, count=1):
    with open(path, "rb") as f:
        f.seek(psn * SECTOR)
        return f.read(count * SECTOR)


def table_sectors(path):
    """The MBR and every EBR of the chain, walked with a bound."""
    psns, mbr = [0], read(path, 0)
    for i in range(4):
        kind = mbr[446 + 16 * i + 4]
        if kind in EXTENDED:
            base, = struct.unpack_from("<I", mbr, 446 + 16 * i + 8)
            ebr = base
            for _ in range(64):
                psns.append(ebr)
                e = read(path, ebr)
                link, = struct.unpack_from("<I", e, 446 + 16 + 8)
                if e[446 + 16 + 4] not in EXTENDED or link == 0:
                    break
                ebr = base + link
    return psns


def state(cwd, extra=()):
    """What a failed command must keep or complete: the tables and the data."""
    path = os.path.join(cwd, IMG)
    parts = sfdisk_dump(path)
    data = [read(path, p["start"], p["size"]) for p in sorted(parts.values(), key=lambda p: p["start"])
            if p["type"] not in EXTENDED and p["type"]]
    return (parts, [(s, read(path, s)) for s in table_sectors(path)], data,
            [read(path, s, n) for s, n in extra])


def advice(out):
    """The lines printed after "... with:" to finish or undo the change."""
    lines, found = out.splitlines(), []
    for i, line in enumerate(lines):
        if line.rstrip().endswith(" with:"):
            for c in lines[i + 1:]:
                if not c.startswith("  ") or not c.strip():
                    break
                found.append(c.strip())
    return found


def checker(extra=()):
    def check(run):
        if run.r.rc == 0:
            return
        before = state(os.path.join(run.base, "..", "fixture"), extra)
        after = state(run.base, extra)
        for line in advice(run.r.out):
            typed = zarvo.mounted(run.cwd, *zarvo.line(line))
            assert typed.rc == 0, f"the advice '{line}' fails\n{typed}"
        now = state(run.cwd, extra)
        assert now in (before, after), "neither the old nor the new state, advice followed"
        if now == before:
            assert "of partition completed" not in run.r.out, "the old state, said to be the new one"
    return check


# ---------------------------------------------------------------------------
# Fixtures

def three_logicals(cwd):
    """A FAT16 primary, logicals 5, 6, 7 (pids 2, 3, 4), free room in the
    container behind them."""
    path = os.path.join(cwd, IMG)
    fx.sfdisk_image(path, 64 * MiB, ",8M,6\n,,5\n,8M,83\n,8M,83\n,8M,83\n")
    fx.fat(path, 2048, 8 * MB, 16)


def gapped_logicals(cwd):
    """Logicals 5, 6 (a FAT16 of 8 MiB), 7 with free room before 6 and after
    7 (pids 2, 3, 4)."""
    path = os.path.join(cwd, IMG)
    fx.sfdisk_image(path, 64 * MiB, "start=2048,size=16384,type=6\nstart=18432,type=5\n"
                    "start=20480,size=16384,type=83\nstart=65536,size=16384,type=6\n"
                    "start=83968,size=16384,type=83\n")
    fx.fat(path, 65536, 8 * MB, 16)


def empty_first_ebr(cwd):
    """Three logicals, the entry of the first one cleared in its EBR: the
    chain's cleanup moves the container's start to the second EBR."""
    three_logicals(cwd)
    path = os.path.join(cwd, IMG)
    ebr = bytearray(read(path, 18432))
    ebr[446:446 + 16] = bytes(16)
    fx.put(path, 18432, bytes(ebr))


def first_logical_gone(cwd):
    """Three logicals, the first deleted by the engine: the container starts
    at the second EBR, the room before it is free."""
    three_logicals(cwd)
    r = zarvo.mounted(cwd, "delete", "2", "-B")
    assert r.rc == 0, r


def moving(cwd, logical):
    """A partition of random data with free space on both sides."""
    start, size = 50000, 24000
    path = os.path.join(cwd, IMG)
    if logical:
        ebr = start - 63
        fx.write_sectors(path, 131072 * SECTOR, {0: fx.table([(0x05, ebr, 131072 - ebr)]),
                                                 ebr: fx.table([(0x06, 63, size)])})
    else:
        fx.write_sectors(path, 131072 * SECTOR, {0: fx.table([(0x06, start, size)])})
    fx.put(path, start, os.urandom(size * SECTOR))


def fat_room(cwd, bits, grow):
    import test_resize
    fs = (128 * MB) // CYL * CYL - 2048 if grow else None
    test_resize.fat_disk(cwd, 2048, 64 * MB, fs_size=fs, bits=bits)


def ntfs(cwd):
    import test_resize
    test_resize.ntfs_disk(cwd)


def hpfs(cwd):
    import test_resize
    test_resize.hpfs_disk(cwd)


NAMES = 2048 + 3          # the boot manager's table of primary names


def named_primary(cwd):
    import test_undo
    test_undo.named_primary(cwd)


def saved_tables(cwd):
    """The psave file of three logicals, then the chain cut after the first."""
    three_logicals(cwd)
    r = zarvo.mounted(cwd, "psave", "1", "saved", "-B")
    assert r.rc == 0, r
    path = os.path.join(cwd, IMG)
    ebr = bytearray(read(path, 18432))
    ebr[446 + 16:446 + 32] = bytes(16)
    fx.put(path, 18432, bytes(ebr))


def boot_ini(cwd, pad):
    """An NTFS partition whose BOOT.INI names partition 2 as the default."""
    import test_ntfs_files as nf
    nf.ntfs_with_ini(cwd, nf.boot_ini("2", nf.XP_2000, nf.PAD if pad else ""))


def mounted(*words):
    return ["mount", "-r:" + IMG, "#", *words]


ROWS = [
    fp.Row("delete-primary", three_logicals, mounted("delete", "1", "-B"), checker()),
    fp.Row("delete-first-logical", three_logicals, mounted("delete", "2", "-B"), checker()),
    fp.Row("delete-middle-logical", three_logicals, mounted("delete", "3", "-B"), checker()),
    fp.Row("delete-last-logical-zeroed", three_logicals, mounted("delete", "04", "1", "-c", "-B"), checker()),
    fp.Row("cr-logical", three_logicals, mounted("cr", "log", "83", "4", "-B"), checker()),
    fp.Row("move-primary-to-end", lambda c: moving(c, False),
           mounted("part", "1", "#", "move", "-e:0x1000,s", "-A-", "-B"), checker()),
    fp.Row("move-primary-to-start", lambda c: moving(c, False),
           mounted("part", "1", "#", "move", "-b:0x1000,s", "-A-", "-B"), checker()),
    fp.Row("move-logical-to-end", lambda c: moving(c, True),
           mounted("part", "1", "#", "move", "-e:0x4000,s", "-A-", "-B"), checker()),
    fp.Row("move-logical-to-start", lambda c: moving(c, True),
           mounted("part", "1", "#", "move", "-b:0x4000,s", "-A-", "-B"), checker()),
    fp.Row("move-named-primary", named_primary,
           mounted("part", "2", "#", "move", "-e:0x800,s", "-A-", "-B"), checker([(NAMES, 1)])),
    fp.Row("resize-fat16", lambda c: fat_room(c, 16, False), mounted("part", "1", "#", "resize", "20", "-B"),
           checker()),
    fp.Row("expand-fat32", lambda c: fat_room(c, 32, True), mounted("part", "1", "#", "expand", "-s", "-B"),
           checker()),
    fp.Row("resize-ntfs", ntfs, mounted("part", "1", "#", "resize", "30", "-B"), checker()),
    fp.Row("resize-hpfs", hpfs, mounted("part", "1", "#", "resize", "33", "-B"), checker()),
    fp.Row("setname", named_primary, mounted("setname", "2", "LINUX", "-B"), checker([(NAMES, 1)])),
    fp.Row("bootini-resident", lambda c: boot_ini(c, False),
           mounted("part", "1", "#", "bootini", "*", "-2", "-B"), checker()),
    fp.Row("bootini-nonresident", lambda c: boot_ini(c, True),
           mounted("part", "1", "#", "bootini", "*", "-2", "-B"), checker()),
    fp.Row("prestore", saved_tables, mounted("prestore", "1", "saved.pd1", "-c-", "-B"), checker()),
]


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_fault_points(tmp_path, row):
    runs, _ = fp.table(row, str(tmp_path), kinds=["write", "short"])
    assert runs


# ---------------------------------------------------------------------------
# The write-back fails too: a step fails, and so does one write of the undo.
# What could not go back is in a psave file, and the printed prestore line
# brings the disk back.

UNDONE = ["delete-first-logical", "delete-middle-logical", "move-primary-to-end", "expand-fat32", "resize-ntfs"]


@pytest.mark.parametrize("row", [r for r in ROWS if r.name in UNDONE], ids=UNDONE)
def test_failed_write_back_leaves_a_psave_file_and_its_prestore_line(tmp_path, row):
    tmp = str(tmp_path)
    fixture, base = os.path.join(tmp, "fixture"), os.path.join(tmp, "base")
    os.makedirs(fixture)
    row.setup(fixture)
    r0, transfers = fp.count(row, fixture, base)
    assert r0.rc == 0, r0
    last = [t for t in transfers if t.kind == "W"][-1]
    probe = os.path.join(tmp, "probe")
    fp.copy_folder(fixture, probe)
    listing = os.path.join(probe, "undo.count")
    r = fp.run_row(row, probe, f"write:#{last.n};count:{listing}")
    assert r.rc != 0, r
    with open(listing) as f:
        back = [int(line.split()[1]) for line in f if line.startswith("W ") and int(line.split()[1]) > last.n]
    assert back, f"nothing written back\n{r}"
    for m in back:
        cwd = os.path.join(tmp, f"back-{m}")
        fp.copy_folder(fixture, cwd)
        run = fp.Run(row, cwd, base, "write", last)
        run.r = fp.run_row(row, cwd, f"write:#{last.n};write:#{m}")
        assert run.r.rc != 0, run
        assert "could not be written back" in run.r.out and "prestore 1 zarvo-undo-" in run.r.out, run
        row.check(run)


# ---------------------------------------------------------------------------
# A power cut between two table writes: the n-th write and every one after
# it fail, the undo's too. Whatever the cut, sfdisk still reads the tables and
# lists every partition the command did not aim at, where it was.

def data_parts(path):
    return {(p["start"], p["size"], p["type"]) for p in sfdisk_dump(path).values()
            if p["type"] and p["type"] not in EXTENDED}


# (name, setup, args, sfdisk's number of the partition the command aims at
# or None)
CUT = [
    ("delete-primary", three_logicals, mounted("delete", "1", "-B"), 1),
    ("delete-first-logical", three_logicals, mounted("delete", "2", "-B"), 5),
    ("delete-middle-logical", three_logicals, mounted("delete", "3", "-B"), 6),
    ("delete-last-logical", three_logicals, mounted("delete", "4", "-B"), 7),
    ("cr-logical", three_logicals, mounted("cr", "log", "83", "4", "-B"), None),
    ("move-last-logical", three_logicals, mounted("part", "4", "#", "move", "-e:0x1000,s", "-A-", "-B"), 7),
    ("cr-logical-between", gapped_logicals, mounted("cr", "log", "83", "4", "-B"), None),
    ("cr-logical-in-front", first_logical_gone, mounted("cr", "log", "83", "4", "-B"), None),
    ("move-first-logical", gapped_logicals, mounted("part", "2", "#", "move", "-e:0x1000,s", "-A-", "-B"), 5),
    ("move-middle-logical", gapped_logicals, mounted("part", "3", "#", "move", "-b:0x1000,s", "-A-", "-B"), 6),
    ("resize-middle-logical", gapped_logicals, mounted("part", "3", "#", "resize", "6", "-B"), 6),
    ("cleanup-empty-first-ebr", empty_first_ebr, ["-b", *mounted("cleanup", "1")], None),
]


@pytest.mark.parametrize("setup, args, target", [c[1:] for c in CUT], ids=[c[0] for c in CUT])
def test_power_cut_keeps_every_untouched_partition(tmp_path, setup, args, target):
    tmp = str(tmp_path)
    fixture, base = os.path.join(tmp, "fixture"), os.path.join(tmp, "base")
    os.makedirs(fixture)
    setup(fixture)
    row = fp.Row("cut", setup, args, None, files=".img")
    r0, transfers = fp.count(row, fixture, base)
    assert r0.rc == 0, r0
    before = data_parts(os.path.join(fixture, IMG))
    aimed = sfdisk_dump(os.path.join(fixture, IMG)).get(target)
    kept = {p for p in before if not aimed or p[0] != aimed["start"]}
    assert len(kept) == len(before) - (target is not None), before
    problems = []
    for t in fp.points(transfers, "W", fp.SAMPLE):
        cwd = os.path.join(tmp, f"cut-{t.n}")
        fp.copy_folder(fixture, cwd)
        r = fp.run_row(row, cwd, fp.rules(row, f"stop:#{t.n}"))
        if r.rc == 0:
            problems.append(f"cut at write {t.n}: the command says it succeeded\n{r}")
        try:
            now = data_parts(os.path.join(cwd, IMG))
        except Exception as e:          # sfdisk refuses the tables
            problems.append(f"cut at write {t.n} ({t.sector:#x}): {e}")
            continue
        if not kept <= now:
            problems.append(f"cut at write {t.n} ({t.sector:#x}): lost {sorted(kept - now)}\n{r}")
    assert not problems, "\n".join(problems)
