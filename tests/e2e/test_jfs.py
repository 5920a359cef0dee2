"""JFS mode: the two superblock copies, their display, the status and sync
writers and the OS/2 boot sector, on volumes made with mkfs.jfs and checked
with jfs_debugfs, jfs_tune, jfs_fsck and Python's struct."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
SB1 = 64 * SECTOR
SB2 = 120 * SECTOR
VOLUME = 64 * 2048          # sectors of the fixture


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("jfs"))
    path = os.path.join(d, "fresh.img")
    fx.blank(path, VOLUME)
    fx.sh("mkfs.jfs", "-q", "-L", "TESTJFS", path)
    return path


@pytest.fixture
def img(fresh):
    return fx.fresh_image(fresh, "jfs.img")


def engine(path, *commands, args=("-b",), **kw):
    """The volume opened in JFS mode, then the commands (batch mode unless args say otherwise)."""
    return zarvo.image_line(path, "fs jfs", *commands, open="im ", args=args, **kw)




def state(path, copy):
    return struct.unpack_from("<I", fx.read_at(path, (SB1, SB2)[copy - 1] + 40, 4))[0]


def tune_state(path):
    out = fx.sh("jfs_tune", "-l", path)
    return re.search(r"JFS state:\s+(\S+)", out).group(1)


def fsck(path):
    proc = subprocess.run([fx.tool("jfs_fsck"), "-n", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return proc.returncode, proc.stdout.decode(errors="replace")


def debugfs_super(path):
    proc = subprocess.run([fx.tool("jfs_debugfs"), path], input=b"su\nx\nq\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode(errors="replace")
    fields = {}
    for name, value in re.findall(r"\] (s_[a-z0-9_.]+):\s+('[^']*'|\S+)", out):
        fields[name] = value.strip("'")
    for name, value in re.findall(r"\s(s_[a-z0-9_]+\.address):\s+(\d+)", out):
        fields[name] = value
    return fields



def changed_bytes(before, after):
    return {i for i in range(len(before)) if before[i] != after[i]}


# ---------------------------------------------------------------- Init

INIT_CASES = [
    # (name, patches [(offset, bytes)], expected line)
    ("fresh", [], "Superblocks read  : 2, exactly equal, wich is unusual"),
    ("state and log of the copy", [(SB2 + 40, struct.pack("<I", 2)), (SB2 + 68, struct.pack("<I", 7))],
     "Superblocks read  : 2, identical, except Status & LogDev/Serial (OK)"),
    ("another byte", [(SB2 + 101, b"X")], "Superblocks read  : 2, with more differences then expected (SUSPICIOUS)"),
    ("no second copy", [(SB2, bytes(SECTOR))], "Superblocks read  : 1, 2nd copy unavailable"),
]


@pytest.mark.parametrize("name,patches,line", INIT_CASES, ids=[c[0] for c in INIT_CASES])
def test_init_compares_the_copies(img, name, patches, line):
    for offset, data in patches:
        fx.write_at(img, offset, data)
    r = engine(img)
    assert r.rc == 0, r
    assert line in r.out, r.out
    if name == "no second copy":
        assert "No 2nd JFS Super-block found at 0x78" in r.out, r.out
    # a Linux-made volume has no boot totals: nothing to compare with
    assert "Calculated #sects" not in r.out
    assert "Sectors / block   : 8" in r.out
    assert "Largest Block  Nr : 0x00004000" in r.out, r.out   # 131072 sectors / 8


def test_init_without_first_copy(img):
    fx.write_at(img, SB1, bytes(SECTOR))
    r = engine(img)
    assert "No 1st JFS Super-block found at 0x40" in r.out, r.out
    assert "Superblocks read" not in r.out


def test_display_agrees_with_debugfs(img):
    su = debugfs_super(img)
    r = engine(img, "super")
    out = fx.section(r.out, "super")
    assert "JFS  superblock" in out, out
    assert f"Formatted by  JFS : {int(su['s_version'])} " in out
    assert f"Total     sectors : 0x{int(su['s_size'], 16):08X}" in out
    assert "Sects/block &size : 8 = 4096 bytes" in out
    log = f"Inline log    @Bl : 0x{int(su['s_logpxd.address']):010X} Size: 0x{int(su['s_logpxd.len']):04x}"
    fck = f"FSCK workarea @Bl : 0x{int(su['s_fsckpxd.address']):010X} Size: 0x{int(su['s_fsckpxd.len']):04x}"
    assert log in out, out
    assert fck in out, out
    assert f"FS volume name    : {su['s_fpack']}" in out
    assert int(su["s_state"], 16) == 0
    assert "Filesystem status : 0          = Unmounted and clean" in out


def test_block_numbers(img):
    r = engine(img, "bl 1", "bl 10", "bl 10 h", "bl", f"bl {0x4001:x}")
    assert "Invalid block   nr: 0x00000001" in fx.section(r.out, "bl 1"), r.out
    assert "LSN : 0x00000080" in fx.section(r.out, "bl 10"), r.out
    # "h" ran on the block's first sector: its first bytes in the dump
    first = fx.read_at(img, 0x80 * SECTOR, 8)
    assert " ".join(f"{b:02x}" for b in first) in fx.section(r.out, "bl 10 h"), r.out
    assert "Current block   nr: 0x00000010" in fx.section(r.out, "bl"), r.out
    assert "Invalid block   nr: 0x00004001" in r.out, r.out


# ---------------------------------------------------------- status, sync

DIRTY_CASES = [
    # (commands, rc, state of copy 1, copy 2, jfs_tune, fsck says "marked dirty")
    (["dirty d"], 0, 2, 2, "dirty", True),
    (["dirty d", "dirty c"], 0, 0, 0, "clean", False),
    (["dirty d 2"], 0, 0, 2, "clean", False),
    (["dirty 6 1"], 0, 6, 0, None, None),
    (["dirty x"], 231, 0, 0, "clean", False),
    (["dirty d 3"], 231, 0, 0, "clean", False),
    (["sync x"], 231, 0, 0, "clean", False),
]


@pytest.mark.parametrize("commands,rc,s1,s2,tune,marked", DIRTY_CASES, ids=[" + ".join(c[0]) for c in DIRTY_CASES])
def test_dirty_changes_only_the_state(img, commands, rc, s1, s2, tune, marked):
    before = fx.read_at(img, 0, 64 * 1024)
    r = engine(img, *commands)
    assert r.rc == rc, r
    assert (state(img, 1), state(img, 2)) == (s1, s2)
    changed = changed_bytes(before, fx.read_at(img, 0, 64 * 1024))
    allowed = set(range(SB1 + 40, SB1 + 44)) | set(range(SB2 + 40, SB2 + 44))
    assert changed <= allowed, sorted(changed)
    if tune:
        assert tune_state(img) == tune
        code, out = fsck(img)
        assert code == 0, out
        assert ("marked dirty" in out) == marked, out
    if commands[-1] == "dirty d 2":
        assert "SB2 status set to : 2" in r.out and "JFS SB1 status is : 0" in r.out, r.out


def test_sync_2_restores_a_zeroed_first_copy(img):
    good = fx.read_at(img, SB2)
    fx.write_at(img, SB1, bytes(SECTOR))
    r = engine(img, "sync 2")
    assert r.rc == 0, r
    assert fx.read_at(img, SB1) == good
    assert fsck(img)[0] == 0


def test_sync_1_asks_when_the_first_copy_is_gone(img):
    good = fx.read_at(img, SB2)
    fx.write_at(img, SB1, bytes(SECTOR))
    r = engine(img, "sync 1", args=())       # no batch: the question is answered No
    assert r.rc == 250, r
    assert "No valid JFS superblock found at 0x40. Sync anyway ?" in r.out, r.out
    assert fx.read_at(img, SB2) == good


def test_write_of_the_first_copy(img):
    # a superblock shown and written to 0x40 goes to both places
    fx.write_at(img, SB1 + 40, struct.pack("<I", 2))
    r = engine(img, "40", "write 40")
    assert r.rc == 0, r
    assert "Update to 1st superblock will be automatically synchronised to 2nd!" in r.out, r.out
    assert fx.read_at(img, SB2) == fx.read_at(img, SB1)
    assert state(img, 2) == 2
    # a sector that is no superblock goes to 0x40 alone
    second = fx.read_at(img, SB2)
    r = engine(img, "0", "write 40")
    assert r.rc == 0, r
    assert fx.read_at(img, SB1) == bytes(SECTOR)
    assert fx.read_at(img, SB2) == second
    # the copy at 0x78 is left to the generic write, with the warning
    r = engine(img, "0", "write 78")
    assert "Updated 2nd superblock is NOT automatically synchronised to 1st!" in r.out, r.out
    assert fx.read_at(img, SB2) == bytes(SECTOR)


# ------------------------------------------------------------ boot sector

def test_fixboot_on_a_type_35_partition(fresh, tmp_path):
    disk = str(tmp_path / "disk.img")
    start = 2048
    fx.disk(disk, start + VOLUME + 2048, [(start, VOLUME, 0x35)])
    fx.put_file(disk, start, fresh)
    r = zarvo.run(["-b", f"mount -r:'disk.img' # part 1 # fs jfs # fixboot"], cwd=str(tmp_path))
    assert r.rc == 0, r
    assert "JFS boot record successfully updated" in r.out, r.out
    boot = fx.read_at(disk, start * SECTOR)
    su = debugfs_super(fresh)
    expected = int(su["s_size"], 16) + 8 * (int(su["s_logpxd.len"]) + int(su["s_fsckpxd.len"]))
    assert expected == VOLUME
    assert boot[510:512] == b"\x55\xaa"
    assert boot[0x36:0x3E] == b"JFS     "
    assert boot[0x2B:0x36] == b"TESTJFS".ljust(11, b"\0")
    assert boot[3:11] == b"Zarvo7.x"
    assert boot[0x0D] == 8
    hidden, total16, total32 = struct.unpack_from("<I", boot, 0x1C)[0], struct.unpack_from("<H", boot, 0x13)[0], \
        struct.unpack_from("<I", boot, 0x20)[0]
    assert (hidden, total16, total32) == (start, 0, VOLUME)
    # the volume is still a sound JFS volume
    part = fx.cut(disk, start, VOLUME, str(tmp_path / "part.img"))
    assert fsck(part)[0] == 0
    # the boot sector now selects the mode by itself
    r = zarvo.run([f"mount -r:'disk.img' # part 1 # ?"], cwd=str(tmp_path))
    assert "Active filesystem : JFS, specific commands are:" in r.out, r.out


# A superblock whose sizes reach past the volume's partition (or past the
# image that holds the volume alone) is damaged: its total is not written.
PAST = [
    # (name, patches to both copies (offset in the superblock, bytes), in a partition)
    ("size past the image", [(8, struct.pack("<I", VOLUME + 5000))], False),
    ("inline log past the image", [(72, struct.pack("<I", 0x00FFFFFF))], False),
    ("fsck area past the image", [(80, struct.pack("<I", 0x00FFFFFF))], False),
    ("size past the partition", [(8, struct.pack("<I", VOLUME + 5000))], True),
]


@pytest.mark.parametrize("name,patches,in_partition", PAST, ids=[c[0] for c in PAST])
def test_fixboot_writes_no_total_past_the_volume(fresh, tmp_path, name, patches, in_partition):
    start = 2048 if in_partition else 0
    path = str(tmp_path / ("disk.img" if in_partition else "jfs.img"))
    if in_partition:
        # the disk goes on past the partition: the total would fit the disk
        fx.disk(path, start + VOLUME + 20000, [(start, VOLUME, 0x35)])
        fx.put_file(path, start, fresh)
    else:
        fx.copy(fresh, path)
    for offset, data in patches:
        fx.write_at(path, start * SECTOR + SB1 + offset, data)
        fx.write_at(path, start * SECTOR + SB2 + offset, data)
    before = fx.content(path)
    if in_partition:
        r = zarvo.run(["-b", "mount -r:'disk.img' # part 1 # fs jfs # fixboot"], cwd=str(tmp_path))
    else:
        r = engine(path, "fixboot")
    assert r.rc == 231, r
    assert "lies past the end of the" in r.out and "nothing written" in r.out, r.out
    assert "successfully updated" not in r.out, r.out
    assert fx.content(path) == before


def test_fixboot_declined_writes_nothing(img):
    r = engine(img, "fixboot", args=())
    assert r.rc == 250, r
    assert "No partition-table info" in r.out
    assert fx.read_at(img, 0) == bytes(SECTOR)


def boot_total(path, total):
    """Gives the volume a JFS boot sector (fixboot) that claims `total` sectors."""
    r = engine(path, "fixboot")
    assert r.rc == 0, r
    fx.write_at(path, 0x13, b"\0\0")
    fx.write_at(path, 0x20, struct.pack("<I", total))


# A claimed total never makes the store larger than its file: sectors past
# the file are not there to show, scan, save or write.
CLAIMS = [
    # (name, file size in sectors, boot total, commands, how long they may take)
    ("image cut short", 100000, VOLUME, [f"h {VOLUME - 1:x}", f"write {VOLUME - 1:x}"], 30),
    ("1 MiB claiming 0xFFFFFFFF", 2048, 0xFFFFFFFF, ["find -t:s", "slt"], 30),
    ("32 MiB claiming 0xFFFFFF00", 32 * 2048, 0xFFFFFF00, ["image out -z"], 60),
]


@pytest.mark.parametrize("name,size,total,commands,limit", CLAIMS, ids=[c[0] for c in CLAIMS])
def test_boot_total_never_stretches_the_store(img, name, size, total, commands, limit):
    boot_total(img, total)
    with open(img, "r+b") as f:
        f.truncate(size * SECTOR)
    line = " # ".join([f"im '{os.path.basename(img)}'"] + commands)
    r = zarvo.run(["-b", line], cwd=os.path.dirname(img), timeout=limit)
    assert "Active filesystem" not in r.out
    assert f"the volume claims 0x{total:08X} sectors, the store holds 0x{size:08X} only" in r.out, r.out
    assert f"Largest Block  Nr : 0x{total // 8:08X}" in r.out, r.out
    assert os.path.getsize(img) == size * SECTOR
    if name == "image cut short":
        # past the file there is nothing to show, and nothing is written
        assert "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00" not in fx.section(r.out, f"h {VOLUME - 1:x}")
        assert r.rc == 245, r
    if commands[-1] == "slt":
        # the free areas end with the store
        ends = [int(x, 16) for x in re.findall(r"^LSN: ([0-9A-F]{8})", fx.section(r.out, "slt"), re.M)]
        assert ends and max(ends) <= size, r.out
    if name.startswith("32 MiB"):
        out = os.path.join(os.path.dirname(img), "out.imz")
        assert r.rc == 0, r
        assert os.path.getsize(out) <= size * SECTOR, os.path.getsize(out)


def test_no_store_starts_from_zero_totals(tmp_path):
    # no store open: sector 0 is not read, so there is no total to take
    r = zarvo.run(["-b", "fs jfs # slt"], cwd=str(tmp_path), timeout=30)
    out = fx.section(r.out, "fs jfs")
    assert "FEFEFE" not in out.upper(), out
    assert "Largest Block  Nr : 0x00000000" in out, out
    assert "Bootsector #sects : 0x00000000" in out, out
    assert "Error reading 1st JFS Super-block" in out, out
    assert re.search(r"Zarvo message\s+\d+ :", out), out
    lsns = [int(x, 16) for x in re.findall(r"^LSN: ([0-9A-F]{8})", fx.section(r.out, "slt"), re.M)]
    assert all(x == 0 for x in lsns), r.out


# --------------------------------------------------------- crafted input

CRAFTED = [
    # (name, patches to both copies (offset in the superblock, bytes), expected text)
    ("physical block size 0", [(24, struct.pack("<I", 0))], "using 8 sectors per block"),
    ("block size 3000", [(16, struct.pack("<I", 3000))], "using 8 sectors per block"),
    ("huge size", [(8, struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)), (72, struct.pack("<I", 0xFFFFFFFF)),
                   (80, struct.pack("<I", 0xFFFFFFFF))], "> 2Tb is unsupported!!"),
    ("huge extents", [(48, b"\xff" * 40), (96, b"\xff" * 16)], "Superblocks read  : 2"),
]


@pytest.mark.parametrize("name,patches,text", CRAFTED, ids=[c[0] for c in CRAFTED])
def test_crafted_superblocks(img, name, patches, text):
    for offset, data in patches:
        fx.write_at(img, SB1 + offset, data)
        fx.write_at(img, SB2 + offset, data)
    r = engine(img, "super", "bl ffffffff", "slt", "fixboot")
    assert r.rc in (0, 231, 252), r           # the last command's answer, never a crash
    assert "Sanitizer" not in r.err and "runtime error" not in r.err, r.err
    assert text in r.out, r.out
    assert "Sectors / block   : 8" in r.out
    if name == "huge size":
        assert "does not fit a bootsector, nothing written" in r.out, r.out
        assert fx.read_at(img, 0) == bytes(SECTOR)


# A superblock write that fails after the first copy was written: the copy
# goes back, and the mode's copy in memory is the disk's again, so the status
# shown (and what a later command writes) is what the disk holds.
FAILED_WRITES = [
    # (name, state of the second copy, command, fault)
    ("dirty, second write fails", 0, "dirty d", "write:#2"),
    ("dirty, second write short", 0, "dirty d", "short:#2"),
    ("sync 2, second write fails", 2, "sync 2", "write:#2"),
]


@pytest.mark.parametrize("name,second,command,fault", FAILED_WRITES, ids=[c[0] for c in FAILED_WRITES])
def test_a_failed_superblock_write_leaves_memory_as_the_disk(img, name, second, command, fault):
    fx.write_at(img, SB2 + 40, struct.pack("<I", second))
    before = fx.content(img)
    r = engine(img, command, "dirty", args=("-b", "-A:1"), env={"ZARVO_FAULTS": fault})
    assert "failed" in fx.section(r.out, command), r.out
    assert fx.content(img) == before
    assert "JFS SB1 status is : 0          = Unmounted and clean" in fx.section(r.out, "dirty"), r.out


def test_a_refused_dirty_changes_nothing_in_memory_either(img):
    # -R: the volume is read-only; the refused write must not show "Dirty"
    r = engine(img, "dirty d", "dirty", args=("-b", "-R"))
    assert "219" in r.out, r.out
    assert r.out.rstrip().endswith("= Clean;") or "JFS SB1 status is : 0" in r.out.split("executing:")[-1], r.out
    assert "JFS SB1 status is : 2" not in r.out, r.out
    assert (state(img, 1), state(img, 2)) == (0, 0)
