"""Resize and expand of a partition with its filesystem on raw image disks:
the table entry read back with sfdisk --dump, the filesystem's own total in
its boot sector, fsck.fat -n on the partition cut out with dd, and every file
read back with mtype; refusals leave the image byte for byte as it was."""
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import fixtures as fx
from fixtures import SECTOR, sfdisk_dump

MiB = 1048576
CYL = 255 * 63                  # the geometry the engine gives a raw image
MB = MiB // SECTOR


def fat_disk(cwd, start, size, disk_mib=128, fs_size=None, name="disk.img", bits=16):
    """A disk image with one FAT16 partition of `size` sectors at `start`
    holding three files; fs_size makes the filesystem that large and then
    sets its total to the partition's size (a FAT with room to grow)."""
    path = os.path.join(cwd, name)
    fx.sfdisk_image(path, disk_mib * MiB, f"{start},{size},6\n")
    fx.fat(path, start, fs_size or size, bits=bits)
    files = {}
    for i, n in enumerate((150000, 70000, 300001)):
        data = os.urandom(n)
        local = os.path.join(cwd, f"f{i}.bin")
        with open(local, "wb") as f:
            f.write(data)
        fx.sh("mcopy", "-i", f"{path}@@{start * SECTOR}", local, f"::F{i}.BIN")
        files[f"F{i}.BIN"] = data
    if fs_size:
        boot = bytearray(fx.read(path, start))
        struct.pack_into("<H", boot, 19, size if size < 0x10000 else 0)
        struct.pack_into("<I", boot, 32, 0 if size < 0x10000 else size)
        fx.put(path, start, bytes(boot))
    return path, files


def boot_total(path, start):
    b = fx.read(path, start)
    small, = struct.unpack_from("<H", b, 19)
    large, = struct.unpack_from("<I", b, 32)
    return small or large


def check_fat(cwd, path, files):
    """The partition's entry, its filesystem total and its files agree and
    fsck.fat finds nothing to repair; returns the entry."""
    p = sfdisk_dump(path)[1]
    assert boot_total(path, p["start"]) == p["size"]
    part = fx.cut(path, p["start"], p["size"], os.path.join(cwd, "part.img"))
    fx.sh("fsck.fat", "-n", part)
    for name, data in files.items():
        got = subprocess.run([fx.tool("mtype"), "-i", f"{path}@@{p['start'] * SECTOR}", f"::{name}"],
                             stdout=subprocess.PIPE, check=True).stdout
        assert got == data, name
    return p


def engine(cwd, *commands):
    return zarvo.mounted_line(cwd, "part 1", *commands)


@pytest.mark.parametrize("command, low, high", [
    ("resize -s -B", 32 * MB - CYL, 32 * MB + CYL),
    ("resize 20 -B", 20 * MB, 20 * MB + CYL),
    ("resize -size:0x6000,s -B", 0x6000, 0x6000 + CYL),
    ("resize -free:20 -B", 44 * MB, 44 * MB + CYL),
])
def test_resize_fat16_shrinks_entry_and_filesystem(command, low, high):
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 64 * MB)
    r = engine(cwd, command)
    assert r.rc == 0, r
    assert "Resize filesystem : successfull" in r.out
    p = check_fat(cwd, path, files)
    assert p["start"] == 2048 and p["type"] == 6
    assert low <= p["size"] <= high, p
    assert (p["start"] + p["size"]) % CYL == 0, "the end lies on a cylinder end"


@pytest.mark.parametrize("command, rc, text", [
    ("resize 0x100,s -B", 231, "too small to contain the existing data"),
    ("resize 100 -B", 231, "bigger than the current partition size"),
    ("resize -free:64 -B", 231, "Specified freespace too large"),
    ("resize -B", 231, "Usage: RESIZE"),
    # a value on a switch is refused, not dropped for the switch's own size
    ("resize -s:40 -B", 231, "The '-s' option takes no value, give a size as '-size:n'!"),
    ("resize -s:abc -B", 231, "The '-s' option takes no value"),
    ("resize -siz:40 -B", 231, "The '-s' option takes no value"),
    ("resize -f:3 -B", 231, "The '-f' option takes no value, give a size as '-free:n'!"),
    ("resize -m:5 -B", 231, "The '-m' option takes no value!"),
    ("resize -s- -B", 231, "Usage: RESIZE"),
])
def test_resize_refusals_leave_the_image(command, rc, text):
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 64 * MB)
    before = fx.content(path)
    r = engine(cwd, command)
    assert r.rc == rc, r
    assert text in r.out
    assert fx.content(path) == before


