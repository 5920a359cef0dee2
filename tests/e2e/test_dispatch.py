"""The generic command dispatcher: single characters and sector numbers, the
ordered word table, help, and answers that stay inside the engine."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048

# The words of the generic help list, in its order.
HELP_WORDS = [
    "mcs-number", "?", "??", "???", "<Enter>", ".NNN", "A", "ABOUT", "ALLOC", "BASE", "BATCH", "BPS",
    "BSFIND", "CD", "CL", "CL", "CL2S", "CS", "CHECK", "CHS", "CLONE", "CMD", "COMP",
    "CONFIRM", "DELSHOW", "ZRVCHECK", "ZRVDISK", "DIRFIND", "DISK", "DISPLAY", "EDIT",
    "EXPAND", "EXPORT", "FDISK", "FI", "FIND", "FINDPATH", "FIXPBR", "FS", "GB", "GF",
    "GEO", "HELP", "H", "ID", "IM", "IMAGE", "IMZ2RAW", "IMPORT", "LIST", "LOCK", "LOG",
    "MAP", "MEDIA", "MEM", "MOUNT", "MENU", "MODE", "MOVE", "PART", "PRITEMS", "PSN", "PT", "PTE",
    "QUERY", "RAW2IMZ", "RECOVER", "RESIZE", "RESTORE", "RUN", "S2CL", "SAVETO", "SCAN",
    "SCL", "SCRFILE", "SET", "SLT", "SORT", "STORE", "t", "TRANS", "QXDIR", "u", "UNLOCK",
    "VOL", "WIPE", "WIPESECURE", "WIPELST", "WRITE", "TRACE", "x", "ZEROFREE", "q",
]


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    """A FAT16 image with recognisable sectors: 5 holds text, 0xDEAD a mark."""
    d = str(tmp_path_factory.mktemp("dispatch"))
    path = fx.fat(os.path.join(d, "fat.img"), 0, 40 * MiB, 16)
    fx.put(path, 5, b"Zarvo sector five " * 28 + b"\0" * 8)
    fx.put(path, 0xDEAD, b"DEADMARK" + b"\0" * 504)
    return d


def help_rows(text):
    return [line for line in text.splitlines() if re.match(r"^ \S.{15}= ", line)]


def test_question_mark_lists_the_commands(tmp_path):
    r = zarvo.script(str(tmp_path), ["?", "??", "help"])
    for word in ("?", "??", "help"):
        shown = fx.section(r.out, word)
        rows = help_rows(shown)
        assert [row.split()[0].split("|")[0] for row in rows] == HELP_WORDS, shown
        # the left column is at most 17 characters, then "= "
        assert all(row[17:19] == "= " for row in rows), shown
    assert "For help on other (generic) commands, also use '??', ???' and 'help'" in \
        fx.section(r.out, "?")
    # the line naming the program and its version follows the list
    assert re.search(r"^ Zarvo \w+: \S+ \S", fx.section(r.out, "?"), re.M), fx.section(r.out, "?")


@pytest.mark.parametrize("word, line, rc", [
    ("wipe", " WIPE    [opts]  = wipe an area or the free space with a pattern", 0),
    ("autoshow", " AUTOSHOW  [cmd | -]             = Set or show the command run after each change", 0),
    ("mou", "No help for 'mou'", 231),
])
def test_help_of_one_command_shows_only_its_help(tmp_path, word, line, rc):
    r = zarvo.run(["-e-", "help", word], cwd=str(tmp_path))
    assert r.rc == rc, r
    lines = [l for l in r.out.splitlines() if l.strip()]
    assert lines[0].startswith(line) and (rc != 0 or len(lines) == 1), r


@pytest.mark.parametrize("word", ["mount", "MOUNT", "newmbr", "cr", "ntsign"])
def test_help_of_an_fdisk_word_is_its_fdisk_help_in_every_mode(tmp_path, word):
    """"help WORD" and "WORD -?" outside FDISK mode answer as "WORD -?" in
    FDISK mode does, and switch no mode."""
    img = fx.fat(str(tmp_path / "fat.img"), 0, 8 * MiB, 16)
    there = zarvo.run(["-e-", "fs", "#", word, "-?"], cwd=str(tmp_path))
    usage = there.out
    assert there.rc == 0 and usage.strip(), there
    for how in (["help", word], [word, "-?"]):
        r = zarvo.run(["-e-", "im", os.path.basename(img), "#", *how, "#", "?"], cwd=str(tmp_path))
        assert r.rc == 0, (how, r)
        assert usage.strip() in r.out, (how, usage, r.out)
        assert "Active filesystem : FAT" in r.out and "switches to FDISK mode" not in r.out, (how, r.out)
    if word.lower() == "mount":
        assert "-r:'file' : RAW Image file" in usage, usage


def test_sector_numbers_and_dumps(image):
    r = zarvo.script(image, ["im fat.img", "x", "0", "dead", "ab 5", "h 5 2", "face", "t h", ".3", ".3x", "x"])
    # "x" is the root directory after the FAT mode was chosen
    assert "LSN : 0x00000142 = Directory data" in fx.section(r.out, "x", 0), r.out
    assert "LSN : 0x00000000 = Fsys boot sector" in fx.section(r.out, "0")
    dead = fx.section(r.out, "dead")
    assert "LSN : 0x0000DEAD" in dead and "DEADMARK" in dead, dead
    text = fx.section(r.out, "ab 5")
    assert "Start sector  LSN : 0x00000005" in text and "Size to display : 256 bytes" in text, text
    assert "Zarvo sector five" in text, text
    hexdump = fx.section(r.out, "h 5 2")
    assert "Size to display : 1024 bytes" in hexdump, hexdump
    assert "5a 61 72 76 6f" in hexdump, hexdump                     # "Zarvo"
    assert "LSN : 0x0000FACE" in fx.section(r.out, "face")
    # "t" shows "this" (0xFACE) again, as hex data
    assert "LSN : 0x0000FACE = Hex  format  data" in fx.section(r.out, "t h")
    bad = fx.section(r.out, ".3")
    assert "Sector-list index : .3 is invalid, the sector list is empty!" in bad, bad
    assert "message 231" in bad
    trailing = fx.section(r.out, ".3x")
    assert "Value '3x' is not a number" in trailing and "message 231" in trailing, trailing
    # after "t" the extra sector is the one after "this"
    assert "LSN : 0x0000FACF" in fx.section(r.out, "x", 1), r.out


@pytest.mark.parametrize("word, answer", [
    ("recovery", "Start recovery for a maximum of 0 files to ."),
    ("wipelist", "Wipe uses the repeated pattern with length 16, and value:"),
    ("comparison", "The FROM store (object) for compare (1) is not linked to any data source!"),
    ("findx", "Find sectors of specified types(s), optionaly containing a string"),
    ("translate", "Translated 'this' : 0x00000000 = CHS: "),
    ("storage", "Available stores:"),
    ("geometry", "L-Geo fat.img"),
    ("display", "Zarvo display size: 80 colums x 25 rows"),
    ("bps", "Bytes per sector  : 512 = 0x200"),
    ("scl", "Clustersize       : 2 = 0x2"),      # from the boot sector
    ("\\", "RootDirectory LSN : 00000142   find path: ''"),
])
def test_word_table_entries(image, word, answer):
    r = zarvo.script(image, ["im fat.img", word])
    shown = fx.section(r.out, word)
    assert answer in shown, shown
    assert "not a Zarvo command" not in shown
    assert "interpretation loop" not in r.out


def test_unknown_words_leave_the_engine(image):
    # "fin" is no prefix of "find"; "zz" is no sector number
    r = zarvo.script(image, ["fin", "zz"])
    assert "'fin' is not a Zarvo command, execute externally" in fx.section(r.out, "fin")
    assert "'zz' is not a Zarvo command, execute externally" in fx.section(r.out, "zz")


def test_pt_is_rewritten_for_fdisk(image):
    r = zarvo.script(image, ["im fat.img", "pt 3", "im fat.img", "pt"])
    assert "ZRV FDISK command : pt 1" in fx.section(r.out, "pt"), r.out
    assert "ZRV FDISK command : pt 3" in fx.section(r.out, "pt 3"), r.out
    assert "interpretation loop" not in r.out


@pytest.mark.parametrize("word", ["q", "Q"])
def test_q_quits(tmp_path, word):
    r = zarvo.run(["-Q-", "rem"], cwd=str(tmp_path), stdin=f"scl\n{word}\nbps\n".encode())
    assert "Clustersize" in r.out
    assert "Bytes per sector" not in r.out
    assert r.rc == 0


def test_pritems_sets_the_item_count(tmp_path):
    d = str(tmp_path)
    fx.blank(os.path.join(d, "s.img"), 64)
    r = zarvo.script(d, ["im s.img", "pritems 2 pass", "scan"], args=["-G"])
    assert "100.0% pass 1 of 2" in r.out, r.out


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_dispatches(image):
    name = fx.script(image, ["im fat.img", "dead", "?"], "w.zrv")
    r = zarvo.run_wine(["-d:0", *zarvo.QUIET, "run", name, "-E:i"], image)
    out = r.out
    assert r.rc == 0, out
    assert "DEADMARK" in fx.section(out, "dead"), out
    assert "Active filesystem : FAT, specific commands are:" in fx.section(out, "?"), out


def test_text_dump_shows_control_bytes_as_dots(tmp_path):
    # A sector that would retitle and clear the terminal if sent as is.
    hostile = b"start\x1b]0;pwned\x07\x1b[2J\x08\x7f\x9b\x01tab\there\r\nend"
    with open(tmp_path / "raw.img", "wb") as f:
        f.write(b"\0" * 512 + hostile + b"\0" * (1536 - len(hostile)))
    r = zarvo.script(str(tmp_path), ["im raw.img", "a 1"])
    assert "start.]0;pwned..[2J....tab\there\r\nend" in fx.section(r.out, "a 1"), r
    for b in (b"\x1b", b"\x07", b"\x08", b"\x7f", b"\x9b", b"\x01"):
        assert b not in r.raw, r
