"""Sector, translation and mode-slot commands and the sector list with its
files, typed at the prompt of the engine on disk images made with sfdisk and
mkfs.fat. The image files are read back here to check what was written."""
import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048
PRIM = 2048          # the primary FAT16
EBR = 10240          # the extended partition, its first EBR
LOGICAL = 12288      # the logical FAT16
F6 = 9000            # a sector cleared with 0xF6 (free space between them)
HEADS, SECTS = 255, 63


@pytest.fixture(scope="module")
def master(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("seclist"))
    img = os.path.join(d, "d.img")
    fx.blank(img, 20 * MiB)
    fx.sh("sfdisk", "-q", img,
          input=f"label: dos\n{PRIM},6144,6\n{EBR},20000,5\n{LOGICAL},8192,6\n".encode())
    fx.fat(img, PRIM, 6144, 16, label="PRIM1")
    fx.fat(img, LOGICAL, 8192, 16, hidden=LOGICAL - EBR, label="LOGIC")
    fx.put(img, F6, b"\xF6" * 512)
    # recognisable contents in the data area of the primary
    for s in range(0x300, 0x310):
        fx.put(img, PRIM + s, bytes([s & 0xFF]) * 500 + s.to_bytes(4, "little") * 3)
    return img


@pytest.fixture
def disk(master):
    """A private copy of the image in a working folder of its own."""
    return fx.fresh_image(master)


def read(path, sector, count=1):
    with open(path, "rb") as f:
        f.seek(sector * 512)
        return f.read(count * 512)


def prompt(cwd, lines, args=(), mount=("d.img",)):
    typed_lines = [f"mount -r:{m}" for m in mount] + list(lines)
    stdin = ("\n".join(typed_lines) + "\nquit\n").encode()
    return zarvo.run(list(args) + ["-Q-", "rem"], cwd=cwd, stdin=stdin)


def typed(out, command, nth=0):
    found = [t for c, t in fx.sections(out) if c == command]
    assert len(found) > nth, f"'{command}' did not run:\n{out}"
    return found[nth]


def rc_of(text):
    m = re.search(r"^RC:(\d+)", text, re.M)
    assert m, text
    return int(m.group(1))


def chs(psn):
    return psn // (HEADS * SECTS), psn // SECTS % HEADS, psn % SECTS + 1


HEADING = re.compile(r"LSN : 0x([0-9A-F]{8}) = (.{17}) Cyl\s*(\d+) H:\s*(\d+) S:\s*(\d+) ([0-9A-F]{8})$", re.M)
TRANS = re.compile(r"(?:Translations, LSN|Translated 'this') : (0x[0-9a-f]{8}|- 0x[0-9a-f]{6}) = CHS: "
                   r"([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})  = Cyl:\s*(\d+) H:\s*(\d+) S:\s*(\d+) ([0-9a-f]{8})$",
                   re.M)


def heading(text):
    m = HEADING.search(text)
    assert m, text
    return (int(m.group(1), 16), m.group(2), (int(m.group(3)), int(m.group(4)), int(m.group(5))),
            int(m.group(6), 16))


def trans(text):
    m = TRANS.search(text)
    assert m, text
    return (int(m.group(1), 16), (int(m.group(5)), int(m.group(6)), int(m.group(7))), int(m.group(8), 16),
            (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)))


# ------------------------------------------------------------ translation

ROUND_TRIPS = [0, 1, 62, 63, 0x3FF, 6143]


def test_lsn_psn_chs_and_trans_agree_on_a_partition(disk):
    cwd = os.path.dirname(disk)
    lines = ["part 1"]
    for lsn in ROUND_TRIPS:
        psn = PRIM + lsn
        c, h, s = chs(psn)
        lines += [f"lsn {lsn:x}", f"psn {psn:x}", f"chs {c} {h} {s}", f"trans {lsn:x}", f"trans -p {psn:x}",
                  f"trans -c {c} {h} {s}"]
    r = prompt(cwd, lines)
    for lsn in ROUND_TRIPS:
        psn = PRIM + lsn
        c, h, s = chs(psn)
        for cmd in (f"lsn {lsn:x}", f"psn {psn:x}", f"chs {c} {h} {s}"):
            got = heading(typed(r.out, cmd))
            assert (got[0], got[2], got[3]) == (lsn, (c, h, s), psn), (cmd, got)
        for cmd in (f"trans {lsn:x}", f"trans -p {psn:x}", f"trans -c {c} {h} {s}"):
            text = typed(r.out, cmd)
            assert "WARNING" not in text, text
            got = trans(text)
            # the CHS bytes as a partition table entry holds them
            raw = (h, (s & 0x3F) | (c >> 8 & 3) << 6, c & 0xFF)
            assert got == (lsn, (c, h, s), psn, raw), (cmd, got)


