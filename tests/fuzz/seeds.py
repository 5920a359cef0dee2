"""Makes the seed corpora of the fuzz targets with the real tools, the
process tests' own fixture builders and the engine itself.

Usage: seeds.py <folder> <engine>; writes <folder>/<target>/<name> for the
targets parse, part, image, lzw, fat, jfsext, ntfs and hpfs. Nothing here is kept in the repository.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import fixtures as fx          # noqa: E402
import test_partlist           # noqa: E402  its layouts and crafted tables
import zarvo                   # noqa: E402

HEADS, SECTS = 255, 63
LISTS = 5                      # list styles the part target knows
MAX_RECORDS = 256              # sectors in one part input


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------
# parse: command lines as users and scripts type them

COMMANDS = [
    "part -s -w-",
    "mount -r:'disk one.img' # part",
    "image comp -z -m:200,k -F:0x3F -s:10,m",
    'restore "a b.imz" -c -t ; a comment after the words',
    "query PKiB 2 -v:3 -E:i",
    "sn -w -d:2 0x1234,s 17,c",
    "log x -7- -Q- -a",
    "cr pri 100,m -t:0x83 -l:'LABEL' -a:1",
    "echo \\\"quoted\\\" 'single \"inside\"' \"double 'inside'\" \\;",
    "fs xyz -P:3,r -D:1 --long-opt:value",
    "run script.zrv -E:c 1 2 3 4 5 6 7 8 9 10",
    "map * + -b- -e:q -h:0xFF,k",
]


def parse_seeds(out):
    for i, c in enumerate(COMMANDS):
        write(out, f"command{i:02}", c.encode())


# ---------------------------------------------------------------------------
# part: disks partitioned by sfdisk and tables crafted byte by byte, as an
# 8-byte head (cylinders, heads, sectors, list style) and (psn, sector) records

def part_input(sectors, total, style):
    cyl = -(-total // (HEADS * SECTS))
    head = struct.pack("<HBBB3x", cyl - 1, HEADS - 1, SECTS - 1, style % LISTS)
    recs = b"".join(struct.pack("<I", psn) + data.ljust(512, b"\0")[:512]
                    for psn, data in sorted(sectors.items())[:MAX_RECORDS])
    return head + recs


def used_sectors(path):
    """The sectors of an image file that hold anything but zeros."""
    sectors = {}
    with open(path, "rb") as f:
        psn = 0
        while len(sectors) < MAX_RECORDS:
            data = f.read(512)
            if not data:
                break
            if data.strip(b"\0"):
                sectors[psn] = data
            psn += 1
    return sectors


def part_seeds(out, work):
    for i, (size, script, _) in enumerate(test_partlist.LAYOUTS.values()):
        path = os.path.join(work, f"layout{i}.img")
        fx.sfdisk_image(path, size, script)
        if i == 0:
            fx.fat(path, 2048, 40960, label="FATSIXTEEN", plain=True)      # a label to read
        write(out, f"layout{i}", part_input(used_sectors(path), size // 512, i))
        os.unlink(path)
    for i, (sectors, _, _) in enumerate(test_partlist.CORRUPT.values()):
        write(out, f"corrupt{i}", part_input(sectors, 64 * 2048, i))


# ---------------------------------------------------------------------------
# image: files the engine saves of a small disk; lzw: their LZW records

def small_disk(path):
    """A partitioned disk of 256 sectors: random bytes, text and a run of one
    byte, so that the images hold records of every kind."""
    fx.write_sectors(path, 256 * 512, {0: fx.table([(0x06, 32, 224)])})
    rnd = random.Random(5)
    fx.put(path, 40, bytes(rnd.getrandbits(8) for _ in range(8 * 512)))
    fx.put(path, 100, b"text of a sector " * 300)
    fx.put(path, 150, b"\xf6" * (80 * 512))


SAVES = {
    "raw-header": "image rh.img -R- -s:40",
    "compressed": "image c -z",
    "no-header": "image nh -z -R",
    "split": "image s -z -m:8,k",
}


def lzw_records(data):
    """The payloads of the LZW records of a compressed image file."""
    at = 512 + 8
    while at + 4 <= len(data):
        code, length = struct.unpack_from("<HH", data, at)
        crc = code in (0x10, 0x1C, 0xEEFC) or code >> 8 == 0xFC
        start = at + (8 if crc else 4)
        carries = code in (0x00, 0x0C, 0x10, 0x1C)
        if code in (0x0C, 0x1C):
            yield data[start:start + length]
        at = start + (length if carries else 0)


def image_seeds(out_image, out_lzw, work):
    small_disk(os.path.join(work, "disk.img"))
    made = 0
    for name, command in SAVES.items():
        before = set(os.listdir(work))
        r = zarvo.run(["-b", "im", "disk.img", "#"] + command.split(), cwd=work)
        assert r.rc == 0, f"{command}: {r}"
        for n in sorted(set(os.listdir(work)) - before):
            p = os.path.join(work, n)
            with open(p, "rb") as f:
                data = f.read()
            os.unlink(p)
            for mode in range(4):          # verify, compare, restore, restore to size
                write(out_image, f"{name}-{n}-{mode}", bytes([mode]) + data)
            made += 1
            for i, rec in enumerate(lzw_records(data)):
                if i < 8:
                    write(out_lzw, f"{name}-{n}-{i}", bytes([12 - 9]) + rec)
    assert made >= 4, "the engine saved no image"


# ---------------------------------------------------------------------------
# The filesystem targets (fat, hpfs, ntfs, jfsext) take a 4-byte head and
# records of a sector number (u32), a repeat count n (u8) and 512 bytes laid
# over n + 1 sectors of a sparse 4 GiB disk. Their seeds are volumes of
# realistic size made by the real tools on sparse files, as the sectors that
# hold anything, and the crafted hostile volumes of the mode's tests.

FS_RECORDS = 245               # records one input holds at most: scripts/fuzz's -max_len
GIB = 2 * 1024 * 1024          # sectors


def volume_records(path):
    """(lsn, count, sector) of the sectors of a (sparse) image that hold
    anything: runs of one sector repeated make one record."""
    recs = []
    with open(path, "rb") as f:
        fd = f.fileno()
        pos = 0
        while True:
            try:
                data_at = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data_at, os.SEEK_HOLE)
            os.lseek(fd, data_at, os.SEEK_SET)
            at = data_at
            while at < hole:
                chunk = os.read(fd, min(hole - at, 1 << 20))
                for i in range(0, len(chunk), 512):
                    sec = chunk[i:i + 512].ljust(512, b"\0")
                    if not sec.strip(b"\0"):
                        continue
                    lsn = (at + i) // 512
                    last = recs[-1] if recs else None
                    if last and last[0] + last[1] == lsn and last[2] == sec and last[1] < 256:
                        last[1] += 1
                    else:
                        recs.append([lsn, 1, sec])
                at += len(chunk)
            pos = hole
    return recs


def volume_sectors(recs):
    """The records as a dictionary lsn -> sector (for crafting)."""
    out = {}
    for lsn, n, sec in recs:
        for i in range(n):
            out[lsn + i] = sec
    return out


def fs_input(head, recs, filled=True, below=None, most=FS_RECORDS):
    """One input: the head and at most `most` records (small inputs keep
    the fuzzer fast). Runs of sectors that are all one byte (free bitmaps,
    filled logs) go last, or not at all without `filled`; `below` keeps the
    sectors below that LSN only."""
    if below is not None:
        recs = [r for r in recs if r[0] < below]
    plain = [r for r in recs if r[2].count(r[2][0]) != 512]
    uniform = [r for r in recs if r[2].count(r[2][0]) == 512] if filled else []
    chosen = sorted((plain + uniform)[:most], key=lambda r: r[0])
    return bytes(head) + b"".join(struct.pack("<IB", lsn, n - 1) + sec for lsn, n, sec in chosen)


def sectors_input(head, sectors, **keep):
    """One input from lsn -> sector, runs merged as volume_records does."""
    recs = []
    for lsn in sorted(sectors):
        sec = sectors[lsn]
        if not sec.strip(b"\0"):
            continue
        last = recs[-1] if recs else None
        if last and last[0] + last[1] == lsn and last[2] == sec and last[1] < 256:
            last[1] += 1
        else:
            recs.append([lsn, 1, sec])
    return fs_input(head, recs, **keep)


def head(pick, name=0, extra=0):
    return struct.pack("<HBB", pick & 0xFFFF, name, extra)


def fill_files(path, env, offset=""):
    src = os.path.join(os.path.dirname(path), "src.bin")
    with open(src, "wb") as f:
        f.write(bytes(range(256)) * 12)
    img = path + offset
    for args in (["mmd", "-i", img, "::/SUBDIR"],
                 ["mcopy", "-i", img, src, "::/SUBDIR/INNER.TXT"],
                 ["mcopy", "-i", img, src, "::/A long file name.text"],
                 ["mcopy", "-i", img, src, "::/GONE.TXT"],
                 ["mdel", "-i", img, "::/GONE.TXT"]):
        subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.unlink(src)


def fat_seeds(out, work):
    """mkfs.fat volumes of 16 MiB to 2 GiB filled with mtools; the FAT32
    volume also with the hostile sizes: a boot sector that claims a huge
    volume and cluster count."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    # clusters of 16 and 32 KiB on the large ones, as such volumes are made: the
    # mode reads the whole FAT at Init, in the table and the map
    for bits, sectors, spc in ((12, 32768, None), (16, GIB // 2, 64), (32, 2 * GIB, 32)):
        path = os.path.join(work, f"fat{bits}.img")
        fx.blank(path, sectors)
        fx.sh(fx.tool("mkfs.fat"), "-F", str(bits), *(["-s", str(spc)] if spc else []), "-n", f"SEED{bits}", path)
        fill_files(path, env)
        recs = volume_records(path)
        for name in range(4):
            write(out, f"fat{bits}-{name}", fs_input(head(7 * name + 3, name), recs))
        if bits == 32:
            sectors_map = volume_sectors(recs)
            boot = bytearray(sectors_map[0])
            struct.pack_into("<I", boot, 0x20, 0xFFFFFFF0)          # huge volume
            write(out, "fat32-huge-total", sectors_input(head(1, 3), {**sectors_map, 0: bytes(boot)}))
            boot = bytearray(sectors_map[0])
            struct.pack_into("<I", boot, 0x24, 0x00FFFFFF)          # huge FAT
            boot[0x0D] = 1
            write(out, "fat32-huge-fat", sectors_input(head(2, 3), {**sectors_map, 0: bytes(boot)}))
        os.unlink(path)


def hpfs_seeds(out):
    """Generated HPFS volumes: one of 1 GiB whole, small ones with each
    damage, and a code-page chain of 120 sectors after a small one (a
    longer chain would not fit in one input)."""
    import hpfsgen
    damages = [(), ("self_down",), ("self_alloc",), ("entry_root",), ("used255",), ("len7ff0",),
               ("len2",), ("ea_ffff",), ("ea_fffffff0",), ("loop_chain",), ("hotfix1000",),
               ("bmt_zero",), ("parent_loop",), ("rootflag", "cpdata")]
    for i, damage in enumerate(damages):
        total = GIB // 2 if i == 0 else 16 * 63 * 33
        v = hpfsgen.make(None, total=total, damage=damage, many=30)
        sectors = hpfs_sectors(v)
        write(out, f"hpfs{i:02}", sectors_input(head(16 + 5 * i), sectors))
        if i == 1:
            write(out, "hpfs-cpchain", sectors_input(head(3), cp_chain(v, sectors, 120, total)))


def hpfs_sectors(v):
    sectors = {}
    img = bytes(v.img)
    for at in range(0, len(img), 1 << 16):
        chunk = img[at:at + (1 << 16)]
        if not chunk.strip(b"\0"):
            continue
        for i in range(0, len(chunk), 512):
            sec = chunk[i:i + 512]
            if sec.strip(b"\0"):
                sectors[(at + i) // 512] = sec
    return sectors


def cp_chain(v, sectors, count, first):
    """The spareblock's code-page chain made `count` CP-info sectors long
    from LSN `first` on, each with no code page and the next one's LSN."""
    spare = bytearray(sectors[17])
    struct.pack_into("<I", spare, 0x20, first)       # the first CP-info sector
    out = dict(sectors)
    out[17] = bytes(spare)
    for i in range(count):
        cp = bytearray(512)
        cp[0:4] = bytes([0xF7, 0x21, 0x45, 0x49])
        struct.pack_into("<III", cp, 4, 0, 0, first + i + 1 if i + 1 < count else 0)
        out[first + i] = bytes(cp)
    return out


def ntfs_seeds(out, work):
    """mkntfs volumes of 2 GiB (clusters of 4096 bytes) and 256 MiB
    (clusters of 512 bytes) with a file and a folder; the 2 GiB one also
    with the hostile sizes: an MFT data size of 4 TiB, a boot total far
    beyond the disk, and a directory record with a bad fixup."""
    for cluster, sectors in ((4096, 2 * GIB), (512, GIB // 8)):
        path = os.path.join(work, f"ntfs{cluster}.img")
        fx.blank(path, sectors)
        fx.sh("mkntfs", "-F", "-Q", "-q", "-T", "-L", "SEEDVOL", "-c", str(cluster), path)
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            f.write(bytes(range(256)) * 40)
        if subprocess.run(["ntfscp", "-q", path, src, "file.bin"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            print("seeds: ntfscp failed, the NTFS seed holds no file", file=sys.stderr)
        os.unlink(src)
        recs = volume_records(path)
        for pick in range(3):
            # the filled log and the upcase table stay out: they only make
            # the input long
            write(out, f"ntfs{cluster}-{pick}", fs_input(head(11 * pick + 2), upcase_out(recs), filled=False))
        if cluster == 4096:
            ntfs_hostile(out, path, volume_sectors(recs))
        os.unlink(path)


def upcase_out(recs):
    """The records without the upcase table: 256 sectors of 16-bit letters
    counting up from 0."""
    def upcase(sec):
        return struct.unpack_from("<HH", sec, 0)[1] == struct.unpack_from("<H", sec, 0)[0] + 1 and \
            struct.unpack_from("<H", sec, 510)[0] - struct.unpack_from("<H", sec, 0)[0] < 0x200
    return [r for r in recs if not upcase(r[2])]


def ntfs_hostile(out, path, sectors):
    boot = sectors[0]
    spc = boot[0x0D]
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * spc
    rec0 = bytearray(sectors[mft] + sectors.get(mft + 1, bytes(512)))
    at = struct.unpack_from("<H", rec0, 0x14)[0]
    while at + 8 <= len(rec0):
        kind, length = struct.unpack_from("<II", rec0, at)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and rec0[at + 8]:
            struct.pack_into("<Q", rec0, at + 0x30, 0x40000000000)     # data size of $MFT
            break
        at += length
    write(out, "ntfs-mft-size", sectors_input(head(4), {**sectors, mft: bytes(rec0[:512]), mft + 1: bytes(rec0[512:])}, filled=False))
    b = bytearray(boot)
    struct.pack_into("<Q", b, 0x28, 0xFFFFFFF0)                        # boot total
    write(out, "ntfs-boot-total", sectors_input(head(5), {**sectors, 0: bytes(b)}, filled=False))
    root = bytearray(sectors[mft + 10])                                # record 5, first sector
    root[510] ^= 0xFF                                                  # its fixup no longer matches
    write(out, "ntfs-torn-dir", sectors_input(head(6), {**sectors, mft + 10: bytes(root)}, filled=False))


def vraid_sector(signature, children, child_size):
    s = bytearray(512)
    s[0:16] = signature.encode()
    struct.pack_into("<I", s, 16, 0x12345678)
    s[20:26] = b"DEV001"
    s[26], s[27] = 1, 0x80
    struct.pack_into("<H", s, 28, children)
    for i in range(min(children, (510 - 30) // child_size)):
        at = 30 + i * child_size
        s[at:at + 6] = b"CHD%03d" % i
        struct.pack_into("<I", s, at + child_size - 4, 2048 * (i + 1))
    struct.pack_into("<H", s, 510, 0xBEEF)
    return bytes(s)


def jfsext_seeds(out, work):
    """mkfs.jfs, mke2fs and mkreiserfs volumes of 2 GiB, the JFS one also
    with a boot total of 0xFFFFFFFF; the RAID records over the first
    sector."""
    jfs = os.path.join(work, "jfs.img")
    fx.blank(jfs, 2 * GIB)
    fx.sh("mkfs.jfs", "-q", "-L", "SEEDJFS", jfs)
    recs = volume_records(jfs)
    write(out, "jfs", fs_input(head(1, 0), recs, below=1024))
    sectors = volume_sectors(recs)
    boot = bytearray(sectors.get(0, bytes(512)))
    struct.pack_into("<I", boot, 0x20, 0xFFFFFFFF)
    boot[510:512] = b"\x55\xaa"
    write(out, "jfs-boot-total", sectors_input(head(1, 0), {**sectors, 0: bytes(boot)}, below=1024))
    ext = os.path.join(work, "ext.img")
    fx.blank(ext, 2 * GIB)
    fx.sh("mke2fs", "-q", "-F", "-t", "ext3", "-E", "lazy_itable_init=1", "-L", "SEEDEXT", ext)
    write(out, "ext3", fs_input(head(2, 1), volume_records(ext), below=1024))
    rsr = os.path.join(work, "rsr.img")
    fx.blank(rsr, 2 * GIB)
    fx.sh("mkreiserfs", "-ff", "-q", "-l", "SEEDRSR", rsr)
    write(out, "reiser", fs_input(head(3, 2), volume_records(rsr), below=1024))
    for i, (name, sig, n, size) in enumerate((("phys", "PHYSDEVICE      ", 0, 10),
                                              ("v1", "VRAIDDEVICE     ", 22, 10),
                                              ("v2", "VRAIDDEVICE2    ", 40, 16))):
        write(out, f"vraid-{name}", sectors_input(head(0, i, 0x80 | i), {0: vraid_sector(sig, n, size)}))
    for p in (jfs, ext, rsr):
        os.unlink(p)


def main():
    out, engine = sys.argv[1], os.path.abspath(sys.argv[2])
    zarvo.ENGINE = engine
    shutil.rmtree(out, ignore_errors=True)
    work = tempfile.mkdtemp(prefix="zarvo-seeds-")
    try:
        parse_seeds(os.path.join(out, "parse"))
        part_seeds(os.path.join(out, "part"), work)
        image_seeds(os.path.join(out, "image"), os.path.join(out, "lzw"), work)
        fat_seeds(os.path.join(out, "fat"), work)
        hpfs_seeds(os.path.join(out, "hpfs"))
        ntfs_seeds(os.path.join(out, "ntfs"), work)
        jfsext_seeds(os.path.join(out, "jfsext"), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
