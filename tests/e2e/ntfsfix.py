"""NTFS fixtures for the process tests: volumes made with mkntfs and filled
through an ntfs-3g mount (where /dev/fuse is there) or ntfscp, records read
and patched byte by byte for the crafted cases, and readers of the sleuthkit
oracles (istat, fls)."""
import os
import re
import shutil
import struct
import subprocess

import fixtures as fx

SECTOR = 512
FUSE = os.path.exists("/dev/fuse") and shutil.which("ntfs-3g") is not None and os.geteuid() == 0


def mkntfs(path, mib, cluster, label="TESTVOL", extra=()):
    fx.blank(path, mib * 2048)
    fx.sh("mkntfs", "-F", "-Q", "-q", "-T", "-L", label, "-c", cluster, *extra, path)
    return path


class Mount:
    """An ntfs-3g mount of an image, for building files the way a live
    system lays them out."""

    def __init__(self, img, where):
        self.img, self.dir = img, where

    def __enter__(self):
        os.makedirs(self.dir, exist_ok=True)
        fx.sh("ntfs-3g", self.img, self.dir)
        return self.dir

    def __exit__(self, *exc):
        subprocess.run(["umount", self.dir], check=True)


def fill(img, workdir, attrlist=True):
    """Folders, a long-named file with an 8.3 name, a fragmented file, a
    sparse file, a deleted file and (attrlist) a file whose runlist needs an
    attribute list. Without fuse: one file copied with ntfscp."""
    if not FUSE:
        data = os.path.join(workdir, "plain.txt")
        with open(data, "wb") as f:
            f.write(b"plain data\n" * 100)
        fx.sh("ntfscp", "-f", img, data, "plain.txt")
        return False
    with Mount(img, os.path.join(workdir, "mnt")) as m:
        os.makedirs(os.path.join(m, "dir1", "dir2"))
        long = os.path.join(m, "dir1", "dir2", "LongFileName.txt")
        with open(long, "w") as f:
            f.write("two folders deep\n")
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "LONGFI~1.TXT", long], check=True)
        with open(os.path.join(m, "BOOT.INI"), "w") as f:
            f.write("[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n")
        with open(os.path.join(m, "resident.txt"), "w") as f:
            f.write("small and resident\n")
        # two files grown in turns lie in many fragments
        with open(os.path.join(m, "frag.bin"), "wb") as a, open(os.path.join(m, "pad.bin"), "wb") as b:
            for i in range(24):
                a.write(bytes([i]) * 8192)
                a.flush()
                b.write(b"p" * 8192)
                b.flush()
        with open(os.path.join(m, "sparse.bin"), "wb") as f:
            f.write(b"head" * 1024)
            f.seek(3 * 1024 * 1024)
            f.write(b"tail" * 1024)
        if attrlist:
            with open(os.path.join(m, "alist.bin"), "wb") as a, open(os.path.join(m, "alpad.bin"), "wb") as b:
                for i in range(1200):
                    a.write(struct.pack("<I", i) * 1024)
                    a.flush()
                    b.write(b"q" * 4096)
                    b.flush()
        # deleted last, so that no later file takes its record
        with open(os.path.join(m, "gone.txt"), "wb") as f:
            f.write(b"deleted data " * 400)
        os.unlink(os.path.join(m, "gone.txt"))
    return True


def fls(img):
    """{path: (inode, kind, deleted)} of fls -r -p (no $ files, first stream)."""
    out = subprocess.run(["fls", "-r", "-p", img], stdout=subprocess.PIPE, text=True).stdout
    got = {}
    for line in out.splitlines():
        m = re.match(r"^(.)/(.) (\*?) ?(\d+)-\d+-\d+:\t(.*)$", line)
        if not m or m.group(5).startswith("$") or ":" in m.group(5):
            continue
        got.setdefault(m.group(5), (int(m.group(4)), m.group(2), bool(m.group(3))))
    return got


def istat(img, inode):
    return subprocess.run(["istat", "-z", "UTC", img, str(inode)], stdout=subprocess.PIPE, text=True).stdout


def icat(img, inode):
    return subprocess.run(["icat", img, str(inode)], stdout=subprocess.PIPE).stdout


def fsstat(img):
    return subprocess.run(["fsstat", img], stdout=subprocess.PIPE, text=True).stdout


class Volume:
    """The layout values of an NTFS volume, from its boot sector."""

    def __init__(self, img, offset=0):
        self.img, self.offset = img, offset
        with open(img, "rb") as f:
            f.seek(offset * SECTOR)
            b = f.read(SECTOR)
        self.boot = b
        self.spc = b[0x0D]
        self.total = struct.unpack_from("<Q", b, 0x28)[0]
        self.mft = struct.unpack_from("<Q", b, 0x30)[0] * self.spc
        self.mir = struct.unpack_from("<Q", b, 0x38)[0] * self.spc
        code = struct.unpack_from("<b", b, 0x40)[0]
        self.recsize = 2 ** -code if code < 0 else code * self.spc * SECTOR

    def record_pos(self, n, mirror=False):
        """Byte position of record n (the MFT's first extent, or the mirror)."""
        return (self.offset + (self.mir if mirror else self.mft)) * SECTOR + n * self.recsize

    def read(self, n, mirror=False, fix=True):
        with open(self.img, "rb") as f:
            f.seek(self.record_pos(n, mirror))
            r = bytearray(f.read(self.recsize))
        if fix:
            off, cnt = struct.unpack_from("<HH", r, 4)
            for i in range(1, cnt):
                r[i * 512 - 2:i * 512] = r[off + 2 * i:off + 2 * i + 2]
        return r

    def write(self, n, rec, mirror=False, fix=True):
        r = bytearray(rec)
        if fix:
            off, cnt = struct.unpack_from("<HH", r, 4)
            for i in range(1, cnt):
                r[off + 2 * i:off + 2 * i + 2] = r[i * 512 - 2:i * 512]
                r[i * 512 - 2:i * 512] = r[off:off + 2]
        with open(self.img, "r+b") as f:
            f.seek(self.record_pos(n, mirror))
            f.write(bytes(r))

    def lsn(self, n):
        return self.mft + n * self.recsize // SECTOR


def attrs(rec):
    """(offset, type, length) of the attributes of a fixed-up record."""
    out = []
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while off + 8 <= len(rec):
        t, ln = struct.unpack_from("<II", rec, off)
        if t == 0xFFFFFFFF or ln == 0:
            break
        out.append((off, t, ln))
        off += ln
    return out


def clusters_of(istat_text, kind="$DATA"):
    """Cluster numbers istat lists for an attribute (0 stands for sparse or
    slack clusters)."""
    tail = istat_text.split("Attributes:", 1)[1]
    nums, inside = [], False
    for line in tail.splitlines()[1:]:
        if line.startswith("Type:"):
            if inside:
                break
            inside = line.startswith("Type: " + kind + " ") and "Name: N/A" in line
            continue
        if inside:
            nums += [int(x) for x in line.split()]
    return nums
