"""Wipe: the pattern runs on across sectors and buffers, exactly the area asked
for changes, test mode and read-only stores write nothing."""
import os
import random
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures
import zarvo

SECTORS = 120


def image(d, name="t.img"):
    return fixtures.random_image(os.path.join(d, name), SECTORS, 11)


def content(d, name="t.img"):
    return fixtures.content(os.path.join(d, name))


def wipe(d, *args, opts=()):
    return zarvo.run(["-b", "im", "t.img", *opts, "#", "wipe", *args], cwd=d)


def expect_area(before, after, first, size, fill):
    """Only sectors first..first+size-1 changed, and they hold fill."""
    lo, hi = first * 512, (first + size) * 512
    assert len(after) == len(before)
    assert after[:lo] == before[:lo]
    assert after[hi:] == before[hi:]
    assert after[lo:hi] == fill[: hi - lo]


@pytest.mark.parametrize("args, first, size, pattern", [
    # a three-byte pattern runs on: the second sector starts with byte 512 % 3 = 2
    (["abc", "0x10", "20"], 16, 20, b"abc"),
    # buffers of 7 sectors do not restart it either
    (["abc", "5", "50", "-b:7"], 5, 50, b"abc"),
    (["\\'deadbeef\\'", "0", "1"], 0, 1, bytes.fromhex("deadbeef")),
    (["z", "0x30", "3"], 0x30, 3, bytes(16)),
    # hex and ASCII fragments mixed into one pattern
    (["-h:'0102'", "-F:0x20", "-s:4"], 0x20, 4, b"\x01\x02"),
])
def test_range_wipe_changes_exactly_that_range(tmp_path, args, first, size, pattern):
    d = str(tmp_path)
    before = image(d)
    r = wipe(d, *args)
    assert r.rc == 0, r
    after = content(d)
    fill = pattern * (size * 512 // len(pattern) + 1)
    expect_area(before, after, first, size, fill)
    if pattern == b"abc":
        assert after[(first + 1) * 512] == ord("c")


def test_whole_object_and_end_of_disk(tmp_path):
    d = str(tmp_path)
    image(d)
    r = wipe(d, "z", opts=())
    assert r.rc == 0, r
    assert content(d) == bytes(SECTORS * 512)
    # an area that runs past the end wipes up to it and ends well
    before = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "wipe", "xy", "0x70", "100", "-O:v"], cwd=d)
    assert r.rc == 0, r
    assert "End of disk/volume" in r.out, r
    assert "Wipe method used  : REAL wipe whole area, buffer" in r.out, r
    expect_area(before, content(d), 0x70, SECTORS - 0x70, b"xy" * 2048)


def test_test_mode_writes_nothing(tmp_path):
    d = str(tmp_path)
    before = image(d)
    for t in ("-t", "-~"):
        r = zarvo.run(["-b", "im", "t.img", "#", "wipe", "z", t, "-O:v"], cwd=d)
        assert r.rc == 0, r
        assert "Wipe method used  : TEST only whole area" in r.out, r
        assert "Last wiped sector : 0x00000077" in r.out, r
    assert content(d) == before


def test_verify_reads_back_and_passes(tmp_path):
    d = str(tmp_path)
    before = image(d)
    r = wipe(d, "q", "0", "40", "-V", "-b:3", "-O:v")
    assert r.rc == 0, r
    assert "REAL wipe whole area + VERIFY" in r.out, r
    expect_area(before, content(d), 0, 40, b"q" * 40 * 512)


def test_read_only_store_refuses(tmp_path):
    d = str(tmp_path)
    before = image(d)
    r = wipe(d, "z", "0", "10", opts=("-R",))
    assert r.rc == 219, r
    assert content(d) == before


def test_nothing_open_and_usage(tmp_path):
    d = str(tmp_path)
    r = zarvo.run(["-b", "wipe", "z"], cwd=d)
    assert r.rc == 252, r
    assert "No volume, partition or disk opened in default store (0)" in r.out, r
    image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "wipe", "-?"], cwd=d)
    assert r.rc == 0 and "Wipe contents of selected item with a pattern (clear)" in r.out, r


