"""NTFS on a store of 4 KiB sectors (bps 4096): an MFT record or an index
block of one sector holds eight 512-byte fixup units, and is known as what
it is. A volume made by mkntfs -s 4096 with files copied by ntfscp; fls,
istat and ntfscat are the oracles."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

DATA = bytes(range(251)) * 1200            # non-resident, over several clusters


@pytest.fixture(scope="module")
def volume(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ntfswide"))
    path = os.path.join(d, "v.img")
    fx.blank(path, 32 * 2048)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-s", "4096", "-c", "4096", "-L", "WIDE", path)
    for name, data in (("r.bin", DATA), ("s.txt", b"small\n")):
        src = os.path.join(d, name)
        with open(src, "wb") as f:
            f.write(data)
        fx.sh("ntfscp", "-f", path, src, name)
    return path


def root_index_lsn(path):
    """The root folder's index block: its cluster, one sector each."""
    out = subprocess.run(["istat", path, "5"], stdout=subprocess.PIPE, text=True).stdout
    return int(out.split("$INDEX_ALLOCATION", 1)[1].splitlines()[1].split()[0])


def names_listed(out):
    return set(re.findall(r"^ +\S* +(\S+)$", out, re.M))


def check_index(out, path):
    fls = subprocess.run(["fls", path], stdout=subprocess.PIPE, text=True).stdout
    names = {line.split("\t", 1)[1].split(":")[0] for line in fls.splitlines()
             if "\t" in line and not line.startswith("V/V")}
    return "Directory index" in out and {"r.bin", "s.txt", "$MFT"} <= names_listed(out) and names <= names_listed(out)


def check_recovered(out, path):
    rec = pathlib.Path(path).parent / "rec"
    cat = subprocess.run(["ntfscat", path, "r.bin"], stdout=subprocess.PIPE).stdout
    return cat == DATA and (rec / "r.bin").read_bytes() == DATA and (rec / "s.txt").read_bytes() == b"small\n"


# (name, commands after the sector size is set, check of the output and the image)
CASES = [
    ("an MFT record", lambda p: ["mft 5"],
     lambda out, p: "MFT regular Dir" in out and "Filename fullpath : /\n" in out),
    ("an index block", lambda p: [f"0x{root_index_lsn(p):X}"], check_index),
    ("the files recovered", lambda p: ["filefind", "recover rec"], check_recovered),
    ("the lookup table check", lambda p: ["check"],
     lambda out, p: "Unexpected error" not in out and "Total errors/warnings detected:   0\n" in out),
]


@pytest.mark.parametrize("commands,check", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_records_and_index_blocks_of_4k_sectors(volume, commands, check):
    path = fx.fresh_image(volume)
    before = fx.content(path)
    r = zarvo.image_line(path, "bps 4096", "fs ntfs", *commands(path), open="im ", plain=True)
    out = fx.section(r.out, commands(path)[-1])
    assert check(out, path), r.out
    assert fx.content(path) == before
