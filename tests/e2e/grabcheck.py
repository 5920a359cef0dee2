"""Source disks for the partition grab and the checks of a grabbed image
with independent readers (sfdisk, fsck.fat, e2fsck, mdir, debugfs); the
grab's own tests and the wizard's end-to-end run share them."""
import os
import struct

import zarvo
from fixtures import cut, put_file, script, sh, sfdisk_image, sfdisk_dump

MiB = 1048576
CYL = 255 * 63
PREPARE = "Analysing disks, prepare to create image"
FINISH = "Partitions copied, finishing image"


def read(path, start, count):
    with open(path, "rb") as f:
        f.seek(start * 512)
        return f.read(count * 512)


def bpb(path, start):
    """Sectors per track, heads and hidden sectors of a boot sector."""
    return struct.unpack_from("<HHI", read(path, start, 1), 0x18)


def fat_files(path, start):
    return sorted(sh("mdir", "-b", "-i", "%s@@%d" % (path, start * 512), "::").split())


def ext_files(path):
    out = sh("debugfs", "-R", "ls -l /", path)
    return sorted(l.split()[-1] for l in out.splitlines() if l.strip() and l.split()[-1] not in (".", ".."))


# ---------------------------------------------------------------------------
# Source disks: FAT16, FAT32 and ext2 primaries and a logical FAT16, with
# files, in two layouts

LAYOUTS = {
    # 1 MiB aligned, as current tools make them
    "mib": dict(primaries=[(2048, 40960, 0x06), (43008, 71680, 0x0C), (114688, 20480, 0x83)],
                extended=(135168, 40960), logical=(137216, 20480, 0x06)),
    # cylinder aligned, the first partition and the logical one a track in
    "cyl": dict(primaries=[(63, 3 * CYL - 63, 0x06), (3 * CYL, 5 * CYL, 0x0C), (8 * CYL, 2 * CYL, 0x83)],
                extended=(10 * CYL, 2 * CYL), logical=(10 * CYL + 63, 2 * CYL - 63, 0x06)),
}


