// NTFS records: fixups, reading an MFT record, runlist decoding and the
// extents of an attribute across attribute lists and extension records.
#include "engine/fs/ntfs/zrvntfs.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#define NTFS_ANYVCN (~0ull)

u32 zrvNtfsFixupStructure(u8 *buf, size_t len)
{
  const NTFS_FIXHDR *h = zrvOnDisk<NTFS_FIXHDR>(buf, len);
  if (h == nullptr) return ZRV_INCONSISTENT;
  u32 count = h->FixupCount.get();
  u32 off = h->FixupOffset.get();
  if (count < 2 || count > len / NTFS_UNIT + 1 || off < 40 || off + 2 * count > NTFS_UNIT) {
    return ZRV_INCONSISTENT;
  }
  const le16 *fix = zrvOnDisk<le16>(buf, len, off);
  u16 seq = fix[0].get();
  for (u32 i = 1; i < count; i++) {
    le16 *end = zrvOnDiskW<le16>(buf, len, (size_t)i * NTFS_UNIT - 2);
    if (end == nullptr || end->get() != seq) return i;
    end->set(fix[i].get());
  }
  return 0;
}

const NTFS_FILE *zrvNtfsFileHdr(const u8 *rec, size_t len)
{
  const NTFS_FILE *h = zrvOnDisk<NTFS_FILE>(rec, len);
  return (h && memcmp(h->Magic, "FILE", 4) == 0) ? h : nullptr;
}

bool zrvNtfsAttrValue(const u8 *rec, size_t len, const NTFS_AWALK &w, const u8 **value, u32 *vlen)
{
  if (w.a->NonResident) return false;
  const NTFS_RESIDENT *r = zrvOnDisk<NTFS_RESIDENT>(rec, len, w.off);
  if (r == nullptr) return false;
  size_t at = w.off + r->ValueOffset.get();
  u32 n = r->ValueLength.get();
  if (at > len || len - at < n) return false;
  *value = rec + at;
  *vlen = n;
  return true;
}

// Reads (or writes) the sectors of record n through the MFT's extents (a
// record may straddle two runs when clusters are smaller than records).
[[nodiscard]] static QXRC recordSectors(u32 lsn, u8 *buf, bool write)
{
  u32 store = zrvNtfsStore();
  auto io = [&](u32 at, u32 count, u8 *p) {
    return write ? zrvtWrite(store, at, count, p) : zrvtRead(store, at, count, p);
  };
  u32 n = zrvNtfsLsn2Mft(lsn);
  u32 size = ntfs->MftRecSize;
  if (n == NTFS_NOREC || ntfs->MftSpace == nullptr || zrvNtfsMft2Lsn(n) != lsn) return io(lsn, size, buf);
  u64 rsn = (u64)n * size;
  u32 last = zrvSspaceRsn2Lsn(ntfs->MftChunks, ntfs->MftSpace, (u32)(rsn + size - 1));
  if (last == lsn + size - 1) return io(lsn, size, buf);
  for (u32 i = 0; i < size; i++) {
    u32 at = zrvSspaceRsn2Lsn(ntfs->MftChunks, ntfs->MftSpace, (u32)(rsn + i));
    QXRC rc = at == L32_NONE ? ZRV_SN_LIMIT : io(at, 1, buf + (size_t)i * zrvNtfsBps());
    if (rc) return rc;
  }
  return 0;
}

QXRC zrvNtfsReadRecordSectors(u32 lsn, u8 *buf) { return recordSectors(lsn, buf, false); }

static QXRC writeRecordSectors(u32 lsn, const u8 *buf) { return recordSectors(lsn, const_cast<u8 *>(buf), true); }