def test_resize_without_a_truncating_mode():
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 64 * MiB, f"2048,{32 * MB},83\n")
    part = os.path.join(cwd, "ext.img")
    fx.blank(part, 32 * MB)
    fx.sh("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", part)
    fx.sh("debugfs", "-w", "-R", "mkdir kept", part)
    fx.put_file(path, 2048, part)
    before = fx.content(path)
    r = engine(cwd, "resize -s -B")
    assert r.rc == 252, r
    assert "Resizing not yet supported in mode" in r.out
    assert fx.content(path) == before


def test_resize_needs_a_partition():
    cwd = zarvo.workdir()
    fat_disk(cwd, 2048, 8 * MB, disk_mib=16)
    r = zarvo.mounted_line(cwd, "resize -s -B")
    assert r.rc == 252, r
    assert "Resizing is only supported on harddisk partitions" in r.out


@pytest.mark.parametrize("command, rc", [("resize 8 -B", 0), ("resize 8", 250)])
def test_aux_resize_reaches_its_guard(command, rc):
    # a partition without a known filesystem: AUX mode, which keeps no state
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 64 * MiB, f"2048,{20 * MB},da\n")
    fx.put(path, 2048, os.urandom(20 * MiB))
    before = fx.content(path)
    r = engine(cwd, command)
    assert "generic/auxiliary analysis mode" in r.out
    assert r.rc == rc, r
    if rc == 0:
        p = sfdisk_dump(path)[1]
        assert p["start"] == 2048 and 8 * MB <= p["size"] < 8 * MB + CYL
    else:       # asked, and declined on end of input
        assert "Resizing an unrecognized filesystem could cause severe damage" in r.out
        assert fx.content(path) == before


# A partition whose filesystem no mode knows (AUX) has no size it can grow
# to: expand says so, and leaves the table alone. Before, it told the
# operator to select the partition he had selected. (what it holds, its
# partition type)
def random_data(path):
    fx.put(path, 2048, os.urandom(20 * MiB))


def linux_jfs(path):
    part = os.path.join(os.path.dirname(path), "jfs.part")
    fx.blank(part, 20 * MB)
    fx.sh("mkfs.jfs", "-q", part)
    fx.put_file(path, 2048, part)


AUX_EXPAND = [
    ("random data", random_data, "da"),
    ("JFS made on Linux in a Linux partition", linux_jfs, "83"),
    ("JFS made on Linux in an LVM partition", linux_jfs, "35"),
    ("nothing in a Linux partition", lambda path: None, "83"),
]


@pytest.mark.parametrize("fill,ptype", [c[1:] for c in AUX_EXPAND], ids=[c[0] for c in AUX_EXPAND])
@pytest.mark.parametrize("command", ["expand -s -B", "expand 40 -B"])
def test_aux_expand_says_the_filesystem_cannot_grow(fill, ptype, command):
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 64 * MiB, f"2048,{20 * MB},{ptype}\n")
    fill(path)
    before = fx.content(path)
    r = engine(cwd, command)
    assert "generic/auxiliary analysis mode" in r.out, r.out
    assert "Partition cannot be expanded at the moment!" in r.out, r.out
    assert "select the partition first" not in r.out, r.out
    assert r.rc == 231, r
    assert sfdisk_dump(path)[1]["size"] == 20 * MB
    assert fx.content(path) == before


# ---------------------------------------------------------------------------
# Expand