def test_free_space_wipe_needs_the_mode(tmp_path):
    d = str(tmp_path)
    before = image(d)
    r = wipe(d, "z", "-f")
    assert r.rc == 252, r
    assert "Freespace wipe not supported for filesystem/mode" in r.out, r
    assert content(d) == before


def test_wipel_wipes_the_listed_sectors(tmp_path):
    d = str(tmp_path)
    before = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "mem", "3", "#", "mem", "11", "#", "wipel", "!", "\\'ff\\'"], cwd=d)
    assert r.rc == 0, r
    assert "Finished wiping   : 2 sectors" in r.out, r
    after = content(d)
    for s in range(SECTORS):
        want = b"\xff" * 512 if s in (3, 0x11) else before[s * 512:(s + 1) * 512]
        assert after[s * 512:(s + 1) * 512] == want, s


def test_wipesecure_runs_three_passes(tmp_path):
    d = str(tmp_path)
    image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "wipesecure"], cwd=d)
    assert r.rc == 0, r
    for text in ("First pass, writing fixed pattern", "Second pass, writing inverted pattern",
                 "Final pass, writing random pattern and verify",
                 "DoD 5220.22 SECURE wipe ALL sectors completed."):
        assert text in r.out, r
    after = content(d)
    assert 0xFF not in after                     # the random pattern never holds 0xFF
    assert after[:512] != bytes(512)


def fat_with_file(d):
    path = os.path.join(d, "fat.img")
    fixtures.fat(path, 0, 8192, 16)
    payload = random.Random(12).randbytes(20000)
    with open(os.path.join(d, "keep.bin"), "wb") as f:
        f.write(payload)
    fixtures.sh("mcopy", "-i", path, os.path.join(d, "keep.bin"), "::KEEP.BIN")
    return path, payload


def test_free_space_wipe_keeps_the_files(tmp_path):
    d = str(tmp_path)
    path, payload = fat_with_file(d)
    r = zarvo.run(["-b", "im", "fat.img", "#", "wipe", "-f", "-h:a5"], cwd=d)
    assert r.rc == 0, r
    assert "Cleared freespace : " in r.out, r
    fixtures.sh("fsck.fat", "-n", path)
    typed = subprocess.run(["mtype", "-i", path, "::KEEP.BIN"], stdout=subprocess.PIPE, check=True).stdout
    assert typed == payload
    with open(path, "rb") as f:
        data = f.read()
    # most of the 4 MiB is free space, and it holds the pattern now
    assert data.count(b"\xa5" * 512) > 7000, r
    assert payload in data


@pytest.mark.parametrize("bits, sectors, whole", [
    (16, 8192, False),          # the FAT sector that maps the file's clusters
    (16, 8192, True),           # the whole first FAT
    (12, 4096, False),          # a FAT12 is read whole: one sector spoils all of it
    (32, 70000, False),
])
def test_free_space_wipe_never_takes_clusters_its_fat_cannot_tell(tmp_path, bits, sectors, whole):
    # a FAT part that cannot be read tells nothing about its clusters: they
    # are no free space, the file in them stays, and the wipe says it left
    # them (the read rc)
    d = str(tmp_path)
    path, start = os.path.join(d, "disk.img"), 2048
    fixtures.sfdisk_image(path, (start + sectors + 2048) * 512, f"{start},{sectors},{'c' if bits == 32 else 6}\n")
    fixtures.fat(path, start, sectors, bits)
    payload = random.Random(bits).randbytes(60000)
    with open(os.path.join(d, "keep.bin"), "wb") as f:
        f.write(payload)
    volume = f"{path}@@{start * 512}"
    fixtures.sh("mcopy", "-i", volume, os.path.join(d, "keep.bin"), "::KEEP.BIN")
    boot = fixtures.read(path, start)
    first = start + int.from_bytes(boot[14:16], "little")
    size = int.from_bytes(boot[22:24], "little") or int.from_bytes(boot[36:40], "little")
    bad = f"read:{first}-{first + size - 1}" if whole else f"read:{first}"
    r = zarvo.run(["-b", "mount", "-r:disk.img", "#", "part", "1", "#", "wipe", "-f", "-h:a5"], cwd=d,
                  env={"ZARVO_FAULTS": bad + ";file:disk.img"})
    assert r.rc == 30 and "Cleared freespace : " in r.out and "Allocation unread : " in r.out, r
    typed = subprocess.run(["mtype", "-i", volume, "::KEEP.BIN"], stdout=subprocess.PIPE, check=True).stdout
    assert typed == payload, r
    part = fixtures.cut(path, start, sectors, os.path.join(d, "part.img"))
    fixtures.sh("fsck.fat", "-n", part)