def test_trans_warns_for_addresses_outside_the_geometry_and_converts_them_as_given(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["disk 1", "trans -c 0 0 63", "trans -c 0 0 64", "trans -c 0 255 1", "trans -i 1 c1 2",
                     "lsn 2", "trans"])
    assert "WARNING" not in typed(r.out, "trans -c 0 0 63")
    assert trans(typed(r.out, "trans -c 0 0 63"))[2] == 62
    text = typed(r.out, "trans -c 0 0 64")
    assert "WARNING, sector   : 64, invalid for current geometry! Head/Sect recalculated" in text, text
    assert trans(text)[1:3] == ((0, 1, 1), 63)
    text = typed(r.out, "trans -c 0 255 1")
    assert "WARNING, head-nr  : 255, invalid for current geometry! Cyl/Head  recalculated" in text, text
    assert trans(text)[1:3] == ((1, 0, 1), HEADS * SECTS)
    # interrupt-13 form: head 1, sector byte c1 (sector 1, cylinder bits 8-9 = 3), cylinder byte 2
    assert trans(typed(r.out, "trans -i 1 c1 2"))[1] == (0x302, 1, 1)
    assert trans(typed(r.out, "trans"))[0] == 2


def test_gb_and_gf_stop_at_the_ends_of_the_partition(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["part 1", "lsn 3", "gb 10", "lsn 17fe", "gf", "gf", "lsn 17ff", "gb 17fe", "gb 1800"])
    assert heading(typed(r.out, "gb 10"))[0] == 0
    assert heading(typed(r.out, "gf", 0))[0] == 0x17FF
    beyond = typed(r.out, "gf", 1)
    assert rc_of(beyond) == 245 and "LSN : 0x" not in beyond, beyond
    assert heading(typed(r.out, "gb 17fe"))[0] == 1
    assert heading(typed(r.out, "gb 1800"))[0] == 0


# ------------------------------------------------------- the sector buffer

def dump_offsets(text):
    return [int(m.group(1), 16) for m in re.finditer(r"^-([0-9A-F]{5})-", text, re.M)]


SHOW = [
    # command, bytes shown
    ("show", 512),
    ("show 2", 1024),
    ("show 200", 200),
    ("show 200 s", 126 * 512),
    ("show 1000", 1000),
]


def test_show_dumps_the_buffer_by_sectors_or_bytes(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["part 1", "lsn 0"] + [c for c, _ in SHOW])
    for cmd, size in SHOW:
        text = typed(r.out, cmd)
        assert "Current edit/write buffer contents:" in text
        offsets = dump_offsets(text)
        assert offsets and offsets[-1] == (size - 1) // 16 * 16, (cmd, offsets[-3:])
    # the buffer holds the sector last shown
    first = typed(r.out, "show")
    assert "-00000-  eb 3c 90" in first, first


def test_edit_changes_the_sector_after_confirmation(disk):
    cwd = os.path.dirname(disk)
    before = read(disk, PRIM)
    r = prompt(cwd, ["part 1", "lsn 0", r"edit 1f0 \'0102\'ab", "", "y", "lsn 0", "show"])
    text = typed(r.out, r"edit 1f0 \'0102\'ab")
    assert "Data in memory at offset 1F0:" in text
    assert "Replaced by data of length 4 = 0x04:" in text, text
    assert "Current sector contents written to 00000000" in r.out, r.out
    after = read(disk, PRIM)
    assert after[0x1F0:0x1F4] == b"\x01\x02ab"
    assert after[:0x1F0] == before[:0x1F0] and after[0x1F4:] == before[0x1F4:]
    # the sector read back shows the change
    assert re.search(r"^-001F0-  01 02 61 62", typed(r.out, "show"), re.M)


def test_edit_refused_or_declined_leaves_the_image_unchanged(disk, master):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["part 1", "lsn 0", r"edit 1ff \'1122\'", "edit 200 x", r"edit 10 \'99\'", "", "n"])
    crossing = typed(r.out, r"edit 1ff \'1122\'")
    assert rc_of(crossing) == 231 and "Usage:" in crossing, crossing
    assert rc_of(typed(r.out, "edit 200 x")) == 231
    assert "written to" not in r.out
    assert subprocess.run(["cmp", disk, master]).returncode == 0


def test_write_puts_the_edited_buffer_on_another_sector(disk):
    cwd = os.path.dirname(disk)
    original = read(disk, PRIM)
    r = prompt(cwd, ["part 1", "lsn 0", r"edit 20 \'cafe\' -w-", "write 9", "y"])
    assert "Use 'show' command to display, 'write' command" in typed(r.out, r"edit 20 \'cafe\' -w-")
    assert "Current sector contents written to 00000009" in typed(r.out, "write 9")
    assert read(disk, PRIM) == original
    assert read(disk, PRIM + 9) == original[:0x20] + b"\xca\xfe" + original[0x22:]


