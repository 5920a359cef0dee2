"""Asking for help never writes: every word of every command table, read
from the engine itself ("help -w"), answers "-?" and "?" with its usage and
rc 0 on a volume of its mode, and the images stay byte for byte the same;
"help WORD" knows every word the engine accepts."""
import filecmp
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import zarvo

MiB = 2048
# disk.img: FAT16, NTFS, HPFS, JFS; linux.img: EXT2, ReiserFS, an empty one
DISK = [(2048, 8 * MiB, 0x06), (18432, 8 * MiB, 0x07), (34816, 32768, 0x07), (67584, 16 * MiB, 0x83)]
LINUX = [(2048, 4 * MiB, 0x83), (10240, 40 * MiB, 0x83), (92160, 2 * MiB, 0x83)]

# The table (owner in "help -w") and how a run reaches a volume of it.
MODES = {
    "FDISK": ("disk 1", "FDISK / IBM-BMGR"),
    "FAT": ("part 1", "FAT"),
    "NTFS": ("part 2", "NTFS"),
    "HPFS": ("part 3", "HPFS"),
    "JFS": ("part 4 # fs jfs", "JFS"),
    "EXT": ("part 5", "EXT2/3"),
    "REISER": ("part 6", "REISER"),
    "AUX": ("part 7", "AUXILIARY"),
}
# The words of every mode: asked in each mode.
EVERYWHERE = ("generic", "shell", "standard")
# The shell echoes no command line for these.
UNECHOED = {"say", "screen"}


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("help"))
    disk = fx.disk(os.path.join(d, "disk.img"), 100 * MiB, DISK)
    fx.fat(disk, 2048, 8 * MiB, 16)
    fx.ntfs(disk, 18432, 8 * MiB, d)
    hpfsgen.write(hpfsgen.make(None, total=32768, hidden=34816), disk, 34816)
    jfs = fx.blank(os.path.join(d, "jfs.img"), 16 * MiB)
    fx.sh("mkfs.jfs", "-q", "-L", "HELPJFS", jfs)
    fx.put_file(disk, 67584, jfs)
    os.remove(jfs)
    linux = fx.disk(os.path.join(d, "linux.img"), 96 * MiB, LINUX)
    fx.ext(linux, 2048, 4 * MiB, "ext2")
    rsr = fx.blank(os.path.join(d, "rsr.img"), 40 * MiB)
    fx.sh("mkreiserfs", "-ff", "-q", rsr)
    fx.put_file(linux, 10240, rsr)
    os.remove(rsr)
    return d


@pytest.fixture(scope="module")
def tables():
    """owner -> words, as the engine lists its registered tables."""
    r = zarvo.run(["help", "-w"])
    assert r.rc == 0, r
    got = {}
    for line in r.out.splitlines():
        parts = line.split(" ")
        if len(parts) == 2 and parts[0] and parts[1]:
            got.setdefault(parts[0], []).append(parts[1])
    return got


def test_every_layer_lists_its_words(tables):
    assert set(tables) == {"generic", "shell", "standard", "FDISK", "FAT", "NTFS", "HPFS", "JFS", "EXT", "REISER"}
    for owner, words in [("generic", ["albit", "lsn", "speed", "saveto"]), ("shell", ["quit", "batch"]),
                         ("standard", ["say", "sleep", "log"]), ("FDISK", ["ntsign", "autoshow", "cr"]),
                         ("FAT", ["fatshow", "setroot"]), ("HPFS", ["fixcs", "fixcp", "fixroot"]),
                         ("NTFS", ["mft"]), ("JFS", ["dirty"]), ("EXT", ["super"]), ("REISER", ["super"])]:
        assert set(words) <= set(tables[owner]), (owner, tables[owner])


def fresh(pristine):
    cwd = fx.fresh(os.path.join(pristine, "disk.img"))
    fx.copy(os.path.join(pristine, "linux.img"), cwd)
    return cwd


def ask(cwd, mode, words, form):
    select, _ = MODES[mode]
    lines = ["mount -r:disk.img", "mount -r:linux.img", *select.split(" # ")]
    lines += [f"{w} {form}" for w in words] + ["?"]
    return zarvo.script(cwd, lines, args=["-b"])


