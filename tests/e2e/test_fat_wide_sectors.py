"""FAT on a store of 4 KiB sectors (mkfs.fat -S 4096, opened with bps 4096):
a directory sector holds 128 entries, and every one of them is found by
path, listed, found by filefind and delfind, owns its data in the lookup
table and is saved as mcopy reads it. Only the first 16 entries of each
sector could be named, so the entries after them were missed or taken for
others (a recovery saved 14 of 40 files of a folder)."""
import os
import random
import struct
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo
from test_fat import mtool

WIDE = 4096
FILES = 40                     # in \D: entries 2..41 of its one-sector cluster
GONE = "GONE.BIN"              # deleted after them: entry 42
ROOTS = 20                     # files in the root before BOOT.INI
BOOT_INI = (b"[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
            b"[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"X\"\r\n")


def data(i):
    return random.Random(i).randbytes(i * 100 + 1)


@pytest.fixture(scope="module")
def volume(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("fatwide"))
    path = os.path.join(d, "wide.img")
    fx.blank(path, 64 * 2048)
    fx.sh("mkfs.fat", "-F", "16", "-S", str(WIDE), "-s", "1", "-n", "WIDE", path)
    mtool("mmd", path, 0, "::D")
    # the root's own files, BOOT.INI after the 16th entry of its first sector
    src = os.path.join(d, "src.bin")
    for i in range(ROOTS):
        with open(src, "wb") as f:
            f.write(data(100 + i))
        mtool("mcopy", path, 0, src, f"::R{i}.BIN")
    with open(src, "wb") as f:
        f.write(BOOT_INI)
    mtool("mcopy", path, 0, src, "::BOOT.INI")
    for i in range(1, FILES + 2):
        src = os.path.join(d, "src.bin")
        with open(src, "wb") as f:
            f.write(data(i))
        mtool("mcopy", path, 0, src, f"::D/{GONE if i > FILES else f'FILE{i}.BIN'}")
    mtool("mdel", path, 0, "::D/" + GONE)
    fx.sh("fsck.fat", "-n", path)
    return path


def subdir_lsn(out):
    """The LSN of \\D's cluster, from the path lookup."""
    return int(re.search(r"Base DirBlock LSN : ([0-9A-F]{8}) - LsnInf [0-9A-F]{8} for 'FILE30\.BIN'", out).group(1), 16)


def mcopy_of(path, name):
    out = os.path.join(os.path.dirname(path), "want.bin")
    mtool("mcopy", path, 0, "-n", "::D/" + name, out)
    with open(out, "rb") as f:
        return f.read()


def check_path(out, path, cwd):
    assert re.search(r"LsnInf [0-9A-F]{8} for 'FILE30\.BIN'", out), out
    return "FILE30  .BIN       3001" in out


def check_recovered(out, path, cwd):
    assert f"{FILES + ROOTS + 2} files recovered, 0 failed" in out, out
    folder = [f for f in os.listdir(os.path.join(cwd, "rec")) if f.endswith(".DIR")]
    assert len(folder) == 1, out
    for i in range(1, FILES + 1):
        with open(os.path.join(cwd, "rec", folder[0], f"FILE{i}.BIN"), "rb") as f:
            assert f.read() == mcopy_of(path, f"FILE{i}.BIN"), i
    return True


def check_filefind(out, path, cwd):
    return re.search(r"\\[0-9A-F]{8}\.DIR\\FILE33\.BIN\n", out) and "1 search-hits" in out


def check_every_hit(out, path, cwd):
    # the search goes on from the sector of each hit: every file is found
    return f"{FILES + ROOTS} search-hits" in out


def check_bootini(out, path, cwd):
    return "The partition-number in the default line is currently : 1" in out


def check_delfind(out, path, cwd):
    assert re.search(r"\\[0-9A-F]{8}\.DIR\\!ONE\.BIN\n", out), out
    folder = [f for f in os.listdir(os.path.join(cwd, "del")) if f.endswith(".DIR")]
    with open(os.path.join(cwd, "del", folder[0], "!ONE.BIN"), "rb") as f:
        return f.read() == data(FILES + 1)


def check_owner(out, path, cwd):
    # each file's cluster is owned by its own entry: FILEi is entry i + 1
    owners = re.findall(r"^LSN: [0-9A-F]{8}  Ref: ([0-9A-F]{8})  ([0-9a-f]{2})\s.*File data", out, re.M)
    entries = sorted(int(i, 16) for sector, i in owners if sector != "00000011")   # not the root's files
    return entries == list(range(2, FILES + 2))


# (name, commands after the volume is opened, check of the last command's
# output, the image and the working folder)
CASES = [
    ("path lookup", ["\\D\\FILE30.BIN"], check_path),
    ("dirfind and recover", ["dirfind s", "recov rec"], check_recovered),
    ("filefind", ["filefind FILE33.BIN"], check_filefind),
    ("filefind of every file", ["filefind *.BIN"], check_every_hit),
    ("bootini", ["bootini"], check_bootini),
    ("delfind and recover", ["delfind GONE.BIN", "recov del *%0"], check_delfind),
    ("lookup table owners", ["slt * 1 999"], check_owner),
]


@pytest.mark.parametrize("commands,check", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_every_entry_of_a_4k_directory_sector(volume, commands, check):
    path = fx.fresh_image(volume)
    cwd = os.path.dirname(path)
    before = fx.content(path)
    r = zarvo.image_line(path, "bps 4096", "fs fat -q", *commands, open="im ", plain=True)
    out = fx.section(r.out, commands[-1])
    assert check(out, path, cwd), r.out
    assert fx.content(path) == before


# the largest size the FATs can address: the entries their sectors hold
# (8 bits per byte of a 4 KiB sector), as the boot record lays them out
@pytest.mark.parametrize("bits, mib", [(12, 8), (16, 64), (32, 300)])
def test_the_fat_reach_counts_wide_sectors(tmp_path, bits, mib):
    path = str(tmp_path / "wide.img")
    fx.blank(path, mib * 2048)
    fx.sh("mkfs.fat", "-F", str(bits), "-S", str(WIDE), "-s", "1", path)
    b = fx.read_at(path, 0, 64)
    bps, spc, reserved, fats, roots = struct.unpack_from("<HBHBH", b, 11)
    fat_secs = struct.unpack_from("<H", b, 22)[0] or struct.unpack_from("<I", b, 36)[0]
    total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
    data = reserved + fats * fat_secs + roots * 32 // bps
    reach = data - 2 * spc + fat_secs * bps * 8 // bits * spc
    assert reach >= total
    r = zarvo.image_line(path, "bps 4096", "fs fat -q", "alloc", open="im ", plain=True)
    m = re.search(r"Maximum vol\. size : 0x([0-9A-F]{8})", fx.section(r.out, "alloc"))
    assert m and int(m.group(1), 16) == reach, r.out