def test_nothing_is_written_on_a_read_only_store(disk):
    cwd = os.path.dirname(disk)
    with open(disk, "rb") as f:
        before = f.read()
    r = prompt(cwd, ["part 1", "lsn 0", r"edit 10 \'99\' -B"], args=("-R",))
    text = typed(r.out, r"edit 10 \'99\' -B")
    assert "Write failed, LSN : 00000000" in text and rc_of(text) == 219, text
    with open(disk, "rb") as f:
        assert f.read() == before


def hpfs_checksum(sector):
    total = 0
    for b in sector:
        total = (total + b) & 0xFFFFFFFF
        total = ((total << 7) | (total >> 25)) & 0xFFFFFFFF
    return total


def test_cs_matches_an_independent_checksum(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["part 1", "cs 0", "cs 305", "lsn 1", "cs"])
    for cmd, lsn in (("cs 0", 0), ("cs 305", 0x305), ("cs", 1)):
        m = re.search(r"Checksum sector   : ([0-9a-f]{8}) is ([0-9A-F]{8})", typed(r.out, cmd))
        assert m, r.out
        assert int(m.group(1), 16) == lsn
        assert int(m.group(2), 16) == hpfs_checksum(read(disk, PRIM + lsn)), cmd


# ---------------------------------------------------------------- types

def type_rows(text):
    return [l for l in text.splitlines() if re.match(r"^ [0-9a-f]{2} = ", l)]


def test_type_lists_and_describes_partition_types(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["type", "type 7", "type 16", "type 20 10", "type 10 20", "type 0 1ff"], mount=())
    rows = type_rows(typed(r.out, "type"))
    assert len(rows) == 64
    cells = [re.findall(r" ([0-9a-f]{2}) = ", row) for row in rows]
    assert all(len(c) == 4 for c in cells)
    assert [int(c[0], 16) for c in cells] == list(range(64))
    assert cells[63] == ["3f", "7f", "bf", "ff"]
    assert "Partition type 7  : 0x07 = " in typed(r.out, "type 7")
    assert "(Hidden)" in typed(r.out, "type 16") and "(Hidden)" not in typed(r.out, "type 7")
    assert type_rows(typed(r.out, "type 20 10")) == type_rows(typed(r.out, "type 10 20"))
    assert len(type_rows(typed(r.out, "type 10 20"))) == 5
    assert type_rows(typed(r.out, "type 0 1ff")) == rows


# ------------------------------------------------------------- identify

def test_id_tells_what_a_sector_is(disk):
    cwd = os.path.dirname(disk)
    cases = [(0, "Master   Boot Rec"), (EBR, "Extended Boot Rec"), (PRIM, "Fsys boot sector "),
             (F6, "FDISK xF6 cleared"), (PRIM + 0x300, "Unidentified data")]
    r = prompt(cwd, ["disk 1"] + [f"id {lsn:x}" for lsn, _ in cases])
    for lsn, name in cases:
        text = typed(r.out, f"id {lsn:x}")
        assert f"Alloc-bit for LSN : {lsn:08X} = Allocated" in text, text
        assert f"Sector contents   : 0x{lsn:08X} = {name} Cyl" in text, text


# ------------------------------------------------------------ mode slots

def test_a_mode_without_the_slots_gives_the_specified_answers(disk):
    cwd = os.path.dirname(disk)
    # AUX fills none of the file, cluster, allocation or table slots
    r = prompt(cwd, ["part 1", "fs AUX", "lsn 300", r"\dir\file", "findpath x", "dirfind", "alloc", "albit s 5", "slt",
                     "fi", "cl", "cl2s 7", "s2cl 9", "cl 12 h", "allocspace 1 1", "allocspace 10 1 4",
                     "disk 1", "slt"])
    for cmd in (r"\dir\file", "findpath", "dirfind", "alloc"):
        text = typed(r.out, cmd if cmd != "findpath" else "findpath x")
        assert re.search(r"^\S+ not implemented for AUX yet$", text, re.M), text
        assert rc_of(text) == 0
    for cmd in ("albit s 5", "slt"):
        assert f"{cmd.split()[0]} command not supported for filesystem AUX" in typed(r.out, cmd)
    # without file information the sector is identified
    fi = typed(r.out, "fi")
    assert re.search(r"^SectorNr 00000300 : 0x00000300 = Unidentified data", fi, re.M), fi
    # without cluster slots a cluster is a sector
    assert "Current cluster nr: 0x00000300" in typed(r.out, "cl")
    assert "LSN for ClusterNr :        7 = 00000007" in typed(r.out, "cl2s 7")
    assert "ClusterNr for LSN : 00000009 =        9" in typed(r.out, "s2cl 9")
    shown = typed(r.out, "cl 12 h")
    assert "Start sector  LSN : 0x00000012" in shown, shown
    assert "Specify 'allocspace' size multiple maxext" in typed(r.out, "allocspace 1 1")
    assert "Requested space not found" in typed(r.out, "allocspace 10 1 4")
    # FDISK mode has a state record and no build slot: the table holds the
    # boot sector alone
    table = typed(r.out, "slt", 1)
    assert "SLT-build finished" in table and "LSN: 00000000  Ref: none" in table, table


