"""Find: patterns of every form planted in an image, repeat mode into the
sector list, sector types on a partitioned disk, the cylinder walk, bsfind."""
import os
import random
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures
import zarvo

SECTORS = 300

# (sector, offset, bytes) planted into random data
PLANTED = [
    (5, 100, b"Hello"),
    (7, 20, b"\x01\xfe\x02\x7f"),
    (10, 508, b"BOUNDARY"),                       # runs into sector 11
    (20, 30, "Wide".encode("utf-16-le")),
    (33, 0, b"Mix\x0d\x0aE\x00n\x00d\x00"),
    (40, 50, b"twice"), (40, 300, b"twice"), (90, 0, b"twice"),
    (60, 0, b"MiXeD cAsE"),
    (SECTORS - 1, 509, b"END"),                   # the last bytes of the store
]


def image(d):
    path = os.path.join(d, "t.img")
    fixtures.random_image(path, SECTORS, 5)
    with open(path, "r+b") as f:
        for s, off, b in PLANTED:
            f.seek(s * 512 + off)
            f.write(b)


def hits(d, name="hits"):
    with open(os.path.join(d, name + ".lsn")) as f:
        return [int(line, 16) for line in f if line.strip()]


def find(d, *args, img="t.img", export=True):
    """find as the last command (its rc is the exit code), or followed by an
    export of the sector list to hits.lsn."""
    tail = ["#", "export", "hits"] if export else []
    return zarvo.run(["-b", "im", img, "#", "find", *args, *tail], cwd=d)


@pytest.mark.parametrize("args, sectors", [
    (["Hello"], [5]),
    (["-h:01fe027f"], [7]),
    (["\\'01fe027f\\'"], [7]),
    (["-u:Wide"], [20]),
    (["-o:/", "Wide"], [20]),
    (["Mix\\'0d0a\\'\\\"End\\\""], [33]),          # ASCII, hex and 16-bit fragments in one
    (["-o:$", "mixed", "case"], [60]),
    (["BOUNDARY"], [10]),
    (["END"], [SECTORS - 1]),
    (["-o:*", "twice"], [40, 90]),
    (["-o:*M", "twice"], [40, 40, 90]),
    (["-o:*", "BOUNDARY"], [10]),                  # across the sector end, found once
    (["-o:*%", "BOUNDARY"], []),                   # single sectors: no spanning
    (["-o:*", "-a:twice", "-A:Hello"], []),
    (["-o:*", "Hello", "-H:027f"], []),
    (["-o:*", "twice", "-A:twice"], [40, 90]),
    (["-o:*@300", "twice"], [40]),
])
def test_patterns(tmp_path, args, sectors):
    d = str(tmp_path)
    image(d)
    r = find(d, *args, export=bool(sectors))
    if sectors:
        assert r.rc == 0, r
        assert hits(d) == sectors, r
    else:
        assert r.rc == 232, r
        assert "0 search-hits" in r.out, r


# Values of find's text options that start with a digit or a sign, and
# where they are found: (sector, offset, bytes) planted besides PLANTED.
TEXT_PLANTED = [(120, 0, bytes.fromhex("123456789012")), (120, 100, b"-42-"),
                (150, 7, "+Wide".encode("utf-16-le"))]


@pytest.mark.parametrize("start, args, sectors, quiet", [
    (50, ["-o:-", "Hello"], [5], False),              # backward, one hit
    (50, ["-o:-*", "twice"], [40], False),            # backward, every hit
    (50, ["-o:-*M", "twice"], [40, 40], False),
    (0, ["-o:1Q", "Hello"], [5], True),               # quiet, one hit
    (0, ["-o:1*", "twice"], [40, 90], False),
    (0, ["-o:*", "-h:123456789012"], [120], False),   # hex digits past 32 bits
    (0, ["-o:*", "-a:-42-"], [120], False),
    (0, ["-o:*", "-u:+Wide"], [150], False),
    (0, ["-o:*", "Hello", "-A:-42-"], [], False),
    (0, ["-o:*", "-h:123456789012", "-A:-42-"], [120], False),
    (0, ["-o:*", "-a:-42-", "-H:123456789012"], [120], False),
])
def test_text_options_starting_with_a_digit_or_sign(tmp_path, start, args, sectors, quiet):
    """Option letters, patterns and types are text: a value such as "-Q" or
    "123456789012" is searched for as typed, never refused or read as a number."""
    d = str(tmp_path)
    image(d)
    with open(os.path.join(d, "t.img"), "r+b") as f:
        for s, off, b in TEXT_PLANTED:
            f.seek(s * 512 + off)
            f.write(b)
    tail = ["#", "export", "hits"] if sectors else []
    r = zarvo.run(["-b", "im", "t.img", "#", hex(start), "#", "find", *args, *tail], cwd=d)
    assert "NUMBER value" not in r.out and "too large" not in r.out, r
    if not sectors:
        assert r.rc == 232, r
        return
    assert r.rc == 0, r
    assert hits(d) == sectors, r
    assert ("Found next at LSN" in r.out) == (not quiet and "*" not in args[0]), r