# An expanded partition keeps its boot-manager menu name: the delete took
# it off the menu (the primary's slot, the logical's EBR) and the create did
# not put it back. Rows: the partition, the expand, its name on the menu.
def named_disk(cwd):
    """The boot manager, a FAT16 primary (2) named WINDOWS and a FAT16
    logical (3) named LOGI, each with free space after it and a filesystem
    that can grow into it."""
    import test_bootmgr as bm
    path = os.path.join(cwd, "disk.img")
    fx.blank(path, 64 * 1024)
    fx.sh("sfdisk", "-q", path, input=f"label: dos\n{bm.BM},2048,a,*\n4096,8192,6\n20480,40000,5\n22528,8192,6\n")
    fx.put(path, bm.BM, b"".join([bm.bm_boot_sector(), bm.bm_settings(), bytes([2]) * 512, bytes(3 * 512)] +
                                 [bytes([k]) * 512 for k in range(6, 30)]))
    fx.fat(path, 4096, 16000, 16, label="PRIM2")
    fx.fat(path, 22528, 30000, 16, label="LOG3")
    r = zarvo.mounted(cwd, "setname", "2", "WINDOWS", "-B", "#", "setname", "3", "LOGI", "-B", opts=("-o-",))
    assert r.rc == 0, r
    return path


@pytest.mark.parametrize("pid, command, name", [
    (2, "expand -s -B", "BM:WINDOWS"),
    (3, "expand 10 -B", "BM:LOGI"),
], ids=["primary", "logical"])
def test_expand_keeps_the_boot_manager_menu_name(pid, command, name):
    cwd = zarvo.workdir()
    path = named_disk(cwd)
    before = {p["start"]: p["size"] for p in sfdisk_dump(path).values()}
    r = zarvo.mounted_line(cwd, f"part {pid}", command, opts=("-o-",))
    assert r.rc == 0 and "Expand filesystem : successfull" in r.out, r
    grown = [p for p in sfdisk_dump(path).values() if p["start"] in before and p["size"] > before[p["start"]]]
    assert len(grown) == 1, r
    rows = [line for line in zarvo.mounted_line(cwd, "part -d").out.splitlines() if line.startswith(f"|0{pid}")]
    assert rows and name in rows[-1], rows


@pytest.mark.parametrize("start, size", [
    (2048, 32 * MB),                 # 1 MiB aligned
    (63, 4 * CYL - 63),              # cylinder aligned
])
def test_expand_all_free_space(start, size):
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, start, size, fs_size=(128 * MB) // CYL * CYL - start)
    r = engine(cwd, "expand -s -B")
    assert r.rc == 0, r
    assert "Expand filesystem : successfull" in r.out
    p = check_fat(cwd, path, files)
    assert p["start"] == start and p["type"] == 6
    # the last cylinder end inside the disk's 128 MiB
    assert p["start"] + p["size"] == (128 * MB) // CYL * CYL, p


def test_expand_to_a_size_keeps_start_and_rounds_up():
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 32 * MB, fs_size=64 * MB)
    r = engine(cwd, "expand 40 -B")
    assert r.rc == 0, r
    p = check_fat(cwd, path, files)
    assert p["start"] == 2048
    assert 40 * MB <= p["size"] < 40 * MB + CYL and (p["start"] + p["size"]) % CYL == 0


@pytest.mark.parametrize("command, text", [
    ("expand 300 -B", "Expanded size larger than available space"),
    ("expand 10 -B", "Expanded size smaller than the current partition size"),
    ("expand 120 -B", "larger than the filesystem can grow to"),
    ("expand -s:40 -B", "The '-s' option takes no value, give a size as '-size:n'!"),
])
def test_expand_refusals_leave_the_image(command, text):
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 32 * MB, fs_size=64 * MB)
    before = fx.content(path)
    r = engine(cwd, command)
    assert r.rc == 231, r
    assert text in r.out
    assert fx.content(path) == before


def test_expand_then_resize_round_trip():
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 32 * MB, fs_size=64 * MB)
    r = engine(cwd, "expand -s -B", "resize 24 -B")
    assert r.rc == 0, r
    p = check_fat(cwd, path, files)
    assert 24 * MB <= p["size"] < 24 * MB + CYL


