"""EXT2/3 and ReiserFS modes and the probes that name Linux partitions, on
disks partitioned by sfdisk with volumes made by mke2fs and mkreiserfs,
checked with dumpe2fs, debugfs, debugreiserfs and Python's struct."""
import functools
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512
MiB = 2048
EXT_SB = 1024
RSR_SB = 65536
RSR_OLD = 8192

# (partition, start, size, kind, what "part" shows)
LAYOUT = [
    (1, 2048, 8 * MiB, "ext2", "EXT2"),
    (2, 18432, 8 * MiB, "ext3", "EXT3"),
    (3, 34816, 40 * MiB, "reiser", "Reiser2"),
    (4, 116736, 16 * MiB, "reiser-small-journal", "Reiser3"),
]
DISK = 116736 + 16 * MiB + MiB


def make_volume(path, start, size, kind, workdir):
    if kind in ("ext2", "ext3", "ext4"):
        fx.sh("mke2fs", "-q", "-F", "-t", kind, "-L", kind.upper(), "-E", f"offset={start * SECTOR}",
              path, f"{size // 2}k")
        return
    part = os.path.join(workdir, f"part{start}.img")
    fx.blank(part, size)
    args = ["mkreiserfs", "-ff", "-q", "-l", "RSRLABEL"]
    if kind == "reiser-small-journal":
        args += ["-s", "513"]
    fx.sh(*args, part)
    fx.put_file(path, start, part)
    os.remove(part)