def reference_hits(data, pat, each, nocase):
    """The sectors a search from sector 0 lists: every hit (M), or each
    sector that holds the start of one; a hit may run into the next sector."""
    hay, needle = (data.lower(), pat.lower()) if nocase else (data, pat)
    out, at = [], 0
    while True:
        p = hay.find(needle, at)
        if p < 0:
            return out
        out.append(p // 512)
        at = p + 1 if each else (p // 512 + 1) * 512


@pytest.mark.parametrize("opts, each, nocase", [("-o:*", False, False), ("-o:*M", True, False),
                                                ("-o:*$", False, True)])
def test_hits_across_read_buffers_match_a_plain_scan(tmp_path, opts, each, nocase):
    """Hits around the ends of the engine's 1 MiB reads (2048 sectors),
    wherever a search resumes, are the hits a byte-by-byte scan finds."""
    d = str(tmp_path)
    sectors = 6200
    data = bytearray(fixtures.random_image(os.path.join(d, "t.img"), sectors, 9))
    pat = b"ZarvoSpan"
    places = [(2046, 505), (2047, 509), (2047, 510), (2048, 0), (2049, 3), (4094, 511), (4095, 508),
              (4096, 100), (4096, 105), (4142, 508), (6143, 507), (6144, 0), (sectors - 1, 512 - len(pat))]
    for i, (s, off) in enumerate(places):
        word = pat.upper() if nocase and i % 2 else pat
        data[s * 512 + off:s * 512 + off + len(pat)] = word
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    expect = reference_hits(bytes(data), pat, each, nocase)
    assert len(expect) > 8
    r = find(d, opts, pat.decode())
    assert r.rc == 0, r
    assert hits(d) == expect, r


def test_no_false_hit_from_the_fill_after_the_store(tmp_path):
    d = str(tmp_path)
    image(d)
    # the read of the last sector and the one after it fills 0xFE behind the
    # store: that is no data, so nothing may match there
    r = find(d, "-o:*", "END\\'fe\\'", export=False)
    assert r.rc == 232, r
    r = find(d, "-o:*", "-h:fefefe", export=False)
    assert r.rc == 232, r


def test_single_search_shows_the_hit_and_n_skips_the_current_sector(tmp_path):
    d = str(tmp_path)
    image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "find", "twice", "#", "find", "twice",
                   "#", "find", "-n", "twice"], cwd=d)
    assert r.rc == 0, r
    found = [line.split(":")[1].strip() for line in r.out.splitlines()
             if line.startswith("Found next at LSN")]
    # from the current sector on: the same sector again, -n goes on
    assert found == ["0x00000028", "0x00000028", "0x0000005A"], r
    assert "Matched in sector : 0x00000028 at position: 0x032" in r.out, r


def test_no_hit_and_usage(tmp_path):
    d = str(tmp_path)
    image(d)
    r = find(d, "absent-text", export=False)
    assert r.rc == 232 and "0 search-hits upto SN" in r.out, r
    r = zarvo.run(["-b", "im", "t.img", "#", "find"], cwd=d)
    assert r.rc == 0 and "Find sectors of specified types(s)" in r.out, r
    r = zarvo.run(["-b", "find", "x"], cwd=d)
    assert r.rc == 244, r