def test_findpath_keeps_the_working_directory(disk):
    cwd = os.path.dirname(disk)
    os.mkdir(os.path.join(cwd, "sub"))
    r = prompt(cwd, ["part 1", r"findpath sub\file", "mem 5", "export here"])
    assert os.path.exists(os.path.join(cwd, "here.lsn")), r.out
    assert not os.path.exists(os.path.join(cwd, "sub", "here.lsn"))


# -------------------------------------------------------------- the list

def list_values(text):
    """The values of a verbose list display."""
    return [int(m.group(1), 16) for m in re.finditer(r"^\.\d{5,} =\s*\d+ : ([0-9A-F]{8}) = ", text, re.M)]


def test_mem_sort_and_list(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["part 1", "mem 5", "mem 1", "mem 5", "mem 3", "list", "sort -d -u", "list", "list -w",
                     "mem 40 2 3", "list", "mem -c:1", "list", "mem -c", "list", "sort", ".0", "mem 3",
                     ".1", "list -n"])
    assert list_values(typed(r.out, "list", 0)) == [5, 1, 5, 3]
    assert "3 sector numbers in sorted list" in typed(r.out, "sort -d -u")
    assert list_values(typed(r.out, "list", 1)) == [5, 3, 1]
    assert " 00000005 00000003 00000001" in typed(r.out, "list -w")
    # index 2 clips the list to two entries, then three sectors from 0x40
    assert list_values(typed(r.out, "list", 2)) == [5, 3, 0x40, 0x41, 0x42]
    assert list_values(typed(r.out, "list", 3)) == [5]
    assert "SN list contains  : 0 sector(s)" in typed(r.out, "list", 4)
    assert "0 sector numbers in sorted list" in typed(r.out, "sort")
    assert "sector list is empty!" in typed(r.out, ".0")
    assert "last one is .0" in typed(r.out, ".1")
    assert "SN list contains  : 1 sector(s)" in typed(r.out, "list -n")


# (commands before, command, message): refused before the list changes
LIST_REFUSED = [
    ([], "mem ffffffff 0 3", "3 sectors from 0xFFFFFFFF go past the last sector number 0xFFFFFFFF"),
    ([], "mem fffffffe 0 99999", "go past the last sector number"),
    ([], "mem 5 1 zz", "Value 'zz' is not a number"),
    ([], "mem 5 zz", "Value 'zz' is not a number"),
    (["part 1"], "dirfind 99999999999", "Value '99999999999' is too large"),
]


@pytest.mark.parametrize("before,command,text", LIST_REFUSED)
def test_list_commands_refuse_numbers_before_changing_the_list(disk, before, command, text):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, before + ["mem 7", "mem 8", command, "list -w"])
    assert text in typed(r.out, command), r
    assert rc_of(typed(r.out, command)) == 231, r
    assert "Nr of Files Found" not in typed(r.out, command), r
    assert "SN list contains  : 2 sector(s)\n 00000007 00000008\n" in typed(r.out, "list -w"), r


def test_list_formats_translate_and_identify_entries(disk):
    cwd = os.path.dirname(disk)
    r = prompt(cwd, ["disk 1", f"mem {EBR:x}", "mem 0", f"mem {PRIM:x}", f"mem {F6:x}", "list", "list -g",
                     "list -s", "list -c cs"])
    verbose = typed(r.out, "list")
    for lsn, name in ((EBR, "Extended Boot Rec"), (0, "Master   Boot Rec"), (PRIM, "Fsys boot sector "),
                      (F6, "FDISK xF6 cleared")):
        c, h, s = chs(lsn)
        assert re.search(rf"^\.\d{{5}} =\s*{lsn} : {lsn:08X} = {name}\s+{c}\s+{h}\s+{s}\s+{lsn:08X}$",
                         verbose, re.M), (lsn, verbose)
    g = typed(r.out, "list -g")
    assert ".00000 = " in g and trans(g.replace(".00000 = ", "Translations, LSN : ", 1))[2] == EBR
    s = typed(r.out, "list -s")
    # the distance from the previous entry shows when it is above 205 sectors
    assert re.search(r"^\.00002\s+\S+ \S+ : 0x", s, re.M) and re.search(r"^\.00001\s+: 0x", s, re.M), s
    sums = re.findall(r"Checksum sector   : ([0-9a-f]{8})", r.out)
    assert [int(x, 16) for x in sums] == [EBR, 0, PRIM, F6]


