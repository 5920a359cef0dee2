"""Numbers the operator types, read by the engine's one number reader: a
value past 32 bits, a text that is no number and trailing characters are
refused with 231 before anything is written, and "/?" asks for help as "-?"
does. Each case runs on a FAT16 or NTFS disk, an HPFS or JFS volume or a
boot manager disk made here and checks that the image stays byte for byte as it
was and no file appears."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import hpfsgen
import zarvo

MiB = 1048576
HOSTILE = [
    "4294967296",                # 2^32
    "0t4294967316",              # 2^32 + 20, which wrapped to 20
    "0x100000000",
    "18446744073709551617",      # 2^64 + 1
    "0t18446744073709551636",    # 2^64 + 20
    "xyz",
    "7q",
]
# (fixture, command with {v} for the value)
COMMANDS = [
    ("fat", "part 1 # resize {v} -B"),
    ("fat", "part 1 # resize -size:{v} -B"),
    ("fat", "part 1 # expand {v} -B"),
    ("fat", "part 1 # move -e:{v},s -A- -B"),
    ("fat", "part 1 # move -b:{v} -B"),
    ("fat", "part 1 # albit s {v}"),
    ("fat", "fdisk # cr pri 83 {v} -B"),
    ("fat", "fdisk # cr pri 83 4 -at:{v} -B"),
    ("fat", "geo {v} 16 32"),
    ("fat", "geo 0 {v} 32"),
    ("hpfs", "fixcp {v}"),
    ("hpfs", "albit c {v}"),
    ("fat", "part 1 # geo {v} 16 63"),
    ("fat", "part 1 # geo 20 16 {v}"),
    ("fat", "part 1 # fatshow {v}"),
    ("fat", "part 1 # fatselect {v}"),
    ("fat", "part 1 # dirty {v}"),
    ("fat", "part 1 # fatsim saved {v}"),
    # the area of an image or a wipe: first sector and size
    ("fat", "image saved {v} -B"),
    ("fat", "image saved -z 0 {v} -B"),
    ("fat", "part 1 # image saved.img 0 {v} -B"),
    ("fat", "wipe 0 {v} -B"),
    ("fat", "wipe 0 0 {v} -B"),
    ("fat", "query dc {v}"),
    ("bmgr", "setboot -x:{v} -B"),
    ("jfs", "fs jfs # dirty {v}"),
    # the threshold of a file selection, read once before any file is touched
    ("fat", "part 1 # dirfind s # wipel *%{v} -B"),
    ("fat", "part 1 # dirfind s # recov out *%{v}"),
    ("fat", "part 1 # dirfind s # list -f *%{v}"),
    ("hpfs", "dirfind s # wipel *%-{v} -B"),
    ("hpfs", "dirfind s # recov out *%{v}"),
    ("ntfs", "part 1 # dirfind s # wipel *%+{v} -B"),
    ("ntfs", "part 1 # dirfind s # recov out *%{v}"),
    # a disk word that is no number named the current disk, "1x" disk 1
    ("fat", "fdisk # newmbr {v} -clean -B"),
    ("fat", "fdisk # pclear {v} p -B"),
    ("fat", "fdisk # delete 1 {v} -B"),
    ("fat", "fdisk # settype 1 {v} 7 -B"),
    ("fat", "fdisk # ntsign {v} 12345678 -B"),
    ("fat", "fdisk # vcu {v} -B"),
    ("fat", "fdisk # psave {v} saved -B"),
    ("fat", "fdisk # cr pri 83 4 {v} -B"),
]
# where a word has a meaning of its own (a file name, "fix", "NO", option
# letters after the digits), a text that starts as a number must be one
WORDS_MEAN_MORE = [
    ("fat", "trace {v}"),
    ("ini", "part 1 # bootini {v} -B"),
    ("fat", "part 1 # find -o:*@{v} ZARVO # .{v}"),
    ("bmgr", "setboot -t:{v} -B"),
    ("fat", "base -p:{v}"),
    ("fat", "base -t:{v}"),
    # a partition word that begins with a digit is a PID ("1x" was PID 1);
    # other words are drive letters
    ("fat", "fdisk # delete {v} -B"),
    ("fat", "fdisk # delete {v},r -B"),
    ("fat", "fdisk # settype {v} 1 7 -B"),
    ("fat", "fdisk # startable {v} -B"),
    # a type word that begins with a digit is a number of one byte: it was cut
    # to its low byte or, with a letter in it, became type 0xdf
    ("fat", "fdisk # settype 1 1 {v} -B"),
    ("fat", "fdisk # settype 1 1 07 {v} -B"),
]
# options cut by ';' or with letters after their off-form
OPTION_FORMS = [
    ("fat", "part 1 # move -e:1;c -A- -B"),
    ("fat", "part 1 # resize -size:7;c -B"),
    ("fat", "part 1 # resize 7 -A-x -B"),
    ("fat", "part 1 # move -e:1,c -A-x -B"),
]
# an option value that is no number where a number is read: the warning
# said "using default" and the create went to the current disk, the boot
# code came from it
OPTION_WORDS = [
    ("fat", "fdisk # cr pri 83 4 -d:x -B"),
    ("fat", "fdisk # cr pri 83 4 -S:x -B"),
    ("fat", "fdisk # newmbr 1 -f:x -B"),
    ("fat", "fdisk # newmbr 1 -f:one -clean -B"),
]
HELP = [
    ("fat", "part 1 # resize /?"),
    ("fat", "part 1 # expand /?"),
    ("fat", "part 1 # move /?"),
    ("fat", "log /?"),
    ("fat", "trace /?"),
    ("fat", "zrvdisk /?"),
    ("fat", "fdisk # zrvdisk /?"),
    ("hpfs", "fixcp /?"),
    ("hpfs", "albit /?"),
    ("hpfs", "dirty /?"),
    ("hpfs", "fixcs /?"),
]


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("numbers"))
    fat = os.path.join(d, "disk.img")
    fx.sfdisk_image(fat, 64 * MiB, "2048,20480,6\n")
    fx.fat(fat, 2048, 20480)
    hpfs = os.path.join(d, "v.img")
    hpfsgen.make(hpfs)
    jfs = os.path.join(d, "j.img")
    fx.blank(jfs, 32 * 2048)
    fx.sh("mkfs.jfs", "-q", jfs)
    ini = os.path.join(d, "ini.img")
    fx.copy(fat, ini)
    data = os.path.join(d, "BOOT.INI")
    with open(data, "wb") as f:
        f.write(b"[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS\r\n")
    fx.sh("mcopy", "-i", f"{ini}@@{2048 * fx.SECTOR}", data, "::BOOT.INI")
    ntfs = os.path.join(d, "n.img")
    fx.sfdisk_image(ntfs, 64 * MiB, "2048,40960,7\n")
    fx.ntfs(ntfs, 2048, 40960)
    bmgr = os.path.join(d, "bmgr")
    os.mkdir(bmgr)
    import test_undo
    test_undo.named_primary(bmgr)
    return {"fat": fat, "hpfs": hpfs, "jfs": jfs, "ini": ini, "ntfs": ntfs, "bmgr": os.path.join(bmgr, "disk.img")}


def run_on(images, kind, command):
    name = os.path.basename(images[kind])
    cwd = fx.fresh(images[kind], name)
    opener = f"im {name}" if kind in ("hpfs", "jfs") else f"mount -r:{name}"
    before = sorted(os.listdir(cwd))
    r = zarvo.run([f"{opener} # {command}"], cwd=cwd)
    return r, cwd, before, os.path.join(cwd, name)


def unchanged(images, kind, path, cwd, before, r):
    assert fx.content(path) == fx.content(images[kind]), f"the image changed: {r}"
    assert sorted(os.listdir(cwd)) == before, f"a file appeared: {r}"
    assert not os.path.exists("/?.log")


@pytest.mark.parametrize("value", HOSTILE)
@pytest.mark.parametrize("kind, command", COMMANDS)
def test_hostile_numbers_are_refused_and_write_nothing(images, kind, command, value):
    r, cwd, before, path = run_on(images, kind, command.format(v=value))
    assert r.rc == 231, r
    assert f"'{value}" in r.out or f":{value}" in r.out, r.out
    assert "successfull" not in r.out and not re.search(r"(?<!not )completed", r.out), r.out
    unchanged(images, kind, path, cwd, before, r)


@pytest.mark.parametrize("value", [v for v in HOSTILE if v[0].isdigit()])
@pytest.mark.parametrize("kind, command", WORDS_MEAN_MORE)
def test_texts_that_start_as_numbers_must_be_numbers(images, kind, command, value):
    test_hostile_numbers_are_refused_and_write_nothing(images, kind, command, value)


@pytest.mark.parametrize("kind, command", OPTION_FORMS)
def test_option_values_cut_or_trailing_are_refused(images, kind, command):
    r, cwd, before, path = run_on(images, kind, command)
    assert r.rc == 231, r
    unchanged(images, kind, path, cwd, before, r)


@pytest.mark.parametrize("kind, command", OPTION_WORDS)
def test_option_words_where_a_number_is_read_are_refused(images, kind, command):
    r, cwd, before, path = run_on(images, kind, command)
    assert r.rc == 231, r
    assert "has no NUMBER value" in r.out, r.out
    assert "successfull" not in r.out and "Successfully" not in r.out, r.out
    unchanged(images, kind, path, cwd, before, r)


@pytest.mark.parametrize("kind, command", HELP)
def test_slash_question_is_help_and_writes_nothing(images, kind, command):
    r, cwd, before, path = run_on(images, kind, command)
    assert r.rc == 0, r
    assert "Usage" in r.out or "usage" in r.out or " = " in r.out, r.out
    unchanged(images, kind, path, cwd, before, r)