@pytest.mark.parametrize("command", ["expand -s -B", "expand 40 -B"])
def test_expand_logical_on_aligned_disk_keeps_its_start(command):
    # 1 MiB aligned: the logical partition lies 2048 sectors after its EBR,
    # and that EBR in cylinder 0
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 128 * MiB, f"label: dos\n2048,20480,83\n22528,,5\n24576,{20 * MB},6\n")
    fx.fat(path, 24576, 116 * MB, bits=16)    # to the end of the disk
    boot = bytearray(fx.read(path, 24576))
    struct.pack_into("<H", boot, 19, 20 * MB)        # a FAT with room to grow
    struct.pack_into("<I", boot, 32, 0)
    fx.put(path, 24576, bytes(boot))
    data = os.urandom(300000)
    with open(os.path.join(cwd, "f.bin"), "wb") as f:
        f.write(data)
    fx.sh("mcopy", "-i", f"{path}@@{24576 * SECTOR}", os.path.join(cwd, "f.bin"), "::F.BIN")
    r = zarvo.mounted_line(cwd, "part 2", command)
    assert r.rc == 0 and "Expand filesystem : successfull" in r.out, r
    p = sfdisk_dump(path)
    assert p[5]["start"] == 24576 and p[5]["size"] >= 40 * MB, p
    assert p[2]["start"] == 22528 and p[1]["start"] == 2048
    assert boot_total(path, 24576) == p[5]["size"]
    part = fx.cut(path, 24576, p[5]["size"], os.path.join(cwd, "part.img"))
    fx.sh("fsck.fat", "-n", part)
    got = subprocess.run([fx.tool("mtype"), "-i", part, "::F.BIN"], stdout=subprocess.PIPE, check=True).stdout
    assert got == data


@pytest.mark.parametrize("commands", [
    ["resize 40 -B", "part 1", "expand -s -B"],
    ["expand -s -B", "part 1", "resize 40 -B"],
    ["resize 40 -B", "part 1", "expand 50 -B"],
])
def test_fat32_size_changes_keep_fsinfo_counts(commands):
    cwd = zarvo.workdir()
    path, files = fat_disk(cwd, 2048, 64 * MB, fs_size=(128 * MB) // CYL * CYL - 2048, bits=32)
    r = engine(cwd, *commands)
    assert r.rc == 0 and "failed" not in r.out, r
    p = check_fat(cwd, path, files)     # fsck.fat -n: the free-cluster summary too
    info = fx.read(path, p["start"] + 1)
    assert info[0:4] == b"RRaA" and info[484:488] == b"rrAa"


# ---------------------------------------------------------------------------
# The other modes that shrink their filesystem: NTFS and HPFS

def ntfs_disk(cwd, disk_mib=96, part_mib=48, fs_mib=48, files=False, cluster=None):
    """An NTFS volume of fs_mib made by mkntfs in a partition of part_mib;
    with files, three files put in by ntfscp (returned by name)."""
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, disk_mib * MiB, f"2048,{part_mib * MB},7\n")
    part = os.path.join(cwd, "ntfs.part")
    fx.blank(part, fs_mib * MB)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-p", "2048", "-H", "255", "-S", "63", "-L", "SHRINK",
          *(["-c", str(cluster)] if cluster else []), part)
    data = {}
    for i, n in enumerate((70000, 140001, 5000) if files else ()):
        local = os.path.join(cwd, f"f{i}.bin")
        data[f"F{i}.BIN"] = os.urandom(n)
        with open(local, "wb") as f:
            f.write(data[f"F{i}.BIN"])
        fx.sh("ntfscp", "-f", part, local, f"F{i}.BIN")
    with open(part, "rb") as f:
        fx.put(path, 2048, f.read())
    os.unlink(part)
    return (path, data) if files else path


