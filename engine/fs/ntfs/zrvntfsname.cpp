// NTFS names, paths up to the root found by parent references, NT times,
// attribute flag words and attribute type names.
#include "engine/fs/ntfs/zrvntfs.h"
#include <algorithm>
#include <cstring>
#include <set>

// Turns NTFS records into readable names and full paths, and formats times, attribute flags and
// attribute types as text. A path is built from its end to its front: zrvNtfsFindRoot calls
// zrvNtfsMft2Parent for one record at a time, which looks up the name and parent reference and
// prepends a component, until a directory turns up that is its own parent. Names come from the
// record itself or, failing an exact match, from the extension records its attribute list points
// to. The global ntfs supplies the record count and time zone, zrva the path length limit.
char zrvNtfsSeparator(void) { return QxPathSeparator(); }

std::string zrvNtfsVisible(const std::string &in)
{
  std::vector<char> out(in.size() + 1);
  zrvVisibleName(out.data(), out.size(), in.c_str());
  return out.data();
}

std::string zrvNtfsComponent(const std::string &name)
{
  return zrvPathComponent(zrvNtfsVisible(name));
}

std::string zrvNtfsUniName(const u8 *uni, u32 chars)
{
  // One byte per character plus a final zero; returning data() as a C string cuts the name at its
  // first zero byte.
  std::vector<char> text((size_t)chars + 1, 0);
  QxUnicAppend(uni, text.data(), chars);
  return text.data();
}

// Stores every name it decodes and stops at the first of the wanted name space, 2 for short names
// and 1 otherwise. Without such a match the last name decoded stays in the outputs, with rc 0 and
// exact false. With shortName false, a name in space 2 followed by one in space 1 yields the
// second.
[[nodiscard]] static QXRC namesOf(const u8 *rec, size_t len, bool shortName, u32 *parent, std::string *name, bool *exact)
{
  QXRC rc = ZRV_NOT_FOUND;
  *exact = false;
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_FILENAME) return true;
    const u8 *v = nullptr;
    u32 vlen = 0;
    if (!zrvNtfsAttrValue(rec, len, w, &v, &vlen)) return true;
    const NTFS_FILENAME *fn = zrvOnDisk<NTFS_FILENAME>(v, vlen);
    // NameLength counts 16-bit units, hence two bytes each; the whole name must lie inside the
    // attribute value before it is converted.
    if (fn == nullptr || sizeof(NTFS_FILENAME) + 2u * fn->NameLength > vlen) return true;
    *name = zrvNtfsUniName(v + sizeof(NTFS_FILENAME), fn->NameLength);
    if (parent) *parent = fn->Parent.Record.get();
    rc = 0;
    *exact = fn->NameSpace == (shortName ? 2 : 1);
    return !*exact;
  });
  return rc;
}

// The records an attribute list names for file names, other than this one.
static std::vector<u32> nameRecords(const u8 *rec, size_t len)
{
  std::vector<u32> out;
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_LIST) return true;
    std::vector<u8> value;
    if (zrvNtfsListValue(rec, len, w, value) != 0) return false;
    const u8 *v = value.data();
    u32 vlen = (u32)value.size();
    u32 own = NTFS_NOREC;
    for (u32 off = 0; off < vlen;) {
      const NTFS_ATTRELEM *e = zrvOnDisk<NTFS_ATTRELEM>(v, vlen, off);
      u32 elen = e ? e->Length.get() : 0;
      // An element shorter than its own header, zero length included, would stall the loop, and
      // one longer than the rest would carry off past the end.
      if (e == nullptr || elen < sizeof(NTFS_ATTRELEM) || elen > vlen - off) break;
      u32 ref = e->Ref.Record.get();
      // The first element's reference is taken as this record's own number, so names stored here
      // are not looked up again.
      if (own == NTFS_NOREC) own = ref;
      if (e->Type.get() == NTFS_AT_FILENAME && ref != own && std::find(out.begin(), out.end(), ref) == out.end()) {
        out.push_back(ref);
      }
      off += elen;
    }
    return false;
  });
  return out;
}

// Returns 0 when any name was found, exact or not. An inexact name from the record itself is kept
// as a fallback and gives way to names found in extension records. parent may be null.
QXRC zrvNtfsMft2NameInfo(const u8 *rec, size_t len, bool shortName, u32 *parent, std::string *name)
{
  bool exact = false;
  QXRC rc = namesOf(rec, len, shortName, parent, name, &exact);
  if (exact) return 0;
  // names moved to extension records by a long attribute list
  for (u32 n : nameRecords(rec, len)) {
    NTFS_RECORD ext;
    u8 type = 0;
    if (zrvNtfsReadFixMft(zrvNtfsMft2Lsn(n), &type, &ext) != 0) continue;
    // Separate variables keep the earlier result intact when this record yields no name.
    u32 p = 0;
    std::string found;
    if (namesOf(ext.data(), ext.size(), shortName, &p, &found, &exact) != 0) continue;
    if (parent) *parent = p;
    *name = found;
    rc = 0;
    if (exact) break;
  }
  return rc;
}