def fill_ext(folder, path, start, size):
    sh("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-L", "LINUX", "-E", "offset=%d" % (start * 512),
       path, "%dk" % (size // 2))
    part = cut(path, start, size, os.path.join(folder, "ext.part"))
    for name in ("linux.txt", "notes.txt"):
        src = os.path.join(folder, name)
        with open(src, "wb") as f:
            f.write(os.urandom(5000))
        sh("debugfs", "-w", "-R", "write %s %s" % (src, name), part)
    put_file(path, start, part)
    os.unlink(part)


def fill_fat(folder, path, start, size, bits, label, hidden):
    sh("mkfs.fat", "-F", bits, "-n", label, "-h", hidden, "-g", "255/63", "--offset", start, path, size // 2)
    for name in ("FIRST.TXT", "SECOND.DAT"):
        src = os.path.join(folder, name)
        with open(src, "wb") as f:
            f.write(os.urandom(7000))
        sh("mcopy", "-i", "%s@@%d" % (path, start * 512), src, "::" + name)


def put_boot_code(path):
    """Boot code in the MBR and in the rest of track 0, where boot managers
    and disk overlays keep theirs."""
    with open(path, "r+b") as f:
        f.write(b"\xFA\x33\xC0" + os.urandom(437))
        f.seek(512)
        f.write(os.urandom(61 * 512))


def make_source(folder, layout):
    """A 100 MiB disk, its first partition active, mounted by the profile;
    returns its path and its partitions in id order as (start, size, type)."""
    path = os.path.join(folder, "src.img")
    lay = LAYOUTS[layout]
    table = "".join("start=%d, size=%d, type=%x%s\n" % (s, n, t, ", bootable" if i == 0 else "")
                    for i, (s, n, t) in enumerate(lay["primaries"]))
    table += "start=%d, size=%d, type=5\n" % lay["extended"]
    table += "start=%d, size=%d, type=%x\n" % lay["logical"]
    sfdisk_image(path, 100 * MiB, table)
    put_boot_code(path)
    parts = lay["primaries"] + [lay["logical"]]
    for i, (s, n, t) in enumerate(parts):
        if t == 0x83:
            fill_ext(folder, path, s, n)
        else:
            # a logical partition's hidden sectors count from its EBR
            hidden = s - lay["extended"][0] if i == 3 else s
            fill_fat(folder, path, s, n, 32 if t == 0x0C else 16, "PART%d" % (i + 1), hidden)
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    return path, parts


def engine_creates():
    """Whether the engine can create partitions yet (the grab's mirror needs it)."""
    r = zarvo.run(["fdisk cr -?"])
    return "Create a new partition" in r.out


def extract(path, start, size, folder, name):
    return cut(path, start, size, os.path.join(folder, name))


def data_parts(path):
    """The partitions of an image in disk order, extended containers left out."""
    return [dict(p, number=n) for n, p in sorted(sfdisk_dump(path).items(), key=lambda kv: kv[1]["start"])
            if p["type"] not in (0x05, 0x0F, 0x85)]




def check_image(folder, src, parts, wanted, dummies, out="out.hdd"):
    """The grabbed image against its source: the table (a one-cylinder
    dummy for each skipped id with dummies), track 0, the bytes of every
    grabbed partition (but for the repaired boot-record fields), the
    filesystems and their files."""
    out = os.path.join(folder, out)
    got = data_parts(out)
    entries = list(range(1, wanted[-1] + 1)) if dummies else list(wanted)
    assert len(got) == len(entries), sfdisk_dump(out)
    assert os.path.getsize(out) == (got[-1]["start"] + got[-1]["size"]) * 512
    # Track 0: the source's boot code with the new table.
    assert read(out, 0, 1)[:440] == read(src, 0, 1)[:440]
    assert read(out, 1, 61) == read(src, 1, 61)
    # The active partition (the source's first) stays active; without it
    # the first partition of the image is made so.
    active = 1 if 1 in entries else entries[0]
    for pid, p in zip(entries, got):
        s_start, s_size, s_type = parts[pid - 1]
        assert p["type"] == s_type
        assert p["boot"] == (pid == active)
        if pid not in wanted:
            assert p["size"] <= CYL, p            # a one-cylinder dummy
            continue
        assert p["size"] >= s_size
        image, source = read(out, p["start"], p["size"]), read(src, s_start, s_size)
        assert image[s_size * 512:] == bytes(len(image) - s_size * 512)
        if s_type == 0x83:
            assert image[:s_size * 512] == source
            part = extract(out, p["start"], p["size"], folder, "ext.part")
            sh("e2fsck", "-fn", part)
            assert ext_files(part) == ext_files(extract(src, s_start, s_size, folder, "src.part"))
            continue
        # FAT: equal but for the repaired boot-record fields, which now match
        # the image's table (a logical partition counts from its EBR, one
        # track before it) and its geometry.
        # A FAT32 backup boot sector gets the same repaired fields.
        fixed = [0]
        if s_type in (0x0B, 0x0C):
            backup = struct.unpack_from("<H", source, 0x32)[0]
            if 0 < backup < s_size:
                fixed.append(backup)
                at = backup * 512
                assert image[at + 0x18:at + 0x20] == image[0x18:0x20]
        masked_image, masked_source = bytearray(image[:s_size * 512]), bytearray(source)
        for sector in fixed:
            at = sector * 512
            masked_image[at + 0x18:at + 0x20] = masked_source[at + 0x18:at + 0x20]
        assert masked_image == masked_source
        logical = p["number"] >= 5
        assert bpb(out, p["start"]) == (63, 255, 63 if logical else p["start"])
        part = extract(out, p["start"], p["size"], folder, "fat.part")
        sh("fsck.fat", "-n", part)
        assert fat_files(out, p["start"]) == fat_files(src, s_start)