def partitioned(d):
    path = os.path.join(d, "disk.img")
    # three logical partitions, each behind its EBR
    fixtures.disk(path, 40960, [(2048, 4096, 0x83), (8192, 30000, 0x05), (10240, 4096, 0x83),
                                (16384, 4096, 0x83), (22528, 4096, 0x83)])
    return path


def test_type_search_finds_the_mbr_and_every_ebr(tmp_path):
    d = str(tmp_path)
    partitioned(d)
    out = fixtures.sh("sfdisk", "-d", os.path.join(d, "disk.img"))
    assert out.count("disk.img") >= 5
    r = find(d, "-t:r", img="disk.img")
    assert r.rc == 0, r
    assert hits(d) == [0], r
    r = find(d, "-t:e", img="disk.img")
    assert r.rc == 0, r
    ebrs = hits(d)
    assert len(ebrs) == 3 and ebrs[0] == 8192, r
    r = find(d, "-t:re", img="disk.img")
    assert hits(d) == [0] + ebrs, r


def walk_image(d, heads, spt, cyls):
    with open(os.path.join(d, "w.img"), "wb") as f:
        f.write(b"X" * (heads * spt * cyls * 512))


@pytest.mark.parametrize("spt, types, per_cyl", [
    (7, "*", [0, 6, 7, 13, 27]),                  # (0,1) (0,7)=(0,S) (1,1) (1,7) (3,7)
    (17, "*", [0, 6, 16, 17, 23, 67]),
    (17, "*s", [0, 2, 6, 16, 17, 18, 19, 23, 33, 35, 36, 53, 67]),
])
def test_cylinder_walk(tmp_path, spt, types, per_cyl):
    d = str(tmp_path)
    heads, cyls = 4, 3
    walk_image(d, heads, spt, cyls)
    r = zarvo.run(["-b", "im", "w.img", "#", "geo", "?", str(heads), str(spt), "#",
                   "find", f"-o:*~", f"-t:{types}", "X", "#", "export", "hits"], cwd=d)
    assert r.rc == 0, r
    per = heads * spt
    assert hits(d) == [c * per + o for c in range(cyls) for o in per_cyl], r
    assert "search finished" in r.out, r


def test_walk_with_a_track_larger_than_the_image_ends_at_its_end(tmp_path):
    # 255/63 on 8 sectors: the walk visits the sectors that exist and reads
    # nothing past the image
    d = str(tmp_path)
    walk_image(d, 1, 1, 8)
    r = zarvo.run(["-b", "im", "w.img", "#", "geo", "?", "0", "0", "#", "find", "-o:*~", "X", "#",
                   "export", "hits"], cwd=d)
    assert r.rc == 0 and "Read error" not in r.out, r
    assert "search finished" in r.out and max(hits(d)) < 8, r


def test_bsfind_lists_tables_and_boot_records(tmp_path):
    d = str(tmp_path)
    partitioned(d)
    r = zarvo.run(["-b", "im", "disk.img", "#", "bsfind", "re", "A", "#", "export", "hits"], cwd=d)
    assert r.rc == 0, r
    assert "Search sect types : 're' in every sector" in r.out, r
    listed = hits(d)
    assert listed[0] == 0 and 8192 in listed, r


def test_cylinder_walk_backward(tmp_path):
    d = str(tmp_path)
    heads, spt, cyls = 4, 7, 3
    walk_image(d, heads, spt, cyls)
    last = heads * spt * cyls - 1
    r = zarvo.run(["-b", "im", "w.img", "#", "geo", "?", str(heads), str(spt), "#", f"{last:x}", "#",
                   "find", "-o:*~-", "X", "#", "export", "hits"], cwd=d)
    assert r.rc == 0, r
    # backward always takes the longer walk, whatever the types
    per_cyl = [0, 2, 6, 7, 8, 9, 13, 15, 16, 23, 27]
    want = sorted((c * heads * spt + o for c in range(cyls) for o in per_cyl), reverse=True)
    assert hits(d) == want, r


# A search from sector 0 reads sectors 0-2047 first and goes on from sector
# 2047 in pieces of 512 start sectors, each read with the sector after it;
# several pieces are searched at once.
PIECE0, PIECE = 2047, 512
PIECE_SECTORS = PIECE0 + 8 * PIECE + 100         # the last piece is short


