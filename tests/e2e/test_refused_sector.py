"""A sector number typed at the prompt that the number reader refuses names
no sector: the command shows or sets nothing (no sector, cluster, type, buffer offset or
base 0 in its place), answers 231 and the position ("this") stays. A number is always a sector, FFFFFFFF too:
past every store it is refused with 245 and never goes to the external-command
runner. Raw image disk made with sfdisk, commands typed through a pipe."""
import os
import re
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import zarvo

STATUS = re.compile(r"^RC:(\d+)\s+<Enter> : \S+ u=\w{8} x=\w{8} this=(\w{8})  Base=\w{8}$", re.M)
SHOWN = re.compile(r"^(CRC=|Translations, LSN|Checksum sector|Start sector|Auto-detected|ClusterNr for LSN|"
                   r"LSN for ClusterNr|SectorNr|Alloc-bit|Partition type|Set base|Switch to store|"
                   r"Data in memory|No valid data|Current edit/write buffer|\.+$)", re.M)


@pytest.fixture(scope="module")
def disk(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("refused"))
    fx.disk(os.path.join(d, "d.img"), 64 * 2048, [(2048, 20480, 0x06)])
    return d


def typed(cwd, lines):
    """The lines typed at the prompt after the image is mounted and sector 5
    shown; returns the output of the last line."""
    stdin = "\n".join(["mount -r:d.img", "5", *lines, "quit"]) + "\n"
    r = zarvo.run(["-Q-", "rem"], cwd=cwd, stdin=stdin.encode(), timeout=60)
    parts = [t for c, t in fx.sections(r.out) if c.strip() == lines[-1]]
    assert parts, r.out
    return parts[-1]


REFUSED = [
    # the word or command typed; each reads a sector number its reader refuses
    "100000000",            # past 32 bits
    "+5",                   # no number
    "lsn 1Q",
    "psn +3",
    "chs 1 x 1",
    "gf 100000000",
    "gb 1Q",
    "h 1G 1",
    "a 100000000 1",
    "cs 1Q",
    "trans 100000000",
    "trans -p 1Q",
    "trans -c 1 x 1",
    "trans -i 100 1 0",     # a head past its byte was masked to head 0
    "trans -i 0 101 0",
    "trans -i 0 1 100",
    "cl 1Q",                # the display command it becomes showed sector 0 with rc 0
    "cl2s 1Q",
    "s2cl 1Q",
    "fi 1Q",
    "id 1Q",
    "type 99999999999",
    "base 100000000",       # set the base to 0
    "sto 99999999999",      # re-initialised the mode of the current store
    "edit 100000000 41 -w-",  # showed the buffer at offset 0 and called the data invalid
    "edit 1Q 41 -w-",
    "show 1Q",              # dumped one sector of the buffer
]


@pytest.mark.parametrize("command", REFUSED)
def test_a_refused_sector_number_shows_nothing(disk, command):
    out = typed(disk, [command])
    assert not SHOWN.search(out), out
    m = STATUS.search(out)
    assert m, out
    assert (int(m.group(1)), int(m.group(2), 16)) == (231, 5), out


# In a mode whose allocation bits albit sets: a refused start called the
# mode for sector 0 (its dot was printed) before the command ended with 231.
@pytest.mark.parametrize("volume", ["part 1", "part 2"], ids=["FAT", "HPFS"])
@pytest.mark.parametrize("command", ["albit c 1Q", "albit s 100000000"])
def test_a_refused_sector_number_reaches_no_mode(volumes, volume, command):
    out = typed(volumes, [volume, command])
    assert not SHOWN.search(out), out
    m = STATUS.search(out)
    assert m and int(m.group(1)) == 231, out


@pytest.mark.parametrize("word", ["FFFFFFFF", "0xFFFFFFFF", "ffffffff,s"])
def test_the_last_32_bit_number_is_a_sector_past_the_store(disk, word):
    out = typed(disk, [word, "lsn 6"])       # the line after it runs as typed
    assert "is not a Zarvo command" not in out and "external" not in out, out
    m = STATUS.search(out)
    assert m and (int(m.group(1)), int(m.group(2), 16)) == (0, 6), out
    shown = typed(disk, [word])
    assert "Zarvo message 245" in shown and "external" not in shown, shown