// Where $MFTMirr keeps its copy of record n, L32_NONE when it keeps none:
// the mirror holds the first records, as many as its data size covers.
static u32 mirrorCopyLsn(u32 n)
{
  if (n == NTFS_NOREC) return L32_NONE;
  NTFS_RECORD mir;
  u8 type = 0;
  NTFS_EXTENTS ext;
  if (zrvNtfsReadFixMft(zrvNtfsMft2Lsn(1), &type, &mir) != 0 ||
      zrvNtfsSpAlloc(mir.data(), mir.size(), NTFS_AT_DATA, &ext) != 0 || ext.count == 0 || ext.outside) {
    return L32_NONE;
  }
  const u32 size = ntfs->MftRecSize;
  const u64 rsn = (u64)n * size;
  if (((u64)n + 1) * zrvNtfsRecBytes() > ext.dataSize || rsn + size > L32_NONE) return L32_NONE;
  u32 first = zrvSspaceRsn2Lsn(ext.count, ext.space, (u32)rsn);
  u32 last = zrvSspaceRsn2Lsn(ext.count, ext.space, (u32)(rsn + size - 1));
  return first == L32_NONE || last != first + size - 1 ? L32_NONE : first;
}

QXRC zrvNtfsWriteFixMft(const NTFS_RECORD *rec)
{
  if (ntfs == nullptr || rec->lsn == L32_NONE) return ZRV_SN_LIMIT;
  std::vector<u8> out(rec->buf);
  const NTFS_FIXHDR *h = zrvOnDisk<NTFS_FIXHDR>(out.data(), out.size());
  if (h == nullptr) return ZRV_INCONSISTENT;
  u32 count = h->FixupCount.get();
  u32 off = h->FixupOffset.get();
  if (count < 2 || count > out.size() / NTFS_UNIT + 1 || off < 40 || off + 2 * count > NTFS_UNIT) {
    return ZRV_INCONSISTENT;
  }
  // each unit's last two bytes go into the list, the sequence number in their place
  le16 *fix = zrvOnDiskW<le16>(out.data(), out.size(), off);
  u16 seq = fix[0].get();
  for (u32 i = 1; i < count; i++) {
    le16 *end = zrvOnDiskW<le16>(out.data(), out.size(), (size_t)i * NTFS_UNIT - 2);
    if (end == nullptr) return ZRV_INCONSISTENT;
    fix[i].set(end->get());
    end->set(seq);
  }
  QXRC rc = writeRecordSectors(rec->lsn, out.data());
  // $MFTMirr must keep the same bytes as its records, or the volume is
  // refused as inconsistent
  u32 mirror = rc == 0 ? mirrorCopyLsn(zrvNtfsLsn2Mft(rec->lsn)) : L32_NONE;
  if (mirror != L32_NONE && mirror != rec->lsn) rc = zrvtWrite(zrvNtfsStore(), mirror, ntfs->MftRecSize, out.data());
  return rc;
}

QXRC zrvNtfsReadFixMft(u32 lsn, u8 *type, NTFS_RECORD *rec)
{
  *type = ZST_UNKNOWN;
  rec->lsn = lsn;
  rec->buf.assign(zrvNtfsRecBytes(), 0);
  if (lsn == L32_NONE) return ZRV_SN_LIMIT;
  QXRC rc = zrvNtfsReadRecordSectors(lsn, rec->data());
  if (rc) return rc;
  if (zrvNtfsFixupStructure(rec->data(), rec->size()) != 0) {
    *type = NST_BADFIX;
    return ZRV_INCONSISTENT;
  }
  u8 t = ZST_UNKNOWN;
  if (zrvNtfsIdent(lsn, &t, rec->data()) != 0) t = ZST_UNKNOWN;
  *type = t;
  switch (t) {
  case NST_DIR: case NST_EXTDIR: case NST_FILE: case NST_EXTFILE: case NST_DELDIR: case NST_DELFILE:
  case NST_EMPTY: case NST_GHOST:
    return 0;
  default:
    return ZRV_TYPE_MISMATCH;
  }
}

u32 zrvNtfsRecordNr(const u8 *rec, size_t len, u32 lsn)
{
  u32 n = zrvNtfsLsn2Mft(lsn);
  if (n != NTFS_NOREC) return n;
  const NTFS_FILE *h = zrvNtfsFileHdr(rec, len);
  // newer records carry their own number
  if (h && h->FixupOffset.get() >= 0x30) return h->RecordNr.get();
  return NTFS_NOREC;
}

// ---------------------------------------------------------------- runlists

static u64 leBytes(const u8 *p, u32 n)
{
  u64 v = 0;
  for (u32 i = 0; i < n; i++) v |= (u64)p[i] << (8 * i);
  return v;
}