def test_export_then_import_gives_the_same_list_and_data(disk):
    cwd = os.path.dirname(disk)
    listed = [0x305, 0x300, 0x301, 0x302, 0x30F, 0x305]
    r = prompt(cwd, ["part 1"] + [f"mem {v:x}" for v in listed] + ["export sel -d", "mem -c", "import sel",
                                                                      "list"])
    assert "Finished writing 6 LSN(s) to sel.lsn" in r.out, r.out
    with open(os.path.join(cwd, "sel.lsn")) as f:
        assert f.read() == "".join(f"0{v:X}\n" for v in listed)
    expected = b"".join(fx.read(disk, PRIM + v) for v in listed)
    with open(os.path.join(cwd, "sel.bin"), "rb") as f:
        assert f.read() == expected
    assert list_values(typed(r.out, "list")) == listed


def test_import_reads_list_output_and_skips_bad_lines(disk):
    cwd = os.path.dirname(disk)
    lines = [
        "0A",
        ".00001 = 0000000B : 0x0000000B = Unidentified data",
        ".00002 =       12 : 0000000C = Unidentified data",
        ".0",                          # too short for its form
        "0" * 259 + "0E",              # longer than a line may be: no piece of it counts
        "SN list contains  : 4 sector(s)",
        "0F",
    ]
    with open(os.path.join(cwd, "mixed.lsn"), "w") as f:
        f.write("\n".join(lines) + "\n")
    r = prompt(cwd, ["import mixed", "list -w"], mount=())
    text = typed(r.out, "import mixed")
    assert "Finished reading 4 LSN(s) from mixed.lsn" in text, text
    assert "Skipped lines     : 2" in text, text
    assert " 0000000A 0000000B 0000000C 0000000F" in typed(r.out, "list -w")


# A file saved from the output of 'list' in any format imports as the list
# it shows. Rows: the format, the sectors listed (the distance format
# shows a distance column before the value where one entry lies far
# from the one before it; from index 100000 on the index takes six
# digits: mem fills the list with the sectors 0 to 100001).
LIST_OUTPUT = [
    ("distances, one far entry", "-s", [0x300, 0x301, 0x1345]),
    ("distances, none far", "-s", [0x300, 0x302, 0x301]),
    ("verbose, past index 99999", "-v", range(100002)),
]


@pytest.mark.parametrize("fmt, values", [c[1:] for c in LIST_OUTPUT], ids=[c[0] for c in LIST_OUTPUT])
def test_import_of_list_output_gives_the_list_it_shows(disk, fmt, values):
    cwd = os.path.dirname(disk)
    fill = ["mem 0 1 186a2"] if isinstance(values, range) else [f"mem {v:x}" for v in values]
    values = list(values)
    r = prompt(cwd, ["part 1"] + fill + [f"list {fmt}"])
    shown = typed(r.out, f"list {fmt}")
    with open(os.path.join(cwd, "shown.lsn"), "w") as f:
        f.write(shown)
    r = prompt(cwd, ["part 1", "import shown", "list"])
    assert f"Finished reading {len(values)} LSN(s)" in typed(r.out, "import shown"), (shown, r.out)
    assert list_values(typed(r.out, "list")) == values, (shown, r.out)


# An lsn file that cannot be read is an error, never an empty list read
# whole; a line is read whole whatever bytes it holds, and its number must
# stand alone (blanks may follow it): a line that goes on after its digits
# is no sector, not the one its first digits spell (import -d would write
# there). The list holds 0x33 before. Rows: what x.lsn is, the rc, a text of
# the output, the list after.
IMPORT_READS = [
    ("a folder", "folder", 110, "Error opening lsn-file : 'x.lsn' for read", [0x33]),
    ("a file whose read fails", "unreadable", 31, "Error reading lsn-file : 'x.lsn'", []),
    ("a line holding a zero byte", b"0\x00\n044\n", 0, "Skipped lines     : 1", [0x44]),
    ("a number and a sign", b"0-1\n044 \t\n", 0, "Skipped lines     : 1", [0x44]),
    ("a number running into a letter", b"01O0\r\n044\r\n", 0, "Skipped lines     : 1", [0x44]),
    ("two numbers on a line", b"044 55\n066\n", 0, "Skipped lines     : 1", [0x66]),
    ("a number with a unit", b"0800,s\n066\n", 0, "Skipped lines     : 1", [0x66]),
]