namespace {

std::string placeholder(u32 lsn)
{
  char text[24];
  snprintf(text, sizeof text, "%8.8X.DIR%c", lsn, zrvNtfsSeparator());
  return text;
}

// Prepends a component within the path length limit.
void prepend(std::string &path, std::string name, u32 lsn)
{
  // With a limit of 260 and a 20-character name, a path of 220 gives 270, so the 13-character
  // placeholder is used (243 fits). At 240 the placeholder gives 263, so "x" and a separator go
  // in; at 258 even those reach 260 and the path stays as it is.
  size_t limit = zrva->maxPath ? zrva->maxPath : 260;
  if (name.size() + path.size() + 30 >= limit) {
    std::string ph = placeholder(lsn);
    if (ph.size() + path.size() + 10 >= limit) {
      QX_TRACE(70, "Path component '%s' discarded due to length limit\n", name.c_str());
      name = std::string("x") + zrvNtfsSeparator();
      if (name.size() + path.size() >= limit) return;
    } else {
      name = ph;
    }
  }
  path = name + path;
}

}  // namespace

// Returns 1 when the walk can go on at *parent. On 0, *parent tells the caller more: L32_NONE when
// the sectors could not be read or no name was found, 0 when the record is damaged or of the wrong
// type, and lsn itself for the root.
u32 zrvNtfsMft2Parent(u32 lsn, bool verbose, bool shortName, std::string &path, u32 *parent, bool oneComponent)
{
  *parent = L32_NONE;
  NTFS_RECORD rec;
  u8 type = 0;
  QXRC rc = zrvNtfsReadFixMft(lsn, &type, &rec);
  if (rc == ZRV_INCONSISTENT || rc == ZRV_TYPE_MISMATCH) {
    // An unusable start record adds nothing; a placeholder stands in just for a parent of
    // something already in the path.
    if (!path.empty()) prepend(path, placeholder(lsn), lsn);
    *parent = 0;
    return 0;
  }
  if (rc) return 0;
  bool dir = type == NST_DIR || type == NST_DELDIR;
  u32 pnr = 0;
  std::string name;
  bool named = zrvNtfsMft2NameInfo(rec.data(), rec.size(), shortName, &pnr, &name) == 0;
  bool step = false, root = false;
  std::string comp;
  if (!named) {
    char text[48];
    snprintf(text, sizeof text, "-mft-%8.8x-at-%8.8x-", zrvNtfsRecordNr(rec.data(), rec.size(), lsn), lsn);
    comp = text;
  } else {
    *parent = zrvNtfsMft2Lsn(pnr);
    comp = oneComponent ? zrvNtfsComponent(name) : zrvNtfsVisible(name);
    if (dir) {
      // the root names itself as its parent; any other record that does
      // is a loop, and the walk above finds it one
      root = comp == "." && *parent == lsn;
      // The root adds the separator alone, so the finished path begins with it instead of with a
      // dot.
      if (root) comp.clear();
      comp += zrvNtfsSeparator();
      step = true;
    } else if (!path.empty()) {
      comp = placeholder(lsn);        // a file cannot be a parent
    } else {
      step = true;
    }
  }
  if (verbose) {
    QxPrint("%s  found MFT   LSN : %8.8X   %s short-name : %s%s\n", "", lsn, dir ? "Dir." : "File", CBY,
            (comp + CNN).c_str());
  }
  prepend(path, comp, lsn);
  return step && !root && *parent != L32_NONE ? 1 : 0;
}

// With forward set, an unusable start makes the search try the following sectors, so the root and
// path may belong to a later record than start. pathOut receives the partial path even when the
// result is false; root is written on success alone.
bool zrvNtfsFindRoot(u32 start, bool verbose, bool shortName, bool forward, std::string *pathOut, u32 *root,
                     bool oneComponent)
{
  std::string path;
  std::set<u32> visited;
  u32 cur = start, parent = L32_NONE;
  if (verbose) QxPrint("Searching at  LSN : %8.8X\n", start);
  bool found = false;
  for (u32 steps = 0; !QxAbort();) {
    u32 r = zrvNtfsMft2Parent(cur, verbose, shortName, path, &parent, oneComponent);
    if (r == 1) {
      // Inserted before the parent is checked, so a record that names itself without being the
      // root is caught at once.
      visited.insert(cur);
      // each record is one step at most: the visited set ends a loop, the
      // count of records a walk over records that are not in the MFT
      if (++steps > ntfs->MftRecords || visited.count(parent)) {
        path = placeholder(parent) + path;
        break;
      }
      cur = parent;
      continue;
    }
    // a parent that cannot be used ends the walk there: going on at the
    // sector after it would climb back to it from the next file
    if (parent < 2 && forward && steps > 0) {
      QxPrint("MFT record at LSN 0x%8.8X is damaged, the path ends there\n", cur);
      break;
    }
    // No step has been taken here, so the search can restart at the next sector. The bound keeps
    // cur from reaching L32_NONE. A failed read leaves parent at L32_NONE and ends the search
    // instead.
    if (parent < 2 && forward && cur != L32_NONE - 1) {
      if (verbose) QxPrint("%s(invalid/deleted)%s\n", CBR, CNN);
      path.clear();
      visited.clear();
      steps = 0;
      cur++;
      if (verbose && (cur & 0xF) == 0) QxPrint("Searching at  LSN : %8.8X\r", cur);
      continue;
    }
    // a sector that was not read is no root, whatever it names
    found = parent == cur && parent != L32_NONE;
    break;
  }
  if (found) {
    if (root) *root = cur;
    QX_TRACE(70, "Found root %8.8X for Mft %8.8X in '%s'\n", cur, start, path.c_str());
  }
  if (pathOut) *pathOut = path;
  return found;
}