QXRC zrvNtfsAllocChain(const u8 *rl, u32 bytes, u64 vcn, u64 clusters, u32 info, u32 *count, S_SPACE **chunks)
{
  *count = 0;
  *chunks = nullptr;
  std::vector<S_SPACE> runs;
  u64 cs = ntfs->ClustSize;
  s64 lcn = 0;
  u64 cur = vcn, sum = 0;
  u32 pos = 0;
  bool bad = false;
  while (pos < bytes && rl[pos] != 0) {
    u8 h = rl[pos];
    u32 nl = h & 0x0F, no = h >> 4;
    if (nl < 1 || nl > 8 || no > 8 || (u64)pos + 1 + nl + no > bytes) {
      bad = true;
      break;
    }
    u64 len = leBytes(rl + pos + 1, nl);
    if (len == 0) {
      bad = true;
      break;
    }
    S_SPACE s{};
    bool outside = false;
    if (no == 0) {
      s.start = L32_NONE;
    } else {
      u64 raw = leBytes(rl + pos + 1 + nl, no);
      if (no < 8 && (raw >> (8 * no - 1)) & 1) raw |= ~0ull << (8 * no);    // sign of the last byte
      s64 next;
      if (__builtin_add_overflow(lcn, (s64)raw, &next)) {
        bad = true;
        break;
      }
      lcn = next;
      u64 end;
      outside = lcn < 0 || __builtin_add_overflow((u64)lcn, len, &end) || end > ntfs->Clusters;
      u64 start = lcn < 0 ? L32_NONE : (u64)lcn * cs;
      if (!outside && (start + len * cs > 0xFFFFFFFFull)) outside = true;
      s.start = start >= L32_NONE ? L32_NONE - 1 : (u32)start;
    }
    u64 size = len * cs;
    if (len > 0xFFFFFFFFull || size > 0xFFFFFFFFull) {
      outside = true;
      size = 0xFFFFFFFFull;
    }
    s.size = (u32)size;
    s.index = (u32)(cur * cs);
    s.info = info | (outside ? NTFS_RUN_OUTSIDE : 0);
    runs.push_back(s);
    cur += len;
    sum += len;
    pos += 1 + nl + no;
  }
  if (bad) {
    QxPrint("   Runlist  error : bad run header 0x%2.2X at offset %u, %u runs kept\n", rl[pos], pos,
            (u32)runs.size());
  } else if (sum != clusters) {
    QxPrint("   Runlist  error : %8.8x clusters found, %8.8x expected\n", (u32)sum, (u32)clusters);
  }
  if (!runs.empty()) {
    *chunks = (S_SPACE *)calloc(runs.size(), sizeof(S_SPACE));
    if (*chunks == nullptr) return ZRV_ALLOC_ERROR;
    memcpy(*chunks, runs.data(), runs.size() * sizeof(S_SPACE));
    *count = (u32)runs.size();
  }
  return bad ? ZRV_INCONSISTENT : 0;
}

// ------------------------------------------------------ attribute extents

// The type of the record, as identification gives it at the MFT's start.
static u8 recordType(const u8 *rec, size_t len)
{
  u8 t = ZST_UNKNOWN;
  if (zrvNtfsIdent(ntfsw.MftLsn, &t, rec) != 0 || len < zrvNtfsRecBytes()) return ZST_UNKNOWN;
  return t;
}

u8 zrvNtfsStreamType(const u8 *rec, size_t len, u32, u32 attrType)
{
  u8 t = recordType(rec, len);
  if (t == NST_DIR || t == NST_EXTDIR) return (u8)(attrType / 16 + 20);
  if (t == NST_FILE || t == NST_EXTFILE) return (u8)(attrType / 16);
  return t;
}

// An extension record as a walk read it.
struct ExtensionRecord {
  NTFS_RECORD rec;
  QXRC        rc = 0;           // of reading and checking it
};
// The extents one walk collects: appended as they are decoded and handed
// to the caller's list once at the end, so that no piece is copied again
// for every element of an attribute list.
struct ExtentWalk {
  NTFS_EXTENTS          *out;
  std::vector<S_SPACE>   runs;
  std::map<u32, std::unique_ptr<ExtensionRecord>> records;   // read so far, by record number
  u64                    nextVcn = 0;   // where the pieces of one attribute found so far end
  u32                    pieces = 0;    // of that attribute, taken so far
};

