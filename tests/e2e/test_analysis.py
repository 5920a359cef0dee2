"""Analysis scripts, boot-record repair and the BOOT.INI partition index:
zrvcheck and zrvdisk with their result files, fixhs/fixpbr and bootini, on
sfdisk disks with FAT volumes made by mkfs.fat and files put in by mtools
and an NTFS volume made by mkntfs, checked with sfdisk, fsck.fat, ntfsfix,
mtype/mdir and Python's struct."""
import filecmp
import functools
import os
import re
import shutil
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
MiB = 2048
FAT16, FAT32, EXT2 = 2048, 43008, 124928
DISK = 100 * MiB
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def build(d):
    path = os.path.join(d, "d.img")
    fx.disk(path, DISK, [(FAT16, 20 * MiB, 0x06), (FAT32, 40 * MiB, 0x0C), (EXT2, 8 * MiB, 0x83)])
    fx.sh("mkfs.fat", "-F", "16", "-n", "FAT16", f"--offset={FAT16}", path, str(20 * MiB // 2))
    fx.sh("mkfs.fat", "-F", "32", "-n", "FAT32", f"--offset={FAT32}", path, str(40 * MiB // 2))
    part = os.path.join(d, "e.img")
    fx.blank(part, 8 * MiB)
    fx.sh("mke2fs", "-q", "-F", "-t", "ext2", part)
    fx.put_file(path, EXT2, part)
    os.remove(part)
    return path


@pytest.fixture(scope="module")
def master(tmp_path_factory):
    return build(str(tmp_path_factory.mktemp("analysis")))


@pytest.fixture
def disk(master):
    return fx.fresh_image(master)


# the disk image mounted, then the commands, in batch mode
engine = functools.partial(zarvo.image_line, args=["-b"])


def results(cwd):
    return sorted(n for n in os.listdir(cwd) if n.lower().startswith("zrvc"))


# ------------------------------------------------------------- zrvcheck

def test_zrvcheck_all_partitions(disk):
    cwd = os.path.dirname(disk)
    r = engine(disk, "zrvcheck *")
    assert r.rc == 0, r
    assert results(cwd) == ["zrvcFAT.p01", "zrvcFAT.p02"], r.out
    for pid in (1, 2):
        text = open(os.path.join(cwd, f"zrvcFAT.p{pid:02}"), encoding="latin-1").read()
        assert text.startswith(f"Zarvo CHKPART analysis for partition: {pid}\n\n"), text[:200]
        assert "Zarvo Linux  version" in text                   # the identification
        assert f"executing: part -r {pid}" in text and "FAT DIRTY status  : 0x00 = CLEAN" in text, text
        assert "Total errors/warnings detected:   0" in text, text
        assert f"Finished CHKPART analysis for partition: {pid}" in r.out
    assert "Filesystem 'EXT2' on partition 3 not supported (yet) ..." in r.out, r.out


def test_zrvcheck_with_a_script_of_the_working_folder(disk):
    cwd = os.path.dirname(disk)
    fx.script(cwd, ["say XYZ script for $1"], "doxyz.zrv")
    r = engine(disk, "zrvcheck 2 xyz")
    assert r.rc == 0, r
    text = open(os.path.join(cwd, "zrvcxyz.p02"), encoding="latin-1").read()
    assert text.startswith("Zarvo CHKPART analysis for partition: 2\n\n")
    assert "XYZ script for 2" in text, text


@pytest.mark.parametrize("name", ["'../x'", "a/b", "'x#say Y'", "'x y'", "\"x'y\"", "abcdefghi", "'x;say Y'"])
def test_zrvcheck_refuses_other_names(disk, name):
    cwd = os.path.dirname(disk)
    r = engine(disk, f"zrvcheck 2 {name}")
    assert r.rc == 231, r
    assert results(cwd) == [], os.listdir(cwd)
    assert not re.search(r"^Y$", r.out, re.M), r.out


def test_a_result_file_that_is_a_link_is_not_followed(disk):
    cwd = os.path.dirname(disk)
    target = os.path.join(cwd, "target.txt")
    with open(target, "w") as f:
        f.write("keep me\n")
    os.symlink("target.txt", os.path.join(cwd, "zrvcFAT.p01"))
    r = engine(disk, "zrvcheck 1")
    assert r.rc == 2, r
    assert "ChkPart result logfile 'zrvcFAT.p01' cannot be created" in r.out
    assert open(target).read() == "keep me\n"
    # an "all" run goes on with the next partition
    r = engine(disk, "zrvcheck *")
    assert os.path.exists(os.path.join(cwd, "zrvcFAT.p02")), r.out
    assert open(target).read() == "keep me\n"


def test_the_log_returns_to_its_file(disk):
    cwd = os.path.dirname(disk)
    r = engine(disk, "zrvcheck 1", "say AFTER-THE-CHECK", args=["-b", "-l:run"])
    assert r.rc == 0, r
    log = open(os.path.join(cwd, "run.log"), encoding="latin-1").read()
    result = open(os.path.join(cwd, "zrvcFAT.p01"), encoding="latin-1").read()
    assert "AFTER-THE-CHECK" in log and "AFTER-THE-CHECK" not in result
    # a script that is missing leaves the log as it was too
    r = engine(disk, "zrvcheck 1 nosuch", "say SECOND-LINE", args=["-b", "-l:run"])
    log = open(os.path.join(cwd, "run.log"), encoding="latin-1").read()
    assert "SECOND-LINE" in log
    assert not os.path.exists(os.path.join(cwd, "zrvcnosuch.p01")), os.listdir(cwd)


def test_a_missing_script_is_named_and_nothing_is_finished(disk, tmp_path):
    """The engine copied alone into a folder: the message names the script
    it looked for, no result file is made and no analysis "finished"."""
    cwd = os.path.dirname(disk)
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(zarvo.ENGINE, alone / "zarvolin")
    cases = [("zrvcheck 1", "dofat.zrv", "CHKPART"), ("zrvcheck 2 xyz", "doxyz.zrv", "CHKPART"),
             ("zrvdisk 1", "zrvdisk.zrv", "UNFDISK")]
    for command, script, kind in cases:
        r = subprocess.run([str(alone / "zarvolin"), "-d:0", "-a", "-B-", "-t-", "-b",
                            f"mount -r:'d.img' # {command}"], cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=zarvo.clean_env(), timeout=60)
        out = r.stdout.decode("latin-1")
        assert r.returncode == 234, (command, out)
        assert f"Zarvo script file : '{script}' not found" in out, (command, out)
        assert f"Finished {kind}" not in out, (command, out)
        assert results(cwd) == [] and not os.path.exists(os.path.join(cwd, "zrvdiski.sk1")), os.listdir(cwd)


# -------------------------------------------------------------- zrvdisk

def test_zrvdisk(disk):
    cwd = os.path.dirname(disk)
    r = engine(disk, "zrvdisk 5")
    assert "Invalid disk number: 5" in r.out, r.out
    r = engine(disk, "zrvdisk 1 CYL")
    text = open(os.path.join(cwd, "zrvdiski.sk1"), encoding="latin-1").read()
    assert text.startswith("Zarvo UNFDISK analysis for disk: 1\n\n"), text[:100]
    assert "|Prim 06 FAT16" in text and "Master   Boot Rec" in text, text
    assert "Finished UNFDISK analysis for disk: 1" in r.out
    # the save file it made restores the tables onto a blank disk
    blank = os.path.join(cwd, "blank.img")
    fx.blank(blank, DISK)
    r = zarvo.run(["-b", "mount -r:'blank.img' # prestore 1 zrvdiski.pd1 -B"], cwd=cwd)
    assert r.rc == 0, r
    assert fx.sfdisk_dump(blank) == fx.sfdisk_dump(disk)
    assert len(fx.sfdisk_dump(disk)) == 3


# ----------------------------------------------------- fixhs and fixpbr

def boot_fields(path, start):
    b = fx.read_at(path, start * SECTOR)
    spt, heads, hidden = struct.unpack_from("<HHI", b, 0x18)
    return spt, heads, hidden


FIX_CASES = [
    # (command, expected (spt, heads, hidden) from the crafted (7, 9, 0), rc)
    ("fixhs", (7, 9, FAT16), 0),
    ("fixpbr", (63, 255, FAT16), 0),
    ("fixpbr -g-", (7, 9, FAT16), 0),
    ("fixpbr -h-", (63, 255, 0), 0),
]


@pytest.mark.parametrize("command,expected,rc", FIX_CASES, ids=[c[0] for c in FIX_CASES])
def test_fix_boot_record_fields(disk, command, expected, rc):
    fx.write_at(disk, FAT16 * SECTOR + 0x18, struct.pack("<HHI", 7, 9, 0))
    before = fx.read_at(disk, FAT16 * SECTOR)
    r = engine(disk, "part 1", command)
    assert r.rc == rc, r
    after = fx.read_at(disk, FAT16 * SECTOR)
    assert boot_fields(disk, FAT16) == expected
    changed = {i for i in range(SECTOR) if before[i] != after[i]}
    assert changed <= set(range(0x18, 0x20)), sorted(changed)
    part = fx.cut(disk, FAT16, 20 * MiB, disk + ".p1")
    assert subprocess.run([fx.tool("fsck.fat"), "-n", part], stdout=subprocess.DEVNULL).returncode == 0
    # what the command looks at matches now: nothing more to fix
    r = engine(disk, "part 1", command)
    assert "no fix needed" in r.out, r.out
    assert r.rc == 0
    assert fx.read_at(disk, FAT16 * SECTOR) == after


# A FAT32 volume's backup boot sector (sector 6) gets the fields the command
# fixes and keeps the others: fixhs copied the primary's unfixed geometry over
# the backup's, fixpbr -h- its unfixed hidden sectors.
FIX_BACKUP_CASES = [
    # (command, the primary's (spt, heads, hidden) from the crafted (7, 9, 5),
    #  the fields the backup takes from it)
    ("fixhs", (7, 9, FAT32), "hidden"),
    ("fixpbr -g-", (7, 9, FAT32), "hidden"),
    ("fixpbr -h-", (63, 255, 5), "geometry"),
]


@pytest.mark.parametrize("command,expected,takes", FIX_BACKUP_CASES, ids=[c[0] for c in FIX_BACKUP_CASES])
def test_fix_keeps_the_fat32_backup_alike_in_the_fixed_fields(disk, command, expected, takes):
    backup = FAT32 + 6
    spt, heads, hidden = boot_fields(disk, backup)          # as mkfs.fat wrote it
    assert (spt, heads) != expected[:2] and hidden != expected[2]
    fx.write_at(disk, FAT32 * SECTOR + 0x18, struct.pack("<HHI", 7, 9, 5))
    r = engine(disk, "part 2", command)
    assert r.rc == 0, r
    assert boot_fields(disk, FAT32) == expected
    if takes == "geometry":
        assert boot_fields(disk, backup) == (expected[0], expected[1], hidden)
    else:
        assert boot_fields(disk, backup) == (spt, heads, expected[2])


# An NTFS volume keeps its copy in the sector after its last one, and its own
# checker compares the two: after a fix of the primary alone ntfsfix found
# the alternate boot sector BAD. The volume made by mkntfs for another place
# (no hidden sectors) and geometry (16 heads, 32 sectors).
NTFS, NTFS_SIZE = 2048, 30000


@pytest.fixture(scope="module")
def ntfs_master(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("fixntfs"))
    path = os.path.join(d, "d.img")
    fx.disk(path, 40 * MiB, [(NTFS, NTFS_SIZE, 0x07)])
    part = os.path.join(d, "n.part")
    fx.blank(part, NTFS_SIZE)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-p", "0", "-H", "16", "-S", "32", "-L", "FIXME", part)
    fx.put_file(path, NTFS, part)
    os.remove(part)
    return path


FIX_NTFS_CASES = [
    # (command, the primary's (spt, heads, hidden) afterwards, the copy's)
    ("fixpbr", (63, 255, NTFS), (63, 255, NTFS)),
    ("fixhs", (32, 16, NTFS), (32, 16, NTFS)),
    ("fixpbr -h-", (63, 255, 0), (63, 255, 0)),
]


@pytest.mark.parametrize("command,primary,copy", FIX_NTFS_CASES, ids=[c[0] for c in FIX_NTFS_CASES])
def test_fix_keeps_the_ntfs_copy_alike(ntfs_master, command, primary, copy):
    disk = fx.fresh_image(ntfs_master)
    backup = NTFS + struct.unpack_from("<Q", fx.read_at(disk, NTFS * SECTOR), 0x28)[0]
    r = engine(disk, "part 1", command)
    assert r.rc == 0, r
    assert (boot_fields(disk, NTFS), boot_fields(disk, backup)) == (primary, copy)
    part = fx.cut(disk, NTFS, NTFS_SIZE, disk + ".p1")
    check = subprocess.run([fx.tool("ntfsfix"), "-n", part], capture_output=True, text=True)
    assert check.returncode == 0 and "alternate boot sector... OK" in check.stdout, check.stdout + check.stderr


def test_fix_on_a_read_only_store_writes_nothing(disk):
    fx.write_at(disk, FAT16 * SECTOR + 0x18, struct.pack("<HHI", 7, 9, 0))
    copy = disk + ".orig"
    fx.copy(disk, copy)
    r = zarvo.run(["-b", "-R", "mount -r:'d.img' # part 1 # fixpbr"], cwd=os.path.dirname(disk))
    assert "successfully updated" not in r.out, r.out
    assert filecmp.cmp(disk, copy, shallow=False)


# ----------------------------------------------------------- BOOT.INI

ARC = "multi(0)disk(0)rdisk(0)partition("


def ini(index, timeout="timeout=30\r\n"):
    return ("[boot loader]\r\n" + timeout + "default=" + ARC + index + ")\\WINDOWS\r\n[operating systems]\r\n"
            + ARC + index + ")\\WINDOWS=\"Windows XP\" /fastdetect\r\n").encode()


def mtools(tool, disk, *args):
    proc = subprocess.run([tool, "-i", f"{disk}@@{FAT16 * SECTOR}"] + list(args), env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert proc.returncode == 0, proc.stdout
    return proc.stdout


def put_ini(disk, data):
    src = disk + ".ini"
    with open(src, "wb") as f:
        f.write(data)
    mtools("mcopy", disk, "-o", src, "::/BOOT.INI")


def mdir_size(disk):
    out = mtools("mdir", disk, "::/BOOT.INI").decode()
    return int(re.search(r"BOOT\s+INI\s+(\d+)", out).group(1))


def multi(default, entries):
    """A BOOT.INI with the default's index text and OS lines (index, path, name)."""
    return ("[boot loader]\r\ntimeout=30\r\ndefault=" + ARC + default + ")\\WINDOWS\r\n[operating systems]\r\n"
            + "".join(ARC + i + ")\\" + path + "=\"" + name + "\"\r\n" for i, path, name in entries)).encode()


XP_2000 = [("3", "WINNT", "Windows 2000"), ("1", "WINDOWS", "Windows XP")]

BOOTINI_CASES = [
    # (file, command, rc, file afterwards or None when unchanged)
    # -2 updates the entry whose whole path is the default's, not the first
    # line that shares the text before the index
    (multi("1", XP_2000), "bootini 2 -2", 0, multi("2", [XP_2000[0], ("2", "WINDOWS", "Windows XP")])),
    # indexes of different width: each field keeps its own
    (multi("01", [("1", "WINDOWS", "XP")]), "bootini 2 -2", 0, multi("02", [("2", "WINDOWS", "XP")])),
    (multi("1", [("01", "WINDOWS", "XP")]), "bootini 2 -2", 0, multi("2", [("02", "WINDOWS", "XP")])),
    # an entry whose one-digit field cannot take two digits stays
    (multi("01", [("1", "WINDOWS", "XP")]), "bootini 12 -2", 0, multi("12", [("1", "WINDOWS", "XP")])),
    (ini("1"), "bootini", 0, None),
    (ini("3"), "bootini", 3, None),
    (ini("1"), "bootini 2", 0, ini("2").replace(b"partition(2)\\WINDOWS=", b"partition(1)\\WINDOWS=")),
    (ini("10"), "bootini 3", 0, ini("03").replace(b"partition(03)\\WINDOWS=", b"partition(10)\\WINDOWS=")),
    (ini("1"), "bootini 12", 0, ini("12", "timeout=3\r\n").replace(b"partition(12)\\WINDOWS=", b"partition(1)\\WINDOWS=")),
    (ini("1", ""), "bootini 12", 207, None),
    (ini("1"), "bootini 2 -2", 0, ini("2")),
    (ini("3"), "bootini *", 0, ini("1").replace(b"partition(1)\\WINDOWS=", b"partition(3)\\WINDOWS=")),
    # digits are a number, never this partition's index in disguise
    (ini("3"), "bootini 2x", 231, None),
    (ini("3"), "bootini 4294967298", 231, None),
    (ini("3"), "bootini 123456", 207, None),
]


def test_bootini_with_a_nul_in_the_arc_path_is_left_alone(disk):
    data = ini("1").replace(b"default=multi(0)disk(0)rdisk(0)", b"default=\0AAAA")
    put_ini(disk, data)
    r = engine(disk, "part 1", "bootini 2 -2")
    assert r.rc == 0 and "not found, file has non-standard format!" in r.out, r
    assert mtools("mtype", disk, "::/BOOT.INI") == data


@pytest.mark.parametrize("data,command,rc,after", BOOTINI_CASES, ids=[c[1] + f"-{i}" for i, c in enumerate(BOOTINI_CASES)])
def test_bootini(disk, data, command, rc, after):
    put_ini(disk, data)
    size = mdir_size(disk)
    r = engine(disk, "part 1", command)
    assert r.rc == rc, r
    assert "Default boot entry line in boot.ini is:" in r.out, r.out
    got = mtools("mtype", disk, "::/BOOT.INI")
    assert got == (data if after is None else after), got
    assert mdir_size(disk) == size


def test_zrvdisk_script_words_in_any_case(disk):
    # zrvdCYL.zrv and zrvsEXT.zrv: the words find them in any case
    lower = engine(disk, "zrvdisk 1 cyl . . . ext")
    assert "Zarvo script file" not in lower.out and "search-hits" in lower.out, lower.out
    upper = engine(disk, "zrvdisk 1 CYL . . . EXT")
    assert lower.out.count("search-hits") == upper.out.count("search-hits") == 2, (lower.out, upper.out)