@pytest.mark.parametrize("what, rc, says, after", [c[1:] for c in IMPORT_READS], ids=[c[0] for c in IMPORT_READS])
def test_import_reads_the_lsn_file_or_fails(tmp_path, what, rc, says, after):
    cwd = str(tmp_path)
    path = os.path.join(cwd, "x.lsn")
    if what == "folder":
        os.mkdir(path)
    elif what == "unreadable":
        os.symlink("/proc/self/mem", path)      # opens, and its first read fails
    else:
        with open(path, "wb") as f:
            f.write(what)
    r = prompt(cwd, ["mem 33", "import x", "list -w"], mount=())
    out = typed(r.out, "import x")
    assert says in out and rc_of(out) == rc, out
    rows = re.findall(r"^((?: [0-9A-F]{8})+)$", typed(r.out, "list -w"), re.M)
    assert [int(v, 16) for row in rows for v in row.split()] == after, r.out


def test_import_stops_when_the_list_is_full(tmp_path):
    cwd = str(tmp_path)
    with open(os.path.join(cwd, "big.lsn"), "w") as f:
        f.write("01\n" * 1000001)
    r = prompt(cwd, ["import big", "list -n"], mount=())
    text = typed(r.out, "import big")
    assert "Finished reading 999998 LSN(s) from big.lsn" in text
    assert "Import aborted, size of internal list exceeded" in text


def test_import_data_writes_the_listed_sectors(disk):
    cwd = os.path.dirname(disk)
    targets = [0x400, 0x402, 0x401, 0x500]
    data = b"".join(bytes([0x40 + i]) * 512 for i in range(len(targets)))
    with open(os.path.join(cwd, "put.lsn"), "w") as f:
        f.write("".join(f"0{t:X}\n" for t in targets))
    with open(os.path.join(cwd, "put.bin"), "wb") as f:
        f.write(data)
    untouched = read(disk, PRIM + 0x403)
    r = prompt(cwd, ["part 1", "import put -d", "y"])
    assert "Importing    from : put.bin" in r.out, r.out
    for i, t in enumerate(targets):
        assert read(disk, PRIM + t) == data[i * 512:(i + 1) * 512], hex(t)
    assert read(disk, PRIM + 0x403) == untouched


IMPORT_REFUSED = [
    # args, answer, data bytes, expected rc, expected text
    ((), "n", 2 * 512, 0, "Import from 'put.bin' aborted, no changes made"),
    (("-R",), "y", 2 * 512, 219, "read-only"),
    ((), "y", 512 + 100, 207, "holds 612 bytes"),
]


@pytest.mark.parametrize("args,answer,size,rc,text", IMPORT_REFUSED)
def test_import_data_refused_leaves_the_image_unchanged(disk, args, answer, size, rc, text):
    cwd = os.path.dirname(disk)
    with open(os.path.join(cwd, "put.lsn"), "w") as f:
        f.write("0400\n0401\n")
    with open(os.path.join(cwd, "put.bin"), "wb") as f:
        f.write(b"\x77" * size)
    with open(disk, "rb") as f:
        before = f.read()
    r = prompt(cwd, ["part 1", "import put -d", answer], args=args)
    out = typed(r.out, "import put -d")
    assert text in out and rc_of(out) == rc, out
    with open(disk, "rb") as f:
        assert f.read() == before


def test_export_without_a_name_lists_the_lsn_files(tmp_path):
    cwd = str(tmp_path)
    for name in ("b.lsn", "a.LSN", "c.txt"):
        with open(os.path.join(cwd, name), "w") as f:
            f.write("01\n")
    os.symlink("/nonexistent", os.path.join(cwd, "d.lsn"))
    r = prompt(cwd, ["export", "import x y"], mount=())
    text = typed(r.out, "export")
    assert "No export file specified (.lsn), present ones are:" in text
    names = re.findall(r"^\s+\d+\s+(\S+)$", text, re.M)
    assert names == ["a.LSN", "b.lsn"], text
    assert rc_of(text) == 0 and rc_of(typed(r.out, "import x y")) == 231


def test_export_reports_a_failed_write(tmp_path):
    """A file size limit makes the write fail as a full disk would."""
    import resource
    import signal
    cwd = str(tmp_path)

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    stdin = ("mem 100 0 2000\nexport full\nquit\n").encode()
    proc = subprocess.run([zarvo.ENGINE, "-d:0"] + zarvo.QUIET + ["-Q-", "rem"], cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=zarvo.clean_env(),
                          preexec_fn=limit, timeout=60)
    out = proc.stdout.decode("latin-1")
    text = typed(out, "export full")
    assert "Error writing lsn-file : 'full.lsn', the file is incomplete" in text, text
    assert rc_of(text) == 29
    assert "Finished writing" not in text


