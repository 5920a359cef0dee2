"""The analysis scripts of the HPFS and NTFS modes and the superblock search of
zrvdisk, on an sfdisk disk with an HPFS volume from the project's generator,
an NTFS volume made by mkntfs with files put in by ntfscp and an ext2 volume
made by mke2fs, checked with the generator's checksum, hpfsread, dumpe2fs and
Python's struct."""
import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import hpfsread
from test_analysis import engine

SECTOR = 512
MiB = 2048
HPFS, NTFS, EXT2 = 63, 36864, 59392
HPFS_SIZE, NTFS_SIZE, EXT2_SIZE = 32768, 20480, 40960
DISK = 52 * MiB
NTFS_FILES = ["NOTES.TXT", "Second file.bin"]


def build(d):
    path = os.path.join(d, "d.img")
    fx.sfdisk_image(path, DISK * SECTOR,
                    f"{HPFS},{HPFS_SIZE},7\n{NTFS},{NTFS_SIZE},7\n{EXT2},{EXT2_SIZE},83\n")
    hpfsgen.write(hpfsgen.make(None, total=HPFS_SIZE, hidden=HPFS), path, HPFS)
    part = os.path.join(d, "n.part")
    fx.blank(part, NTFS_SIZE)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-p", str(NTFS), "-H", "255", "-S", "63", "-L", "NTVOL", part)
    for i, name in enumerate(NTFS_FILES):
        src = os.path.join(d, "src.bin")
        with open(src, "wb") as f:
            f.write(bytes([i + 1]) * (1000 + 3000 * i))
        fx.sh("ntfscp", "-f", part, src, name)
    with open(part, "rb") as f:
        fx.put(path, NTFS, f.read())
    fx.blank(part, EXT2_SIZE)
    fx.sh("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", part)
    dump = subprocess.run(["dumpe2fs", part], capture_output=True, text=True).stdout
    with open(part, "rb") as f:
        fx.put(path, EXT2, f.read())
    os.remove(part)
    # the blocks of the primary and the backup superblocks, 1 KiB each
    blocks = [int(b) for b in re.findall(r"(?:Primary|Backup) superblock at (\d+)", dump)]
    return path, blocks


@pytest.fixture(scope="module")
def master(tmp_path_factory):
    return build(str(tmp_path_factory.mktemp("modes")))


@pytest.fixture
def disk(master):
    return fx.fresh_image(master[0])


def result(path, name):
    with open(os.path.join(os.path.dirname(path), name), encoding="latin-1") as f:
        return f.read()


def checksum_line(lsn, value):
    return "Checksum sector   : %08X is %08X" % (lsn, value)


# ------------------------------------------------------------- zrvcheck

def test_zrvcheck_of_an_hpfs_volume(disk):
    r = engine(disk, "zrvcheck 1")
    assert r.rc == 0, r
    text = result(disk, "zrvcHPFS.p01")
    assert text.startswith("Zarvo CHKPART analysis for partition: 1\n\n"), text[:200]
    # the summary, the superblock view and the checksums as the volume holds them
    assert "FileSys Dirty bit : Clean" in text and "HPFS superblock" in text, text
    reader = hpfsread.Reader(open(disk, "rb").read()[HPFS * SECTOR:(HPFS + HPFS_SIZE) * SECTOR])
    for lsn, value in ((0, hpfsgen.checksum(reader.sector(0))), (0x10, reader.super_sum()),
                       (0x11, reader.spare_sum())):
        assert checksum_line(lsn, value) in text, text
    # the root listing names what the independent reader finds in the root
    names = [p[1:] for p in reader.files() if p.count("\\") == 1 and p != "\\"]
    assert names, reader.files()
    listing = text[text.index("Directory   block"):]
    for name in names:
        assert name in listing, (name, listing)
    assert "Total errors/warnings detected:   0" in text, text
    assert "Finished CHKPART analysis for partition: 1" in r.out


def test_zrvcheck_of_an_ntfs_volume(disk):
    r = engine(disk, "zrvcheck 2")
    assert r.rc == 0, r
    text = result(disk, "zrvcNTFS.p02")
    assert text.startswith("Zarvo CHKPART analysis for partition: 2\n\n"), text[:200]
    boot = hpfsgen.checksum(fx.read_at(disk, NTFS * SECTOR))
    assert "Nr of MFT records" in text and checksum_line(0, boot) in text, text
    # the MFT's own record, its mirror and the root directory's record
    assert "Filename fullpath : /$MFT" in text and "MFT Ghost record" in text, text
    assert re.search(r"MFT  nr: 00000005 .*\n(?:.*\n){4}Filename fullpath : /\n", text), text
    # the root's index block lists the files put in by ntfscp
    listing = text[text.index("= Directory index"):]
    for name in NTFS_FILES + ["$MFT", "$Bitmap"]:
        assert name in listing, (name, listing)
    assert "Total errors/warnings detected:" in text, text


def test_zrvcheck_all_partitions_of_the_three_kinds(disk):
    r = engine(disk, "zrvcheck *")
    assert sorted(n for n in os.listdir(os.path.dirname(disk)) if n.startswith("zrvc")) == \
        ["zrvcHPFS.p01", "zrvcNTFS.p02"]
    assert "Filesystem 'EXT2' on partition 3 not supported (yet) ..." in r.out, r.out


# ------------------------------------------------- zrvdisk's superblock search

def superblocks(text):
    """The superblocks that the search put into the list."""
    found = re.findall(r"^\.\d{5} = +\d+ : ([0-9A-F]{8}) = \S+ +superblock", text, re.M)
    return sorted({int(x, 16) for x in found})


def test_zrvdisk_finds_the_superblocks_of_a_named_filesystem(disk, master):
    blocks = master[1]
    assert len(blocks) >= 2, blocks
    r = engine(disk, "zrvdisk 1 ALL . . . EXT")
    assert r.rc == 0, r
    text = result(disk, "zrvdiski.sk1")
    # every copy dumpe2fs names, at its sector on the disk, and nothing else
    assert superblocks(text) == [EXT2 + 2 * b for b in blocks], text
    for lsn in (EXT2 + 2 * b for b in blocks):
        assert struct.unpack_from("<H", fx.read_at(disk, lsn * SECTOR), 56)[0] == 0xEF53


def test_zrvdisk_on_cylinder_boundaries_in_a_given_geometry(disk):
    # the HPFS superblock lies at head 1, sector 17 of cylinder 0
    assert fx.read_at(disk, (HPFS + 16) * SECTOR)[:8] == hpfsgen.SG_SUPER
    r = engine(disk, "zrvdisk 1 CYL ? 255 63 HPFS")
    assert r.rc == 0, r
    text = result(disk, "zrvdiski.sk1")
    assert superblocks(text) == [HPFS + 16], text
    assert "Cyl :     7 H:255 S:63" in text, text
    # without a filesystem name no superblock is searched for
    r = engine(disk, "zrvdisk 1 CYL")
    text = result(disk, "zrvdiski.sk1")
    assert "Fsys boot sector" in text and "superblock" not in text, text


def test_zrvdisk_takes_a_filesystem_name_as_one_value(disk):
    r = engine(disk, "zrvdisk 1 CYL . . . 'x#say INJECTED'")
    text = result(disk, "zrvdiski.sk1")
    # the name only ever names a script that does not exist; nothing runs from it
    assert "'zrvsx#say INJECTED.zrv' not found" in text, text
    assert not re.search(r"^INJECTED$", r.out, re.M) and "superblock" not in text, r.out
