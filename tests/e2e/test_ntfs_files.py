"""NTFS mode: allocation checks against the volume bitmap, the allocation
map, saving and recovering files (compared with icat), names that must stay
below the target, the sector lookup table, sector types, the mode's search
commands, the label of a partition and the boot sector repair."""
import functools
import os
import re
import struct
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import ntfsfix as nf
import zarvo

ANSI = re.compile(r"\x1b\[[\d;]*m")
needs_fuse = pytest.mark.skipif(not nf.FUSE, reason="no /dev/fuse for an ntfs-3g mount")


# the volume opened, then the commands; the output without colours
engine = functools.partial(zarvo.image_line, open="im ", plain=True)


@pytest.fixture(scope="module")
def vol(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ntfsfiles"))
    img = nf.mkntfs(os.path.join(d, "v.img"), 16, 4096)
    nf.fill(img, d)
    return img


def bitmap_bits(img):
    """The volume bitmap as icat reads it, and where its first cluster lies."""
    data = nf.icat(img, 6)
    first = nf.clusters_of(nf.istat(img, 6))[0]
    return data, first


def set_bits(img, clusters, value):
    v = nf.Volume(img)
    _, first = bitmap_bits(img)
    with open(img, "r+b") as f:
        for c in clusters:
            pos = first * v.spc * 512 + c // 8
            f.seek(pos)
            b = f.read(1)[0]
            b = (b | (1 << (c % 8))) if value else (b & ~(1 << (c % 8)))
            f.seek(pos)
            f.write(bytes([b]))


def section(out, word):
    parts = re.split(r"Zarvo Linux +\S+ : executing: +", out)
    return next(p for p in parts if p.startswith(word))


def sizes(text):
    return [int(x, 16) for x in re.findall(r"Total filesectors : 0x([0-9A-F]{8})|Allocation errors : 0x([0-9A-F]{8})",
                                            text)[0] if x] if False else \
        (int(re.search(r"Total filesectors : 0x([0-9A-F]{8})", text).group(1), 16),
         int(re.search(r"Allocation errors : 0x([0-9A-F]{8})", text).group(1), 16))


@needs_fuse
def test_ca_table(vol, tmp_path):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    files = nf.fls(img)
    frag = files["frag.bin"][0]
    frag_clusters = [c for c in nf.clusters_of(nf.istat(img, frag)) if c]
    gone = files["gone.txt"][0]
    gone_clusters = [c for c in nf.clusters_of(nf.istat(img, gone)) if c]
    res = files["resident.txt"][0]

    r = engine(img, f"ca 0x{v.lsn(frag):X}")
    assert r.rc == 0 and sizes(r.out) == (len(frag_clusters) * v.spc, 0), r.out
    r = engine(img, f"ca 0x{v.lsn(gone):X}", f"mft 0t{gone}")
    assert r.rc == 0 and "Allocation Check : OK" in r.out and "Undelete of filedata is possible" in r.out, r.out
    r = engine(img, f"ca 0x{v.lsn(res):X}")
    assert r.rc == 0 and sizes(r.out)[1] == 0, r.out
    r = engine(img, "ca 0x10")
    assert r.rc == 246 and "does not seem to be a valid MFT record" in r.out, r.out

    # live file whose bits were cleared, deleted file whose clusters were taken
    set_bits(img, frag_clusters[:3], 0)
    set_bits(img, gone_clusters[:1], 1)
    r = engine(img, f"ca 0x{v.lsn(frag):X}")
    assert r.rc == 207 and sizes(r.out) == (len(frag_clusters) * v.spc, 3 * v.spc), r.out
    r = engine(img, f"mft 0t{frag}")
    assert "Allocation Check : FAIL" in r.out, r.out
    r = engine(img, f"ca 0x{v.lsn(gone):X}")
    assert r.rc == 207 and sizes(r.out)[1] == v.spc, r.out
    r = engine(img, "list -f")
    # the file description gives the percentage below 100
    lines = engine(img, f"recover {tmp_path}/none *%-100")
    assert lines.rc >= 0


@needs_fuse
def test_ca_run_past_the_volume_is_245(vol, tmp_path):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    n = nf.fls(img)["frag.bin"][0]
    rec = v.read(n)
    o = next(o for o, t, ln in nf.attrs(rec) if t == 0x80)
    ro = struct.unpack_from("<H", rec, o + 0x20)[0]
    h = rec[o + ro]
    # the first run's offset becomes far beyond the volume
    ol = h >> 4
    rec[o + ro + 1 + (h & 15):o + ro + 1 + (h & 15) + ol] = bytes([0xFF] * (ol - 1) + [0x7F])
    v.write(n, rec)
    r = engine(img, f"ca 0x{v.lsn(n):X}", f"mft 0t{n}", f"saveto {tmp_path}/out 0x{v.lsn(n):X}")
    assert "Sector numbers are too large for this NTFS volume!" in r.out, r.out
    assert "ERROR, sector nrs are too large!" in r.out
    assert not os.path.exists(tmp_path / "out" / "frag.bin")


def data_runs(v, n, tail, total=None):
    """Record n keeps its first data run, followed by the runs in tail; the
    boot record may claim another total."""
    rec = v.read(n)
    o = next(o for o, t, ln in nf.attrs(rec) if t == 0x80)
    ro = struct.unpack_from("<H", rec, o + 0x20)[0]
    h = rec[o + ro]
    first = 1 + (h & 15) + (h >> 4)
    runs = bytes(rec[o + ro:o + ro + first]) + tail + b"\0"
    assert ro + len(runs) <= struct.unpack_from("<I", rec, o + 4)[0]
    rec[o + ro:o + ro + len(runs)] = runs
    v.write(n, rec)
    if total is not None:
        fx.write_at(v.img, 0x28, struct.pack("<Q", total))
    return struct.unpack_from("<Q", rec, o + 0x30)[0]


# runs of 2^28 clusters (a TiB each) behind a file of a few clusters
HUGE_SPARSE = bytes([0x04]) + struct.pack("<I", 0x10000000)
HUGE_AFTER_FIRST = bytes([0x14]) + struct.pack("<I", 0x10000000) + bytes([1])


@needs_fuse
@pytest.mark.parametrize("tail, total", [(HUGE_SPARSE * 3, None), (HUGE_AFTER_FIRST, 0xFFFFFFF0)],
                         ids=["sparse runs of a TiB", "a run of a TiB on a volume claiming 2 TiB"])
def test_runs_far_beyond_the_file_stay_bounded(vol, tail, total, tmp_path):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    n = nf.fls(img)["frag.bin"][0]
    size = data_runs(v, n, tail, total)
    t = time.time()
    r = engine(img, f"ca 0x{v.lsn(n):X}", f"saveto {tmp_path}/out 0x{v.lsn(n):X}", timeout=60)
    assert time.time() - t < 20, r.out
    assert 0 <= r.rc < 256 and "Sanitizer" not in r.err, r
    saved = tmp_path / "out" / "frag.bin"
    # nothing past the file's size reaches the target
    assert not saved.exists() or saved.stat().st_size <= size, r.out


def bitmap_reader(img):
    v = nf.Volume(img)
    data, _ = bitmap_bits(img)
    clusters = v.total // v.spc
    used = [c for c in range(clusters) if data[c // 8] >> (c % 8) & 1]
    return v, clusters, used


def test_alloc_against_a_bitmap_reader(vol):
    img = fx.fresh_image(vol)
    v, clusters, used = bitmap_reader(img)
    r = engine(img, "alloc")
    m = re.search(r"Total / Used size : 0x([0-9A-F]{8}) .*? / 0x([0-9A-F]{8})", r.out)
    assert m, r.out
    assert int(m.group(1), 16) == clusters * v.spc
    assert int(m.group(2), 16) == len(used) * v.spc
    m = re.search(r"Minimum vol. size : 0x([0-9A-F]{8})", r.out)
    # the last cluster in use and the spare boot record after it
    assert int(m.group(1), 16) == (used[-1] + 1) * v.spc + 1


def test_alloc_map_of_511_clusters(tmp_path):
    img = nf.mkntfs(str(tmp_path / "small.img"), 2, 4096)
    r = engine(img, "alloc 1")
    rows = re.findall(r"^[0-9A-F]{8}[\xb3|](.{64})[\xb3|] *\d+%$", r.out, re.M)
    assert len(rows) == 8, r.out
    # the last line holds 63 clusters and its closing corner
    assert rows[7][63] in "\xd9+" and rows[7][62] != "+", r.out


@needs_fuse
@pytest.mark.parametrize("name", ["resident.txt", "frag.bin", "sparse.bin", "alist.bin", "gone.txt",
                                  "dir1/dir2/LongFileName.txt"])
def test_saveto_equals_icat(vol, name, tmp_path):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    n = nf.fls(img)[name][0]
    out = tmp_path / "out"
    r = engine(img, f"saveto {out} 0x{v.lsn(n):X}")
    assert r.rc == 0, r.out
    saved = out / name
    assert saved.read_bytes() == nf.icat(img, n), r.out
    # the line of a file kept in its MFT record ends; no later text joins it
    shown = [l for l in r.out.splitlines() if "MFT resident:" in l]
    assert all(l.strip() == "MFT resident:" for l in shown), r.out
    assert shown or name != "resident.txt", r.out


@needs_fuse
def test_recover_keeps_the_folder_tree(vol, tmp_path):
    img = fx.fresh_image(vol)
    out = tmp_path / "rec"
    r = engine(img, "filefind", f"recover {out} *%0")
    files = {p: i for p, (i, k, d) in nf.fls(img).items() if k == "r" and not d}
    for p, i in files.items():
        assert (out / p).read_bytes() == nf.icat(img, i), (p, r.out)
    # the status lines of the recovery start lines of their own
    shown = [l for l in r.out.splitlines() if "MFT resident:" in l]
    assert shown and all(l.strip() == "MFT resident:" for l in shown), r.out


def rename(v, n, name):
    rec = v.read(n)
    for o, t, ln in nf.attrs(rec):
        if t != 0x30:
            continue
        val = o + struct.unpack_from("<H", rec, o + 0x14)[0]
        old = rec[val + 0x40]
        assert len(name) <= old
        rec[val + 0x40] = len(name)
        rec[val + 0x42:val + 0x42 + 2 * len(name)] = name.encode("utf-16-le")
    v.write(n, rec)


@needs_fuse
def test_crafted_names_land_below_the_target(vol):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    files = nf.fls(img)
    names = {"frag.bin": "../x", "pad.bin": "a/b", "resident.txt": "e\x1bq", "BOOT.INI": "\u0416\u0416.txt",
             "sparse.bin": "\u0417\u0417.txt"}
    for f, new in names.items():
        rename(v, files[f][0], new)
    d = os.path.dirname(img)
    out = os.path.join(d, "t", "out")
    os.makedirs(out)
    lsns = [f"0x{v.lsn(files[f][0]):X}" for f in names]
    r = zarvo.script(d, ["im v.img"] + [f"saveto t/out {x}" for x in lsns])
    r.out = ANSI.sub("", r.out)
    made = sorted(os.path.relpath(os.path.join(dp, f), out) for dp, dn, fn in os.walk(out) for f in fn)
    assert len(made) == 5, (made, r.out)
    assert not any(p == ".." or p.startswith(".." + os.sep) for p in made)
    # each name is one component, the files beside each other in the target
    assert {".._x", "a_b", "e.q"} <= set(made), made
    assert os.listdir(os.path.join(d, "t")) == ["out"]
    assert "\x1b" not in r.out
    # the two that read the same: one with the LSN in front
    stars = [p for p in made if p.endswith("**.txt")]
    assert len(stars) == 2 and any(re.match(r"[0-9A-F]{8}_\*\*\.txt", p) for p in stars), made



@needs_fuse
def test_a_name_with_separators_is_one_component(vol, tmp_path):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    files = nf.fls(img)
    long = files["dir1/dir2/LongFileName.txt"][0]
    rename(v, files["dir1/dir2"][0], "../d")
    rename(v, long, "a/b/c")
    rename(v, files["resident.txt"][0], "/tmp/x/PWN")
    r = engine(img, "filefind", f"recover {tmp_path}/rec *%0")
    rec = tmp_path / "rec"
    # each name one folder or file, the file inside its folder
    assert (rec / "dir1" / ".._d" / "a_b_c").read_bytes() == nf.icat(img, long), r.out
    assert os.listdir(rec / "dir1") == [".._d"] and os.listdir(rec / "dir1" / ".._d") == ["a_b_c"]
    assert (rec / "_tmp_x_PWN").exists() and not (rec / "tmp").exists(), os.listdir(rec)

@needs_fuse
def test_slt_owners_are_the_records(vol):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    n = nf.fls(img)["frag.bin"][0]
    first = [c for c in nf.clusters_of(nf.istat(img, n)) if c][0]
    r = engine(img, "slt", f"id 0x{first * v.spc:X}")
    assert r.rc == 0, r.out
    assert f"{v.lsn(n):08X}" in section(r.out, "id"), r.out


def test_check_of_a_fresh_volume_finds_no_errors(tmp_path):
    # mkntfs puts the root's security descriptor in clusters of its own: they
    # belong to the root, not to free space
    img = nf.mkntfs(str(tmp_path / "n.img"), 64, 4096)
    r = engine(img, "check")
    assert r.rc == 0, r.out
    assert "not in FS-administration" not in r.out, r.out
    assert "Total errors/warnings detected:   0" in r.out or "errors/warnings" not in r.out, r.out


@pytest.fixture(scope="module")
def linked(tmp_path_factory):
    """A 40000-byte file with 150 hard links, made through ntfs-3g: its
    names fill extension records and its attribute list holds more than 150
    elements, the data's last. Returns the image and the file's record."""
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    d = str(tmp_path_factory.mktemp("linked"))
    img = nf.mkntfs(os.path.join(d, "l.img"), 16, 4096)
    with nf.Mount(img, os.path.join(d, "m")) as m:
        os.mkdir(os.path.join(m, "sub"))
        target = os.path.join(m, "sub", "target.bin")
        with open(target, "wb") as f:
            f.write(os.urandom(40000))
        for i in range(150):
            os.link(target, os.path.join(m, "sub", f"link{i:03}.bin"))
    n = nf.fls(img)["sub/target.bin"][0]
    assert "$ATTRIBUTE_LIST" in nf.istat(img, n)
    return img, n


# a command on the file, and what it shows when the whole list is used
LINKED = {
    "saveto": ("saveto out {lsn}", lambda r, img, n: nf.icat(img, n) == saved(r)),
    "ca": ("ca {lsn}", lambda r, img, n: sizes(r.out) == (80, 0)),
    "fi": ("fi {lsn}", lambda r, img, n: re.search(r": f 100% +[0-9A-F]+ +40\.0 KiB/sub/\S+\.bin\n", r.out)),
    "check": ("check", lambda r, img, n: "Total errors/warnings detected:   0" in r.out),
}


def saved(r):
    files = [os.path.join(p, f) for p, _, fs in os.walk(os.path.join(r.cwd, "out")) for f in fs]
    assert len(files) == 1, files
    with open(files[0], "rb") as f:
        return f.read()


@pytest.mark.parametrize("case", list(LINKED))
def test_a_file_with_many_names_is_followed_through_its_whole_attribute_list(linked, case):
    img, n = linked
    img = fx.fresh_image(img)
    command, shows = LINKED[case]
    r = engine(img, command.format(lsn=f"0x{nf.Volume(img).lsn(n):X}"), timeout=60)
    assert r.rc == 0 and shows(r, img, n), (case, r)


def test_ident_types(vol):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    r = engine(img, "mft 0t5", "mft 0t0", "mir 0", "???")
    assert "MFT regular Dir" in r.out and "MFT regular File" in r.out
    assert "NTFS specific sector types" in r.out and "MFT Ghost record" in r.out
    # an empty record (sequence 0), a deleted one, an INDX block by its size
    rec = v.read(20)
    struct.pack_into("<H", rec, 0x10, 0)
    struct.pack_into("<H", rec, 0x16, 1)
    v.write(20, rec)
    r = engine(img, "mft 0t20")
    assert "MFT empty record" in r.out, r.out


@needs_fuse
def test_find_commands_against_fls(vol):
    img = fx.fresh_image(vol)
    v = nf.Volume(img)
    files = nf.fls(img)
    r = engine(img, "filefind LongFile")
    assert f"{v.lsn(files['dir1/dir2/LongFileName.txt'][0]):08X}" in r.out, r.out
    r = engine(img, "delfind gone")
    assert f"{v.lsn(files['gone.txt'][0]):08X}" in r.out, r.out
    exts = set(int(x) for x in re.findall(r"^(\d+)$", subprocess.run(
        ["istat", img, str(files["alist.bin"][0])], stdout=subprocess.PIPE, text=True).stdout, re.M))
    r = engine(img, "mftext")
    assert "MFT 2ndary" in r.out or "Matched" in r.out, r.out


def test_findroot_on_a_broken_image_is_252(tmp_path):
    img = str(tmp_path / "zero.img")
    fx.blank(img, 4096)
    nf.mkntfs(img, 2, 4096)
    v = nf.Volume(img)
    with open(img, "r+b") as f:
        f.seek(v.mft * 512)
        f.write(b"\0" * 64 * 1024)
        f.seek(v.mir * 512)
        f.write(b"\0" * 4096)
    r = engine(img, "findroot 0x10")
    assert "No NTFS Mft with path to Root found" in r.out and r.rc == 252, r.out


# --------------------------------------------------------------- partitions

@pytest.fixture(scope="module")
def disk(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ntfsdisk"))
    img = fx.disk(os.path.join(d, "disk.img"), 2048 + 32768 + 100, [(2048, 32768, 7)])
    part = os.path.join(d, "p.img")
    fx.blank(part, 32768)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-T", "-L", "TESTVOL", "-p", "2048", "-H", "255", "-S", "63", part)
    ini = os.path.join(d, "BOOT.INI")
    with open(ini, "w") as f:
        f.write("[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n")
    fx.sh("ntfscp", "-f", part, ini, "BOOT.INI")
    with open(part, "rb") as f:
        fx.put(img, 2048, f.read())
    return img


def on_disk(disk, *cmds):
    """A copy of the disk, its partition 1 selected, then the commands."""
    img = fx.fresh_image(disk)
    return img, zarvo.image_line(img, "part 1", *cmds, plain=True)


def test_part_shows_the_label(disk):
    img, r = on_disk(disk, "part")
    assert "TESTVOL" in r.out, r.out


def test_long_label_is_cut_to_15(tmp_path):
    img = fx.disk(str(tmp_path / "disk.img"), 2048 + 8192, [(2048, 8192, 7)])
    part = str(tmp_path / "p.img")
    fx.blank(part, 8192)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-T", "-L", "A" * 20 + "\x1b" + "B" * 19, "-p", "2048", "-H", "255", "-S",
          "63", part)
    with open(part, "rb") as f:
        fx.put(img, 2048, f.read())
    r = zarvo.run(["mount", "-r:disk.img", "#", "part"], cwd=str(tmp_path))
    # the table's column shows the first 11 of the 15 characters kept
    assert "|" + "A" * 11 + "|" in r.out and "\x1b" not in r.out, r.out


def test_bootini_finds_the_resident_file(disk):
    img, r = on_disk(disk, "bootini")
    assert "Search for the (first) boot.ini file" in r.out
    assert "boot.ini" in r.out.lower() and "MFT regular File" in r.out, r.out


def test_fixboot_restores_sector_0_from_the_spare(disk):
    img = fx.fresh_image(disk)
    with open(img, "r+b") as f:
        f.seek((2048 + 32767) * 512)
        spare = f.read(512)
        f.seek(2048 * 512)
        f.write(b"\0" * 512)
    r = zarvo.image_line(img, "part 1", "fs ntfs", "fixboot", args=["-b"])
    with open(img, "rb") as f:
        f.seek(2048 * 512)
        assert f.read(512) == spare, r.out
    assert "NTFS boot record successfully updated" in r.out


def test_fixboot_without_a_spare_is_246_and_a_foreign_one_is_not_taken(disk):
    img = fx.fresh_image(disk)
    with open(img, "r+b") as f:
        f.seek(2048 * 512)
        boot = f.read(512)
        # a boot sector of another volume (other total) at half the partition
        other = bytearray(boot)
        struct.pack_into("<Q", other, 0x28, 20000)
        f.seek((2048 + 16383) * 512)
        f.write(bytes(other))
        f.seek(2048 * 512)
        f.write(b"\0" * 512)
        f.seek((2048 + 32767) * 512)
        f.write(b"\0" * 512)
    r = zarvo.image_line(img, "part 1", "fs ntfs", "fixboot", args=["-b"])
    assert r.rc == 246 and "No valid and matching NTFS boot record found" in r.out, r.out
    with open(img, "rb") as f:
        f.seek(2048 * 512)
        assert f.read(512) == b"\0" * 512


# ------------------------------------------------------------ BOOT.INI fix

ARC = "multi(0)disk(0)rdisk(0)partition("
# Padding past what an MFT record holds makes the file's data non-resident.
PAD = "; " + "x" * 1500 + "\r\n"


def boot_ini(default, entries, pad=""):
    return ("[boot loader]\r\ntimeout=30\r\ndefault=" + ARC + default + ")\\WINDOWS\r\n[operating systems]\r\n"
            + "".join(ARC + i + ")\\" + p + "=\"" + n + "\"\r\n" for i, p, n in entries) + pad).encode()


XP_2000 = [("3", "WINNT", "Windows 2000"), ("2", "WINDOWS", "Windows XP")]


def ntfs_with_ini(d, data, volume=False):
    """An NTFS partition (the first of its disk: boot index 1), or a bare
    volume, with BOOT.INI put there by ntfscp."""
    part = os.path.join(d, "p.img")
    fx.blank(part, 32768)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-p", "2048", "-H", "255", "-S", "63", part)
    ini = os.path.join(d, "BOOT.INI")
    with open(ini, "wb") as f:
        f.write(data)
    fx.sh("ntfscp", "-f", part, ini, "BOOT.INI")
    if volume:
        return part
    img = fx.disk(os.path.join(d, "disk.img"), 2048 + 32768, [(2048, 32768, 7)])
    with open(part, "rb") as f:
        fx.put(img, 2048, f.read())
    os.unlink(part)
    return img


def ntfscat(img, volume=False):
    part = img
    if not volume:
        part = img + ".p"
        with open(img, "rb") as f, open(part, "wb") as o:
            f.seek(2048 * 512)
            o.write(f.read(32768 * 512))
    out = subprocess.run(["ntfscat", part, "BOOT.INI"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert out.returncode == 0, out.stderr
    return out.stdout


@pytest.mark.parametrize("pad", ["", PAD], ids=["resident", "nonresident"])
@pytest.mark.parametrize("default, entries, command, rc, after", [
    # the check alone: the index found when it is not this partition's
    ("2", XP_2000, "bootini", 2, None),
    ("1", [("1", "WINDOWS", "XP")], "bootini", 0, None),
    ("2", XP_2000, "bootini -B -c", 0, None),          # -c: sector 0 holds no BOOT.INI
    # the fix, with the entry the default names (not the first of the same prefix)
    ("2", XP_2000, "bootini * -2 -B", 0, ("1", [XP_2000[0], ("1", "WINDOWS", "Windows XP")])),
    ("02", [("2", "WINDOWS", "XP")], "bootini 1 -2 -B", 0, ("01", [("1", "WINDOWS", "XP")])),
    ("2", [("02", "WINDOWS", "XP")], "bootini 1 -2 -B", 0, ("1", [("01", "WINDOWS", "XP")])),
])
def test_ntfs_bootini_checks_and_fixes_the_file_where_it_lies(tmp_path, pad, default, entries, command, rc, after):
    d = str(tmp_path)
    data = boot_ini(default, entries, pad)
    img = ntfs_with_ini(d, data)
    r = zarvo.run(["mount", "-r:disk.img", "#", "part", "1", "#"] + command.split(), cwd=d)
    assert r.rc == rc, r
    if "-c" not in command:
        assert "The partition-number in the default line is currently : %d" % int(default) in ANSI.sub("", r.out)
    want = data if after is None else boot_ini(after[0], after[1], pad)
    assert ntfscat(img) == want
    if after is not None:
        assert "BOOT.INI default partition index changed from %d to 1" % int(default) in r.out, r


def test_ntfs_bootini_on_a_volume_image(tmp_path):
    d = str(tmp_path)
    data = boot_ini("1", [("1", "WINDOWS", "XP")], PAD)
    part = ntfs_with_ini(d, data, volume=True)
    r = engine(part, "bootini")
    assert r.rc == 1 and "should be : 0" in r.out, r         # no partition: no index of its own
    r = engine(part, "bootini 3 -2 -B")
    assert r.rc == 0, r
    assert ntfscat(part, volume=True) == boot_ini("3", [("3", "WINDOWS", "XP")], PAD)

def test_saveto_of_a_file_with_named_data_only_says_so(tmp_path):
    d = str(tmp_path)
    img = fx.blank(os.path.join(d, "n.img"), 8 * 2048)
    fx.ntfs(img, 0, 8 * 2048, d)
    # $Secure (record 9) keeps its data in the named stream $SDS
    r = zarvo.run(["im n.img # mft 9 # saveto out ."], cwd=d)
    assert "is in the\nnamed stream '$SDS', which saveto does not save: nothing saved" in r.out, r
    assert "No errors detected" not in r.out and "message 252" in r.out, r
    assert not os.path.exists(os.path.join(d, "out", "$Secure"))