def unchanged(pristine, cwd):
    return [n for n in ("disk.img", "linux.img")
            if not filecmp.cmp(os.path.join(pristine, n), os.path.join(cwd, n), shallow=False)]


@pytest.mark.parametrize("form", ["-?", "?"])
@pytest.mark.parametrize("mode", list(MODES))
def test_help_on_every_word_writes_nothing(pristine, tables, mode, form):
    words = [w for owner in EVERYWHERE + (mode,) for w in tables.get(owner, [])]
    cwd = fresh(pristine)
    r = ask(cwd, mode, words, form)
    changed = unchanged(pristine, cwd)
    if changed:
        # name the word that wrote
        guilty = []
        for w in words:
            one = fresh(pristine)
            ask(one, mode, [w], form)
            if unchanged(pristine, one):
                guilty.append(w)
        pytest.fail(f"'{form}' changed {changed} in {mode} mode: {guilty}")
    extra = sorted(set(os.listdir(cwd)) - {"disk.img", "linux.img", "t.zrv"})
    assert extra == [], extra
    shown = dict(fx.sections(r.out))
    problems = []
    for w in words:
        command = f"{w} {form}"
        if command not in shown:
            if w.lower() not in UNECHOED:
                problems.append(f"{command}: did not run")
            continue
        text = shown[command]
        if "Zarvo message" in text:
            problems.append(f"{command}: {text.strip()[-160:]}")
        elif not text.strip():
            problems.append(f"{command}: no usage")
    assert problems == [], "\n".join(problems)
    # and the mode is still the one selected
    assert f"Active filesystem : {MODES[mode][1]}" in shown["?"], shown["?"]


@pytest.mark.parametrize("word", ["fatshow", "delfind", "super", "mft", "autoshow", "speed", "show", "close", "lsn",
                                  "vst", "qvgrab", "qvexpand", "albit", "quit", "screen", "say", "sleep"])
def test_help_knows_the_words_the_engine_accepts(word):
    r = zarvo.run(["-e-", "help", word])
    assert r.rc == 0, r
    lines = [line for line in r.out.splitlines() if line.strip()]
    assert "No help" not in r.out and any(line.upper().lstrip().startswith(word.upper()) for line in lines), r


def test_help_on_every_listed_word(tables):
    words = sorted({w for ws in tables.values() for w in ws})
    cwd = zarvo.workdir()
    r = zarvo.script(cwd, [f"help {w}" for w in words])
    shown = dict(fx.sections(r.out))
    missing = [w for w in words if "No help" in shown.get(f"help {w}", "No help")]
    assert missing == [], missing


def test_a_word_of_several_modes_shows_each(tmp_path):
    r = zarvo.run(["-e-", "help", "dirty"], cwd=str(tmp_path))
    for mode in ("FAT", "HPFS", "JFS"):
        assert f"{mode} mode:" in r.out, r.out


def test_fs_and_fdisk_words_switch_nothing_when_asked(pristine):
    cwd = fresh(pristine)
    r = zarvo.script(cwd, ["mount -r:disk.img", "part 1", "fs -?", "fdisk -?", "cr -?", "ntsign -?", "?"],
                      args=["-b"])
    shown = dict(fx.sections(r.out))
    assert "Active filesystem : FAT" in shown["?"], r.out
    assert "switches to FDISK mode" not in r.out
    assert " NTSIGN" in shown["ntsign -?"], shown["ntsign -?"]
    assert unchanged(pristine, cwd) == []


def test_albit_without_its_letter_shows_its_usage(pristine):
    cwd = fresh(pristine)
    r = zarvo.script(cwd, ["mount -r:disk.img", "part 3", "albit", "albit ?"], args=["-b"])
    shown = dict(fx.sections(r.out))
    assert "Usage:  albit" in shown["albit"] and "Zarvo message" not in shown["albit"], shown["albit"]
    assert unchanged(pristine, cwd) == []