static void takeChunks(ExtentWalk &x, u32 count, S_SPACE *chunks)
{
  for (u32 i = 0; i < count; i++) {
    if (chunks[i].info & NTFS_RUN_OUTSIDE) x.out->outside = true;
    x.runs.push_back(chunks[i]);
  }
  free(chunks);
}

[[nodiscard]] static QXRC finishWalk(ExtentWalk &x, QXRC rc)
{
  if (x.runs.empty()) return rc;
  NTFS_EXTENTS *out = x.out;
  u64 total = (u64)out->count + x.runs.size();
  S_SPACE *joined = total < 0x10000000u ? (S_SPACE *)calloc((size_t)total, sizeof(S_SPACE)) : nullptr;
  if (joined == nullptr) return rc ? rc : ZRV_ALLOC_ERROR;
  if (out->count) memcpy(joined, out->space, (size_t)out->count * sizeof(S_SPACE));
  memcpy(joined + out->count, x.runs.data(), x.runs.size() * sizeof(S_SPACE));
  free(out->space);
  out->space = joined;
  out->count = (u32)total;
  x.runs.clear();
  return rc;
}

static bool wanted(u32 want, const NTFS_ATTR *a)
{
  if (want == NTFS_AT_ALL) return true;
  // a file's data is its unnamed stream
  return a->Type.get() == want && !(want == NTFS_AT_DATA && a->NameLength != 0);
}

[[nodiscard]] static QXRC zrvNtfsSpNonRes(const u8 *rec, size_t len, u32 type, u64 vcn, ExtentWalk &x)
{
  NTFS_EXTENTS *out = x.out;
  QXRC rc = 0;
  bool done = false;
  QXRC wrc = zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (!wanted(type, w.a)) return true;
    out->found = true;
    if (w.a->NonResident) {
      const NTFS_NONRES *nr = zrvOnDisk<NTFS_NONRES>(rec, len, w.off);
      u64 first = nr->FirstVcn.get(), last = nr->LastVcn.get();
      if (vcn != NTFS_ANYVCN && first != vcn) return true;
      if (last < first && last != ~0ull) {
        QxPrint("   Runlist  error : last VCN 0x%llx below first VCN 0x%llx\n", (unsigned long long)last,
                (unsigned long long)first);
        rc = ZRV_INCONSISTENT;
        return false;
      }
      // the pieces of one attribute follow each other from VCN 0: one missing
      // would leave the file's size unknown or move the data after it
      if (type != NTFS_AT_ALL && first != x.nextVcn) {
        QxPrint("   Runlist  error : a piece starts at VCN 0x%llx, the pieces before it end at VCN 0x%llx\n",
                (unsigned long long)first, (unsigned long long)x.nextVcn);
        rc = ZRV_INCONSISTENT;
        return false;
      }
      if (type != NTFS_AT_ALL) {
        x.nextVcn = last + 1;
        x.pieces++;
      }
      u32 info = zrvNtfsStreamType(rec, len, 0, w.a->Type.get());
      u32 n = 0;
      S_SPACE *chunks = nullptr;
      u32 ro = nr->RunOffset.get();
      QXRC crc = zrvNtfsAllocChain(rec + w.off + ro, w.len - ro, first, last - first + 1, info, &n, &chunks);
      if (first == 0) {
        out->dataSize = nr->DataSize.get();
        out->initSize = nr->InitSize.get();
        out->flags = w.a->Flags.get();
        if (n) chunks[0].index = (u32)out->dataSize;
      }
      takeChunks(x, n, chunks);
      if (crc && rc == 0) rc = crc;
      if (rc) return false;
      done = type != NTFS_AT_ALL;
      return !done;
    }
    if (type == NTFS_AT_ALL) return true;
    const u8 *value = nullptr;
    u32 vlen = 0;
    if (!zrvNtfsAttrValue(rec, len, w, &value, &vlen) || (size_t)(value - rec) + vlen > zrvNtfsRecBytes()) {
      out->resident = true;
      out->resOffset = 0;
      rc = ZRV_INCONSISTENT;
      return false;
    }
    out->resident = true;
    out->resOffset = (u32)(value - rec);
    out->resLength = vlen;
    out->dataSize = out->initSize = vlen;
    out->flags = w.a->Flags.get();
    done = true;
    return false;
  });
  if (rc == 0 && wrc) {
    QxPrint("   Attribute error : an attribute does not lie within its record\n");
    rc = wrc;
  }
  return rc;
}