def test_zerofree_clears_the_free_space(tmp_path):
    d = str(tmp_path)
    path, payload = fat_with_file(d)
    r = zarvo.run(["-b", "im", "fat.img", "#", "wipe", "-f", "-h:5a"], cwd=d)
    assert r.rc == 0, r
    r = zarvo.run(["-b", "im", "fat.img", "#", "zerofree"], cwd=d)
    assert r.rc == 0, r
    with open(path, "rb") as f:
        data = f.read()
    assert b"\x5a" * 512 not in data, r
    assert payload in data
    fixtures.sh("fsck.fat", "-n", path)


def sha(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fat_with_live_and_deleted(d):
    """A FAT16 whose root sector holds five live files beside a deleted one."""
    path = os.path.join(d, "fat.img")
    fixtures.fat(path, 0, 8192, 16)
    for name in ("A", "B", "C", "GONE", "D", "E"):
        src = os.path.join(d, name)
        with open(src, "wb") as f:
            f.write(name.encode() * 700)
        fixtures.sh("mcopy", "-i", path, src, f"::{name}.TXT")
    fixtures.sh("mdel", "-i", path, "::GONE.TXT")
    return path


@pytest.mark.parametrize("fill, wipel", [
    (["dirfind", "s"], ["wipel", "*"]),
    (["dirfind", "s"], ["wipel", "!"]),
    (["find", "-o:*MFd", "-t:D"], ["wipel", "*"]),
    (["find", "-o:*MFd", "-t:D"], ["wipel", "!"]),
])
def test_wipel_refuses_directory_entry_references(tmp_path, fill, wipel):
    d = str(tmp_path)
    path = fat_with_live_and_deleted(d)
    before = sha(path)
    r = zarvo.run(["-b", "im", "fat.img", "#", *fill, "#", *wipel], cwd=d)
    assert r.rc == 231, r
    assert "The sector list holds directory-entry references, not sectors" in r.out, r
    assert sha(path) == before
    assert "5 files" in fixtures.sh("mdir", "-i", path, "::")


@pytest.mark.parametrize("cmd, written", [
    # a start beyond the object stops the list there; only real writes count
    (["mem", "3", "#", "mem", "9000", "#", "mem", "44", "#", "wipel", "!"], [3]),
    (["mem", "9000", "#", "mem", "44", "#", "wipel", "!"], []),
    (["wipe", "z", "2000", "5"], []),
    (["wipe", "z", "0x78", "1"], []),                 # one past the last sector
    (["wipe", "z", "-F:0x100"], []),
    (["wipe", "z", "-f", "0x200", "1"], []),
])
def test_start_beyond_the_object_is_refused(tmp_path, cmd, written):
    d = str(tmp_path)
    before = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", *cmd], cwd=d)
    assert r.rc == 231, r
    assert "is beyond the end of the object (0x00000078 sectors)" in r.out, r
    if cmd[-2:] == ["wipel", "!"]:
        assert f"Finished wiping   : {len(written)} sectors" in r.out, r
    after = content(d)
    for s in range(SECTORS):
        want = bytes(512) if s in written else before[s * 512:(s + 1) * 512]
        assert after[s * 512:(s + 1) * 512] == want, s


@pytest.mark.parametrize("cmd, said", [
    # a pattern or data with a character the reader skips is not the one typed
    (["wipe", "\\'zz\\'", "1", "1"], "Invalid hex char in mixed string at char: z"),
    (["wipe", "ab\\'4x1\\'", "1", "1"], "Invalid hex char in mixed string at char: x"),
    (["wipe", "\\'414\\'", "1", "1"], "Single hex char in mixed string at char: 4"),
    (["wipe", "\\'414", "1", "1"], "Single hex char in mixed string at char: 4"),
    (["wipe", "-h:'4'", "-F:1", "-s:1"], "Single hex char in mixed string at char: 4"),
    # options that exclude each other, or a value beside them: no pattern at
    # all, which wiped with zeros
    (["wipe", "-a:x", "-h:41", "-F:1", "-s:1"], "You can only use one of the '-a', '-h', '-u' or '-m' options"),
    (["wipe", "-h:4142", "0", "1"], "You can't use the '-a', '-h', '-u' or '-m' option if a value is specified"),
    (["mem", "3", "#", "wipel", "*", "\\'zz\\'"], "Invalid hex char in mixed string at char: z"),
    (["lsn", "1", "#", "edit", "0", "ab\\'4z2\\'", "-w"], "Invalid hex char in mixed string at char: z"),
    (["find", "\\'zz\\'"], "Invalid hex char in mixed string at char: z"),
])
def test_a_pattern_the_reader_skips_part_of_is_refused(tmp_path, cmd, said):
    d = str(tmp_path)
    before = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", *cmd], cwd=d)
    assert r.rc == 231, r
    assert said in r.out, r
    assert content(d) == before
    assert "Search" not in r.out.split(said, 1)[1], r


# An answer to a prompt that is longer than its field is not used; it is no
# empty answer either: the command that asked writes nothing with the
# default in its place (a wipe with the zero pattern). Rows: the command,
# the answers after the too long one.
PROMPT_TOO_LONG = [
    (["wipe", "-a", "-F:1", "-s:1"], b"y\n"),
    (["wipe", "-h", "-F:1", "-s:1"], b"y\n"),
]


@pytest.mark.parametrize("cmd, then", PROMPT_TOO_LONG, ids=[" ".join(c[0]) for c in PROMPT_TOO_LONG])
def test_a_prompt_answer_too_long_for_its_field_writes_nothing(tmp_path, cmd, then):
    d = str(tmp_path)
    before = image(d)
    r = zarvo.run(["im", "t.img", "#", *cmd], cwd=d, stdin=b"41" * 600 + b"\n" + then * 3)
    assert "characters, not used" in r.out, r
    assert r.rc == 231, r
    assert content(d) == before


# A pattern option whose value begins with a digit is taken as typed, not
# as the number the option reader makes of it: -h:41 is the byte 41 (not 41
# decimal, 0x29), leading zero bytes stay, and -a:007 is the text "007" (not
# "7"). Rows: the command (a wipe of sector 1, or a search of the store
# where sector 50 holds the bytes meant and sector 20 their tail), the bytes.
TYPED_PATTERNS = [
    (["wipe", "-h:41", "-F:1", "-s:1"], b"\x41"),
    (["wipe", "-h:010203", "-F:1", "-s:1"], b"\x01\x02\x03"),
    (["wipe", "-h:0041", "-F:1", "-s:1"], b"\x00\x41"),
    (["wipe", "-h:12345", "-F:1", "-s:1"], b"\x01\x23\x45"),
    (["wipe", "-a:007", "-F:1", "-s:1"], b"007"),
    (["wipe", "-u:0x10", "-F:1", "-s:1"], "0x10".encode("utf-16-le")),
    (["wipe", "-m:0041", "-F:1", "-s:1"], b"0041"),
    (["find", "-o:*", "-h:123456"], b"\x12\x34\x56"),
    (["find", "-o:*", "-a:007"], b"007"),
    (["find", "-o:*", "-a:Marker", "-H:7890"], b"Marker\x78\x90"),
    (["find", "-o:*", "-h:12345"], b"\x01\x23\x45"),
    # longer than a number, or a sign first: text all the same
    (["wipe", "-h:123456789012", "-F:1", "-s:1"], b"\x12\x34\x56\x78\x90\x12"),
    (["wipe", "-a:-x-", "-F:1", "-s:1"], b"-x-"),
    (["wipe", "-u:+W", "-F:1", "-s:1"], "+W".encode("utf-16-le")),
    (["wipe", "-m:1x", "-F:1", "-s:1"], b"1x"),
    (["wipe", "-h:0x4142", "-F:1", "-s:1"], b"\x41\x42"),
    (["find", "-o:*", "-h:0x414243"], b"\x41\x42\x43"),
    (["lsn", "1", "#", "edit", "0", "-h:123456789012"], b"\x12\x34\x56\x78\x90\x12" + bytes(506)),
    (["lsn", "1", "#", "edit", "0", "-a:-x-"], b"-x-" + bytes(509)),
]


@pytest.mark.parametrize("cmd, meant", TYPED_PATTERNS, ids=[" ".join(c[0]) for c in TYPED_PATTERNS])
def test_a_pattern_value_of_digits_is_taken_as_typed(tmp_path, cmd, meant):
    d = str(tmp_path)
    path = os.path.join(d, "t.img")
    with open(path, "wb") as f:
        f.write(bytes(SECTORS * 512))
    if cmd[0] == "find":
        fixtures.write_at(path, 50 * 512 + 100, meant)
        fixtures.write_at(path, 20 * 512 + 100, meant[1:])
        r = zarvo.run(["-b", "im", "t.img", "#", *cmd, "#", "export", "hits"], cwd=d)
        with open(os.path.join(d, "hits.lsn")) as f:
            assert [int(line, 16) for line in f if line.strip()] == [50], r
        return
    r = zarvo.run(["-b", "im", "t.img", "#", *cmd], cwd=d)
    assert r.rc == 0, r
    expect_area(bytes(SECTORS * 512), content(d), 1, 1, meant * 512)


# A free-space wipe where the filesystem's allocation data cannot be read
# keeps those sectors (their allocation is unknown) and says so with the read
# rc: it ended with 0 and wipesecure -f said "completed" with free space
# left as it was. Rows: the filesystem, the command; each makes a disk with
# that filesystem in partition 1 (at 2048) and the sectors whose reads fail:
# a sector of both FAT copies, the NTFS $Bitmap, the bitmap of HPFS band 0.
def fat_allocation(path):
    fixtures.sfdisk_image(path, 32 * 1048576, "2048,40960,6\n")
    fixtures.fat(path, 2048, 40960, 16)
    b = fixtures.read(path, 2048)
    first = 2048 + int.from_bytes(b[14:16], "little")
    return f"read:{first + 10};read:{first + int.from_bytes(b[22:24], 'little') + 10}"


def ntfs_allocation(path):
    import re
    fixtures.sfdisk_image(path, 64 * 1048576, "2048,40960,7\n")
    fixtures.ntfs(path, 2048, 40960)
    part = fixtures.cut(path, 2048, 40960, path + ".part")
    run = re.search(r"Runlist:.*\n\s+0x0\s+(0x[0-9a-f]+)", fixtures.sh("ntfsinfo", "-v", "-i", "6", part))
    os.unlink(part)
    cluster = fixtures.read(path, 2048)[13]
    return f"read:{2048 + int(run.group(1), 16) * cluster}"


def hpfs_allocation(path):
    import hpfsgen
    fixtures.sfdisk_image(path, 64 * 1048576, "2048,32768,7\n")
    vol = hpfsgen.make(path, total=32768, hidden=2048)
    return f"read:{2048 + vol.bitmaps[0]}"


UNREAD_ALLOCATION = [
    (fat_allocation, "wipe -f z -B"),
    (ntfs_allocation, "wipe -f z -B"),
    (hpfs_allocation, "wipe -f z -B"),
    (fat_allocation, "wipesecure -f -B"),
]


@pytest.mark.parametrize("make, command", UNREAD_ALLOCATION,
                         ids=[f"{m.__name__.split('_')[0]} {c.split(' -')[0]}" for m, c in UNREAD_ALLOCATION])
def test_free_space_wipe_with_unreadable_allocation_fails(tmp_path, make, command):
    d = str(tmp_path)
    path = os.path.join(d, "disk.img")
    faults = make(path)
    r = zarvo.mounted_line(d, "part 1", command, env={"ZARVO_FAULTS": faults})
    assert r.rc == 30, r
    assert "Allocation unread : " in r.out, r
    assert "SECURE wipe freespace completed" not in r.out, r


# Zeros wiped where an image file holds no data (past its end, in a hole)
# need no writing: the new tail of an expanded image, or a zero wipe over the
# holes of a sparse image, filled the host's disk with zeros (and took as
# long as a copy) where the file could stay sparse. Rows: the command line
# (on a 20 MiB image of random first and last MiB with a hole between, or a
# FAT volume with a file on a sparse file), the bytes it must end with, made
# from the bytes before (None: the volume's own checks).
MiB = 1048576


def _expanded(before):
    return before + bytes(26 * 255 * 63 * 512 - len(before))


def _zeroed(first, size):
    return lambda before: before[:first * 512] + bytes(size * 512) + before[(first + size) * 512:]


NO_DATA_ZEROS = [
    (["-d:0", "-q", "-G", "qvexpand", "vm.hdd", "200"], _expanded),
    (["-d:0", "-a", "-B-", "-t-", "-b", "im", "vm.hdd", "#", "wipe", "z", "0x800", "0x8000"], _zeroed(0x800, 0x8000)),
    (["-d:0", "-a", "-B-", "-t-", "-b", "im", "vm.hdd", "#", "wipe", "z"], _zeroed(0, 40960)),
    (["-d:0", "-a", "-B-", "-t-", "-b", "im", "vm.hdd", "#", "wipe", "\\'0000\\'", "-V", "0x7ff", "0x8002"],
     _zeroed(0x7FF, 0x8002)),
    (["-d:0", "-a", "-B-", "-t-", "-b", "im", "fat.img", "#", "zerofree"], None),
    (["-d:0", "-a", "-B-", "-t-", "-b", "im", "fat.img", "#", "wipe", "-f", "z"], None),
]


@pytest.mark.parametrize("args, expect", NO_DATA_ZEROS, ids=[" ".join(a[a.index("-b") + 1 if "-b" in a else 3:])
                                                              for a, _ in NO_DATA_ZEROS])
def test_zeros_where_the_file_holds_no_data_are_not_written(tmp_path, args, expect):
    d = str(tmp_path)
    if expect is None:
        path = os.path.join(d, "fat.img")
        fixtures.fat(path, 0, 131072, 16)                # 64 MiB, nearly all of it free
        payload = random.Random(9).randbytes(3 * MiB)
        with open(os.path.join(d, "keep.bin"), "wb") as f:
            f.write(payload)
        fixtures.sh("mcopy", "-i", path, os.path.join(d, "keep.bin"), "::KEEP.BIN")
    else:
        path = os.path.join(d, "vm.hdd")
        with open(path, "wb") as f:
            f.write(random.Random(3).randbytes(MiB))
            f.seek(19 * MiB)
            f.write(random.Random(4).randbytes(MiB))
    before = fixtures.content(path)
    held = os.stat(path).st_blocks * 512
    r = zarvo.run(args, cwd=d, std=False)
    assert r.rc == 0, r
    if expect is None:
        fixtures.sh("fsck.fat", "-n", path)
        typed = subprocess.run(["mtype", "-i", path, "::KEEP.BIN"], stdout=subprocess.PIPE, check=True).stdout
        assert typed == payload
    else:
        assert fixtures.content(path) == expect(before)
    # no more room on the host's disk than the data took (and a few pages)
    assert os.stat(path).st_blocks * 512 <= held + MiB, (os.stat(path).st_blocks * 512, held, r)