# A write whose target number is refused writes nowhere and asks nothing: the
# question named sector 0, the refused number's stand-in, and a Yes to it
# ended in "Write failed".
WRITE_REFUSED = [
    ["write zz"],
    ["write 1Q"],
    ["write -a:zz"],
    ["write -a", "zz"],          # the number typed at its prompt
]


@pytest.mark.parametrize("lines", WRITE_REFUSED, ids=[" / ".join(w) for w in WRITE_REFUSED])
def test_a_refused_write_target_asks_nothing_and_writes_nothing(disk, lines):
    cwd = zarvo.workdir()
    shutil.copy(os.path.join(disk, "d.img"), cwd)
    before = fx.content(os.path.join(cwd, "d.img"))
    stdin = "\n".join(["mount -r:d.img", "5", "edit 0 HELLO -w-", *lines, "y", "quit"]) + "\n"
    r = zarvo.run(["-Q-", "rem"], cwd=cwd, stdin=stdin.encode(), timeout=60)
    assert "Write edited sector to sectornumber" not in r.out, r
    assert "Write failed" not in r.out, r
    assert "RC:231 " in r.out, r
    assert fx.content(os.path.join(cwd, "d.img")) == before


# A sector past the store's end is refused with 245, and the message names
# the sector asked for (a partition's as its disk sector), not the last one
# shown before it: after sector 5 the message read "at sector 0x00000005".
# A mode that refuses a sector past its volume (albit) or reads it with the
# sectors before it (a FAT entry reference) names it alike.
PAST_END = [
    # id, the disk, lines typed after sector 5 was shown, the sector the message names
    ("lsn past the disk", "blank", ["lsn 20000"], 0x20000),
    ("a bare number past the disk", "blank", ["30000"], 0x30000),
    ("gf past the disk", "blank", ["lsn 1FFFF", "gf 3"], 0x20002),
    ("a cluster past the disk", "blank", ["cl 20000"], 0x20000),
    ("psn of the last 32-bit number", "blank", ["psn FFFFFFFF"], 0xFFFFFFFF),
    ("lsn past a partition", "blank", ["part 1", "lsn 5000"], 0x5800),
    ("gf past a partition", "blank", ["part 1", "lsn 4FFF", "gf"], 0x5800),
    ("albit past a FAT volume", "volumes", ["part 1", "albit s 5000"], 0x5800),
    ("albit past an HPFS volume", "volumes", ["part 2", "albit s 8000"], 0xE000),
    # the entry of a FAT folder sector, read with the two sectors before it
    ("a FAT entry reference past the volume", "volumes", ["part 1", "lsn FFFFFFFF"], 0x800 + 0x07FFFFFF),
]


@pytest.fixture(scope="module")
def volumes(tmp_path_factory):
    """A FAT16 volume made by mkfs.fat and an HPFS volume from the generator."""
    d = str(tmp_path_factory.mktemp("pastvol"))
    path = os.path.join(d, "d.img")
    fx.disk(path, 64 * 2048, [(2048, 20480, 0x06), (0x6000, 0x8000, 0x07)])
    fx.sh("mkfs.fat", "-F", "16", f"--offset=2048", path, str(20480 // 2))
    hpfsgen.write(hpfsgen.make(None, total=0x8000, hidden=0x6000), path, 0x6000)
    return d


@pytest.mark.parametrize("name,which,lines,named", PAST_END, ids=[c[0] for c in PAST_END])
def test_a_sector_past_the_end_is_named_as_asked(disk, volumes, name, which, lines, named):
    out = typed(disk if which == "blank" else volumes, lines)
    m = re.search(r"Zarvo message 245 : SN exceeds current limit at sector 0x([0-9a-f]+)", out)
    assert m, out
    assert int(m.group(1), 16) == named, out
