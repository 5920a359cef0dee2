"""IBM boot manager commands of FDISK mode (SETBOOT, W2KBM, BMP, ZRVIBMGR,
SETNAME) on a raw image disk made with sfdisk that holds a boot-manager
partition built by the generator below: its boot sector, its settings
sector and its primary-names table, laid out as the boot manager keeps
them. No test here lets the engine reboot: the reboot options are only
shown, never confirmed."""
import functools
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

BM = 2048                       # first sector of the boot-manager partition
SETTINGS = BM + 1
NAMES = BM + 3
LAYOUT = ("label: dos\n"
          f"{BM},2048,a,*\n"
          "4096,8192,6\n"
          "12288,40000,5\n"
          "14336,8192,6\n"
          "24576,8192,6\n")
EBR1, EBR2 = 12288, 22528       # where sfdisk puts the EBRs of the logicals


def bm_boot_sector(reserved=1, root=16):
    b = bytearray(512)
    b[0:3] = b"\xEB\x3C\x90"
    b[3:11] = b"APJ&WN  "
    struct.pack_into("<HBHBHHBHHHII", b, 11, 512, 4, reserved, 2, root, 2048, 0xF8, 1, 63, 255, BM, 0)
    b[54:62] = b"FAT     "
    b[510:512] = b"\x55\xAA"
    return bytes(b)


def bm_settings():
    """Time-out 15 s, default system 2, advanced menu, no forced drive, and
    the six system entries with their classic and LVM names."""
    s = bytearray(512)
    struct.pack_into("<HBBB", s, 6, 15 * 18, 2, 1, 0)
    for i in range(6):
        s[20 + 12 * i:28 + 12 * i] = b"SYS%d    " % i
        s[92 + 24 * i:112 + 24 * i] = (b"LVMNAME%d" % i).ljust(20)
    return bytes(s)


def make_disk(path, boot=None):
    """The disk: the boot manager (30 sectors: boot sector, settings, a code
    sector, the empty names table, then code sectors of their own pattern),
    a FAT16 primary and two FAT16 logicals."""
    fx.blank(path, 64 * 1024)
    fx.sh("sfdisk", "-q", path, input=LAYOUT)
    sectors = [boot or bm_boot_sector(), bm_settings(), bytes([2]) * 512, bytes(3 * 512)]
    sectors += [bytes([k]) * 512 for k in range(6, 30)]
    fx.put(path, BM, b"".join(sectors))
    fx.put(path, BM + 30, bytes([0x5A]) * 512 * 4)      # beyond the image
    fx.fat(path, 4096, 8192, 16, label="PRIM2")
    fx.fat(path, 14336, 8192, 16, hidden=14336 - EBR1, label="LOGIC3")
    return path


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    return make_disk(str(tmp_path_factory.mktemp("bm") / "disk.img"))


fresh = fx.fresh
engine = functools.partial(zarvo.mounted, opts=("-o-",))
pieces = fx.pieces
read = fx.read


# ---------------------------------------------------------------------------
# SETBOOT

SETBOOT = [
    # options, {offset in the settings sector: bytes}
    (["-t:30"], {6: struct.pack("<H", 540)}),
    (["-t:0"], {6: b"\xff\xff"}),
    (["-t:NO"], {6: b"\xff\xff"}),
    (["-t:3640"], {6: struct.pack("<H", 3640 * 18)}),
    (["-x:9"], {8: b"\x01"}),
    (["-x:3"], {8: b"\x03"}),
    (["-m:normal"], {9: b"\x00"}),
    (["-m:Advanced"], {9: b"\x01"}),
    (["-n:d"], {10: b"D"}),
    (["-0:OS2WARP"], {20: b"OS2WARP ", 92: b"OS2WARP".ljust(20)}),
    (["-3:VERYLONGNAMEOFTWENTYFOUR"], {56: b"VERYLONG", 164: b"VERYLONGNAMEOFTWENTY"}),
    (["-a:LINUX"], {68: b"LINUX   ", 188: b"LINUX".ljust(20)}),
    (["-t:5", "-x:1"], {6: struct.pack("<H", 90), 8: b"\x01"}),
]


