"""Makes the seed corpora of the fuzz targets with the process tests' own
fixture builders and the engine itself.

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
# fat: volumes made by mkfs.fat and filled with mtools, as a 4-byte head
# (cylinders of 16 x 63 sectors, filesystem name, cluster to walk) and
# (lsn, sector) records

FAT_CYL = 16 * 63


def fat_input(sectors, total, name, cluster):
    cyl = -(-total // FAT_CYL)
    head = struct.pack("<HBB", cyl - 1, name, cluster)
    recs = b"".join(struct.pack("<I", lsn) + data for lsn, data in sorted(sectors.items())[:MAX_RECORDS])
    return head + recs


def fat_seeds(out, work):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for bits, sectors, spc in ((12, 4096, 1), (16, 16384, 1), (32, 67584, 1)):
        path = os.path.join(work, f"fat{bits}.img")
        fx.blank(path, sectors)
        fx.sh(fx.tool("mkfs.fat"), "-F", str(bits), "-s", str(spc), "-n", f"SEED{bits}", path)
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            f.write(bytes(range(256)) * 12)
        for args in (["mmd", "-i", path, "::/SUBDIR"],
                     ["mcopy", "-i", path, src, "::/SUBDIR/INNER.TXT"],
                     ["mcopy", "-i", path, src, "::/A long file name.text"],
                     ["mcopy", "-i", path, src, "::/GONE.TXT"],
                     ["mdel", "-i", path, "::/GONE.TXT"]):
            subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        used = used_sectors(path)
        for name in range(4):
            write(out, f"fat{bits}-{name}", fat_input(used, sectors, name, 2 + name))
        os.unlink(path)


def hpfs_seeds(out):
    """Generated HPFS volumes, whole and with each damage, as the sectors that hold anything."""
    import hpfsgen
    damages = [(), ("self_down",), ("self_alloc",), ("entry_root",), ("used255",), ("len7ff0",),
               ("len2",), ("ea_ffff",), ("ea_fffffff0",), ("loop_chain",), ("hotfix1000",),
               ("bmt_zero",), ("parent_loop",), ("rootflag", "cpdata")]
    for i, damage in enumerate(damages):
        v = hpfsgen.make(None, total=16 * 63 * 33, damage=damage, many=30)
        sectors = {}
        for lsn in range(v.total):
            data = v.get(lsn)
            if any(data):
                sectors[lsn] = data
        recs = b"".join(struct.pack("<I", lsn) + data for lsn, data in sorted(sectors.items())[:MAX_RECORDS])
        write(out, f"hpfs{i:02}", struct.pack("<HBB", 32, i, 16 + i) + recs)
def ntfs_seeds(out, work):
    """Every used MFT record of mkntfs volumes (clusters of 512 and 4096
    bytes), as the head byte pair and the record."""
    for cluster, spc in ((512, 1), (4096, 8)):
        path = os.path.join(work, f"ntfs{cluster}.img")
        fx.blank(path, 16384)
        fx.sh("mkntfs", "-F", "-Q", "-q", "-T", "-L", "SEEDVOL", "-c", str(cluster), path)
        with open(path, "rb") as f:
            boot = f.read(512)
            mft = struct.unpack_from("<Q", boot, 0x30)[0] * spc * 512
            for n in range(27):
                f.seek(mft + n * 1024)
                rec = f.read(1024)
                if rec[:4] == b"FILE":
                    write(out, f"ntfs{cluster}-{n:02}", bytes([spc.bit_length() - 1, 1]) + rec)
        os.unlink(path)
def jfsext_input(selector, sector):
    return bytes([selector]) + sector[:512]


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
    jfs = os.path.join(work, "jfs.img")
    fx.blank(jfs, 32768)
    fx.sh("mkfs.jfs", "-q", "-L", "SEEDJFS", jfs)
    with open(jfs, "rb") as f:
        f.seek(64 * 512)
        write(out, "jfs", jfsext_input(0, f.read(512)))
    ext = os.path.join(work, "ext.img")
    fx.blank(ext, 2048)
    fx.sh("mke2fs", "-q", "-F", "-t", "ext3", "-L", "SEEDEXT", ext)
    with open(ext, "rb") as f:
        f.seek(1024)
        write(out, "ext3", jfsext_input(1, f.read(512)))
    rsr = os.path.join(work, "rsr.img")
    fx.blank(rsr, 32768)
    fx.sh("mkreiserfs", "-ff", "-q", "-s", "513", "-l", "SEEDRSR", rsr)
    with open(rsr, "rb") as f:
        f.seek(65536)
        write(out, "reiser", jfsext_input(2, f.read(512)))
    for name, sig, n, size in (("phys", "PHYSDEVICE      ", 0, 10), ("v1", "VRAIDDEVICE     ", 22, 10),
                               ("v2", "VRAIDDEVICE2    ", 40, 16)):
        write(out, f"vraid-{name}", jfsext_input(0, vraid_sector(sig, n, size)))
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