def check_ntfs(cwd, path, files):
    """Partition 1 read by ntfs-3g and sleuthkit: ntfsresize and ntfsfix find
    it consistent, $BadClus:$Bad and every file read back; the engine's own
    check finds nothing. Returns the entry."""
    p = sfdisk_dump(path)[1]
    assert ntfs_total(path, p["start"]) < p["size"]
    part = fx.cut(path, p["start"], p["size"], os.path.join(cwd, "part.img"))
    info = subprocess.run([fx.tool("ntfsresize"), "-i", "-f", part], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    assert info.returncode == 0 and "You might resize at" in info.stdout, info.stdout
    assert "inconsistent" not in info.stdout and "missing" not in info.stdout, info.stdout
    fx.sh("ntfsfix", "-n", part)
    listing = fx.sh("fls", "-r", part)
    assert "$BadClus:$Bad" in listing
    subprocess.run([fx.tool("icat"), part, "8-128-1"], stdout=subprocess.DEVNULL, check=True)
    for name, data in files.items():
        inode = next(line.split()[1].rstrip(":") for line in listing.splitlines() if line.endswith("\t" + name))
        got = subprocess.run([fx.tool("icat"), part, inode], stdout=subprocess.PIPE, check=True).stdout
        assert got == data, name
    r = engine(cwd, "check")
    assert "Total errors/warnings detected:   0" in r.out, r.out
    return p


def hpfs_disk(cwd, part_mib=48, fs_mib=None):
    """A 96 MiB disk whose first partition holds a generated HPFS volume of
    fs_mib (default: the partition's size); returns the path and the volume."""
    import hpfsgen
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 96 * MiB, f"2048,{part_mib * MB},7\n")
    vol = hpfsgen.make(path, total=(fs_mib or part_mib) * MB, hidden=2048)
    return path, vol


def check_hpfs(cwd, path, vol):
    """The HPFS volume in partition 1 read by the independent reader: its
    totals inside the partition, checksums right, the bitmap table one entry
    per band ended by 0, the bitmaps marking exactly what is in use, and
    every generated file read back; returns the entry and the reader."""
    import hpfsread
    p = sfdisk_dump(path)[1]
    part = fx.cut(path, p["start"], p["size"], os.path.join(cwd, "part.img"))
    r = hpfsread.Reader(fx.content(part))
    assert r.total <= p["size"] and boot_total(path, p["start"]) <= p["size"]
    assert r.super_sum() == r.super_sum_stored and r.spare_sum() == r.spare_sum_stored
    assert r.table_problems() == []
    assert r.bitmap_problems() == []
    for name, rec in vol.files.items():
        if rec.get("data") is not None:
            assert r.read_file(name) == rec["data"], name
    return p, r


def ntfs_total(path, start):
    return struct.unpack_from("<Q", fx.read(path, start), 0x28)[0]


@pytest.mark.parametrize("commands, grows", [
    (["resize 40 -B"], False),
    (["resize 30 -B"], False),                      # near the minimum
    (["part 1 -a", "expand -s -B"], True),
    (["resize 30 -B", "part 1 -a", "expand -s -B"], True),
])
def test_ntfs_resize_leaves_a_consistent_volume(commands, grows):
    cwd = zarvo.workdir()
    path, files = ntfs_disk(cwd, files=True)
    r = engine(cwd, *commands)
    assert r.rc == 0 and "failed" not in r.out, r
    p = check_ntfs(cwd, path, files)
    assert p["start"] == 2048 and (p["size"] > 48 * MB) == grows