# Sectors of the list past the end of the store are never exported as data:
# the export stops there with 245, and the data file holds the sectors before
# them, as the image holds them. Rows: the first sector, the count.
PAST_THE_END = [
    ("the last sector and the one after it", 6143, 2),
    ("a run of more than one read over the end", 6143 - 140, 150),
]


@pytest.mark.parametrize("first, count", [c[1:] for c in PAST_THE_END], ids=[c[0] for c in PAST_THE_END])
def test_export_stops_at_the_end_of_the_store(disk, first, count):
    cwd = os.path.dirname(disk)
    r = zarvo.batch(cwd, "mount -r:d.img", "part 1", f"mem {first:x} 0 {count}", "export x -d")
    assert r.rc == 245 and "data export stopped" in r.out, r
    inside = 6144 - first
    with open(os.path.join(cwd, "x.bin"), "rb") as f:
        assert f.read() == read(disk, PRIM + first, inside), r.out


# Entries that "list" shows in full but cannot read (a number past the
# partition, as an imported file may hold) say so at their entry; the others
# are shown and the list ends with the read's rc. Rows: the format.
@pytest.mark.parametrize("fmt", ["-d", "-d:hex", "-b"])
def test_list_in_full_names_the_entries_it_cannot_read(disk, fmt):
    cwd = os.path.dirname(disk)
    with open(os.path.join(cwd, "x.lsn"), "w") as f:
        f.write("01800\n05\n0FFFFFF\n")
    r = zarvo.batch(cwd, "mount -r:d.img", "part 1", "import x", f"list {fmt}")
    assert r.rc == 245, r
    out = fx.section(r.out, f"list {fmt}")
    for lsn in (0x1800, 0xFFFFFF):
        assert f"Sector 0x{lsn:08X} not shown, it cannot be read (rc 245)" in out, r
    assert out.count("CRC=") == 1 and "LSN : 0x00000005" in out, r


# A host file that cannot be written (a file-size limit, a name taken by a
# file) fails its command with the system's reason, and the explanation
# names that file, not a sector of the store; the program is never ended by
# the limit. Rows: the size limit in bytes (None: none), a file put where
# the recovery needs a folder, the command, its rc, the explanation.
HOST_FILE_FAILS = [
    ("lsn file, a line past the limit", 4096, None, "mem 100 0 2000 # export x", 29,
     "Write error on file 'x.lsn' (File too large)"),
    ("lsn file, past the limit at its close", 512, None, "mem 100 0 200 # export x", 29,
     "Write error on file 'x.lsn' (File too large)"),
    ("data file past the limit", 4096, None, "mem 100 0 20 # export x -d", 29,
     "Write error on file 'x.bin' (File too large)"),
    ("a recovered file past the limit", 512, None, "dirfind s # recover out", 29,
     "Write error on file 'out/"),
    ("a recovered folder's name taken by a file", None, "out/SUB", "dirfind s # recover out", 80,
     "File exists with specified name"),
]


@pytest.mark.parametrize("limit, taken, command, rc, says", [c[1:] for c in HOST_FILE_FAILS],
                         ids=[c[0] for c in HOST_FILE_FAILS])
def test_a_host_file_that_fails_is_named_with_its_reason(disk, limit, taken, command, rc, says):
    import resource
    cwd = os.path.dirname(disk)
    src = os.path.join(cwd, "big.bin")
    with open(src, "wb") as f:
        f.write(bytes(range(256)) * 8)
    fx.sh("mmd", "-i", f"{disk}@@{PRIM * 512}", "::SUB")
    fx.sh("mcopy", "-i", f"{disk}@@{PRIM * 512}", src, "::SUB/BIG.BIN")
    os.unlink(src)
    if taken:
        os.makedirs(os.path.join(cwd, os.path.dirname(taken)))
        with open(os.path.join(cwd, taken), "w") as f:
            f.write("x")

    def lower():
        if limit:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    argv = [zarvo.ENGINE, "-d:0"] + zarvo.QUIET + ["-b"] + zarvo.line(f"mount -r:d.img # part 1 # {command}")
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=zarvo.clean_env(), preexec_fn=lower, timeout=60)
    out = proc.stdout.decode("latin-1")
    assert proc.returncode == rc, (proc.returncode, out)
    explained = out[out.rfind("Zarvo message"):]
    assert says in explained and "at sector" not in explained, out


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_exports_and_imports_the_list(tmp_path):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "x.img")
    with open(img, "wb") as f:
        for s in range(16):
            f.write(bytes([s]) * 512)
    argv = ["-d:0", "-a", "-B-", "-t-", "im", "x.img", "#", "mem", "3", "#", "mem", "1", "#", "export", "sel",
            "-d", "#", "mem", "-c", "#", "import", "sel", "#", "list", "-w", "#", "export"]
    r = zarvo.run_wine(argv, cwd)
    assert " 00000003 00000001" in r.out, r
    with open(os.path.join(cwd, "sel.lsn"), "rb") as f:
        assert f.read() == b"03\n01\n"
    with open(os.path.join(cwd, "sel.bin"), "rb") as f:
        assert f.read() == bytes([3]) * 512 + bytes([1]) * 512
    assert re.search(r"^\s+6\s+sel\.lsn$", r.out, re.M), r.out


