"""Sector display, query values, disk map and status line, on raw image disks
made with sfdisk and mkfs.fat and driven through the interactive prompt."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048
EBR = 10240          # extended partition (its first EBR)
LOGICAL = 12288      # the logical FAT16, 2048 sectors after its EBR


@pytest.fixture(scope="module")
def disks(tmp_path_factory):
    """d.img: primary FAT16, extended with a logical FAT16, free space after;
    e.img: a smaller disk with one primary of type 0c."""
    d = str(tmp_path_factory.mktemp("display"))
    big = os.path.join(d, "d.img")
    fx.blank(big, 20 * MiB)
    fx.sh("sfdisk", "-q", big,
          input=f"label: dos\n2048,8192,6\n{EBR},20000,5\n{LOGICAL},8192,6\n".encode())
    fx.fat(big, 2048, 8192, 16, label="PRIM1")
    fx.fat(big, LOGICAL, 8192, 16, hidden=LOGICAL - EBR, label="LOGIC")
    small = os.path.join(d, "e.img")
    fx.blank(small, 10 * MiB)
    fx.sh("sfdisk", "-q", small, input=b"label: dos\n2048,4096,c\n")
    return d


def read(path, sector, count=1):
    with open(path, "rb") as f:
        f.seek(sector * 512)
        return f.read(count * 512)


def hexline(data, offset):
    """One line of the hex layout: offset, 16 bytes in two groups."""
    b = data[offset:offset + 16]
    first = " ".join(f"{x:02x}" for x in b[:8])
    second = " ".join(f"{x:02x}" for x in b[8:])
    return f"-{offset:05X}-  {first}  {second}"


def interactive(cwd, lines, args=("rem",), mount=("d.img", "e.img")):
    """Commands typed at the prompt (a pipe, -Q-), after the images are
    mounted (d.img is disk 1)."""
    typed_lines = [f"mount -r:{m}" for m in mount] + list(lines)
    stdin = ("\n".join(typed_lines) + "\nquit\n").encode()
    return zarvo.run(["-Q-"] + list(args), cwd=cwd, stdin=stdin)


def typed(out, command, nth=0):
    """The output of one typed command (the nth time), up to the next prompt."""
    shown = "<Enter>" if command == "" else command
    parts = fx.sections(out)
    found = [t for c, t in parts if c == shown]
    assert len(found) > nth, f"'{shown}' did not run:\n{out}"
    return found[nth]


STATUS = re.compile(r"^(.*)mode=(\S+)\s+(\d{6}-\d{6}|SLT: \d+(?: UPD| ERR)?)\nRC:(\d+)\s+<Enter> : (\S+) u=(\w{8}) x=(\w{8}) "
                    r"this=(\w{8})  Base=(\w{8})$", re.M)


def status(text):
    m = STATUS.search(text)
    assert m, text
    return {"object": m.group(1), "mode": m.group(2), "tail": m.group(3), "rc": int(m.group(4)), "enter": m.group(5),
            "u": int(m.group(6), 16), "x": int(m.group(7), 16), "this": int(m.group(8), 16),
            "base": int(m.group(9), 16)}


def heading(text):
    m = re.search(r"^CRC=([0-9a-f]{8}); LSN : 0x([0-9A-F]{8}) = (.{17})(.*) ([0-9A-F]{8})$", text, re.M)
    assert m, text
    return int(m.group(2), 16), m.group(3), m.group(4), int(m.group(5), 16)


def test_mbr_ebr_boot_and_zero_sector_with_navigation(disks):
    big = os.path.join(disks, "d.img")
    r = interactive(disks, ["disk 1", "0", "2800", "3000", "u", "1", "", "t ~", "t h"])

    mbr = typed(r.out, "0")
    lsn, name, chs, psn = heading(mbr)
    assert (lsn, name, psn) == (0, "Master   Boot Rec", 0)
    assert chs.strip() == "Cyl    0 H:  0 S: 1", chs
    table = read(big, 0)
    for off in range(0x1BE, 0x1FE, 16):
        assert hexline(table, off) in mbr, mbr
    assert "Partition index 0 : Type 0x06" in mbr and "Partition index 1 : Type 0x05" in mbr
    assert "Partition index 2" not in mbr, mbr
    assert status(mbr)["enter"] == "%08X" % EBR      # Enter steps to the first EBR

    ebr = typed(r.out, "2800")
    assert heading(ebr)[:2] == (EBR, "Extended Boot Rec")
    assert hexline(read(big, EBR), 0x1BE) in ebr
    assert "Offs relative to : 0x00002800 = thisEBR" in ebr, ebr
    assert "Partition index 0 : Type 0x06" in ebr

    boot = typed(r.out, "3000")
    assert heading(boot)[:2] == (LOGICAL, "Fsys boot sector ")
    sector = read(big, LOGICAL)
    for off in range(0, 64, 16):
        assert hexline(sector, off) in boot, boot
    s = status(boot)
    # up: the table sector that holds the partition (this - hidden sectors)
    assert s["u"] == EBR and s["this"] == LOGICAL, s

    assert heading(typed(r.out, "u"))[:2] == (EBR, "Extended Boot Rec")

    zero = typed(r.out, "1")
    assert heading(zero)[:2] == (1, "Unidentified data")
    dump = [l for l in zero.splitlines() if l.startswith("-000")]
    assert dump == [hexline(bytes(512), off) + " [................]" for off in range(0, 256, 16)], zero
    assert status(zero)["enter"] == "00000002"

    step = typed(r.out, "")
    assert heading(step)[0] == 2 and status(step)["enter"] == "00000003"

    # '~' shows the heading only, and names the identified type
    only = typed(r.out, "t ~")
    assert heading(only)[:2] == (2, "Unidentified data")
    assert "-00000-" not in only, only

    forced = typed(r.out, "t h")
    assert "Auto-detected as  : H          = Unidentified data" in forced, forced
    assert heading(forced)[1] == "Hex  format  data"
    assert len([l for l in forced.splitlines() if l.startswith("-0")]) == 16, forced


def test_forcing_a_display_on_the_mbr_reports_what_it_is(disks):
    r = interactive(disks, ["disk 1", "0", "t t"])
    forced = typed(r.out, "t t")
    assert "Auto-detected as  : r          = Master   Boot Rec" in forced, forced
    assert heading(forced)[1] == "Text format  data"
    assert "Partition index" not in forced


def test_hex_run_separates_every_second_sector(disks):
    r = interactive(disks, ["disk 1", "h 0 4 s", "h 0 700"])
    run = typed(r.out, "h 0 4 s")
    assert "Size to display : 2048 bytes" in run, run
    assert run.count("\fSector nr: ") == 1, run
    assert run.index("-003F0-") < run.index("\fSector nr:") < run.index("-00400-"), run
    assert "-007F0-" in run and "-00800-" not in run
    assert status(run)["enter"] == "00000004"
    short = typed(r.out, "h 0 700")
    assert "-002B0-" in short and "-002C0-" not in short, short   # 700 = 0x2BC
    assert status(short)["enter"] == "00000002"


def test_dumps_pass_no_control_bytes(tmp_path):
    d = str(tmp_path)
    img = os.path.join(d, "c.img")
    fx.blank(img, 2 * MiB)
    fx.put(img, 5, bytes(range(0, 32)) * 16)
    commands = ["5", "h 5 1 s", "a 5 1 s", "t t"]
    r = interactive(d, commands, mount=("c.img",))
    # the text forms keep the line layout (tab, CR, LF); the hex forms
    # show every byte in hex and a dot
    for command in commands:
        shown = typed(r.out, command)
        assert not re.search(r"[\x00-\x08\x0b\x0e-\x1f\x7f]", shown), (command, repr(shown))
        if command[0] in "0123456789h":
            assert not re.search(r"[\t\r]", shown), (command, repr(shown))


def test_status_line_names_disk_partition_and_base(disks):
    r = interactive(disks, ["part 3", "0"])
    s = status(typed(r.out, "0"))
    assert re.search(r"ReadWrite Store 0 : PhysDisk : 2 PartId 03 = --\s+$", s["object"]), s
    assert s["base"] == 2048 and s["this"] == 0 and s["enter"] == "00000001", s
    assert s["rc"] == 0


def test_status_line_tells_the_lookup_table_while_there_is_one(disks):
    r = interactive(disks, ["part 1", "0", "slt", "1", "part 2", "0"])
    assert re.fullmatch(r"\d{6}-\d{6}", status(typed(r.out, "0"))["tail"]), r.out
    table = typed(r.out, "slt")
    used = re.search(r"^Used\s+(\d+)\s+of", table, re.M)
    assert used, table
    # the table stays for the volume's next commands, and the line says so
    assert status(table)["tail"] == f"SLT: {used.group(1)}", table
    assert status(typed(r.out, "1"))["tail"] == f"SLT: {used.group(1)}", r.out
    # another partition closes the mode, and with it its table
    assert re.fullmatch(r"\d{6}-\d{6}", status(typed(r.out, "0", 1))["tail"]), r.out


def test_status_line_after_a_failing_command_shows_its_rc(tmp_path):
    r = interactive(str(tmp_path), ["0"], mount=())
    s = status(typed(r.out, "0"))
    assert s["rc"] == 244 and s["mode"] == "FDISK", s
    assert re.match(r"^\s+Store 0 : Unused : --\s+$", s["object"]), s


QUERIES = [
    # item, number, value, suffix
    ("DIsks", "", 2, ""),
    ("PArts", "", 3, ""),
    ("PV", "0", 1, "on partition 3, disknumber: 2"),
    ("PV", "3", 0, "on partition 3, disknumber: 2"),
    ("PV", "4", 1, "on partition 3, disknumber: 2"),
    ("DV", "2", 0, "on disk 2"),
    ("DV", "3", 1, "on disk 2"),
    ("DP", "1", 1, "on disk 1"),
    ("DL", "1", 1, "on disk 1"),
    ("DT", "1", 2, "on disk 1"),
    ("PT", "3", 0x0C, "on partition 3, disknumber: 2"),
    ("pd", "2", 1, "on partition 2, disknumber: 1"),
    ("PP", "2", 0, "on partition 2, disknumber: 1"),
    ("PMiB", "1", 4, "on partition 1, disknumber: 1"),
    ("PKiB", "3", 2048, "on partition 3, disknumber: 2"),
    ("FV", "1", 0, "on freespace area 1, disknumber: 1"),
    ("FP", "5", 1, "on freespace area 5, disknumber: 2"),
    ("FL", "5", 2, "on freespace area 5, disknumber: 2"),
    ("FT", "5", 0xF3, "on freespace area 5, disknumber: 2"),
    ("Heads", "", 255, ""),
    ("VMinor", "", 90, ""),
]


def test_query_values(disks):
    lines = [f"query {item} {n}".rstrip() for item, n, _, _ in QUERIES] + ["query QQ"]
    r = zarvo.script(disks, ["mount -r:d.img", "mount -r:e.img"] + lines)
    for (item, n, value, suffix), line in zip(QUERIES, lines):
        shown = fx.section(r.out, line)
        want = f"Value {item:>11.11} : 0x{value:04x} = {value:4d}"
        if suffix:
            want += "  " + suffix
        assert want + "\n" in shown, (line, shown)
    usage = fx.section(r.out, "query QQ")
    assert "Usage: QUERY info-specifier" in usage and "Value" not in usage, usage


def test_query_sizes_follow_sfdisk(disks):
    parts = fx.sfdisk_dump(os.path.join(disks, "d.img"))
    r = zarvo.script(disks, ["mount -r:d.img", "query PKiB 2", "query PT 2"])
    logical = parts[5]
    assert f"0x{logical['size'] // 2:04x}" in fx.section(r.out, "query PKiB 2")
    assert f"0x{logical['type']:04x}" in fx.section(r.out, "query PT 2")


def map_blocks(text):
    """The map lines of each disk: from a head line to its bottom line."""
    blocks, current = [], None
    for line in text.splitlines():
        if re.match(r"^\+--<disk +\d+>", line):
            current = [line]
        elif current is not None:
            current.append(line)
            if re.match(r"^\+-+\+$", line):
                blocks.append(current)
                current = None
    return blocks


def test_map_of_two_disks(disks):
    r = zarvo.script(disks, ["mount -r:d.img", "mount -r:e.img", "map", "map * +", "map 2 -", "map 7"])
    normal = map_blocks(fx.section(r.out, "map"))
    assert len(normal) == 2, fx.section(r.out, "map")
    for block in normal:
        assert len({len(l) for l in block}) == 1, "\n".join(block)
        assert len(block) == 9, "\n".join(block)      # head, 256, 257, 3 rows, 273, 272, bottom
    # the larger disk takes the full width, the smaller is shrunk but not below 72
    assert len(normal[0][0]) == 79 and 72 <= len(normal[1][0]) < 79, normal
    assert "<disk  1>" in normal[0][0] and "<disk  2>" in normal[1][0]
    pids = next(l for l in normal[0] if l.startswith("|m"))
    # free area 01, partitions 01 and 02, the last area above all partition ids
    assert re.search(r"^\|m 01 +\|\|01 +\|\|02 +\| 04 +\|\|$", pids), pids
    fsrow = next(l for l in normal[1] if l.startswith("|r"))
    assert "FreeSpace Pri/Log" in fsrow, fsrow

    verbose = map_blocks(fx.section(r.out, "map * +"))
    assert [len(b) for b in verbose] == [14, 14]
    rows = "\n".join(verbose[1])
    assert "||0c " in rows and "||/dev/hdb1 " in rows, rows

    minimal = fx.section(r.out, "map 2 -")
    assert "<disk" not in minimal and "|m 03" in minimal, minimal
    assert "Invalid disk nr   : 7" in fx.section(r.out, "map 7")