bool zrvNtfsFindRootMft(u32 start, bool verbose, bool shortName, std::string *path, u32 *root)
{
  return zrvNtfsFindRoot(start, verbose, shortName, false, path, root);
}

// ------------------------------------------------------------------ times

char *zrvNtfsTime2str(u64 t, char *text)
{
  // NT times count 100 ns units from 1601; this is 1970-01-01 in those units, so dividing the
  // difference by 10000000 gives seconds.
  const u64 epoch = 116444736000000000ull;
  s64 secs = t >= epoch ? (s64)((t - epoch) / 10000000) : 0;
  secs += (s64)(ntfs ? ntfs->TzOffset : 0) * 60;
  // Times before 1970, also after the zone shift, or past the year 9999 are printed as two raw hex
  // halves. Either way text needs room for 32 bytes.
  if (t == 0 || t < epoch || secs < 0 || secs > 253402300799LL) {
    snprintf(text, 32, "-%8.8x-%8.8x-", (u32)(t >> 32), (u32)t);
    return text;
  }
  s64 days = secs / 86400, rem = secs % 86400;
  // civil date from days since 1970-01-01
  s64 z = days + 719468, era = z / 146097;
  // Years are counted from 1 March, which puts the leap day last. For days = 0, z is 719468, era
  // 4, doe 135080, yoe 369 and doy 306; mp 10 then gives day 1, month 1 of 1969, and the step for
  // January and February makes it 1970.
  s64 doe = z - era * 146097;
  s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  s64 y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  s64 mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y++;
  snprintf(text, 32, "%02u-%02u-%04u %02u:%02u:%02u", (unsigned)d % 100, (unsigned)m % 100, (unsigned)y % 10000, (unsigned)(rem / 3600) % 100,
           (unsigned)(rem / 60 % 60), (unsigned)(rem % 60));
  return text;
}

// Appends to text, which must already be a terminated string. The table's words can add 104
// characters, on top of what the low eight bits yield through fat. Bits without a word are skipped
// silently.
char *zrvtrNtfsAttrib(char *text, u32 flags)
{
  char fat[16] = "";
  zrvtrFatAttrib(fat, (u8)flags);
  strcat(text, fat);
  static const struct { u32 bit; const char *word; } words[] = {
    {0x100, "  Temporary"}, {0x200, " Sparse"}, {0x400, " RaparsePoint"}, {0x800, " Compressed"},
    {0x1000, " Offline"}, {0x2000, " NotCntIndexed"}, {0x4000, " Encrypted"},
    {0x10000000, " NameIdxPresent"}, {0x20000000, " ViewIdxPresent"},
  };
  for (const auto &w : words) {
    if (flags & w.bit) strcat(text, w.word);
  }
  return text;
}

QXRC zrvNtfsShowAttrType(const char *lead, u32 type, const char *colour, const char *trailer)
{
  // Names are padded to 14 characters, as is the text for an unknown type, so that columns line
  // up.
  static const struct { u32 type; const char *name; } names[] = {
    {0x10, "Standard Info "}, {0x20, "Attribute list"}, {0x30, "File Name     "}, {0x40, "VolVers/Obj-Id"},
    {0x50, "Security Descr"}, {0x60, "Volume name   "}, {0x70, "Volume Info   "}, {0x80, "Data Stream   "},
    {0x90, "Index Root    "}, {0xA0, "Index Alloc   "}, {0xB0, "Alloc Bitmap  "}, {0xC0, "SymLnk/Reparse"},
    {0xD0, "ExtAttr Info  "}, {0xE0, "ExtAttr Data  "}, {0xF0, "Property Set  "}, {0x100, "LoggedUtStream"},
    {0xFFF, "ALL attributes"},
  };
  for (const auto &n : names) {
    if (n.type == type) {
      QxPrint("%s%4.4X%s : %s%s%s%s", lead, type, colour, n.name, CNN, "", trailer);
      return 0;
    }
  }
  // An unknown type is still printed; the return code lets the caller tell the difference.
  QxPrint("%s%4.4X%s : %s-Unknown Attr %s%s", lead, type, colour, CBR, CNN, trailer);
  return ZRV_TYPE_MISMATCH;
}
