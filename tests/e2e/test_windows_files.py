"""Files on the host, as both engines name, create and compare them: one file
by another name (a link, a name the system folds onto another) is never
written over, a link in a recovery target is never followed, names read
from a disk never open a device, and a file that cannot be created is named
with the system's reason. Each table runs on the Linux engine and on the
Windows engine under wine."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
from test_fat import mtool
from test_fat_files import craft

SECTORS = 8192                  # a 4 MiB disk with a FAT12 partition
PIECE = 63 * 512                # one file of a raw set split with -m:1,s


def run(engine, cwd, *commands, env=None):
    argv = ["-d:0", *zarvo.QUIET, "-b", *zarvo.line(*commands)]
    if engine == "windows":
        return zarvo.run_wine(argv, cwd, env=env)
    return zarvo.run(argv, cwd=cwd, std=False, env=env)


ENGINES = [
    "linux",
    pytest.param("windows", marks=pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")),
]


@pytest.fixture
def work(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    disk = str(d / "disk.img")
    fx.disk(disk, SECTORS, [(2048, 4096, 1)])
    fx.fat(disk, 2048, 4096, 12)
    fx.put(disk, 10, bytes(range(256)) * 40)
    (d / "A.TXT").write_bytes(b"hello\n")
    fx.sh("mcopy", "-i", f"{disk}@@{2048 * 512}", str(d / "A.TXT"), "::A.TXT")
    (d / "A.TXT").unlink()
    r = zarvo.run(["-b", "im disk.img # image lin -z"], cwd=str(d))
    assert r.rc == 0, r
    return d


def fat_named(tmp_path, img, names):
    """A FAT16 volume whose root holds one small file per name, the names
    written over the entries as raw 11-byte directory names."""
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", img)
    for n in range(len(names)):
        src = str(tmp_path / "s.bin")
        with open(src, "wb") as f:
            f.write(b"file %d" % n)
        mtool("mcopy", img, 0, src, f"::/F{n}.BIN")
    craft(img, names)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# One file by two names: the command is refused before it writes over the
# file (imz2raw's target that is its source; a later file of a split set
# that is its first file). Rows: setup (links made in the work folder), the
# command, the file that must keep its bytes (None: the first 63 sectors of
# the disk, file 1 of the set, must be whole), the refusal's text.
SAME_FILE = [
    ("imz2raw onto a hard link of the image", [("hard", "lin.imz", "h.imz")],
     "imz2raw lin.imz h.imz", "lin.imz", "are the same file"),
    ("imz2raw onto a symbolic link to the image", [("sym", "lin.imz", "s.imz")],
     "imz2raw lin.imz s.imz", "lin.imz", "are the same file"),
    ("a later file of a set is a hard link to the first", [("hard", "set.imz", "set.002")],
     "im disk.img # image set.imz -m:1,s", "set.imz", "is file 1 of the same set by another name"),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("links, command, keep, says", [c[1:] for c in SAME_FILE], ids=[c[0] for c in SAME_FILE])
def test_one_file_by_another_name_is_never_written_over(work, engine, links, command, keep, says):
    for kind, target, name in links:
        if not (work / target).exists():
            (work / target).write_bytes(b"")
        if kind == "hard":
            os.link(work / target, work / name)
        else:
            os.symlink(target, work / name)
    before = read(work / keep)
    r = run(engine, str(work), command)
    assert r.rc == 231 and says in r.out, r
    if keep == "set.imz":                 # the first file, written whole before the refusal
        assert read(work / keep) == read(work / "disk.img")[:PIECE], r.out
    else:
        assert read(work / keep) == before, r.out


# A file that holds the open image is never created over by the commands
# that write host files other than through an image stream: it would be
# emptied under the store that reads it. Rows: the command, its rc.
OPEN_IMAGE = [
    ("the sector list's file", "im disk.img # mem 0 # export disk.img", 110),
    ("the sector list's data file", "im disk.img # mem 0 # export x -d:disk.img", 110),
    ("a raw image from a compressed one", "im disk.img # imz2raw other.imz disk.img", 205),
    ("the log", "im disk.img # log disk.img", 110),
    ("the log of a raw disk", "mount -r:disk.img # log disk.img", 110),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("command, rc", [c[1:] for c in OPEN_IMAGE], ids=[c[0] for c in OPEN_IMAGE])
def test_the_open_image_is_never_created_over(work, engine, command, rc):
    with open(work / "other.img", "wb") as f:
        f.write(b"\x5A" * 64 * 512)
    r = zarvo.run(["-b", "im other.img # image other -z"], cwd=str(work))
    assert r.rc == 0, r
    before = read(work / "disk.img")
    r = run(engine, str(work), command)
    assert r.rc == rc and "holds an open disk or image, it is not written over!" in r.out, r
    assert read(work / "disk.img") == before, r.out


# The data file of an export named as its lsn file is refused: its sectors
# would replace the list just written. Rows: the data file's name, whether
# the row needs a system that folds case.
DATA_IS_LSN = [
    ("the same name", "x.lsn", False),
    ("the name in other case", "x.LSN", True),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("data, folds", [c[1:] for c in DATA_IS_LSN], ids=[c[0] for c in DATA_IS_LSN])
def test_an_export_keeps_its_lsn_file_from_its_data(work, engine, data, folds):
    if folds and engine == "linux":
        pytest.skip("names differ by case on this system")
    r = run(engine, str(work), f"im disk.img # mem 2 0 3 # export x -d:{data}")
    assert r.rc == 231 and "is the lsn-file 'x.lsn': no sector data exported" in r.out, r
    assert read(work / "x.lsn").replace(b"\r", b"") == b"02\n03\n04\n", r.out


def test_a_name_the_system_folds_onto_the_first_file_of_a_set(work):
    """'y.002 ' (a trailing blank): a Windows system drops the blank, so file
    2 of the set, y.002, is file 1; the Linux engine keeps both names."""
    disk = read(work / "disk.img")
    lin = run("linux", str(work), "im disk.img # image 'y.002 ' -m:1,s")
    assert lin.rc == 0 and read(work / "y.002 ") == disk[:PIECE] and read(work / "y.002") == disk[PIECE:2 * PIECE], lin
    if not zarvo.win_available():
        pytest.skip("Windows engine not built")
    d = work / "win"
    d.mkdir()
    os.rename(work / "disk.img", d / "disk.img")
    r = run("windows", str(d), "im disk.img # image 'y.002 ' -m:1,s")
    assert r.rc == 231 and "is file 1 of the same set by another name" in r.out, r
    assert read(d / "y.002") == disk[:PIECE], r.out


# A link below the recovery target is never followed: the file that would
# land outside the target is a failure, nothing is written outside.
# Rows: the name in the target that is a link (to the folder "outside", or
# to the file outside/secret), options; whether wine shows the link to a
# Windows program (it hides links to files).
LINKS = [
    ("a folder of the tree", "00000064.DIR", "outside", "", True),
    ("the file's name, replaced with -o", "A.TXT", "outside/secret", "-o", False),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("name, to, opts, wine_sees",
                         [c[1:] for c in LINKS], ids=[c[0] for c in LINKS])
def test_a_recovery_never_follows_a_link_in_the_target(tmp_path, engine, name, to, opts, wine_sees):
    if engine == "windows" and not wine_sees:
        pytest.skip("wine shows a link to a file as the file itself")
    d = tmp_path / "work"
    outside = tmp_path / "outside"
    d.mkdir()
    outside.mkdir()
    (outside / "secret").write_bytes(b"precious")
    img = str(d / "v.img")
    fx.blank(img, 16 * 2048)
    fx.sh("mkfs.fat", "-F", "16", img)
    src = str(tmp_path / "s.bin")
    with open(src, "wb") as f:
        f.write(b"data" * 100)
    mtool("mmd", img, 0, "::/SUB")
    mtool("mcopy", img, 0, src, "::/SUB/IN.BIN")
    mtool("mcopy", img, 0, src, "::/A.TXT")
    (d / "tgt").mkdir()
    os.symlink(os.path.relpath(tmp_path / to, d / "tgt"), d / "tgt" / name)
    r = run(engine, str(d), f"im v.img -q # dirfind s # recov tgt {opts}")
    assert sorted(os.listdir(outside)) == ["secret"] and (outside / "secret").read_bytes() == b"precious", r
    assert "1 failed" in r.out, r.out


# Names read from a disk that the system would take for a device get a
# prefix on Windows; the Linux engine keeps them. Rows: the raw 11-byte
# short name, the name saved by each engine.
DEVICES = [
    ("console", b"CON        ", "CON", "_CON"),
    ("with an extension", b"NUL     TXT", "NUL.TXT", "_NUL.TXT"),
    ("a port", b"COM1    BIN", "COM1.BIN", "_COM1.BIN"),
    ("a port with a superscript digit", b"COM\xb9       ", "COM\xb9", "_COM\xb9"),
    ("a printer with a superscript digit", b"LPT\xb2    TXT", "LPT\xb2.TXT", "_LPT\xb2.TXT"),
    ("no port", b"COM\xb4       ", "COM\xb4", "COM\xb4"),
    ("console input", b"CONIN$     ", "CONIN$", "_CONIN$"),
    ("a trailing dot", b"NAME.      ", "NAME.", "NAME_"),
]


@pytest.mark.parametrize("engine", ENGINES)
def test_names_from_a_disk_never_open_a_device(tmp_path, engine):
    d = tmp_path / "work"
    d.mkdir()
    img = str(d / "dev.img")
    fat_named(tmp_path, img, [c[1] for c in DEVICES])
    # wine's code page follows the locale: the one of the C locale, 1252
    r = run(engine, str(d), "im dev.img -q # dirfind s # recov tgt", env={"LC_ALL": "C.UTF-8"})
    assert r.rc == 0, r
    # the Windows engine's names are bytes of its code page, which wine
    # gives the host in UTF-8
    want = {(c[3].encode("latin-1").decode("cp1252") if engine == "windows" else c[2]): b"file %d" % i
            for i, c in enumerate(DEVICES)}
    got = {os.fsdecode(n) if engine == "windows" else os.fsencode(n).decode("latin-1"): (d / "tgt" / n).read_bytes()
           for n in os.listdir(d / "tgt")}
    assert got == want, r.out


# A file that cannot be created is named with the system's reason.
# Rows: command, the text.
CANNOT_CREATE = [
    ("image", "im disk.img # image nodir/x.img",
     "Imagefile 'nodir/x.img' can not be created (No such file or directory)"),
    ("imz2raw", "imz2raw lin.imz nodir/x.img",
     "RAW image file 'nodir/x.img' can not be created (No such file or directory)"),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("command, says", [c[1:] for c in CANNOT_CREATE], ids=[c[0] for c in CANNOT_CREATE])
def test_a_file_that_cannot_be_created_is_named_with_the_reason(work, engine, command, says):
    r = run(engine, str(work), command)
    assert r.rc != 0 and says in r.out, r
    assert not (work / "nodir").exists()


# Paths with the host's separators: a Windows path may start at the root of
# the drive with a backslash and a folder may end with one, as a Linux path
# does with '/'. Rows: the command ({root}: the work folder from the root,
# {sep}: the host's separator), what shows it was understood.
SEPARATORS = [
    ("im, a path from the root", "im {root}disk.img", "Size opened image : 0x00002000"),
    ("im, a folder", "im sub{sep}", "Available image files in sub"),
    ("image, a folder", "im disk.img # image sub{sep}", "SIM is a (deprecated) alias for IMAGE"),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("command, says", [c[1:] for c in SEPARATORS], ids=[c[0] for c in SEPARATORS])
def test_paths_with_the_hosts_separators(work, engine, command, says):
    sep = "\\" if engine == "windows" else "/"
    root = str(work).replace("/", sep) + sep
    (work / "sub").mkdir()
    before = sorted(os.listdir(work))
    r = run(engine, str(work), command.format(root=root, sep=sep))
    assert says in r.out, r
    assert sorted(os.listdir(work)) == before and os.listdir(work / "sub") == [], r.out


# Windows targets that start with a root of more than a drive: the root is
# never a folder to create, and a name for the system as it stands ("\\?\")
# takes no '/' in what the recovery composes below it. Rows: the target
# ({root}: the work folder, from the root of drive Z:, wine's /), what the
# recovery says, the file it saved (None: none).
ROOTS = [
    ("a name for the system as it stands", r"\\?\Z:{root}out\deep", "1 files recovered, 0 failed",
     "out/deep/A.TXT"),
    ("a share that is not there", r"\\nohost\share\out", r"Cannot create directory '\\nohost\share\out'", None),
]


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
@pytest.mark.parametrize("target, says, saved", [c[1:] for c in ROOTS], ids=[c[0] for c in ROOTS])
def test_windows_targets_from_a_root_beyond_the_drive(work, target, says, saved):
    target = target.format(root=str(work).replace("/", "\\") + "\\")
    r = run("windows", str(work), f"mount -r:disk.img # part 1 # dirfind s # recover '{target}'")
    assert says in r.out, r
    if saved:
        assert (work / saved).read_bytes() == b"hello\n", r.out
    assert sorted(os.listdir(work)) == sorted(["disk.img", "lin.imz"] + (["out"] if saved else [])), r.out


# Two names on a disk that are one name to the host (a separator made safe;
# case, on a host whose names ignore it): a recovery with -o never replaces
# the file it saved under the first, and counts only the files it kept.
# Rows: the raw short names; with -u each file keeps its own name.
ONE_HOST_NAME = [
    ("a separator made safe", [b"A/B     TXT", b"A_B     TXT"]),
    ("names in another case", [b"AB      TXT", b"ab      txt"]),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("opts", ["-o", "-o -u"])
@pytest.mark.parametrize("names", [c[1] for c in ONE_HOST_NAME], ids=[c[0] for c in ONE_HOST_NAME])
def test_a_recovery_never_saves_over_a_file_it_saved(tmp_path, engine, opts, names):
    d = tmp_path / "work"
    d.mkdir()
    img = str(d / "v.img")
    fat_named(tmp_path, img, names)
    r = run(engine, str(d), f"im v.img -q # dirfind s # recov tgt {opts}")
    m = re.search(r"(\d+) files recovered, (\d+) failed", r.out)
    assert m, r
    kept = sorted((d / "tgt" / n).read_bytes() for n in os.listdir(d / "tgt"))
    assert int(m.group(1)) == len(kept) and kept == [b"file %d" % n for n in range(len(kept))], (kept, r.out)
    assert int(m.group(1)) + int(m.group(2)) == len(names), r.out
    if "-u" in opts:
        assert len(kept) == len(names), r.out
