"""Writes small HPFS volumes for the tests, laid out from the on-disk tables:
boot sector, superblock, spareblock with checksums, bitmap table and band
bitmaps, hot fixes, code pages, spare directory blocks, the directory band
with a folder and a split B-tree, files with fnode extents and one through an
allocation sector, a 20-character name and a deleted file. Each damage flag
spoils one structure.

make(path, ...) returns a Volume that tells where everything went; the
independent reader (hpfsread.py) is the oracle for what the volume holds."""
import struct

SECTOR = 512
BAND = 16384

SG_SUPER = bytes([0x49, 0xE8, 0x95, 0xF9, 0xC5, 0xE9, 0x53, 0xFA])
SG_SPARE = bytes([0x49, 0x18, 0x91, 0xF9, 0xC5, 0x29, 0x52, 0xFA])
SG_FNODE = bytes([0xAE, 0x0A, 0xE4, 0xF7])
SG_DIRBL = bytes([0xAE, 0x0A, 0xE4, 0x77])
SG_ALLOC = bytes([0xAE, 0x0A, 0xE4, 0x37])
SG_CPINF = bytes([0xF7, 0x21, 0x45, 0x49])
SG_CPDAT = bytes([0xF7, 0x21, 0x45, 0x89])
SG_UITAB = bytes([0xFF, 0xFF, 0xFA, 0xFA])

TIME = 1_600_000_000     # fixed times: output is deterministic


def checksum(data):
    s = 0
    for b in data[:SECTOR]:
        s = (s + b) & 0xFFFFFFFF
        s = ((s << 7) | (s >> 25)) & 0xFFFFFFFF
    return s


def content(name, size):
    """The bytes of a generated file: a pattern that differs per name and offset."""
    seed = sum(name.encode()) & 0xFF
    return bytes(((i * 7 + seed + (i >> 9)) & 0xFF) for i in range(size))