@pytest.mark.parametrize("options,changes", SETBOOT, ids=[" ".join(o) for o, _ in SETBOOT])
def test_setboot_writes_the_settings_asked_for(base, options, changes):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, "setboot", *options, stdin=b"y\n")
    assert r.rc == 0, r
    out = pieces(r.out)["setboot " + " ".join(options)]
    assert "Bootmanager values to be updated:" in out
    assert "Bootmanager values have been updated ..." in out
    want = bytearray(bm_settings())
    for off, data in changes.items():
        want[off:off + len(data)] = data
    assert read(img, SETTINGS) == bytes(want)
    after = open(img, "rb").read()
    assert after[:SETTINGS * 512] == before[:SETTINGS * 512]
    assert after[(SETTINGS + 1) * 512:] == before[(SETTINGS + 1) * 512:]


def test_setboot_asks_its_question_after_a_long_command_line(base):
    # the question follows the command line in one record: a long line
    # pushed the question itself out of it, and "y" answered an empty one
    cwd = fresh(base)
    with open(os.path.join(cwd, "long.zrv"), "w") as f:
        f.write("setboot -x:1 -6:" + "X" * 230 + "\n")
    r = engine(cwd, "run", "long.zrv", stdin=b"y\n")
    assert r.rc == 0, r
    assert "Set default-system to 1 ? [Y/N]" in r.out, r.out
    assert read(os.path.join(cwd, "disk.img"), SETTINGS)[8] == 1


def test_setboot_display_and_query():
    cwd = zarvo.workdir()
    make_disk(os.path.join(cwd, "disk.img"))
    r = engine(cwd, "setboot", "-t:0", "-2:OS2", "#", "setboot", "-q", stdin=b"y\n")
    out = pieces(r.out)
    update = out["setboot -t:0 -2:OS2"]
    shown = update.split("Bootmanager values to be updated:")[1].split("[Y/N]")[0]
    assert "Timeout value sec : None%s= Wait for selection" % (" " * 34) in shown
    assert "System 2, classic : %-8s   LVM: %-20s  \n" % ("OS2", "OS2") in shown
    assert "System 0" not in shown and "Advanced display" not in shown
    query = out["setboot -q"]
    assert "Timeout value sec : None" in query
    assert "System boot index : 2          Advanced display  : Yes\n" in query
    assert "System 2, classic : %-8s   LVM: %-20s  \n" % ("OS2", "OS2") in query
    assert "System 4, classic : %-8s   LVM: %-20s  = Forced boot (/iba:)" % ("SYS4", "LVMNAME4") in query


BAD_VALUES = [
    (["setboot", "-t:3641"], "Usage: setboot  -option[:value]"),    # more than the tick word holds
    (["setboot", '-t:"3x"'], "Value '3x' is not a number"),
    (["setboot", "-x:xyz"], "Value 'xyz' is not a number"),
    (["setboot", '-x:"99999999999"'], "Value '99999999999' is too large"),
    (["w2kbm", "1x", "-B"], "Invalid disk number: 1x"),
]


@pytest.mark.parametrize("words,message", BAD_VALUES, ids=[" ".join(w) for w, _ in BAD_VALUES])
def test_bad_values_are_refused_and_write_nothing(base, words, message):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, *words, stdin=b"y\n")
    assert r.rc == 231, r
    assert message in r.out, r.out
    assert open(img, "rb").read() == before


# Asking for help beside settings shows the usage only: the settings were
# written (and a reboot option would have rebooted) after the usage.
@pytest.mark.parametrize("words", [
    ["setboot", "-t:5", "-?"],
    ["setboot", "-x:3", "/?"],
    ["setboot", "-1:ABC", "-m:a", "-h"],
    ["setboot", "-n:c", "-?"],
], ids=" ".join)
def test_setboot_help_beside_settings_writes_nothing(base, words):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, *words, stdin=b"y\n")
    assert r.rc == 0, r
    assert "Usage: setboot  -option[:value]" in r.out, r.out
    assert "Bootmanager values have been updated" not in r.out, r.out
    assert open(img, "rb").read() == before