// An extension record of the walk, read and checked once however many
// elements of the attribute list name it.
[[nodiscard]] static QXRC spExtern(ExtentWalk &x, u32 mft, u32 type, u64 vcn)
{
  auto at = x.records.find(mft);
  if (at == x.records.end()) {
    auto e = std::make_unique<ExtensionRecord>();
    NTFS_RECORD &rec = e->rec;
    u32 lsn = zrvNtfsMft2Lsn(mft);
    QXRC rc = lsn == L32_NONE ? ZRV_INCONSISTENT : 0;
    if (rc) QxPrint("   Attribute list  : record 0x%X it names lies outside the MFT\n", mft);
    if (rc == 0) {
      rec.buf.assign(zrvNtfsRecBytes(), 0);
      rc = zrvNtfsReadRecordSectors(lsn, rec.data());
    }
    if (rc == 0) {
      u32 fix = zrvNtfsFixupStructure(rec.data(), rec.size());
      if (fix == ZRV_INCONSISTENT || zrvNtfsFileHdr(rec.data(), rec.size()) == nullptr) rc = ZRV_INCONSISTENT;
      else if (fix) rc = ZRV_TYPE_MISMATCH;
      if (rc) QxPrint("   Attribute list  : record 0x%X it names, at LSN 0x%8.8X, is no valid MFT record\n", mft, lsn);
    }
    e->rc = rc;
    at = x.records.emplace(mft, std::move(e)).first;
  }
  const ExtensionRecord &e = *at->second;
  if (e.rc) return e.rc;
  return zrvNtfsSpNonRes(e.rec.data(), e.rec.size(), type, vcn, x);
}

// The value of an attribute list: in the record, or read through its own
// runlist (at most NTFS_LIST_MAX bytes).
QXRC zrvNtfsListValue(const u8 *rec, size_t len, const NTFS_AWALK &w, std::vector<u8> &value)
{
  if (!w.a->NonResident) {
    const u8 *v = nullptr;
    u32 n = 0;
    if (!zrvNtfsAttrValue(rec, len, w, &v, &n)) return ZRV_INCONSISTENT;
    value.assign(v, v + n);
    return 0;
  }
  const NTFS_NONRES *nr = zrvOnDisk<NTFS_NONRES>(rec, len, w.off);
  u64 size = nr->DataSize.get();
  if (size > NTFS_LIST_MAX || nr->FirstVcn.get() != 0 || nr->LastVcn.get() < nr->FirstVcn.get()) {
    QxPrint("   Attribute list  : %llu bytes, more than this mode reads\n", (unsigned long long)size);
    return ZRV_INCONSISTENT;
  }
  u32 n = 0;
  S_SPACE *chunks = nullptr;
  u32 ro = nr->RunOffset.get();
  QXRC rc = zrvNtfsAllocChain(rec + w.off + ro, w.len - ro, 0, nr->LastVcn.get() + 1, 0, &n, &chunks);
  std::unique_ptr<S_SPACE, decltype(&free)> hold(chunks, &free);
  if (rc) return rc;
  u32 bps = zrvNtfsBps();
  u64 have = 0;
  for (u32 i = 0; i < n; i++) {
    if (chunks[i].info & NTFS_RUN_OUTSIDE) return ZRV_INCONSISTENT;
    have += chunks[i].size;
  }
  u32 sectors = (u32)((size + bps - 1) / bps);
  if (have < sectors) return ZRV_INCONSISTENT;
  value.assign((size_t)sectors * bps, 0);
  for (u32 i = 0; i < sectors; i++) {
    u32 lsn = zrvSspaceRsn2Lsn(n, chunks, i);
    if (lsn == L32_NONE) continue;              // sparse: zeros
    rc = zrvtRead(zrvNtfsStore(), lsn, 1, value.data() + (size_t)i * bps);
    if (rc) return rc;
  }
  value.resize((size_t)size);
  return 0;
}