def listed_words(text):
    """The words that the rows of a command list name: the first word of
    each row's left column and its alternatives ("A | a", "<Enter> | u | x")."""
    words = []
    for line in text.splitlines():
        if not line.startswith(" ") or "= " not in line:
            continue
        tokens = line.split("= ", 1)[0].split()
        names = tokens[:1]
        while len(tokens) > 2 * len(names) and tokens[2 * len(names) - 1] == "|":
            names.append(tokens[2 * len(names)])
        words += [n for n in names if re.fullmatch(r"\?+|[A-Za-z][A-Za-z0-9]*", n)]
    return words


def known(word, tables):
    """The word is a row of some table, or abbreviates into one."""
    rows = {w.lower() for ws in tables.values() for w in ws}
    w = word.lower()
    return w in rows or any(len(r) >= 2 and w.startswith(r) for r in rows)


def test_help_w_lists_every_word_the_lists_show_in_every_mode(pristine, tables):
    """Every word that "?" or "??" shows in some mode is a word of "help -w"
    (the one-letter words, "fs" and "fdisk" among them)."""
    cwd = fresh(pristine)
    lines = ["mount -r:disk.img", "mount -r:linux.img", "??"]
    for mode, (select, _) in MODES.items():
        lines += [*select.split(" # "), "?"]
    r = zarvo.script(cwd, lines, args=["-b"])
    shown = [t for c, t in fx.sections(r.out) if c.strip() in ("?", "??")]
    assert len(shown) == len(MODES) + 1, r.out
    words = sorted({w for text in shown for w in listed_words(text)})
    for must in ("d", "u", "x", "t", "q", "a", "h", "fs", "fdisk"):
        assert must in {w.lower() for ws in tables.values() for w in ws}, must
    assert len(words) > 150, words
    missing = [w for w in words if not known(w, tables)]
    assert missing == [], missing


def test_every_word_the_generic_list_shows_is_a_command_or_not_in_this_version(tmp_path):
    r = zarvo.run(["-e-", "??"], cwd=str(tmp_path))
    rows = [line for line in r.out.splitlines() if line.startswith(" ") and "= " in line]
    words = sorted({w for w in listed_words("\n".join(rows))})
    assert {"MOUNT", "TRACE", "CD", "BATCH", "u", "x", "q", "t"} <= set(words), words
    # In shell mode a word that no layer takes is ignored, never run.
    cwd = zarvo.workdir()
    r = zarvo.script(cwd, [f"{w} -?" for w in words], args=["-S", "-b"])
    shown = dict(fx.sections(r.out))
    problems = [w for w in words if "is not a Zarvo command" in shown.get(f"{w} -?", "is not a Zarvo command")]
    assert problems == [], problems
    unbuilt = sorted(w for w in words for row in rows
                     if row.split()[0] == w and "(not in this version)" in row)
    assert unbuilt == ["MENU", "MODE", "PTE", "QXDIR", "SCRFILE"], unbuilt
    for w in unbuilt:
        r = zarvo.run(["-S", w.lower()], cwd=cwd)
        assert r.rc == 252, r
        assert f"The '{w.lower()}' command is not yet available in this version" in r.out, r
        assert "is not a Zarvo command" not in r.out, r
        assert "(not in this version)" in zarvo.run(["-e-", "help", w]).out


@pytest.mark.parametrize("word, form", [("fatshow", "-?"), ("fatshow", ""), ("mft", "-?"), ("dirty", "")])
def test_a_word_of_another_mode_names_its_mode(pristine, word, form):
    """In NTFS mode a FAT word (or a JFS, FAT and HPFS one) is no command of
    the host shell, even in batch mode: the message names the modes."""
    cwd = fresh(pristine)
    select = "part 1" if word == "mft" else "part 2"
    r = zarvo.run(["-b", "mount -r:disk.img", "#", *select.split(), "#", word, *form.split()], cwd=cwd)
    assert r.rc == 252, r
    assert "is not a Zarvo command" not in r.out and "not found" not in r.err, r
    owners = {"fatshow": "FAT", "mft": "NTFS", "dirty": "HPFS, FAT, JFS"}[word]
    current = "FAT16" if word == "mft" else "NTFS"
    assert f"'{word}' is not a valid command for filesystem {current}, it is one of {owners} mode" in r.out, r
    if form:
        assert word.upper() in r.out.split("mode\n", 1)[1], r
    assert unchanged(pristine, cwd) == []