def dirband(total):
    """Directory band from the total: (band size, start, end, bitmap LSN)."""
    k = (10 * total // 1024) & ~3
    a = ((total - k) // 2 + 8192) & ~(BAND - 1)
    bitmap = a - 12
    if a % 65536 == 0:
        a += 4
    return k, a, k + a - 1, bitmap


class Volume:
    def __init__(self, total):
        self.total = total
        self.img = bytearray(total * SECTOR)
        self.used = set()             # allocated sectors
        self.files = {}               # path -> dict(fnode, data, ...)
        self.fnodes = {}
        self.deleted = {}

    def put(self, lsn, data):
        assert lsn * SECTOR + len(data) <= len(self.img), hex(lsn)
        self.img[lsn * SECTOR:lsn * SECTOR + len(data)] = data

    def get(self, lsn, count=1):
        return bytes(self.img[lsn * SECTOR:(lsn + count) * SECTOR])

    def use(self, lsn, count=1):
        for i in range(count):
            self.used.add(lsn + i)


class Alloc:
    """Hands out free sectors from a cursor."""
    def __init__(self, vol, start, avoid):
        self.vol, self.cur, self.avoid = vol, start, avoid

    def take(self, count, align=1):
        while True:
            self.cur = (self.cur + align - 1) // align * align
            taken = [s for s in range(self.cur, self.cur + count) if s in self.avoid or s in self.vol.used]
            if not taken:
                lsn = self.cur
                self.cur += count
                self.vol.use(lsn, count)
                return lsn
            self.cur = taken[-1] + 1


def fnode(name, parent, size=0, directory=False, leaves=(), nodes=(), lsn=None,
          name_len=None, signature=SG_FNODE):
    b = bytearray(SECTOR)
    b[0:4] = signature
    raw = name.encode("latin-1")
    b[12] = len(raw) if name_len is None else name_len
    b[13:13 + min(15, len(raw))] = raw[:15]
    struct.pack_into("<I", b, 28, parent)
    b[55] = 1 if directory else 0
    if nodes:
        b[56] = 0x80
        b[60], b[61] = 12 - len(nodes), len(nodes)
        struct.pack_into("<H", b, 62, 8 + 8 * len(nodes))
        for i, (rel_next, al) in enumerate(nodes):
            struct.pack_into("<II", b, 64 + 8 * i, rel_next, al)
    else:
        b[60], b[61] = 8 - len(leaves), len(leaves)
        struct.pack_into("<H", b, 62, 8 + 12 * len(leaves))
        for i, (rel, cnt, at) in enumerate(leaves):
            struct.pack_into("<III", b, 64 + 12 * i, rel, cnt, at)
    struct.pack_into("<I", b, 160, size)
    struct.pack_into("<H", b, 184, 196)
    return b


def dirent(name, fnode_lsn, size, flags=0, attrib=0x20, down=None, codepage=0):
    raw = name if isinstance(name, bytes) else name.encode("latin-1")
    length = 31 + len(raw)
    if down is not None:
        flags |= 0x04
        length += 4
    length = (length + 3) & ~3
    e = bytearray(length)
    struct.pack_into("<HBBIIIIIIBBB", e, 0, length, flags, attrib, fnode_lsn, TIME + 60, size,
                     TIME + 120, TIME, 0, 0, codepage, len(raw))
    e[31:31 + len(raw)] = raw
    if down is not None:
        struct.pack_into("<I", e, length - 4, down)
    return e


def dirblock(lsn, parent, entries, top):
    """entries: list of (name, fnode, size, down) in name order; special first
    entry (top block only) and end entry are added here."""
    b = bytearray(2048)
    b[0:4] = SG_DIRBL
    struct.pack_into("<III", b, 8, 1 if top else 0, parent, lsn)
    off = 20
    items = []
    if top:
        items.append(dirent(b"\x01\x01", 0, 0, flags=0x01, attrib=0x10))
    end_down = None
    for name, fn, size, down, attrib in entries:
        if name is None:
            end_down = down
            continue
        items.append(dirent(name, fn, size, attrib=attrib, down=down))
    items.append(dirent(b"\xff", 0, 0, flags=0x08, down=end_down))
    for e in items:
        b[off:off + len(e)] = e
        off += len(e)
    assert off <= 2048
    struct.pack_into("<I", b, 4, off)
    return b


def alloc_sector(lsn, parent, runs):
    """An allocation sector of leaf runs (relative sector, count, LSN), room
    for 40."""
    asec = bytearray(SECTOR)
    asec[0:4] = SG_ALLOC
    struct.pack_into("<III", asec, 4, lsn, parent, 0)
    asec[12] = 0x20
    asec[16], asec[17] = 40 - len(runs), len(runs)
    struct.pack_into("<H", asec, 18, 8 + 12 * len(runs))
    for i, (r, c, at) in enumerate(runs):
        struct.pack_into("<III", asec, 20 + 12 * i, r, c, at)
    return asec


def key(name):
    return name.upper().encode("latin-1")


def make(path=None, total=32768, damage=(), many=40, bench_files=0, bench_size=0,
         label=b"GENHPFS    ", hidden=0, hotfix_used=1, big_file=0, nested=0):
    """Builds the volume; writes it to `path` (at byte offset hidden*512 when
    hidden is given and the file exists) and returns the Volume."""
    damage = set(damage)
    v = Volume(total)
    k, a, end, dbm = dirband(total)
    v.band = (k, a, end, dbm)
    root_lsn = a - 4
    bands = (total + BAND - 1) // BAND
    bitmaps = []
    for b in range(bands):
        lsn = 24 if b == 0 else min(b * BAND + BAND - 4, total - 4)
        if lsn <= root_lsn < lsn + 4 or lsn < dbm + 4 <= lsn + 4 or dbm <= lsn < dbm + 4:
            lsn = b * BAND            # the end of the band holds the root: the bitmap at its start
        bitmaps.append(lsn)
    v.bitmaps = bitmaps
    reserved = set(range(0, 20)) | set(range(20, 24))
    for lsn in bitmaps:
        reserved |= set(range(lsn, lsn + 4))
    reserved |= set(range(dbm, dbm + 4)) | set(range(a, end + 1)) | {root_lsn}
    for s in reserved:
        v.use(s)

    # fixed areas
    v.badlist, v.hotfix, v.cpinfo, v.cpdata = 28, 32, 40, 41
    v.sparedirs = [44 + 4 * i for i in range(20)]
    v.hotfix_max = 40
    v.hotfix_pairs = []
    if hotfix_used:
        v.hotfix_pairs = [(5000 + i, 36 + i) for i in range(hotfix_used)]
    for s in list(range(28, 36)) + [r for _, r in v.hotfix_pairs] + [40, 41] + list(range(44, 124)):
        v.use(s)

    al = Alloc(v, 200, reserved)
    db = Alloc(v, a, set())           # directory blocks from the band
    db.avoid = set()
    dirband_used = set()

    def take_block():
        lsn = a + 4 * len(dirband_used)
        dirband_used.add(lsn)
        return lsn

    def new_file(dir_path, name, data, parent):
        fn = al.take(1)
        n = (len(data) + SECTOR - 1) // SECTOR
        leaves = []
        if n:
            at = al.take(n)
            v.put(at, data + bytes(n * SECTOR - len(data)))
            leaves = [(0, n, at)]
        v.put(fn, fnode(name, parent, len(data), leaves=leaves))
        rec = dict(fnode=fn, data=data, name=name, extents=leaves, parent=parent)
        v.files[dir_path + "\\" + name] = rec
        v.fnodes[fn] = rec
        return rec

    root_block = take_block()
    # root folder contents
    root_entries = []
    dir1_fn = al.take(1)
    dir1_block = take_block()
    f2 = new_file("\\DIR1", "FILE2.TXT", content("FILE2.TXT", 1000), dir1_fn)
    v.put(dir1_fn, fnode("DIR1", root_lsn, directory=True, leaves=[(0, 0, dir1_block)]))
    v.put(dir1_block, dirblock(dir1_block, dir1_fn, [("FILE2.TXT", f2["fnode"], 1000, None, 0x20)], True))
    v.files["\\DIR1"] = dict(fnode=dir1_fn, dir=True, block=dir1_block, name="DIR1", parent=root_lsn)

    # a chain of `nested` folders \\D\\D\\..., one block each (outside the band)
    v.deep = []
    if nested:
        v.deep = [al.take(1) for _ in range(nested)]
        parent = root_lsn
        for i, fn in enumerate(v.deep):
            blk = al.take(4, align=4)
            below = [("D", v.deep[i + 1], 0, None, 0x10)] if i + 1 < nested else []
            v.put(blk, dirblock(blk, fn, below, True))
            v.put(fn, fnode("D", parent, directory=True, leaves=[(0, 0, blk)]))
            parent = fn

    readme = new_file("", "README.TXT", content("README.TXT", 700), root_lsn)
    longname = new_file("", "A20CHARACTERNAME.TXT", content("A20CHARACTERNAME.TXT", 3000), root_lsn)
    # a file through an allocation sector: three scattered extents
    big = "BIG.BIN"
    big_size = 11 * SECTOR + 100
    big_data = content(big, big_size)
    big_fn = al.take(1)
    alloc_lsn = al.take(1)
    parts = []
    rel = 0
    for cnt in (4, 3, 5):
        al.cur += 7                     # a free gap between the extents
        at = al.take(cnt)
        v.put(at, big_data[rel * SECTOR:(rel + cnt) * SECTOR].ljust(cnt * SECTOR, b"\0"))
        parts.append((rel, cnt, at))
        rel += cnt
    v.put(alloc_lsn, alloc_sector(alloc_lsn, big_fn, parts))
    v.put(big_fn, fnode(big, root_lsn, big_size, nodes=[(0xFFFFFFFF, alloc_lsn)]))
    v.files["\\" + big] = dict(fnode=big_fn, data=big_data, name=big, extents=parts, alloc=alloc_lsn,
                               parent=root_lsn)
    v.fnodes[big_fn] = v.files["\\" + big]

    # a large file (benchmarks): runs between the band bitmaps, through an
    # allocation sector
    if big_file:
        n = (big_file + SECTOR - 1) // SECTOR
        fn = al.take(1)
        huge_alloc = al.take(1)
        data = bytes(range(256)) * (big_file // 256) + bytes(big_file % 256)
        runs, rel = [], 0
        while rel < n:
            cnt = min(n - rel, 16000)
            at = al.take(cnt)
            v.put(at, data[rel * SECTOR:(rel + cnt) * SECTOR].ljust(cnt * SECTOR, b"\0"))
            runs.append((rel, cnt, at))
            rel += cnt
        assert len(runs) <= 40
        v.put(huge_alloc, alloc_sector(huge_alloc, fn, runs))
        v.put(fn, fnode("HUGE.BIN", root_lsn, big_file, nodes=[(0xFFFFFFFF, huge_alloc)]))
        v.files["\\HUGE.BIN"] = dict(fnode=fn, data=None, name="HUGE.BIN", extents=runs, parent=root_lsn)

    # folder with a split B-tree: top block -> two leaf blocks
    many_fn = al.take(1)
    many_top = take_block()
    names = [f"MEMBER{i:02d}.DAT" for i in range(many)]
    recs = [new_file("\\MANY", n, content(n, 100 + i), many_fn) for i, n in enumerate(names)]
    half = many // 2
    left, right = take_block(), take_block()
    v.put(left, dirblock(left, many_top, [(r["name"], r["fnode"], len(r["data"]), None, 0x20)
                                          for r in recs[:half]], False))
    v.put(right, dirblock(right, many_top, [(r["name"], r["fnode"], len(r["data"]), None, 0x20)
                                            for r in recs[half + 1:]], False))
    mid = recs[half]
    top_entries = [(mid["name"], mid["fnode"], len(mid["data"]), left, 0x20), (None, 0, 0, right, 0)]
    if "self_down" in damage:
        top_entries[1] = (None, 0, 0, many_top, 0)
    v.put(many_top, dirblock(many_top, many_fn, top_entries, True))
    v.put(many_fn, fnode("MANY", root_lsn, directory=True, leaves=[(0, 0, many_top)]))
    v.files["\\MANY"] = dict(fnode=many_fn, dir=True, block=many_top, name="MANY", parent=root_lsn)
    v.split = dict(top=many_top, left=left, right=right, behind=recs[0])

    # bench tree: folders of files
    bench = []
    if bench_files:
        per = 100
        for d in range((bench_files + per - 1) // per):
            dname = f"B{d:03d}"
            dfn = al.take(1)
            dblk = take_block()
            members = []
            for j in range(min(per, bench_files - d * per)):
                n = f"F{j:03d}.BIN"
                members.append(new_file("\\" + dname, n, content(n, bench_size), dfn))
            # members in one block while they fit, else a two-level tree
            entries = [(r["name"], r["fnode"], len(r["data"]), None, 0x20) for r in members]
            chunks = [entries[i:i + 40] for i in range(0, len(entries), 40)]
            if len(chunks) == 1:
                v.put(dblk, dirblock(dblk, dfn, chunks[0], True))
            else:
                top = []
                for c in chunks[:-1]:
                    lb = take_block()
                    v.put(lb, dirblock(lb, dblk, c[:-1], False))
                    top.append((c[-1][0], c[-1][1], c[-1][2], lb, 0x20))
                lb = take_block()
                v.put(lb, dirblock(lb, dblk, chunks[-1], False))
                top.append((None, 0, 0, lb, 0))
                v.put(dblk, dirblock(dblk, dfn, top, True))
            v.put(dfn, fnode(dname, root_lsn, directory=True, leaves=[(0, 0, dblk)]))
            v.files["\\" + dname] = dict(fnode=dfn, dir=True, block=dblk, name=dname, parent=root_lsn)
            bench.append((dname, dfn))

    # a deleted file: fnode signature cleared, entry gone, sectors free
    gone_fn = al.take(1)
    gone_n = 3
    gone_at = al.take(gone_n)
    gone_data = content("GONE.TXT", 1234)
    v.put(gone_at, gone_data.ljust(gone_n * SECTOR, b"\0"))
    v.put(gone_fn, fnode("GONE.TXT", root_lsn, len(gone_data), leaves=[(0, gone_n, gone_at)],
                         signature=b"\0\0\0\0"))
    for s in [gone_fn] + list(range(gone_at, gone_at + gone_n)):
        v.used.discard(s)
    v.deleted["GONE.TXT"] = dict(fnode=gone_fn, data=gone_data, extents=[(0, gone_n, gone_at)])

    # root directory block
    root_list = [("A20CHARACTERNAME.TXT", longname["fnode"], len(longname["data"]), None, 0x20),
                 (big, big_fn, big_size, None, 0x20),
                 ("DIR1", dir1_fn, 0, None, 0x10),
                 ("MANY", many_fn, 0, None, 0x10),
                 ("README.TXT", readme["fnode"], len(readme["data"]), None, 0x20)]
    if big_file:
        root_list.append(("HUGE.BIN", v.files["\\HUGE.BIN"]["fnode"], big_file, None, 0x20))
    if nested:
        root_list.append(("D", v.deep[0], 0, None, 0x10))
    for dname, dfn in bench:
        root_list.append((dname, dfn, 0, None, 0x10))
    root_list.sort(key=lambda e: key(e[0]))
    if "entry_data" in damage:
        r = root_list.index(next(e for e in root_list if e[0] == "README.TXT"))
        root_list[r] = ("README.TXT", readme["extents"][0][2], 700, None, 0x20)
    if "entry_root" in damage:
        r = root_list.index(next(e for e in root_list if e[0] == "DIR1"))
        root_list[r] = ("DIR1", root_lsn, 0, None, 0x10)
    if "down_nonblock" in damage:
        root_list.append((None, 0, 0, readme["extents"][0][2], 0))
    v.put(root_block, dirblock(root_block, root_lsn, root_list, True))
    root = fnode("", root_lsn, directory=True, leaves=[(0, 0, root_block)])
    if "rootflag" in damage:
        root[55] = 0
    v.put(root_lsn, root)
    v.root, v.root_block = root_lsn, root_block

    # damages of files
    if "shortname" in damage:
        s = bytearray(v.get(readme["fnode"]))
        s[13:23] = b"READXE.TXT"
        v.put(readme["fnode"], s)
    if "size_entry" in damage:
        s = bytearray(v.get(readme["fnode"]))
        struct.pack_into("<I", s, 160, 900)
        v.put(readme["fnode"], s)
    if "size_extents" in damage:
        s = bytearray(v.get(longname["fnode"]))
        struct.pack_into("<I", s, 68, 2)        # 2 of its 6 sectors
        v.put(longname["fnode"], s)
    if "self_alloc" in damage:
        s = bytearray(v.get(alloc_lsn))
        s[12] = 0xA0
        s[16], s[17] = 59, 1
        struct.pack_into("<II", s, 20, 0xFFFFFFFF, alloc_lsn)
        v.put(alloc_lsn, s)
    if "used255" in damage:
        s = bytearray(v.get(readme["fnode"]))
        s[61] = 255
        v.put(readme["fnode"], s)
    for flag, length in (("len7ff0", 0x7FF0), ("len2", 2)):
        if flag in damage:
            b = bytearray(v.get(root_block, 4))
            struct.pack_into("<H", b, 20 + 36, length)     # the entry after the special one
            v.put(root_block, b)
    for flag, size in (("ea_ffff", 0xFFFF), ("ea_fffffff0", 0xFFFFFFF0)):
        if flag in damage:
            s = bytearray(v.get(readme["fnode"]))
            if size == 0xFFFF:
                struct.pack_into("<H", s, 52, 0xFFFF)
                struct.pack_into("<H", s, 40, 0xFFFF)
                s[196:200] = bytes([0, 4, 0xF0, 0xFF])
            else:
                struct.pack_into("<II", s, 44, size, 300)
                struct.pack_into("<I", s, 32, size)
            v.put(readme["fnode"], s)
    if "parent_loop" in damage:
        a_, b_ = dir1_fn, many_fn
        for x, y in ((a_, b_), (b_, a_)):
            s = bytearray(v.get(x))
            struct.pack_into("<I", s, 28, y)
            v.put(x, s)

    # bitmap table and band bitmaps
    table = bytearray(4 * SECTOR)
    for i, lsn in enumerate(bitmaps):
        struct.pack_into("<I", table, 4 * i, lsn)
    if "bmt_zero" in damage:
        table = bytearray(4 * SECTOR)
    v.put(20, table)
    used = set(v.used)
    if "bit_freed" in damage:
        used.discard(readme["extents"][0][2])
    if "gap_alloc" in damage:
        v.gap = parts[0][2] - 3
        used.add(v.gap)
    for b, lsn in enumerate(bitmaps):
        bm = bytearray(2048)
        for i in range(min(BAND, total - b * BAND)):
            if b * BAND + i not in used:
                bm[i >> 3] |= 1 << (i & 7)
        v.put(lsn, bm)
    in_band = {(m - a) // 4 * 4 + a for m in bitmaps if a <= m <= end}
    dbmap = bytearray(2048)
    for i in range(k // 4):
        if a + 4 * i not in dirband_used and a + 4 * i not in in_band:
            dbmap[i >> 3] |= 1 << (i & 7)
    v.put(dbm, dbmap)
    v.dirband_used = dirband_used

    # bad-sector list, hot fixes, code pages, spare dir blocks
    bad = bytearray(2048)
    v.bad = []
    if "loop_chain" in damage:
        struct.pack_into("<I", bad, 0, v.badlist)
    v.put(v.badlist, bad)
    hf = bytearray(2048)
    for i, (bad_lsn, repl) in enumerate(v.hotfix_pairs[:v.hotfix_max]):
        struct.pack_into("<I", hf, 4 * i, bad_lsn)
        struct.pack_into("<I", hf, 4 * (v.hotfix_max + i), repl)
    v.put(v.hotfix, hf)
    cpi = bytearray(SECTOR)
    cpi[0:4] = SG_CPINF
    ncp = 31 if "cp31" in damage else 2
    struct.pack_into("<III", cpi, 4, ncp, 0, v.cpinfo if "loop_chain" in damage else 0)
    pages = [(1, 437), (1, 850)] + [(i, 900 + i) for i in range(29)]
    for i in range(ncp):
        country, page = pages[i]
        struct.pack_into("<HHIIHH", cpi, 16 + 16 * i, country, page, 0x1234 + i, v.cpdata, i, 0)
    v.put(v.cpinfo, cpi)
    cpd = bytearray(SECTOR)
    cpd[0:4] = SG_CPDAT
    struct.pack_into("<HH", cpd, 4, 2, 0)
    for i, (country, page) in enumerate(pages[:2]):
        off = 26 + 134 * i
        struct.pack_into("<I", cpd, 8 + 4 * i, 0x1234 + i)
        struct.pack_into("<H", cpd, 20 + 2 * i, off)
        struct.pack_into("<HHH", cpd, off, country, page, 0)
        cpd[off + 6:off + 134] = bytes(((128 + j) if j >= 32 else (128 + j)) & 0xFF for j in range(128))
    if "cpdata" in damage:
        cpd[0:4] = b"\0\0\0\0"
    v.put(v.cpdata, cpd)
    v.codepages = [p for _, p in pages[:ncp]]

    # superblock and spareblock
    sb = bytearray(SECTOR)
    sb[0:8] = SG_SUPER
    sb[8], sb[9] = 2, 2
    struct.pack_into("<IIIIIIIIIIIII", sb, 12, root_lsn, total, 0, 20, 0, v.badlist, 0,
                     0, TIME, k, a, end, dbm)
    sb[64:64 + 11] = b"GENERATED  "
    if "root_zero" in damage:
        struct.pack_into("<I", sb, 12, 0)
    sp = bytearray(SECTOR)
    sp[0:8] = SG_SPARE
    sp[8] = 0x01 if "dirty" in damage else 0x00
    hmax = {"hotfix0": 0, "hotfix1000": 1000}.get(next((d for d in damage if d.startswith("hotfix")), ""),
                                                  v.hotfix_max)
    struct.pack_into("<IIIIIII", sp, 12, v.hotfix, len(v.hotfix_pairs), hmax, 20, 20, v.cpinfo, ncp)
    for i, lsn in enumerate(v.sparedirs):
        struct.pack_into("<I", sp, 108 + 4 * i, lsn)
    if "super_zero" in damage:
        sb = bytearray(SECTOR)
    if "spare_zero" in damage:
        sp = bytearray(SECTOR)
    else:
        struct.pack_into("<I", sp, 40, checksum(sb) ^ (1 if "checksum" in damage else 0))
        cs = bytearray(sp)
        cs[44:48] = b"\0\0\0\0"
        cs[8] &= 0xFE
        struct.pack_into("<I", sp, 44, checksum(cs))
    v.put(16, sb)
    v.put(17, sp)

    # boot sector: bytes 446-509 stay zero
    bs = bytearray(SECTOR)
    bs[0:3] = b"\xEB\x3C\x90"
    bs[3:11] = b"IBM 20.0"
    struct.pack_into("<HBHBHHBHHHII", bs, 0x0B, 512, 1, 1, 0, 0, total if total < 65536 else 0,
                     0xF8, 0, 63, 255, hidden, 0 if total < 65536 else total)
    bs[0x24], bs[0x25], bs[0x26] = 0x80, 0, 0x28
    struct.pack_into("<I", bs, 0x27, 0x1234ABCD)
    bs[0x2B:0x36] = label
    bs[0x36:0x3E] = b"HPFS    "
    bs[510:512] = b"\x55\xAA"
    v.put(0, bs)

    v.dir1, v.many, v.readme, v.longname, v.big, v.file2 = dir1_fn, many_fn, readme, longname, \
        v.files["\\" + big], f2
    if path is not None:
        write(v, path, hidden)
    return v


def chain_code_pages(v, chain):
    """Chains code-page information sectors (no entries) at the LSNs of
    `chain` after the volume's own, in that order."""
    struct.pack_into("<I", v.img, v.cpinfo * 512 + 12, chain[0])
    for i, lsn in enumerate(chain):
        sec = bytearray(512)
        sec[0:4] = SG_CPINF
        struct.pack_into("<III", sec, 4, 0, 0, chain[i + 1] if i + 1 < len(chain) else 0)
        v.put(lsn, sec)
    return chain


def write(v, path, start=0):
    """Writes the volume; a new file is written sparse (zero runs skipped)."""
    import os
    if start and os.path.exists(path):
        with open(path, "r+b") as f:
            f.seek(start * SECTOR)
            f.write(v.img)
        return
    step = 65536
    zero = bytes(step)
    view = memoryview(v.img)
    with open(path, "wb") as f:
        f.seek(start * SECTOR)
        for off in range(0, len(view), step):
            part = view[off:off + step]
            if part != zero[:len(part)]:
                f.seek((start * SECTOR) + off)
                f.write(part)
        f.truncate(start * SECTOR + len(view))


if __name__ == "__main__":
    import sys
    make(sys.argv[1], total=int(sys.argv[2]) if len(sys.argv) > 2 else 32768)