def mirror_mismatches(path, start):
    """Records that $MFTMirr holds (as many as its data size covers) whose
    bytes differ from the MFT's own: a volume that ntfs-3g refuses."""
    boot = fx.read(path, start)
    spc = boot[0x0D]
    code = struct.unpack_from("<b", boot, 0x40)[0]
    rec = 2 ** -code if code < 0 else code * spc * SECTOR
    mft, mir = (struct.unpack_from("<Q", boot, o)[0] * spc for o in (0x30, 0x38))
    text = subprocess.run(["istat", "-o", str(start), path, "1"], stdout=subprocess.PIPE, text=True).stdout
    size = int(text.split("Type: $DATA", 1)[1].split("size: ", 1)[1].split()[0])
    with open(path, "rb") as f:
        def at(lsn, n):
            f.seek((start + lsn) * SECTOR + n * rec)
            return f.read(rec)
        return [n for n in range(size // rec) if at(mft, n) != at(mir, n)]


# With clusters of 8 KiB and more, $MFTMirr holds $Bitmap's record (and from
# 16 KiB $BadClus's too), which a resize changes
@pytest.mark.parametrize("cluster", [8192, 16384, 65536])
@pytest.mark.parametrize("commands", [["resize 30 -B"], ["part 1 -a", "expand -s -B"]], ids=["shrink", "grow"])
def test_ntfs_resize_keeps_the_mirror_equal(cluster, commands):
    cwd = zarvo.workdir()
    path, files = ntfs_disk(cwd, files=True, cluster=cluster)
    assert mirror_mismatches(path, 2048) == []
    r = engine(cwd, *commands)
    assert r.rc == 0 and "failed" not in r.out, r
    assert mirror_mismatches(path, 2048) == [], r.out[-800:]
    p = check_ntfs(cwd, path, files)
    part = fx.cut(path, p["start"], p["size"], os.path.join(cwd, "mounted.img"))
    assert set(files) <= set(fx.sh("ntfsls", part).split()), "ntfs-3g's library opens the volume"


def ntfs_folder_last(cwd):
    """ntfs_disk with a folder of 100 files added through ntfs-3g: its index
    lies after the files' data, at the end of what is in use. Returns the
    disk and {name: (record, clusters)} of the files and the folder."""
    import ntfsfix as nf
    if not nf.FUSE:
        pytest.skip("no /dev/fuse for an ntfs-3g mount")
    path, _files = ntfs_disk(cwd, files=True)
    part = fx.cut(path, 2048, 48 * MB, os.path.join(cwd, "part.img"))
    with nf.Mount(part, os.path.join(cwd, "m")) as m:
        os.mkdir(os.path.join(m, "folder"))
        for i in range(100):
            with open(os.path.join(m, "folder", f"f{i}.txt"), "w") as f:
                f.write("x")
    fx.put_file(path, 2048, part)
    held = {}
    for name, (n, _kind, _gone) in nf.fls(part).items():
        text = nf.istat(part, n).split("Attributes:", 1)[1]
        held[name] = (n, [int(c) for line in text.split("Non-Resident")[1:] for c in
                          line.split("\n", 1)[1].split("Type:")[0].split() if c != "0"])
    return path, part, held


def free_bits(path, part, clusters):
    """The bits of `clusters` cleared in $Bitmap of partition 1."""
    import ntfsfix as nf
    first = nf.clusters_of(nf.istat(part, 6))[0]
    spc = nf.Volume(part).spc
    with open(path, "r+b") as f:
        for c in clusters:
            f.seek((2048 + first * spc) * SECTOR + c // 8)
            b = f.read(1)[0]
            f.seek(-1, 1)
            f.write(bytes([b & ~(1 << (c % 8))]))


# What the bitmap calls free though a record in use holds it; the shrink
# limit comes from the bitmap, so a resize would cut it off
@pytest.mark.parametrize("freed, holder", [
    (["F2.BIN", "folder"], "F2.BIN"),      # a file's data
    (["folder"], "folder"),                # a folder's index
])
def test_ntfs_shrink_refused_where_the_bitmap_frees_clusters_in_use(freed, holder):
    cwd = zarvo.workdir()
    path, part, held = ntfs_folder_last(cwd)
    free_bits(path, part, [c for name in freed for c in held[name][1]])
    before = fx.content(path)
    # the new end just before the holder's first cluster, above the bitmap's limit
    size = min(held[holder][1]) * 8 + 1
    r = engine(cwd, f"resize -size:0x{size:X},s -A- -B")
    assert r.rc == 231 and "Filesystem is NOT resized" in r.out, r
    assert f"MFT record {held[holder][0]} holds clusters past the new size" in r.out, r.out
    assert fx.content(path) == before


def test_ntfs_maximum_shown_is_what_bitmap_covers():
    # mkntfs gives an 8 MiB volume of 2 KiB clusters 2 KiB of $Bitmap:
    # 16384 bits, 16383 clusters and the one with the spare boot record
    cwd = zarvo.workdir()
    path, files = ntfs_disk(cwd, disk_mib=64, part_mib=8, fs_mib=8, files=True, cluster=2048)
    r = engine(cwd, "part 1 -a")
    shown = r.out.split("Maximum vol. size :")[1].split("(for Expanding)")[0]
    assert int(shown.split("=")[0], 16) == 32 * MB, shown
    before = fx.content(path)
    r = engine(cwd, "part 1 -a", "expand -s -B")
    assert r.rc == 231 and "larger than the filesystem can grow to" in r.out, r
    assert fx.content(path) == before
    r = engine(cwd, "part 1 -a", "expand 24 -B")
    assert r.rc == 0 and "failed" not in r.out, r
    p = check_ntfs(cwd, path, files)
    assert 24 * MB <= p["size"] <= 32 * MB


def test_ntfs_grow_beyond_bitmap_refused_writes_nothing():
    cwd = zarvo.workdir()
    path, _files = ntfs_disk(cwd, disk_mib=64, part_mib=48, fs_mib=8, files=True, cluster=2048)
    before = fx.content(path)
    r = engine(cwd, "resize -m -B")
    assert r.rc == 231, r
    assert "$Bitmap has room for 16383 clusters" in r.out and "Filesystem is NOT resized" in r.out
    assert fx.content(path) == before


def test_resize_ntfs_shrinks_entry_and_volume():
    cwd = zarvo.workdir()
    path = ntfs_disk(cwd)
    r = engine(cwd, "resize 40 -B")
    assert r.rc == 0, r
    p = sfdisk_dump(path)[1]
    assert p["start"] == 2048 and 40 * MB <= p["size"] < 48 * MB
    # the volume keeps its backup boot sector inside the partition
    assert ntfs_total(path, 2048) < p["size"]
    part = fx.cut(path, 2048, p["size"], os.path.join(cwd, "part.img"))
    assert "$MFT" in fx.sh("ntfsls", "-s", part)


def test_resize_hpfs_shrinks_entry_superblock_and_boot_sector():
    cwd = zarvo.workdir()
    path, vol = hpfs_disk(cwd)
    r = engine(cwd, "resize 40 -B")
    assert r.rc == 0, r
    p, reader = check_hpfs(cwd, path, vol)
    assert p["start"] == 2048 and 40 * MB <= p["size"] < 48 * MB
    assert reader.min_size() <= reader.total
    assert len(reader.files()) > 1, "the tree is still there"


@pytest.mark.parametrize("part_mib, fs_mib, commands, grows", [
    (48, 20, ["resize -m -B"], True),                       # into its own partition
    (48, 17, ["resize -m -B"], True),                       # from a partial band
    (24, None, ["part 1 -a", "expand -s -B"], True),       # into the free space after it
    (48, None, ["resize 33 -B", "part 1 -a", "expand -s -B"], True),
    (48, None, ["resize 33 -B"], False),                    # bands removed
    (48, 17, ["resize -m -B", "resize 20 -B"], False),      # a partial last band stays
])
def test_hpfs_grow_and_shrink_keep_the_bitmaps(part_mib, fs_mib, commands, grows):
    cwd = zarvo.workdir()
    path, vol = hpfs_disk(cwd, part_mib, fs_mib)
    before = (fs_mib or part_mib) * MB
    r = engine(cwd, *commands)
    assert r.rc == 0 and "failed" not in r.out, r
    p, reader = check_hpfs(cwd, path, vol)
    assert p["start"] == 2048
    if grows:
        assert reader.total == p["size"] & ~3 and reader.total > before, (reader.total, p)
        assert reader.bands() > (before + 16383) // 16384
    else:
        assert reader.total < part_mib * MB and reader.total <= p["size"]
    # the engine's own map agrees: a few percent in use, not a boot sector read as a bitmap
    r = engine(cwd, "alloc")
    used = float(r.out.split("Total / Used size :")[1].split("%")[0].split()[-1])
    assert used < 10, r.out


def test_hpfs_grow_beyond_the_table_room_refused():
    # a 4-sector bitmap table holds 509 bands: a 16 MiB volume in a 5 GiB
    # partition (a sparse file) cannot grow to all of it
    import hpfsgen
    cwd = zarvo.workdir()
    path = os.path.join(cwd, "disk.img")
    fx.sfdisk_image(path, 5200 * MiB, f"2048,{5 * 1024 * MB},7\n")
    hpfsgen.make(path, total=16 * MB, hidden=2048)
    # written back first: the file system counts the blocks of a sparse
    # file's extent tree only once they are allocated
    os.sync()
    head, blocks = fx.read(path, 0, 20 * MB), os.stat(path).st_blocks
    r = engine(cwd, "resize -m -B")
    assert r.rc == 231 and "the bitmap table has room for a volume of" in r.out, r
    assert "Filesystem is NOT resized" in r.out
    os.sync()
    assert fx.read(path, 0, 20 * MB) == head and os.stat(path).st_blocks == blocks
    r = engine(cwd, "part 1 -a")
    shown = r.out.split("Maximum vol. size :")
    assert len(shown) == 1 or int(shown[1].split("=")[0], 16) <= 509 * 16384, r.out


@pytest.mark.parametrize("damage, text", [
    ("band", "does not lie inside the volume"),
    ("table", "does not lie inside the volume"),
])
def test_hpfs_grow_refused_writes_nothing(damage, text):
    cwd = zarvo.workdir()
    path, vol = hpfs_disk(cwd, 48, 20)
    if damage == "band":        # band 1's bitmap entry points past the end
        fx.write_at(path, (2048 + 20) * SECTOR + 4, struct.pack("<I", 20 * MB + 100))
    else:                       # the table itself lies past the end
        sb = bytearray(fx.read(path, 2048 + 16))
        struct.pack_into("<I", sb, 24, 30 * MB)
        fx.put(path, 2048 + 16, bytes(sb))
    before = fx.content(path)
    r = engine(cwd, "resize -m -B")
    assert r.rc == 231, r
    assert text in r.out and "Filesystem is NOT resized" in r.out
    assert fx.content(path) == before


# ---------------------------------------------------------------------------
# A total claimed beyond the store changes no limit

def limits_disk(cwd, mode, claim):
    """A 64 MiB disk with a 32 MiB partition of the mode; with claim, the
    volume's own total says 0xFFFFFFF0 sectors."""
    path = os.path.join(cwd, "disk.img")
    if mode == "fat":
        fat_disk(cwd, 2048, 32 * MB, disk_mib=64)
        fields = [(19, "<H", 0), (32, "<I", 0xFFFFFFF0)]
    elif mode == "ntfs":
        ntfs_disk(cwd, disk_mib=64, part_mib=32, fs_mib=32)
        fields = [(0x28, "<Q", 0xFFFFFFF0)]
    else:
        import hpfsgen
        fx.sfdisk_image(path, 64 * MiB, f"2048,{32 * MB},7\n")
        hpfsgen.make(path, total=32 * MB, hidden=2048)
        fields = [(19, "<H", 0), (32, "<I", 0xFFFFFFF0)]
    for off, fmt, value in fields if claim else ():
        fx.write_at(path, 2048 * SECTOR + off, struct.pack(fmt, value))
    return path


@pytest.mark.parametrize("mode", ["fat", "ntfs", "hpfs"])
def test_claimed_total_beyond_the_store_changes_no_limit(mode):
    seen = {}
    for claim in (False, True):
        cwd = zarvo.workdir()
        path = limits_disk(cwd, mode, claim)
        r = engine(cwd, "part 1 -a", "alloc")
        lines = [ln for ln in r.out.splitlines() if ln.startswith(("Minimum vol. size", "Maximum vol. size"))]
        r = engine(cwd, "alloc 1")          # one unit per character: the store's units only
        assert r.rc == 0 and len(r.out) < 500000, len(r.out)
        r = engine(cwd, "resize -f -B")
        assert r.rc == 0, r
        seen[claim] = (lines, r.out.split("remaining = ")[1].split("\n")[0], sfdisk_dump(path)[1]["size"])
    assert seen[True][0] and seen[True] == seen[False], seen