@pytest.mark.parametrize("places, opts", [
    ([(PIECE0 - 1, 505)], "-o:*"),                              # into the first piece's first sector
    ([(PIECE0, 0)], "-o:*"),
    ([(PIECE0 + PIECE - 1, 505)], "-o:*"),                      # out of a piece into the shared sector
    ([(PIECE0 + PIECE, 0)], "-o:*"),
    ([(PIECE0 + 5 * PIECE - 1, 508)], "-o:*"),                  # past the first round of pieces
    ([(PIECE0 + 5 * PIECE, 3)], "-o:*$"),
    ([(PIECE_SECTORS - 1, 512 - 9)], "-o:*"),                   # the last bytes of the store
    ([(PIECE0 + 3 * PIECE + 7, 40), (PIECE0 + PIECE + 9, 80)], "-o:*"),   # a later piece's hit waits
    ([(PIECE0 + 3 * PIECE + 7, 40), (PIECE0 + PIECE + 9, 80), (PIECE0 + 2 * PIECE - 1, 506),
      (PIECE0 + 6 * PIECE + 1, 0)], "-o:*M"),
])
def test_hits_at_the_ends_of_search_pieces(tmp_path, places, opts):
    d = str(tmp_path)
    data = bytearray(fixtures.random_image(os.path.join(d, "t.img"), PIECE_SECTORS, 13))
    pat = b"ZarvoEdge"
    for i, (s, off) in enumerate(places):
        data[s * 512 + off:s * 512 + off + len(pat)] = pat.upper() if "$" in opts and i % 2 == 0 else pat
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    expect = reference_hits(bytes(data), pat, "M" in opts, "$" in opts)
    assert expect == sorted(s for s, _ in places)
    r = find(d, opts, pat.decode())
    assert r.rc == 0, r
    assert hits(d) == expect, r


@pytest.mark.parametrize("bad", [PIECE0 + 2 * PIECE - 1, PIECE0 + 2 * PIECE, PIECE0 + 2 * PIECE + 200])
def test_unreadable_sector_inside_the_pieces(tmp_path, bad):
    """A piece that cannot be read is searched sector by sector (two at a
    time): the hits before the unreadable sector are found in order; the
    search stops there with the read error, or, told to ignore errors, goes
    on and finds the hits after it."""
    d = str(tmp_path)
    data = bytearray(fixtures.random_image(os.path.join(d, "t.img"), PIECE_SECTORS, 17))
    pat = b"ZarvoFault"
    places = [(PIECE0 + PIECE + 3, 0), (bad - 2, 100), (bad + 2, 200), (PIECE0 + 2 * PIECE + 400, 7),
              (PIECE0 + 6 * PIECE, 0)]
    for s, off in places:
        data[s * 512 + off:s * 512 + off + len(pat)] = pat
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    faults = {"ZARVO_FAULTS": f"read:{bad}"}
    r = zarvo.run(["-b", "im", "t.img", "#", "find", "-o:*", pat.decode()], cwd=d, env=faults)
    assert r.rc == 30, r
    assert f"2 search-hits upto SN {bad:08x}" in r.out, r
    assert f"Read error at sector 0x{bad:08x}" in r.out, r
    r = zarvo.run(["-b", "im", "t.img", "#", "find", "-E:i", "-o:*", pat.decode(), "#", "export", "hits"],
                  cwd=d, env=faults)
    assert r.rc == 0, r
    assert hits(d) == sorted(s for s, _ in places), r


# A sector is read with the one after it (a hit may run into it); when only
# the one after it cannot be read, the sector itself is still searched.
NEAR = b"ZarvoNear"