# ------------------------------------------- directory-entry references

def with_files(disk, workdir):
    """Five live files and a deleted one in the primary's root directory."""
    for name in ("A", "B", "GONE", "C", "D", "E"):
        src = os.path.join(workdir, name)
        with open(src, "wb") as f:
            f.write(name.encode() * 600)
        fx.sh("mcopy", "-i", f"{disk}@@{PRIM * 512}", src, f"::{name}.TXT")
    fx.sh("mdel", "-i", f"{disk}@@{PRIM * 512}", "::GONE.TXT")


def root_lsn(disk):
    boot = read(disk, PRIM)
    reserved = int.from_bytes(boot[14:16], "little")
    fats, fat_size = boot[16], int.from_bytes(boot[22:24], "little")
    return reserved + fats * fat_size


@pytest.mark.parametrize("fill", ["dirfind s", "find -o:*MFd -t:D"])
def test_reference_lists_are_marked_and_keep_the_mark_in_their_files(disk, fill):
    cwd = os.path.dirname(disk)
    with_files(disk, cwd)
    root = root_lsn(disk)
    with open(disk, "rb") as f:
        before = f.read()
    r = prompt(cwd, ["part 1", fill, "list -v", "export refs", "export raw -d", "mem -c", "import refs",
                     "list -v", "wipel !", "import refs -d"])
    # the entries show as the directory sector that holds them
    for nth in (0, 1):
        shown = typed(r.out, "list -v", nth)
        values = list_values(shown)
        assert values and set(values) == {root}, shown
        assert "unreadable" not in shown.lower(), shown
    with open(os.path.join(cwd, "refs.lsn")) as f:
        lines = f.read().splitlines()
    assert lines[0] == "; packed directory-entry references", lines
    assert all(int(v, 16) & 0x07FFFFFF == root for v in lines[1:]), lines
    refused = typed(r.out, "export raw -d")
    assert rc_of(refused) == 231 and "directory-entry references, not sectors" in refused, refused
    assert not os.path.exists(os.path.join(cwd, "raw.bin"))
    # the mark came back with the import: nothing is wiped or written
    assert rc_of(typed(r.out, "wipel !")) == 231
    assert rc_of(typed(r.out, "import refs -d")) == 231
    with open(disk, "rb") as f:
        assert f.read() == before


def test_write_reads_its_sector_option_like_the_argument(disk):
    cwd = os.path.dirname(disk)
    original = read(disk, PRIM)
    r = prompt(cwd, ["part 1", "lsn 0", "write -a:20 -B", "write -a:0x21 -B", "write 22 -B"])
    for target in (0x20, 0x21, 0x22):
        assert f"Current sector contents written to {target:08X}" in r.out, r.out
        assert read(disk, PRIM + target) == original
    assert read(disk, PRIM + 20) != original


@pytest.mark.parametrize("command, listed", [
    ("list -f:8i", ["~00000", "~00001"]),        # short names, owner from the table
    ("list -f:8i *1*", ["~00000"]),
])
def test_list_values_that_start_with_a_digit_are_text(tmp_path, command, listed):
    d = str(tmp_path)
    img = fx.fat(os.path.join(d, "v.img"), 0, 65536, 16)
    for name in ("1ABC.TXT", "OTHER.TXT"):
        src = os.path.join(d, name)
        with open(src, "w") as f:
            f.write(name)
        fx.sh("mcopy", "-i", img, src, "::" + name, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    r = zarvo.run(["-b", "im", "v.img", "#", "dirfind", "s", "#", *command.split()], cwd=d)
    assert r.rc == 0, r
    assert "NUMBER value" not in r.out, r
    out = fx.section(r.out, command)
    lines = [line for line in out.splitlines() if line[:1] in ".~" and " : " in line]
    assert [line[:6] for line in lines] == listed, r
    assert "1ABC.TXT" in lines[0], r