@pytest.fixture(scope="module")
def linux_disk(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ext"))
    path = os.path.join(d, "linux.img")
    fx.disk(path, DISK, [(s, n, 0x83) for _p, s, n, _k, _n in LAYOUT])
    for _p, start, size, kind, _n in LAYOUT:
        make_volume(path, start, size, kind, d)
    return path


@pytest.fixture
def disk(linux_disk):
    return fx.fresh_image(linux_disk)


# the disk image mounted, then the commands, in batch mode
engine = functools.partial(zarvo.image_line, args=["-b"])



def part_rows(out):
    """{partition id: its line} of the partition list."""
    rows = {}
    for line in out.splitlines():
        m = re.match(r"^\|(\d\d) \|[^|]*\|(?:Prim|Log)", line)
        if m:
            rows[int(m.group(1))] = line
    return rows




def fsform(out, pid):
    """The filesystem word that "part" shows for a partition."""
    rows = part_rows(out)
    assert pid in rows, out
    return rows[pid]


def test_fixture_agrees_with_the_tools(linux_disk):
    magic = {3: fx.read_at(linux_disk, 34816 * SECTOR + RSR_SB + 52, 9), 4: fx.read_at(linux_disk, 116736 * SECTOR + RSR_SB + 52, 9)}
    assert magic == {3: b"ReIsEr2Fs", 4: b"ReIsEr3Fs"}
    assert fx.blkid_type(linux_disk, 2048) == "ext2"
    assert fx.blkid_type(linux_disk, 18432) == "ext3"


def test_part_names_each_partition(disk):
    r = engine(disk, "part")
    assert r.rc == 0, r
    out = fx.section(r.out, "part")
    for pid, _s, _n, _k, name in LAYOUT:
        assert re.search(rf"\b{name}\b", fsform(out, pid)), fsform(out, pid)
    assert "EXT2" in fsform(out, 1) and "EXT3" not in fsform(out, 1)


@pytest.mark.parametrize("kind,name", [("ext4", "EXT3"), ("ext3", "EXT3"), ("ext2", "EXT2")])
def test_ext_flavours(tmp_path, kind, name):
    path = str(tmp_path / "one.img")
    fx.disk(path, 10 * MiB, [(2048, 8 * MiB, 0x83)])
    make_volume(path, 2048, 8 * MiB, kind, str(tmp_path))
    r = engine(path, "part")
    assert re.search(rf"\b{name}\b", fsform(r.out, 1)), r.out


def test_super_shows_the_state(disk):
    r = engine(disk, "part 1", "super", "?", "part 3", "super", "?")
    assert "Active filesystem : EXT2/3, specific commands are:" in fx.section(r.out, "?", 0), r.out
    assert "Filesystem status : 1 = Unmounted and clean" in fx.section(r.out, "super", 0), r.out
    assert "EXT  superblock" in fx.section(r.out, "super", 0)
    assert "Active filesystem : REISER, specific commands are:" in fx.section(r.out, "?", 1), r.out
    reiser = fx.section(r.out, "super", 1)
    assert "LSN : 0x00000080" in reiser and "RSR  superblock" in reiser, reiser
    assert "Filesystem status : 1 = Unmounted and clean" in reiser, reiser


def test_state_with_errors(disk):
    fx.sh("debugfs", "-w", "-R", "ssv state 2", f"{disk}?offset={2048 * SECTOR}")
    dump = fx.sh("dumpe2fs", "-h", f"{disk}?offset={2048 * SECTOR}")
    assert re.search(r"Filesystem state:\s+not clean with errors", dump), dump
    fx.write_at(disk, 34816 * SECTOR + RSR_SB + 50, struct.pack("<H", 2))
    r = engine(disk, "part 1", "super", "part 3", "super")
    assert "Filesystem status : 2 = Errors present;" in fx.section(r.out, "super", 0), r.out
    assert "Filesystem status : 2 = Errors present;" in fx.section(r.out, "super", 1), r.out


def test_superblocks_moved_or_damaged(disk):
    base = 34816 * SECTOR
    # the ReiserFS superblock only at 8 KiB: found by the second read
    sb = fx.read_at(disk, base + RSR_SB, SECTOR)
    fx.write_at(disk, base + RSR_OLD, sb)
    fx.write_at(disk, base + RSR_SB, bytes(SECTOR))
    # a format character other than 2 or 3: the oldest format
    fx.write_at(disk, 116736 * SECTOR + RSR_SB + 58, b"F")
    # an EXT block-size field of 3 (8 KiB) is no EXT superblock
    fx.write_at(disk, 2048 * SECTOR + EXT_SB + 24, struct.pack("<I", 3))
    r = engine(disk, "part")
    out = fx.section(r.out, "part")
    assert re.search(r"\bReiser2\b", fsform(out, 3)), out
    assert re.search(r"\bReiser\b", fsform(out, 4)) and "Reiser3" not in fsform(out, 4), out
    assert "EXT2" not in fsform(out, 1) and "unknown" in fsform(out, 1), out


def test_slt_ends_at_the_volume_end(disk):
    r = engine(disk, "part 2", "slt", "id 100", "part 3", "slt", "id 400")
    for nth, (start, size) in enumerate([(18432, 8 * MiB), (34816, 40 * MiB)]):
        table = fx.section(r.out, "slt", nth)
        assert f"LSN: {size:08X}" in table and "End of Part/Disk!" in table, table
        ident = fx.section(r.out, "id 100" if nth == 0 else "id 400")
        assert "End of Part/Disk!" not in ident, ident


def test_two_disks_each_probe_reads_its_own(disk):
    cwd = os.path.dirname(disk)
    other = os.path.join(cwd, "other.img")
    fx.disk(other, 50 * MiB, [(2048, 40 * MiB, 0x83)])
    make_volume(other, 2048, 40 * MiB, "reiser", cwd)
    r = zarvo.run(["-b", "mount -r:'other.img' # mount -r:'linux.img' # part"], cwd=cwd)
    out = fx.section(r.out, "part")
    rows = [line for line in out.splitlines() if re.search(r"\b(EXT2|EXT3|Reiser\d?|unknown)\b", line)]
    names = [re.search(r"\b(EXT2|EXT3|Reiser\d?|unknown)\b", line).group(1) for line in rows]
    assert names == ["Reiser2", "EXT2", "EXT3", "Reiser2", "Reiser3"], out


# A Linux filesystem whose first sector, which its format leaves unused (a
# boot loader's place), holds the boot sector of another kind of volume.
# (what stands in the first sector, the Linux format, the name "part"
# shows, its superblock)
def ntfs_boot(path, start, size, d):
    fx.ntfs(path, start, size, workdir=d)
    return fx.read(path, start)


def hpfs_boot(path, start, size, d):
    fx.hpfs_bootsector(path, start, size)
    return fx.read(path, start)


OVERWRITTEN = [
    ("ReiserFS under an NTFS boot sector", ntfs_boot, "reiser", "Reiser2", "RSR  superblock", 0x80),
    ("ReiserFS under an HPFS boot sector", hpfs_boot, "reiser", "Reiser2", "RSR  superblock", 0x80),
    ("EXT2 under an NTFS boot sector", ntfs_boot, "ext2", "EXT2", "EXT  superblock", 2),
    ("EXT3 under an HPFS boot sector", hpfs_boot, "ext3", "EXT3", "EXT  superblock", 2),
]


@pytest.mark.parametrize("boot,kind,name,super_name,super_lsn", [c[1:] for c in OVERWRITTEN],
                         ids=[c[0] for c in OVERWRITTEN])
def test_a_boot_sector_in_the_first_sector_does_not_name_a_linux_partition(tmp_path, boot, kind, name,
                                                                           super_name, super_lsn):
    d = str(tmp_path)
    path = os.path.join(d, "over.img")
    fx.disk(path, 2048 + 40 * MiB + MiB, [(2048, 40 * MiB, 0x83)])
    sector = boot(path, 2048, 40 * MiB, d)
    make_volume(path, 2048, 40 * MiB, kind, d)
    fx.put(path, 2048, sector)
    # the Linux filesystem is whole, as its own tools read it
    part = fx.cut(path, 2048, 40 * MiB, os.path.join(d, "over.part"))
    if kind == "reiser":
        assert "Reiserfs super block in block 16" in fx.sh("debugreiserfs", part)
    else:
        fx.sh("e2fsck", "-fn", part)
    r = engine(path, "part", "part 1", "super", "?")
    assert re.search(rf"\b{name}\b", fsform(fx.section(r.out, "part"), 1)), r.out
    shown = fx.section(r.out, "super")
    assert f"LSN : 0x{super_lsn:08X} = {super_name}" in shown, shown
    assert "Filesystem status : 1 = Unmounted and clean" in shown, shown
    mode = "REISER" if kind == "reiser" else "EXT2/3"
    assert f"Active filesystem : {mode}, specific commands are:" in fx.section(r.out, "?"), r.out