@pytest.mark.parametrize("bad, opts, strategy", [
    (100, "-o:*", "-E:i"),                         # inside the first read-ahead
    (PIECE0 + 2 * PIECE + 200, "-o:*", "-E:i"),    # inside a piece of the lanes
    (100, "-o:*$", "-E:i"),                        # sector by sector (any case)
    (100, "-o:*-", "-E:i"),                        # backward, from the last sector
    (100, "-o:*", ""),                             # quits at the unreadable sector itself
])
def test_sector_before_an_unreadable_one_is_searched(tmp_path, bad, opts, strategy):
    d = str(tmp_path)
    data = bytearray(fixtures.random_image(os.path.join(d, "t.img"), PIECE_SECTORS, 19))
    places = [(bad - 40, 7), (bad - 1, 100), (bad + 1, 300), (bad + 40, 0)]
    for s, off in places:
        data[s * 512 + off:s * 512 + off + len(NEAR)] = NEAR
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    backward = opts.endswith("-")
    start = ["#", f"{PIECE_SECTORS - 1:x}"] if backward else []
    args = ["-b", "im", "t.img", *start, "#", "find", *([strategy] if strategy else []), opts, NEAR.decode(),
            "#", "export", "hits"]
    r = zarvo.run(args, cwd=d, env={"ZARVO_FAULTS": f"read:{bad}"})
    found = sorted(hits(d))
    if strategy:
        assert found == sorted(s for s, _ in places), r
        return
    # the error names the sector that cannot be read, after every hit before it
    assert f"Read error at sector 0x{bad:08x}" in r.out, r
    before = [s for s, _ in places if (s > bad if backward else s < bad)]
    assert found == sorted(before), r


# Patterns longer than the commands take (find: 260 bytes, wipe: 512) are
# refused, never cut to their first bytes; a 16-bit text given with -u is
# searched as its characters, so it may have up to 260 of them.
LONG = "abcdefghij" * 20


def long_pattern_image(d):
    """Sector 10 holds the 16-bit text LONG, sector 40 only its first 130
    characters (what a pattern cut to 260 bytes holds)."""
    data = bytearray(fixtures.random_image(os.path.join(d, "t.img"), 100, 23))
    whole, part = LONG.encode("utf-16-le"), LONG[:130].encode("utf-16-le") + b"X"
    data[10 * 512:10 * 512 + len(whole)] = whole
    data[40 * 512:40 * 512 + len(part)] = part
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    return bytes(data)


@pytest.mark.parametrize("line, stdin, found", [
    ("find -o:* -u:" + LONG, None, [10]),                            # 200 characters: all of them
    ("find -o:* \\\"" + LONG[:140] + "\\\"", None, None),          # 280 bytes of 16-bit text
    ("find -o:* -a:a -U:" + LONG[:140], None, None),                 # a 280-byte AND pattern
    ("wipe -u -F:0 -s:1,s", "y" * 258, None),                         # 516 bytes asked for
])
def test_pattern_longer_than_the_command_takes(tmp_path, line, stdin, found):
    d = str(tmp_path)
    before = long_pattern_image(d)
    r = zarvo.script(d, ["im t.img", line, "export hits"], args=["-b"], stdin=(stdin + "\n").encode() if stdin else None)
    if found is not None:
        assert hits(d) == found, r
        return
    # nothing searched for, nothing written, and the operator told why
    assert "search-hits" not in r.out and "Wipe method" not in r.out, r
    assert hits(d) == []
    with open(os.path.join(d, "t.img"), "rb") as f:
        assert f.read() == before
    assert "bytes long, at most" in r.out, r


def test_search_pieces_inside_a_partition(tmp_path):
    """The pieces of a search in a partition are read at its place on the
    disk: hits carry sector numbers of the partition, and a text just before
    it is not found."""
    d = str(tmp_path)
    path = fixtures.disk(os.path.join(d, "disk.img"), PIECE_SECTORS + 200, [(100, PIECE_SECTORS, 0x83)])
    data = bytearray(random.Random(3).randbytes(PIECE_SECTORS * 512))
    pat = b"ZarvoPart"
    inside = [PIECE0 + PIECE - 1, PIECE0 + 4 * PIECE + 2, PIECE_SECTORS - 1]
    for s in inside:
        data[s * 512 + 503:s * 512 + 512] = pat
    fixtures.put(path, 100, bytes(data))
    fixtures.put(path, 99, b"\0" * 503 + pat)              # just before the partition
    fixtures.put(path, 100 + PIECE_SECTORS, pat)            # and just after it
    r = zarvo.run(["-b", "mount", "-r:disk.img", "#", "part", "1", "#", "find", "-o:*", pat.decode(),
                   "#", "export", "hits"], cwd=d)
    assert r.rc == 0, r
    assert hits(d) == inside, r