def test_setboot_refusals_change_nothing(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    # declined, also for a reboot option: nothing written, no reboot
    r = engine(cwd, "setboot", "-ibd:c", stdin=b"n\n")
    assert "Forced boot drive : C" in r.out and "Reboot to driveletter 'C:' ?" in r.out, r
    assert "Automatic reboot" not in r.out and r.rc == 250, r
    r = engine(cwd, "setboot", "-x:1", "extra", stdin=b"n\n")
    assert "Warning, argument : 'extra' unexpected!" in r.out
    assert open(img, "rb").read() == before


# ---------------------------------------------------------------------------
# W2KBM, BMP, ZRVIBMGR

def test_w2kbm_protects_once(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, "w2kbm", "-B")
    assert r.rc == 0, r
    assert "FAT bootsector shows 1 reserved sectors: NOT W2K-proof!" in r.out
    assert "IBM BootManager will now survive a W2K boot and CHKDSK" in r.out
    boot = read(img, BM)
    reserved, root, total = struct.unpack_from("<H", boot, 14)[0], struct.unpack_from("<H", boot, 17)[0], \
        struct.unpack_from("<H", boot, 19)[0]
    assert (boot[13], reserved, root, total, boot[54:62]) == (0, 30, 0, 0, b"BMGR    ")
    after = open(img, "rb").read()
    changed = [i for i in range(len(before)) if before[i] != after[i]]
    assert all(BM * 512 <= i < BM * 512 + 62 for i in changed), changed
    r = engine(cwd, "w2kbm", "-B", "#", "disk", "1", "-q", "#", "800")
    assert "reserved sectors: W2K-proof!" in r.out and "No change needed ..." in r.out, r
    assert open(img, "rb").read() == after
    assert "Bootsector format : BMGR     (IBM BMGR protected against W2K chkdsk by W2KBM)" in r.out


def test_bmp_shows_the_names_table(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    table = bytearray(3 * 512)
    table[0:16] = b"\x80\x20\x21\x00\x01BOOTMGR\x00\x00\x00\x00"
    fx.put(img, NAMES, bytes(table))
    out = pieces(engine(cwd, "bmp", "1").out)["bmp 1"]
    assert "Display disk-1 BMGR sector with primary partition BMGR names:" in out
    assert "Start sector  LSN : 0x%08X" % NAMES in out
    assert "-00000-  80 20 21 00 01 42 4f 4f  54 4d 47 52 00 00 00 00 [. !..BOOTMGR....]" in out, out
    rows = [l for l in out.splitlines() if re.match(r"-[0-9A-F]{5}-", l)]
    assert len(rows) == 320 // 16


def test_zrvibmgr_saves_30_sectors(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    r = engine(cwd, "zrvibmgr", "1", "backup")
    assert r.rc == 0, r
    assert "Create image 'backup.img' for BMGR on disk-1 ..." in r.out
    assert open(os.path.join(cwd, "backup.img"), "rb").read() == read(img, BM, 30)
    r = engine(cwd, "zrvibmgr", "1")
    assert open(os.path.join(cwd, "zrvibmgr.img"), "rb").read() == read(img, BM, 30)
    # the operator's name is never followed through a link
    os.symlink(os.path.join(cwd, "victim"), os.path.join(cwd, "link.img"))
    r = engine(cwd, "zrvibmgr", "1", "link.img")
    assert not os.path.exists(os.path.join(cwd, "victim")), r
    assert r.rc != 0, r
    # a name of a folder, or none, made a hidden ".img" in it
    os.mkdir(os.path.join(cwd, "sub"))
    for name in ("sub/", ""):
        r = engine(cwd, "zrvibmgr", "1", name or "''")
        assert r.rc == 206 and "No file name in '%s'" % name in r.out, r
    assert os.listdir(os.path.join(cwd, "sub")) == [] and not os.path.exists(os.path.join(cwd, ".img"))
    r = engine(cwd, "zrvibmgr", "3", "#", "zrvibmgr", "x1")
    out = pieces(r.out)
    assert "Disk 3 is not present" in out["zrvibmgr 3"] and "Disk x1 is not present" in out["zrvibmgr x1"]


def test_without_a_boot_manager():
    cwd = zarvo.workdir()
    img = fx.disk(os.path.join(cwd, "disk.img"), 32 * 1024, [(2048, 8192, 6)])
    before = open(img, "rb").read()
    for words, message, rc in [
        (["setboot", "-t:10"], "There is no bootmanager present on any disk\n", 232),
        (["setboot", "-q"], "There is no bootmanager present on any disk\n", 232),
        (["w2kbm"], "There is no bootmanager present on any disk\n", 232),
        (["bmp"], "\nNo IBM BootManager present on any disk\n", 0),
        (["zrvibmgr", "1"], "Disk 1 does not contain a valid IBM BootManager\n", 0),
    ]:
        r = engine(cwd, *words, stdin=b"y\n")
        assert message in r.out, r
        assert r.rc == rc, (words, r)
    assert open(img, "rb").read() == before
    assert not os.path.exists(os.path.join(cwd, "zrvibmgr.img"))


# ---------------------------------------------------------------------------
# SETNAME

def test_setname_sets_and_removes_menu_names(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    r = engine(cwd, "setname", "2", "WINDOWS", "#", "setname", "4", "LINUXLOG", stdin=b"y\ny\n")
    assert r.rc == 0, r
    slot = read(img, NAMES)[:16]
    # disk 1 - 1 and the boot flag, begin CHS of the entry, on the menu, name
    assert slot[0] == 0 and slot[4] == 1 and slot[5:14] == b"WINDOWS \0", slot
    assert slot[1:4] == read(img, 0)[446 + 16 + 1:446 + 16 + 4]
    ebr = read(img, EBR2)
    assert ebr[0x18A] == 1 and ebr[0x18B:0x194] == b"LINUXLOG\0", ebr[0x180:0x1A0]
    assert "BM:WINDOWS" in r.out and "BM:LINUXLO" in r.out

    # without a name: off the menu, the start PSN in hex takes the name's place
    r = engine(cwd, "setname", "2", "#", "setname", "4", stdin=b"y\ny\n")
    assert r.rc == 0, r
    slot = read(img, NAMES)[:16]
    assert slot[4] == 0 and slot[5:14] == b"%08x\0" % 4096, slot
    ebr = read(img, EBR2)
    assert ebr[0x18A] == 0 and ebr[0x18B:0x194] == b"%08x\0" % 24576, ebr[0x180:0x1A0]


def test_setname_refusals_change_nothing(base):
    cwd = fresh(base)
    img = os.path.join(cwd, "disk.img")
    before = open(img, "rb").read()
    r = engine(cwd, "setname", "#", "setname", "*", "ALL", "#", "setname", "9", "NONE",
               "#", "setname", "'x;y'", "NONE")
    out = pieces(r.out)
    assert "\n Usage: setname  pid   [BMGR name]\n" in out["setname"]
    assert "setname on all partitions not supported\n" in out["setname * ALL"]
    assert "Partition '9' not found\n" in out["setname 9 NONE"]
    assert "not found" in r.out.split("setname 'x;y'")[-1]
    r = engine(cwd, "setname", "2", "WINDOWS", stdin=b"n\n")
    assert r.rc != 0, r
    assert open(img, "rb").read() == before


def test_setname_without_a_boot_manager():
    cwd = zarvo.workdir()
    img = fx.disk(os.path.join(cwd, "disk.img"), 32 * 1024, [(2048, 8192, 6)])
    before = open(img, "rb").read()
    r = engine(cwd, "setname", "1", "WINDOWS")
    assert "There is no bootmanager menu to set the name in ...\n" \
           "The specified name 'WINDOWS' will be ignored.\n" in r.out, r
    assert r.rc == 0, r
    assert open(img, "rb").read() == before