QXRC zrvNtfsSpAlloc(const u8 *rec, size_t len, u32 type, NTFS_EXTENTS *out)
{
  out->clear();
  bool haveList = false;
  NTFS_AWALK list{};
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_LIST) return true;
    list = w;
    haveList = true;
    return false;
  });
  ExtentWalk x{out, {}, {}, 0, 0};
  if (!haveList) return finishWalk(x, zrvNtfsSpNonRes(rec, len, type, NTFS_ANYVCN, x));

  std::vector<u8> value;
  QXRC rc = zrvNtfsListValue(rec, len, list, value);
  if (rc) return rc;
  size_t off = 0;
  u32 own = NTFS_NOREC;
  bool ownDone = false;
  std::set<u32> visited;
  bool listed = false;
  // every element moves on by its length within the value: a list of many
  // names (hard links) or pieces (a fragmented file) is walked to its end
  while (off < value.size() && rc == 0) {
    const NTFS_ATTRELEM *e = zrvOnDisk<NTFS_ATTRELEM>(value.data(), value.size(), off);
    u32 elen = e ? e->Length.get() : 0;
    if (e == nullptr || elen < sizeof(NTFS_ATTRELEM) || (elen & 7) != 0 || elen > value.size() - off ||
        (e->NameLength && (u32)e->NameOffset + 2u * e->NameLength > elen)) {
      QxPrint("Invalid element length %hu at offset %hu\n", (unsigned short)elen, (unsigned short)off);
      return finishWalk(x, ZRV_INCONSISTENT);
    }
    u32 ref = e->Ref.Record.get();
    if (own == NTFS_NOREC) own = ref;
    u32 etype = e->Type.get();
    bool match = type == NTFS_AT_ALL || (etype == type && !(type == NTFS_AT_DATA && e->NameLength != 0));
    if (match) {
      listed = true;
      if (ref != own) {
        if (type != NTFS_AT_ALL) rc = spExtern(x, ref, type, e->FirstVcn.get());
        else if (visited.insert(ref).second) rc = spExtern(x, ref, NTFS_AT_ALL, NTFS_ANYVCN);
      } else if (type != NTFS_AT_ALL) {
        rc = zrvNtfsSpNonRes(rec, len, type, e->FirstVcn.get(), x);
      } else if (!ownDone) {
        ownDone = true;
        rc = zrvNtfsSpNonRes(rec, len, NTFS_AT_ALL, NTFS_ANYVCN, x);
      }
    }
    off += elen;
  }
  // elements that name pieces of the attribute, none of them found where
  // they say: the list is damaged, not the file empty
  if (rc == 0 && listed && type != NTFS_AT_ALL && x.pieces == 0 && !out->resident) {
    QxPrint("Attribute list names pieces of attribute 0x%X that are not in the records it names\n", type);
    rc = ZRV_INCONSISTENT;
  }
  return finishWalk(x, rc);
}

QXRC zrvNtfsMftLsn2Alloc(u32 lsn, u32 type, u8 *st, NTFS_EXTENTS *out)
{
  out->clear();
  if (zrvNtfsLsn2Mft(lsn) == NTFS_NOREC) return ZRV_PENDING;
  NTFS_RECORD rec;
  QXRC rc = zrvNtfsReadFixMft(lsn, st, &rec);
  if (rc) return rc;
  switch (*st) {
  case NST_DIR: case NST_EXTDIR: case NST_DELDIR:
    // a directory's data is its index; asked for everything it owns, its
    // other non-resident attributes (a security descriptor, a bitmap) count too
    if (type != NTFS_AT_ALL) type = NTFS_AT_IDXALLOC;
    break;
  case NST_FILE: case NST_EXTFILE: case NST_DELFILE: case NST_GHOST:
    break;
  case NST_EMPTY:
    return 0;
  default:
    return ZRV_TYPE_MISMATCH;
  }
  return zrvNtfsSpAlloc(rec.data(), rec.size(), type, out);
}
