"""An HPFS reader for the tests, kept apart from the generator and the engine:
it knows only the on-disk layout and answers what a volume image holds.

    r = Reader(image_bytes)          # a volume (LSN 0 at offset 0)
    r.files()                        # {path: FileInfo} walking the B-trees
    r.allocated(lsn)                 # per the band bitmaps
    r.owners()                       # {lsn: owner fnode} of fnodes, blocks, data
"""
import struct
from dataclasses import dataclass, field

SEC = 512


def hpfs_sum(block):
    """The HPFS sector checksum: add each byte, rotate left by 7."""
    total = 0
    for byte in block[:SEC]:
        total = (total + byte) & 0xFFFFFFFF
        total = ((total << 7) & 0xFFFFFFFF) | (total >> 25)
    return total


def u32(buf, off):
    return struct.unpack_from("<I", buf, off)[0]


def u16(buf, off):
    return struct.unpack_from("<H", buf, off)[0]


@dataclass
class FileInfo:
    path: str
    fnode: int
    size: int
    directory: bool
    extents: list = field(default_factory=list)      # (rel, count, lsn)
    allocs: list = field(default_factory=list)       # allocation sectors
    blocks: list = field(default_factory=list)       # directory blocks (folders)


class Reader:
    def __init__(self, image):
        self.img = image
        sb = self.sector(16)
        sp = self.sector(17)
        self.super_ok = sb[:4] == bytes.fromhex("49e895f9")
        self.root = u32(sb, 12)
        self.total = u32(sb, 16)
        self.bad_count = u32(sb, 20)
        self.bitmap_table = u32(sb, 24)
        self.bad_list = u32(sb, 32)
        self.band_size, self.band_start, self.band_end, self.band_bitmap = struct.unpack_from("<4I", sb, 48)
        self.volname = sb[64:96]
        self.version = sb[8], sb[9]
        self.status = sp[8]
        self.hotfix_list, self.hotfix_used, self.hotfix_max = struct.unpack_from("<3I", sp, 12)
        self.spare_used, self.spare_max, self.cp_info, self.cp_count = struct.unpack_from("<4I", sp, 24)
        self.super_sum_stored, self.spare_sum_stored = struct.unpack_from("<2I", sp, 40)

    def sector(self, lsn, count=1):
        return self.img[lsn * SEC:(lsn + count) * SEC]

    # -- checksums
    def super_sum(self):
        return hpfs_sum(self.sector(16))

    def spare_sum(self):
        sp = bytearray(self.sector(17))
        sp[44:48] = bytes(4)
        sp[8] &= 0xFE
        return hpfs_sum(sp)

    # -- bitmaps
    def band_bitmaps(self):
        out = []
        tab = self.sector(self.bitmap_table, 4)
        for i in range(0, len(tab), 4):
            v = u32(tab, i)
            if v == 0:
                break
            out.append(v)
        return out

    def allocated(self, lsn):
        maps = self.band_bitmaps()
        bm = self.sector(maps[lsn // 16384], 4)
        bit = lsn % 16384
        return not (bm[bit // 8] >> (bit % 8)) & 1

    def used_count(self):
        n = 0
        for b, lsn in enumerate(self.band_bitmaps()):
            bm = self.sector(lsn, 4)
            span = min(16384, self.total - b * 16384)
            for i in range(span):
                if not (bm[i // 8] >> (i % 8)) & 1:
                    n += 1
        return n

    def last_used(self):
        maps = self.band_bitmaps()
        inmap = set()
        for m in maps:
            inmap.update(range(m, m + 4))
        for lsn in range(self.total - 1, 1, -1):
            if lsn not in inmap and self.allocated(lsn):
                return lsn
        return 1

    def min_size(self):
        last = self.last_used()
        m = self.band_bitmaps()[last // 16384]
        if last < m < self.total:
            return m + 4
        return last + 1

    # -- directories
    def entries(self, block_lsn, seen=None):
        """(name, fnode, size, flags) of a directory block and the blocks below it, in name order."""
        seen = set() if seen is None else seen
        if block_lsn in seen:
            raise ValueError("B-tree loop")
        seen.add(block_lsn)
        blk = self.sector(block_lsn, 4)
        assert blk[:4] == bytes.fromhex("ae0ae477"), hex(block_lsn)
        pos = 20
        out = []
        while pos < 2048:
            length, flags = u16(blk, pos), blk[pos + 2]
            if length == 0:
                break
            if flags & 0x04:
                out += self.entries(u32(blk, pos + length - 4), seen)
            if flags & 0x08:
                break
            if not flags & 0x01:
                n = blk[pos + 30]
                name = blk[pos + 31:pos + 31 + n].decode("latin-1")
                out.append((name, u32(blk, pos + 4), u32(blk, pos + 12), flags))
            pos += length
        return out

    def blocks_of(self, block_lsn):
        found = [block_lsn]
        blk = self.sector(block_lsn, 4)
        pos = 20
        while pos < 2048:
            length, flags = u16(blk, pos), blk[pos + 2]
            if length == 0:
                break
            if flags & 0x04:
                found += self.blocks_of(u32(blk, pos + length - 4))
            if flags & 0x08:
                break
            pos += length
        return found

    def extents(self, fn_lsn):
        """Leaf extents and allocation sectors of an fnode's tree."""
        fn = self.sector(fn_lsn)
        ext, allocs = [], []

        def walk(buf, base, nentries, node):
            for i in range(nentries):
                if node:
                    child = u32(buf, base + 8 * i + 4)
                    allocs.append(child)
                    a = self.sector(child)
                    walk(a, 20, a[17], bool(a[12] & 0x80))
                else:
                    rel, cnt, lsn = struct.unpack_from("<3I", buf, base + 12 * i)
                    ext.append((rel, cnt, lsn))
        walk(fn, 64, fn[61], bool(fn[56] & 0x80))
        return ext, allocs

    def files(self):
        out = {}

        def folder(path, fn_lsn):
            fn = self.sector(fn_lsn)
            top = u32(fn, 72)
            info = FileInfo(path or "\\", fn_lsn, 0, True, blocks=self.blocks_of(top))
            out[path or "\\"] = info
            for name, child, size, _f in self.entries(top):
                cfn = self.sector(child)
                if cfn[55] & 1:
                    folder(path + "\\" + name, child)
                else:
                    ext, allocs = self.extents(child)
                    out[path + "\\" + name] = FileInfo(path + "\\" + name, child, u32(cfn, 160), False,
                                                      ext, allocs)
        folder("", self.root)
        return out

    def read_file(self, path):
        f = self.files()[path]
        data = bytearray()
        for rel, cnt, lsn in sorted(f.extents):
            data += self.sector(lsn, cnt)
        return bytes(data[:f.size])

    def owners(self):
        """Every structure sector of the tree and the fnode that owns it."""
        own = {}
        for f in self.files().values():
            own[f.fnode] = f.fnode
            for b in f.blocks:
                for i in range(4):
                    own[b + i] = f.fnode
            for a in f.allocs:
                own[a] = f.fnode
            for _rel, cnt, lsn in f.extents:
                for i in range(cnt):
                    own[lsn + i] = f.fnode
        return own

    def codepages(self):
        cp = self.sector(self.cp_info)
        return [u16(cp, 16 + 16 * i + 2) for i in range(u32(cp, 4))]

    def hotfixes(self):
        hf = self.sector(self.hotfix_list, 4)
        m = min(self.hotfix_max, 256)
        return [(u32(hf, 4 * i), u32(hf, 4 * (m + i))) for i in range(min(self.hotfix_used, 256))]

    def bad_sectors(self):
        out, blk, seen = [], self.bad_list, set()
        while blk and blk not in seen:
            seen.add(blk)
            b = self.sector(blk, 4)
            out += [u32(b, 4 + 4 * i) for i in range(511) if u32(b, 4 + 4 * i)]
            blk = u32(b, 0)
        return out
