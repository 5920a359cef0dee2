"""An HPFS reader for the tests, kept apart from the generator and the engine:
it knows only the on-disk layout and answers what a volume image holds.

    r = Reader(image_bytes)          # a volume (LSN 0 at offset 0)
    r.files()                        # {path: FileInfo} walking the B-trees
    r.allocated(lsn)                 # per the band bitmaps
    r.owners()                       # {lsn: owner fnode} of fnodes, blocks, data
    r.table_problems()               # what is wrong with the bitmap table
    r.bitmap_problems()              # where the bitmaps differ from what is used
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
    def table_sectors(self):
        """Sectors the bitmap table occupies: ((T >> 14) x 4 + 8) bytes, in groups of 4."""
        return ((((self.total >> 14) * 4 + 8) >> 9) + 4) & ~3

    def bands(self):
        return (self.total + 16383) // 16384

    def table_problems(self):
        """One bitmap LSN per band, each bitmap inside the volume and apart
        from the others, and a 0 after the last band."""
        tab = self.sector(self.bitmap_table, self.table_sectors())
        out, seen = [], set()
        for b in range(self.bands()):
            v = u32(tab, 4 * b) if 4 * b + 4 <= len(tab) else 0
            if v < 20 or v + 4 > self.total:
                out.append(f"band {b}: bitmap at {v:#x} outside the volume")
            if seen & set(range(v, v + 4)):
                out.append(f"band {b}: bitmap at {v:#x} overlaps another")
            seen |= set(range(v, v + 4))
        end = 4 * self.bands()
        if end + 4 > len(tab) or u32(tab, end) != 0:
            out.append("the table is not ended by 0 after the last band")
        return out

    def band_bitmaps(self):
        out = []
        tab = self.sector(self.bitmap_table, self.table_sectors())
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

    def allocated_set(self):
        out = set()
        for b, lsn in enumerate(self.band_bitmaps()[:self.bands()]):
            bm = self.sector(lsn, 4)
            for i in range(min(16384, self.total - b * 16384)):
                if not (bm[i // 8] >> (i % 8)) & 1:
                    out.add(b * 16384 + i)
        return out

    def structures(self):
        """Every sector the format's structures and the files occupy."""
        s = set(range(0, 20))
        s |= set(range(self.bitmap_table, self.bitmap_table + self.table_sectors()))
        for m in self.band_bitmaps():
            s |= set(range(m, m + 4))
        blk, seen = self.bad_list, set()
        while blk and blk not in seen:
            seen.add(blk)
            s |= set(range(blk, blk + 4))
            blk = u32(self.sector(blk, 4), 0)
        size = (((max(self.hotfix_max, 1) * 12 - 1) >> 9) + 4) & ~3
        s |= set(range(self.hotfix_list, self.hotfix_list + size))
        s |= {repl for _bad, repl in self.hotfixes()}
        cp, seen = self.cp_info, set()
        while cp and cp not in seen:
            seen.add(cp)
            s.add(cp)
            sec = self.sector(cp)
            for i in range(min(u32(sec, 4), 31)):
                s.add(u32(sec, 16 + 16 * i + 8))
            cp = u32(sec, 12)
        sp = self.sector(17)
        for i in range(min(self.spare_max, 101)):
            v = u32(sp, 108 + 4 * i)
            if v:
                s |= set(range(v, v + 4))
        s |= set(range(self.band_start, self.band_end + 1))
        s |= set(range(self.band_bitmap, self.band_bitmap + 4))
        uid = u32(self.sector(16), 96)
        if uid:
            s |= set(range(uid, uid + 8))
        for lsn in self.owners():
            s.add(lsn)
        return s

    def bitmap_problems(self):
        """Sectors the bitmaps mark wrongly: in use but free, or free but in use."""
        want, got = self.structures(), self.allocated_set()
        out = []
        lost = sorted(x for x in want - got if x < self.total)
        extra = sorted(got - want)
        if lost:
            out.append(f"{len(lost)} sectors in use marked free, first {lost[0]:#x}")
        if extra:
            out.append(f"{len(extra)} free sectors marked in use, first {extra[0]:#x}")
        beyond = sorted(x for x in want if x >= self.total)
        if beyond:
            out.append(f"{len(beyond)} sectors in use past the end, first {beyond[0]:#x}")
        return out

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
