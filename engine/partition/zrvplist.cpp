// Views of the partition model: the framed table, the separated list that the
// image wizard reads in fixed columns, the compact list, the detail views and
// the warnings derived from the warning bits.
#include "engine/partition/zrvpart.h"
#include <cstdio>
#include <cstring>
#include <string>

#define SEP_MAX        16       // separator texts: at most 15 characters
#define DEV_COLUMN     10       // device name column of the separated list
#define CYL_COLUMN     5        // cylinder columns of the separated list
#define LVM_COLUMN     20       // LVM name columns
#define BLANKS20       "                    "

static const char bmName[] = "IBM BootManager";

// Printed-once flags of one listing.
static bool onceActive;
static bool onceChs;
static bool onceLvmName;

// ---------------------------------------------------------------------------
// Column values

char *zrvSizeMibText(char *out, size_t size, u32 sectors, u16 bps, int width, int decimals)
{
  if (decimals < 0) decimals = 0;
  if (decimals > 6) decimals = 6;
  u64 scale = 1;
  for (int i = 0; i < decimals; i++) {
    scale *= 10;
  }
  u64 bytes = (u64)sectors * (bps ? bps : SECTORSIZE);
  u64 units = bytes * scale / 1048576;          // cut, never rounded up
  std::string text = std::to_string(units / scale);
  // Decimals that would widen the column are left off.
  if (decimals > 0 && (int)text.size() + 1 + decimals <= width) {
    char frac[8];
    u64 f = units % scale;
    for (int i = decimals - 1; i >= 0; i--) {
      frac[i] = (char)('0' + f % 10);
      f /= 10;
    }
    frac[decimals] = 0;
    text += '.';
    text += frac;
  }
  snprintf(out, size, "%*s", width, text.c_str());
  return out;
}

static const char *typeWord(const S_PARTINFO *p)
{
  bool hidden = zrvPartTypeHidable(p->entry.type) && (p->entry.type & 0x10);
  if (hidden) {
    return p->primary ? "Hide" : "Lhid";
  }
  return p->primary ? "Prim" : "Log ";
}

static u16 partNumber(const S_PARTINFO *p)
{
  const S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
  if (p->primary || d == nullptr || d->ebrHead == nullptr) {
    return (u16)(p->partnr + 1);
  }
  // Logicals count from 5 in chain order (EBR, then entry), so that an EBR
  // holding several of them gives each its own number.
  u16 before = 0;
  for (u16 i = 0; zrvPartInfo != nullptr && i < zrvNrPart; i++) {
    const S_PARTINFO *q = &zrvPartInfo[i];
    if (q == p || q->primary || q->disknr != p->disknr) continue;
    if (q->tablenr < p->tablenr || (q->tablenr == p->tablenr && q->partnr < p->partnr)) before++;
  }
  return (u16)(5 + before);
}

static const char *diskDevName(u16 disk)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  return d ? d->devName : "";
}

// The device name and partition number, exactly DEV_COLUMN wide: a long name
// loses "/dev/" first, then its leading characters, so the number stays.
static const char *deviceColumn(char *out, const S_PARTINFO *p)
{
  char name[64];
  char full[96];
  zrvVisibleName(name, sizeof name, diskDevName(p->disknr));
  snprintf(full, sizeof full, "%s%u", name, partNumber(p));
  const char *use = full;
  if (strlen(use) > DEV_COLUMN && strncmp(use, "/dev/", 5) == 0) {
    use += 5;
  }
  size_t n = strlen(use);
  if (n > DEV_COLUMN) {
    use += n - DEV_COLUMN;
  }
  memset(out, ' ', DEV_COLUMN);
  memcpy(out, use, strlen(use));
  out[DEV_COLUMN] = 0;
  return out;
}

// Device name as the detail views show it: whole.
static const char *deviceName(char *out, size_t size, const S_PARTINFO *p)
{
  char name[64];
  zrvVisibleName(name, sizeof name, diskDevName(p->disknr));
  snprintf(out, size, "%s%u", name, partNumber(p));
  return out;
}

static bool isActivePrimary(const S_PARTINFO *p)
{
  return p->primary && p->entry.status != 0;
}

static char statusChar(const S_PARTINFO *p, bool list, const char **text)
{
  bool bad = list && (p->warn1 & ZRV_W1_BOOTSECTOR);
  if (isActivePrimary(p)) {
    if (p->disknr == 1) {
      *text = "active (BIOS)";
      return bad ? '!' : '>';
    }
    *text = "active not1st";
    return bad ? '!' : '}';
  }
  if (p->blabel[0] != 0) {
    *text = "BMGRstartable";
    return bad ? '-' : '*';
  }
  *text = "";
  return ' ';
}

static std::string lvmName(const char *field)
{
  char raw[LVM_COLUMN + 1];
  memcpy(raw, field, LVM_COLUMN);
  raw[LVM_COLUMN] = 0;
  char vis[LVM_COLUMN + 1];
  return zrvVisibleName(vis, sizeof vis, raw);
}

static u32 cylinderOf(u32 psn, u32 cylSize)
{
  return cylSize ? psn / cylSize : 0;
}

static bool freeVisible(const S_PARTINFO *f, bool numeric)
{
  return f->sectors > (numeric ? 1u : f->geoSectors);
}

static bool diskSelected(u16 disk, u16 want)
{
  return want == ZRV_ALL_DISKS || want == disk;
}

// ---------------------------------------------------------------------------
// Separated list (the wizard's interface)

struct SEPCTX {
  char sep[SEP_MAX];
  char blanks[SEP_MAX];
  const char *eol;
};

static void sepContext(SEPCTX *c, char option)
{
  const char *value = QxaOptionStr(QXA_CUR, option, nullptr, nullptr);
  snprintf(c->sep, sizeof c->sep, "%s", value ? value : (option == 's' ? "," : " "));
  size_t n = strlen(c->sep);
  memset(c->blanks, ' ', n);
  c->blanks[n] = 0;
  c->eol = QxaOptionYes(QXA_CUR, 'S') ? "\n\n" : "\n";
}

// The tail from the begin sector on. Cylinder numbers wider than their
// columns take their room from the LVM volume-name column, so the size
// column stays where the wizard reads it.
static void sepTail(std::string &line, const SEPCTX *c, const char *lvmVol, const char *bmname,
                    u32 base, u32 last, u32 sectors, u32 cylSize, u16 bps)
{
  char bcyl[16], ecyl[16];
  snprintf(bcyl, sizeof bcyl, "%5u", cylinderOf(base, cylSize));
  snprintf(ecyl, sizeof ecyl, "%5u", cylinderOf(last, cylSize));
  int extra = (int)(strlen(bcyl) - CYL_COLUMN) + (int)(strlen(ecyl) - CYL_COLUMN);
  int volWidth = LVM_COLUMN - extra;
  char size[32];
  zrvSizeMibText(size, sizeof size, sectors, bps, 8, 1);
  char buf[400];
  snprintf(buf, sizeof buf, "%-*.*s%s%-8.8s%s%10u%s%8x%s%10u%s%8x%s%s%s%s%s%10u%s%8x%s%s%s",
           volWidth, volWidth, lvmVol, c->sep, bmname, c->sep, base, c->sep, base, c->sep,
           last, c->sep, last, c->sep, bcyl, c->sep, ecyl, c->sep, sectors, c->sep, sectors,
           c->sep, size, c->eol);
  line += buf;
}

void zrvShowFreeSpaceSep(const S_PARTINFO *f, const char *sep, const char *eol)
{
  if (f == nullptr || !freeVisible(f, QxaOption(QXA_CUR, 'n')) || (QxaGetOption(QXA_CUR, 'f') != nullptr && !QxaOptionYes(QXA_CUR, 'f'))) {
    return;
  }
  SEPCTX c;
  snprintf(c.sep, sizeof c.sep, "%s", sep);
  c.eol = eol;
  char head[512];
  snprintf(head, sizeof head, "%02u%s%2u%s%c %-13.13s%s%-2.2s%s%s%s%2.2s%s%s%s%s%s%s%s"
           "%-8.8s%s%-8.8s%s%-11.11s%s%-20.20s%s",
           f->id, sep, f->disknr, sep, ' ', "", sep, "", sep, "Free", sep, "", sep,
           f->descr, sep, "  ", sep, "  ", sep, "", sep, "", sep, "", sep, "", sep);
  std::string line = head;
  sepTail(line, &c, "", "", f->basePsn, f->lastPsn, f->sectors, f->cylSize, f->bps);
  QxPrint("%s", line.c_str());
}

static void sepLinkLine(const S_PARTINFO *r, const S_PARTINFO *first, const SEPCTX *c)
{
  char dev[DEV_COLUMN + 1];
  if (first != nullptr) {
    deviceColumn(dev, first);
  } else {
    snprintf(dev, sizeof dev, "%*s", DEV_COLUMN, "");
  }
  char head[1024];   // room for the widest value of every field
  snprintf(head, sizeof head, "%02u%s%2u%s  %s Ptable   %s  %s    %s%2.2x%s%s%s%s%s%s%s"
           "%-8.8s%s%-8.8s%s%-11.11s%s%-20.20s%s",
           r->id, c->sep, r->disknr, c->sep, r->primary ? "mbr " : "ebr ", c->sep, c->sep, c->sep,
           r->entry.type, c->sep, r->descr, c->sep, dev, c->sep, "  ", c->sep,
           "", c->sep, "", c->sep, "", c->sep, "", c->sep);
  std::string line = head;
  sepTail(line, c, "", "", r->basePsn, r->lastPsn, r->sectors, r->cylSize, r->bps);
  QxPrint("%s", line.c_str());
}

static void sepPartLine(const S_PARTINFO *p, const SEPCTX *c)
{
  const char *stext = "";
  char schar = statusChar(p, true, &stext);
  char dev[DEV_COLUMN + 1];
  deviceColumn(dev, p);
  char fsform[32], creatr[32], label[32], bmname[16];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  zrvVisibleName(label, sizeof label, p->label);
  zrvVisibleName(bmname, sizeof bmname, p->bmname);
  std::string lvmPart = p->lvmInfo ? lvmName(p->lvm.partName) : "--No-LVM-info--";
  std::string lvmVol  = p->lvmInfo ? lvmName(p->lvm.volName) : "--No-LVM-info--";
  char head[512];
  snprintf(head, sizeof head, "%02u%s%2u%s%c %-13.13s%s%-2.2s%s%s%s%2.2x%s%s%s%s%s%2u%s"
           "%-8.8s%s%-8.8s%s%-11.11s%s%-20.20s%s",
           p->id, c->sep, p->disknr, c->sep, schar, stext, c->sep, p->drive, c->sep,
           typeWord(p), c->sep, p->entry.type, c->sep, p->descr, c->sep, dev, c->sep,
           p->bootIniNr, c->sep, fsform, c->sep, creatr, c->sep, label, c->sep,
           lvmPart.c_str(), c->sep);
  std::string line = head;
  sepTail(line, c, lvmVol.c_str(), bmname, p->basePsn, p->lastPsn, p->sectors, p->cylSize, p->bps);
  QxPrint("%s", line.c_str());
}

// The walk every list makes: for each selected disk its own row, then the
// partitions in order, each after the free area before it, and at last the
// free area at the end of the disk (after the last one handled).
template <typename DiskRow, typename FreeRow, typename PartRow>
static void walkLists(u16 disk, DiskRow diskRow, FreeRow freeRow, PartRow partRow)
{
  for (u16 dn = 1; dn <= zrvDisks; dn++) {
    if (!diskSelected(dn, disk)) {
      continue;
    }
    const S_DISKINFO *d = &zrvDiskInfo[dn];
    diskRow(dn, d);
    const S_PARTINFO *lastHandled = nullptr;
    for (u16 i = 0; i < zrvNrPart; i++) {
      const S_PARTINFO *p = &zrvPartInfo[i];
      if (p->disknr != dn) {
        continue;
      }
      if (p->freeLink != nullptr) {
        freeRow(p->freeLink);
        lastHandled = p->freeLink;
      }
      partRow(d, p);
    }
    freeRow(lastHandled ? lastHandled->freeLink : d->freeHead);
  }
}

static void noDiskRow(u16, const S_DISKINFO *) {}

void zrvShowPartSepList(u16 disk)
{
  SEPCTX c;
  sepContext(&c, 's');
  const char *B = c.blanks;
  bool links = QxaOption(QXA_CUR, 'e');
  bool parts = QxaGetOption(QXA_CUR, 'p') == nullptr || QxaOptionYes(QXA_CUR, 'p');
  QxPrint("\nId%sPD%sActive%s%sDr%sType%s0x%sDescr    %sDeviceName%sBI%sFormat  %sRelated %s"
          "Label info %sLVM partition name  %sLVM volume name     %sBM-name %sBegin sect%s"
          "Beg. Hex%sEnd sector %sEnd Hex%sB-cyl%sE-cyl%sNr of sect%sNr. Hex %sSize MiB%s",
          B, B, B, links ? "/ Ptable " : "-descr.  ", B, B, B, B, B, B, B, B, B, B, B, B, B, B,
          B, B, B, B, B, B, c.eol);
  QxPrint("==%s==%s=-=============%s==%s====%s==%s=========%s==========%s==%s========%s"
          "========%s===========%s====================%s====================%s========%s"
          "==========%s========%s==========%s========%s=====%s=====%s==========%s========%s"
          "========%s",
          B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, c.eol);
  walkLists(disk, noDiskRow,
            [&](const S_PARTINFO *f) { zrvShowFreeSpaceSep(f, c.sep, c.eol); },
            [&](const S_DISKINFO *d, const S_PARTINFO *p) {
              if (links && p->ebrLink != nullptr) {
                const S_PARTINFO *first = (p->ebrLink == d->ebrHead) ? p : nullptr;
                sepLinkLine(p->ebrLink, first, &c);
              }
              if (parts) {
                sepPartLine(p, &c);
              }
            });
}

// ---------------------------------------------------------------------------
// Compact list

static std::string lvmCompact(const S_PARTINFO *p, const char *sep)
{
  if (p->lvmInfo && p->lvm.volName[0] && p->lvm.partName[0]) {
    std::string vol = lvmName(p->lvm.volName).substr(0, 8);
    return vol + sep + lvmName(p->lvm.partName);
  }
  if (p->bmname[0]) {
    char vis[16];
    return std::string("BM:") + zrvVisibleName(vis, sizeof vis, p->bmname);
  }
  return zrva->lvmPresent ? "-No-LVM-info-" : "";
}

void zrvShowFreeSpaceQuery(const S_PARTINFO *f, const char *sep, const char *eol)
{
  if (f == nullptr || !freeVisible(f, QxaOption(QXA_CUR, 'n')) || (QxaGetOption(QXA_CUR, 'f') != nullptr && !QxaOptionYes(QXA_CUR, 'f'))) {
    return;
  }
  char size[32];
  zrvSizeMibText(size, sizeof size, f->sectors, f->bps, 8, 1);
  QxPrint(" %02u%s%u%s%c%s%-2.2s%s%s%s%-4.4s%s%-11.11s%s%-13.13s%s%5u%s%5u%s%s%s",
          f->id, sep, f->disknr, sep, ' ', sep, "", sep, "Free   ", sep, "", sep, "", sep, "", sep,
          cylinderOf(f->basePsn, f->cylSize), sep, cylinderOf(f->lastPsn, f->cylSize), sep, size, eol);
}

static void queryLinkRow(const S_PARTINFO *r, const char *S, const char *eol)
{
  char size[32];
  zrvSizeMibText(size, sizeof size, r->sectors, r->bps, 8, 1);
  QxPrint(" %02u%s%u%s%c%s%-2.2s%s%s %2.2x%s%-4.4s%s%-11.11s%s%-13.13s%s%5u%s%5u%s%s%s",
          r->id, S, r->disknr, S, ' ', S, "", S, r->primary ? "mbr " : "ebr ", r->entry.type,
          S, "", S, "", S, "", S, cylinderOf(r->basePsn, r->cylSize), S,
          cylinderOf(r->lastPsn, r->cylSize), S, size, eol);
}

static void queryPartRow(const S_PARTINFO *p, const char *S, const char *eol)
{
  const char *stext = "";
  char schar = statusChar(p, true, &stext);
  char fsform[32], label[32], size[32];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(label, sizeof label, p->label);
  zrvSizeMibText(size, sizeof size, p->sectors, p->bps, 8, 1);
  QxPrint(" %02u%s%u%s%c%s%-2.2s%s%s %2.2x%s%-4.4s%s%-11.11s%s%-13.13s%s%5u%s%5u%s%s%s",
          p->id, S, p->disknr, S, schar, S, p->drive, S, typeWord(p), p->entry.type, S,
          fsform, S, label, S, lvmCompact(p, S).c_str(), S, cylinderOf(p->basePsn, p->cylSize),
          S, cylinderOf(p->lastPsn, p->cylSize), S, size, eol);
}

void zrvShowPartQueryList(u16 disk)
{
  SEPCTX c;
  sepContext(&c, 'C');
  const char *S = c.sep;
  bool links = QxaOption(QXA_CUR, 'e');
  bool parts = QxaGetOption(QXA_CUR, 'p') == nullptr || QxaOptionYes(QXA_CUR, 'p');
  QxPrint("\n Id%sD%sA%sDr%sType%sForm%sLabel info %sLVM vol,part %sB-cyl%sE-cyl%sSize MiB%s",
          S, S, S, S, S, S, S, S, S, S, c.eol);
  QxPrint(" --%s-%s-%s--%s----%s----%s-----------%s-------------%s-----%s-----%s--------%s",
          S, S, S, S, S, S, S, S, S, S, c.eol);
  walkLists(disk, noDiskRow,
            [&](const S_PARTINFO *f) { zrvShowFreeSpaceQuery(f, S, c.eol); },
            [&](const S_DISKINFO *, const S_PARTINFO *p) {
              if (links && p->ebrLink != nullptr) {
                queryLinkRow(p->ebrLink, S, c.eol);
              }
              if (parts) {
                queryPartRow(p, S, c.eol);
              }
            });
}

// ---------------------------------------------------------------------------
// Framed table

static std::string hline(int n)
{
  return std::string((size_t)n, '\xc4');
}

static void frameLine(char left, char join, char right, int w)
{
  static const int runs[] = {3, 2, 17, 2, 8, 8, 11};
  std::string s(1, left);
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; i++) {
    s += hline(runs[i]);
    s += join;
  }
  s += hline(w);
  s += join;
  s += hline(8);
  s += right;
  QxPrint("%s\n", s.c_str());
}

void zrvShowFreeSpaceArea(const S_PARTINFO *f, u16 width)
{
  bool numeric = QxaOption(QXA_CUR, 'n');
  if (f == nullptr || !freeVisible(f, numeric) || (QxaGetOption(QXA_CUR, 'f') != nullptr && !QxaOptionYes(QXA_CUR, 'f'))) {
    return;
  }
  int w = width;
  QxPrint("\xb3%s%02u%s \xb3  \xb3%s%s%s\xb3  \xb3", CNZ, f->id, CNN, CNG, f->descr, CNN);
  if (numeric) {
    u32 bc = cylinderOf(f->basePsn, f->cylSize);
    char cyl[16];
    snprintf(cyl, sizeof cyl, bc < 10000 ? "%4u " : "%5u", bc);
    QxPrint("%8x\xb3%8x\xb3%s-%5u\xb3%*x", f->basePsn, f->lastPsn, cyl,
            cylinderOf(f->lastPsn, f->cylSize), w, f->sectors);
  } else {
    QxPrint("%-8.8s\xb3%-8.8s\xb3%-11.11s\xb3%-*.*s", "-- -- --", "-- -- --", "- - - - - -", w, w, "");
  }
  char size[32];
  if (f->sectors >= 256) {
    zrvSizeMibText(size, sizeof size, f->sectors, f->bps, 8, 1);
  } else {
    zrvSizeMibText(size, sizeof size, f->sectors, f->bps, 8, 3);
  }
  QxPrint("\xb3%s\xb3\n", size);
}

static std::string tableWColumn(const S_PARTINFO *p)
{
  if (p->lvmInfo) {
    std::string s = lvmName(p->lvm.volName);
    std::string part = lvmName(p->lvm.partName);
    if (!part.empty()) {
      s += ", " + part;
    }
    return s;
  }
  if (p->bmname[0]) {
    char vis[16];
    return std::string("BM:") + zrvVisibleName(vis, sizeof vis, p->bmname);
  }
  return zrva->lvmPresent ? "--No-LVM-info--" : "";
}

static void tableRow(const S_PARTINFO *p, int w, bool numeric)
{
  const char *stext = "";
  char schar = statusChar(p, false, &stext);
  char size[32];
  zrvSizeMibText(size, sizeof size, p->sectors, p->bps, 8, 1);
  char fsform[32], creatr[32], label[32];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  zrvVisibleName(label, sizeof label, p->label);
  if (numeric) {
    u32 bc = cylinderOf(p->basePsn, p->cylSize);
    char cyl[16];
    snprintf(cyl, sizeof cyl, bc < 10000 ? "%4u " : "%5u", bc);
    QxPrint("\xb3%02u%s%c%s\xb3%-2.2s\xb3%s %2.2x %s\xb3%2u\xb3%8x\xb3%8x\xb3%s-%5u\xb3%*x\xb3%s\xb3\n",
            p->id, CBY, schar, CNN, p->drive, typeWord(p), p->entry.type, p->descr, partNumber(p),
            p->basePsn, p->lastPsn, cyl, cylinderOf(p->lastPsn, p->cylSize), w, p->sectors, size);
  } else {
    std::string wcol = tableWColumn(p);
    QxPrint("\xb3%02u%s%c%s\xb3%-2.2s\xb3%s %2.2x %s\xb3%2u\xb3%-8.8s\xb3%-8.8s\xb3%-11.11s\xb3%-*.*s\xb3%s\xb3\n",
            p->id, CBY, schar, CNN, p->drive, typeWord(p), p->entry.type, p->descr, partNumber(p),
            fsform, creatr, label, w, w, wcol.c_str(), size);
  }
}

static void tableLinkRow(const S_PARTINFO *r, int w)
{
  char size[32];
  zrvSizeMibText(size, sizeof size, r->sectors, r->bps, 8, 1);
  QxPrint("\xb3%02u \xb3  \xb3%s %2.2x %s\xb3  \xb3%-8.8s\xb3%-8.8s\xb3%-11.11s\xb3%-*.*s\xb3%s\xb3\n",
          r->id, r->primary ? "mbr " : "ebr ", r->entry.type, r->descr, "", "", "", w, w, "", size);
}

// The row that opens a disk in the framed table.
static void tableDiskRow(u16 dn, const S_DISKINFO *d, int w)
{
  char dev[64], descr[32];
  zrvVisibleName(dev, sizeof dev, d->devName);
  zrvVisibleName(descr, sizeof descr, d->descr);
  std::string mid = std::string(1, '\xc3') + hline(3) + '\xc5' + hline(2);
  char num[8];
  snprintf(num, sizeof num, "%2u", dn);
  mid += std::string("<") + CBW + "disk " + num + CNN + ">" + hline(3);
  mid += std::string("<") + CBC + dev + CNN + ">" + hline(8) + '\xc5' + hline(8) + '\xc5' + hline(11);
  std::string dd = descr;
  dd.resize((size_t)w, ' ');
  mid += "<" + dd + ">" + hline(8) + '\xb4';
  QxPrint("%s\n", mid.c_str());
}

void zrvShowPartTable(u16 disk)
{
  bool numeric = QxaOption(QXA_CUR, 'n');
  bool links = QxaOption(QXA_CUR, 'e');
  bool parts = QxaGetOption(QXA_CUR, 'p') == nullptr || QxaOptionYes(QXA_CUR, 'p');
  int w = 10;
  if (!numeric && zrva->lvmPresent && zrva->dispWidth > 80) {
    w = zrva->dispWidth - 70;
    if (w > 66) w = 66;
  }
  frameLine('\xda', '\xc2', '\xbf', w);
  std::string uxText = std::string(CBY) + "ux" + CNN;
  const char *ux = uxText.c_str();
  if (numeric) {
    QxPrint("\xb3ID \xb3" "Dr\xb3Type, description\xb3%s\xb3  Begin \xb3" "End sect\xb3 Cylinders \xb3%-*.*s\xb3Size MiB\xb3\n",
            ux, w, w, " Sectors");
  } else {
    QxPrint("\xb3ID \xb3" "Dr\xb3Type, description\xb3%s\xb3" "Format  \xb3Related \xb3VolumeLabel\xb3%-*.*s\xb3Size MiB\xb3\n",
            ux, w, w, zrva->lvmPresent ? "LVM Volume, Partition" : "BM-Name ");
  }
  walkLists(disk,
            [&](u16 dn, const S_DISKINFO *d) { tableDiskRow(dn, d, w); },
            [&](const S_PARTINFO *f) { zrvShowFreeSpaceArea(f, (u16)w); },
            [&](const S_DISKINFO *, const S_PARTINFO *p) {
              if (links && p->ebrLink != nullptr) {
                tableLinkRow(p->ebrLink, w);
              }
              if (parts) {
                tableRow(p, w, numeric);
              }
            });
  frameLine('\xc0', '\xc1', '\xd9', w);
}

// ---------------------------------------------------------------------------
// Warnings

struct WARNCTX {
  std::string E, w, W;
};

static WARNCTX warnLeads(const char *tag)
{
  WARNCTX c;
  c.E = std::string(" ") + tag + " ERROR   : ";
  c.w = std::string(" ") + tag + " warning : ";
  c.W = std::string(" ") + tag + " WARNING : ";
  return c;
}

static void warnOnce(bool *flag, const char *text)
{
  if (!*flag) {
    *flag = true;
    QxPrint("%s", text);
  }
}

static void cylinder1023(const S_PARTINFO *p, const WARNCTX &c)
{
  bool active = isActivePrimary(p);
  if (!(p->blabel[0] || active) || p->cylSize == 0 || p->basePsn / p->cylSize <= 1023) {
    return;
  }
  if (zrva->bmgrDisk != 0 && !zrva->bmgrI13X && p->blabel[0]) {
    QxPrint("%sCylinder > 1023 but no known I13X capable BMGR present!\n", c.W.c_str());
    QxPrint("%20.20sReinstall BMGR on disk %hu using LVM or recent FDISK\n", BLANKS20, zrva->bmgrDisk);
  }
  if ((!zrva->bmgrI13X || !zrva->mbrI13X) && p->blabel[0]) {
    QxPrint("%20.20sPartition will not show up on the BMGR menu now\n", BLANKS20);
  }
  if (!zrva->mbrI13X && active) {
    QxPrint("%sCylinder > 1023 but MBR does not have I13X support!\n", c.W.c_str());
    QxPrint("%20.20sUse the 'NEWMBR 1' command to refresh the MBR code\n", BLANKS20);
  }
}

void zrvShowPartWarnings(const S_PARTINFO *p, u32 mask)
{
  if (p == nullptr) {
    onceActive = onceChs = onceLvmName = false;
    return;
  }
  u32 w1 = zrva->pedantic ? p->warn1 : p->warn1 & mask;
  u32 w2 = zrva->pedantic ? p->warn2 : p->warn2 & mask;
  bool ebr = p->pitype == ZRV_PI_EBR;
  char tag[40];
  if (p->id != 0) {
    snprintf(tag, sizeof tag, "%s%02u=%2.2s", ebr ? "EBR" : "Pid", p->id, p->drive);
  } else {
    snprintf(tag, sizeof tag, "PD %u @:%u", p->disknr, p->partnr);
  }
  WARNCTX c = warnLeads(tag);
  const char *E = c.E.c_str(), *w = c.w.c_str(), *W = c.W.c_str();
  const char *B = BLANKS20;

  if (w1 & (ZRV_W1_EBR_ACTIVE | ZRV_W1_MULTI_ACTIVE)) {
    if (w1 & ZRV_W1_EBR_ACTIVE)   QxPrint("%sExtended container is marked as bootable! (active)\n", E);
    if (w1 & ZRV_W1_MULTI_ACTIVE) QxPrint("%sMultiple partitions are marked ACTIVE on this disk\n", E);
    if (!onceActive) {
      onceActive = true;
      QxPrint("%20.20sMight cause MBR bootcode to fail! To fix this, use the\n"
              "%20.20s'Mode=FDISK -> Set Partition -> Active' menu-item or\n"
              "%20.20sthe 'startable' command to set one primary ACTIVE!\n", B, B, B);
    }
  }
  if (w1 & ZRV_W1_OVERLAP) {
    QxPrint("%sStart of this partition OVERLAPS the previous one!\n", E);
    QxPrint("%20.20sData corruption possible when using both partitions\n", B);
  }
  if (w1 & 0xF0) {
    if (w1 & ZRV_W1_SCHS_MISMATCH) QxPrint("%sMismatch Geometry + CHS-Begin with LBA offset\n", E);
    if (w1 & ZRV_W1_ECHS_MISMATCH) QxPrint("%sMismatch Geometry + CHS-End with LBA offset+size\n", E);
    if (w1 & ZRV_W1_SCHS_1024)     QxPrint("%sMismatch Geometry + CHS-Begin int13-dummy value\n", w);
    if (w1 & ZRV_W1_ECHS_1024)     QxPrint("%sMismatch Geometry + CHS-End   int13-dummy value\n", w);
    warnOnce(&onceChs,
             "          Causes: - change in BIOS level or BIOS settings for LBA\n"
             "                  - changed EIDE/SCSI disk adapter (or firmware)\n"
             "                  - changed DISK/SCSI device drivers or filters\n"
             "                  - partition-table corruption, possibly by a Virus\n"
             "                  - bad CHS (dummy) values by buggy partitioning tool\n");
  }
  if (w1 & ZRV_W1_LOGICAL_ACTIVE) QxPrint("%sLogical partition is marked as active\n", w);
  if (w1 & ZRV_W1_ACTIVE_NOT_DISK1) {
    QxPrint("%sActive (bootable), but not on 1st disk\n", w);
    QxPrint("%20.20sRequires modern BIOS or smart MBR code to boot\n", B);
  }
  if (w1 & ZRV_W1_BEYOND_1024) QxPrint("%sStarts after cyl 1023, Int13 limit old-BIOS/DOS\n", w);
  if (w1 & ZRV_W1_CROSS_1024)  QxPrint("%sCrosses cylinder 1023, Int13 limit old-BIOS/DOS\n", w);
  if (w1 & ZRV_W1_EXT_TYPE_USED) {
    QxPrint("%sA Windows-specific extended-partition type 0x0f is used.\n"
            "%20.20sSome operating systems might not see the logical partitions\n", w, B);
  }
  if (w2 & ZRV_W2_BMGR_W2K) {
    QxPrint("%sBMGR NOT protected against Windows-2000 chkdsk\n"
            "%20.20sUse the 'W2KBM %hu' command to protect it\n", w, B, p->disknr);
  }
  if (w2 & ZRV_W2_LVM_BOOTSERIAL) QxPrint("%sLVM boot-disk-id differs from first partition\n", w);

  if (w1 & ZRV_W1_BOOTSECTOR) {
    QxPrint(p->entry.type == 0x35 ? "%sNot formatted or LVM/JFS multiple partition\n"
                                  : "%sNot formatted or invalid boot record\n", W);
  }
  static const char lvmHint[] =
    "                    This can cause some problems with 'LVM /query',\n"
    "                    Arcturo installation and some other tools.\n"
    "                    Use 'lvm -P- *' to automatically shorten them.\n";
  if (w2 & ZRV_W2_LVM_PARTNAME20) {
    QxPrint("%sPartition-name used with LVM is too long!\n", W);
    warnOnce(&onceLvmName, lvmHint);
  }
  if (w2 & ZRV_W2_LVM_VOLNAME20) {
    QxPrint("%sVolume-name used with LVM is too long\n", W);
    warnOnce(&onceLvmName, lvmHint);
  }
  if (w2 & ZRV_W2_LVM_DISKNAME)   QxPrint("%sLVM disk-name used differs from first partition\n", W);
  if (w2 & ZRV_W2_LVM_DISKSERIAL) QxPrint("%sLVM disk-id used differs from first partition\n", W);
  if (w2 & ZRV_W2_HIDDEN_SECTORS) {
    QxPrint("%sBootsector HiddenSectors field does NOT match offset\n"
            "%20.20sin partition-table! Open the partition, and use FIXPBR\n", W, B);
  }
  if (w2 & ZRV_W2_BOOT_GEOMETRY) {
    QxPrint("%sBootsector GEO Heads/Sectors fields do NOT match\n"
            "%20.20sdisk geometry! Open the partition, and use FIXPBR\n", W, B);
  }
  if (w1 & ZRV_W1_GPT_LDM) {
    QxPrint("%sThe disk appears to be partitioned using the\n%20.20sGPT Partition style. This is part of the Intel\n"
            "%20.20sItanium EFI spec used by newer Windows versions\n%20.20sDo NOT use MBR style partition-tools like Zarvo\n"
            "%20.20sto modify them!\n", W, B, B, B, B);
  }
  if (w1 & ZRV_W1_HIDDEN_ACTIVE) QxPrint("%sActive (bootable), but also hidden\n", W);

  static const char cylb[] = " (cyl boundary)\n";
  if (w1 & ZRV_W1_PRI_NOT_CYL)  QxPrint("%sPrimary does not start on   head-0%s", W, cylb);
  if (w1 & ZRV_W1_NOT_HEAD1)    QxPrint("%sPartition does not start on head-1%s", W, cylb);
  if (w1 & ZRV_W1_NOT_CYL_END)  QxPrint("%sPartition doesn't end on last head%s", W, cylb);
  if (w1 & ZRV_W1_EBR_START_CYL) QxPrint("%sExtended does not start on  head-0%s", W, cylb);
  if (w1 & ZRV_W1_EBR_END_CYL)  QxPrint("%sExtended does not end on last head%s", W, cylb);

  static const char ext[] = " ext-container\n";
  if (w1 & ZRV_W1_LOG_BEFORE_EBR) QxPrint("%sLogical partition starts before EBR%s", W, ext);
  if (w1 & ZRV_W1_LOG_BEYOND_EBR) QxPrint("%sLogical partition extends beyond EBR%s", W, ext);
  if (w1 & ZRV_W1_EBR_BEFORE_EXT) QxPrint("%sExtended partition starts before MBR%s", W, ext);
  if (w1 & ZRV_W1_EBR_BEYOND_EXT) QxPrint("%sExtended partition extends beyond MBR%s", W, ext);

  static const char eod[] = " end of disk\n";
  if (w1 & ZRV_W1_BEYOND_DISK)     QxPrint("%sPartition extends beyond%s", W, eod);
  if (w1 & ZRV_W1_EBR_BEYOND_DISK) QxPrint("%sExtended partition extends beyond%s", W, eod);

  if (w1 & ZRV_W1_NO_BMGR_DISK1) {
    QxPrint("%sThere is no %s present on disk 1, to use\n", W, bmName);
    QxPrint("%20.20sit you either need to have it on disk 1, or\n", B);
    QxPrint("%20.20syour BIOS must support booting from a disk\n", B);
    QxPrint("%20.20sother than the first one\n", B);
  }
  if (w1 & ZRV_W1_BMGR_NOT_DISK1) QxPrint("%s%s found on disk other than 1\n", W, bmName);
  if (w1 & ZRV_W1_BMGR_INACTIVE)  QxPrint("%s%s on disk 1 is not startable (active)\n", W, bmName);
  if (w1 & ZRV_W1_NO_ACTIVE_FIRST) {
    QxPrint("%sNO partition is marked active on the first disk\n", W);
    QxPrint("%20.20sBooting requires modern BIOS or smart MBR code!\n", B);
  }
  if (w1 & ZRV_W1_NO_ACTIVE) {
    QxPrint("%sNO partition is marked active on any disk\n", W);
    QxPrint("%20.20sBooting with a standard BIOS and MBR will fail!\n", B);
  }
  if (!ebr) {
    cylinder1023(p, c);
  }
}

void zrvShowDiskWarnings(const S_DISKINFO *d, u32 mask)
{
  if (d == nullptr) {
    return;
  }
  if ((zrva->pedantic || (mask & ZRV_DW_LVM_DISKNAME20)) && (d->warnings & ZRV_DW_LVM_DISKNAME20)) {
    char tag[16];
    snprintf(tag, sizeof tag, "Disk %2hu ", d->disknr);
    QxPrint(" %s WARNING : %sDisk-name used with LVM is too long!\n", tag, "");
    QxPrint("                    This can cause some problems with 'LVM /query',\n"
            "                    Arcturo installation and some other tools.\n");
    QxPrint("%20.20sUse 'lvm -P- -n' to automatically shorten them\n", BLANKS20);
  }
}

static u32 warningMask(void)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, 'w');
  if (o == nullptr) {
    return ZRV_WARN_MASK_DEFAULT;
  }
  if (o->type == QXA_NUMBER) {
    return o->value.number;
  }
  if (o->type != QXA_STRING || o->value.string == nullptr) {
    return 0xFFFFFFFFu;
  }
  switch (o->value.string[0]) {
  case 'M': return 0xFFFFFFC0u;
  case 'a': return 0xEC00u;
  case 'b': return 0x70000u;
  case 'c': return 0xF0u;
  case 'f': return 0x8u;
  case 'i': return 0x6u;
  case 'm': return 0x3Fu;
  case 's': return 0x3F00000u;
  case 'x': return 0x4000000u;
  default:  return 0xFFFFFFFFu;
  }
}

void zrvShowWarnings(u16 disk)
{
  u32 mask = warningMask();
  for (u16 dn = 1; dn <= zrvDisks; dn++) {
    if (diskSelected(dn, disk)) {
      zrvShowDiskWarnings(&zrvDiskInfo[dn], mask);
    }
  }
  zrvShowPartWarnings(nullptr, 0);
  for (u16 i = 0; i < zrvNrPart; i++) {
    const S_PARTINFO *p = &zrvPartInfo[i];
    if (!diskSelected(p->disknr, disk)) {
      continue;
    }
    if (p->ebrLink != nullptr) {
      zrvShowPartWarnings(p->ebrLink, mask);
    }
    zrvShowPartWarnings(p, mask);
  }
}

// ---------------------------------------------------------------------------
// Detail views

static void tableRef(const char *lead, u32 psn, u16 tablenr, u16 partnr)
{
  QxPrint("%s0x%s%8.8X%s ", lead, CBG, psn, CNN);
  if (tablenr) {
    QxPrint("EBR:%s%u%s,", CBY, tablenr, CNN);
  } else {
    QxPrint("MBR,  ");
  }
  QxPrint("%s entry:%s%u%s\n", "", CBY, partnr, CNN);
}

void zrvVerboseShowPart(const S_PARTINFO *p)
{
  if (p == nullptr) {
    return;
  }
  bool quiet = QxaOption(QXA_CUR, 'q');
  u32 store = zrvtGetDefaultStore();
  u32 oldBase = sti[store].basePsn;
  u32 oldLast = sti[store].lastPsn;
  zrvtLogicalLimits(store, p->basePsn, oldLast);

  QxPrint("\nZRV partition  Id : %02u  disk nr : %u  = FixedDisk Diskgeo = ", p->id, p->disknr);
  QxPrint("%sCyl:%5u H:%3u S:%2u\n", "", p->geoCylinders, p->geoHeads, p->geoSectors);
  if (!quiet) {
    tableRef(" P-table for this : ", p->brPsn, p->tablenr, p->partnr);
    if (!p->primary && p->ebrLink != nullptr) {
      tableRef(" Previous P-table: ", p->ebrLink->brPsn, p->ebrLink->tablenr, p->ebrLink->partnr);
    }
  }
  char dev[80];
  deviceName(dev, sizeof dev, p);
  QxPrint(" System Indicator : 0x%s%2.2x%s       = %s      Linux devicename: %s%s%s\n",
          CBY, p->entry.type, CNN, p->descr, CBC, dev, CNN);
  char fsform[32], creatr[32], label[32], blabel[32], bmname[16];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  zrvVisibleName(label, sizeof label, p->label);
  zrvVisibleName(blabel, sizeof blabel, p->blabel);
  zrvVisibleName(bmname, sizeof bmname, p->bmname);
  QxPrint(" FileSyst. format : %-8s  ", fsform);
  if (p->warn1 & ZRV_W1_BOOTSECTOR) {
    QxPrint("(Not usable, FORMAT or recovery required)\n");
  } else {
    QxPrint("                Windows BOOT.INI: Partition(%s%hu%s)\n", CBY, p->bootIniNr, CNN);
  }
  bool hidden = zrvPartTypeHidable(p->entry.type) && (p->entry.type & 0x10);
  QxPrint(" Partition   type : %s   %s Bootrec-OEM-name: %s\n", p->primary ? "Primary" : "Logical",
          hidden ? "Hidden " : "Visible", creatr);
  if (!quiet) {
    if (p->entry.type == 0x0A) {
      QxPrint(" IBM BMGR version : %s\n", label);
    } else {
      QxPrint(" Partition Label  : %s\n", label);
    }
  }
  QxPrint(" Boot capability  : ");
  if (p->blabel[0]) {
    QxPrint("Bootable by OS/2 BMGR as: %s%s%s BMGR name: %s%s%s", CBG, blabel, CNN, CBG, bmname, CNN);
  } else if (isActivePrimary(p) && p->disknr == 1 && !(p->warn1 & ZRV_W1_BOOTSECTOR)) {
    QxPrint("Bootable directly by any BIOS and MBR-code");
  } else if (isActivePrimary(p) && p->disknr != 1) {
    QxPrint("Only by modern BIOS and MBR-code, supporting disk %d", p->disknr);
  } else {
    QxPrint("Not by BIOS, MBR or OS/2 BMGR, maybe by other bootmanagers");
  }
  QxPrint("\n Bootsec checksum : %8.8X\n", p->bootSum);
  zrvGeoDispTransPsn(p->primary ? " P-table   in MBR : " : " P-table   in EBR : ", p->geoHeads, p->geoSectors, p->brPsn);
  zrvGeoDispTransPsn(" 1st  part sector : ", p->geoHeads, p->geoSectors, p->basePsn);
  zrvGeoDispTransPsn(" Last part sector : ", p->geoHeads, p->geoSectors, p->lastPsn);
  double cylMib = (double)p->cylSize * (p->bps ? p->bps : SECTORSIZE) / 1048576.0;
  QxPrint(" LBA offset value : 0x%8.8X = %10u  Cylinder size : %4.4x = %4.2f MiB\n",
          p->entry.relStart.get(), p->entry.relStart.get(), p->cylSize, cylMib);
  char size[64] = "";
  zrvtrSizeBps(size, "", p->sectors, p->bps, "");
  QxPrint(" Partition   size : %s %10.3f cylinders\n", size,
          p->cylSize ? (double)p->sectors / p->cylSize : 0.0);
  if (!quiet) {
    char csize[32] = "";
    zrvtrS4XiB(csize, "", p->scluster, p->bps, "");
    QxPrint(" Cluster     size : %s in %hu sector(s) %s of %hu bytes\n", csize, p->scluster, "each", p->bps);
  }
  if (p->lvmInfo) {
    const S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
    char ddescr[32];
    zrvVisibleName(ddescr, sizeof ddescr, d ? d->descr : "");
    char letter = (p->lvm.letter >= 0x21 && p->lvm.letter < 0x7F) ? p->lvm.letter : '-';
    QxPrint(" LVM Ph disk name : %s%-*.*s%s    Drive letter: %s%c%s", CBC, 20, 20, ddescr, CNN, CBY, letter, CNN);
    if (p->driveLinkCount) {
      QxPrint("   LVM-part %s%u%s of %s%u%s", CBY, p->driveLinkIndex, CNN, CBY, p->driveLinkCount, CNN);
    }
    QxPrint("\n LVM partition    : %s%-*.*s%s    Volume name : %s%-*.*s%s\n",
            CBC, 20, 20, lvmName(p->lvm.partName).c_str(), CNN, CBC, 20, 20, lvmName(p->lvm.volName).c_str(), CNN);
  }
  zrvShowPartWarnings(nullptr, 0);
  if (p->ebrLink != nullptr) {
    zrvShowPartWarnings(p->ebrLink, 0xFFFFFFFFu);
  }
  zrvShowPartWarnings(p, 0xFFFFFFFFu);
  zrvtLogicalLimits(store, oldBase, oldLast);
}

void zrvCompactShowPart(const S_PARTINFO *p)
{
  if (p == nullptr) {
    return;
  }
  QxPrint("ZRV partition  Id : %s%02u%s    on   Phdisk number:%s%u%s\n", CBY, p->id, CNN, CBY, p->disknr, CNN);
  QxPrint(" Part-table   PSN : 0x%8.8X = %sBR(%u),%s entry:%s%u%s\n", p->brPsn,
          p->tablenr ? "E" : "M", p->tablenr, "", CBY, p->partnr, CNN);
  char fsform[32], creatr[32];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  QxPrint(" System Indicator : 0x%2.2x       = %s %s%s%s:%s%s%s %s%s%s  %s%s%s\n", p->entry.type, p->descr,
          CBC, p->primary ? "Pri" : "Log", CNN, CBY, p->drive[0] ? p->drive : "--", CNN,
          CBG, creatr, CNN, CBG, fsform, CNN);
  zrvSizeBps(" Partition   size : ", p->sectors, p->bps, "\n");
  zrvGeoDispTransPsn("First part sector : ", p->geoHeads, p->geoSectors, p->basePsn);
  zrvGeoDispTransPsn("Last  part sector : ", p->geoHeads, p->geoSectors, p->lastPsn);
}

static void chsLine(const char *lead, u32 psn, u32 heads, u32 sectors, u8 head, u8 secCyl, u8 cylLow)
{
  u32 c, h, s;
  zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);
  QxPrint("%s0x%8.8X %sCyl:%5u H:%3u S:%2u%s", lead, psn, CNY, c, h, s, CNN);
  u32 ec = cylLow + ((u32)(secCyl & 0xC0) << 2), eh = head, es = secCyl & 0x3F;
  if (ec != c || eh != h || es != s) {
    QxPrint(" CHS %sC:%4u H:%3u S:%2u %s", CBR, ec, eh, es, CNN);
    if (eh == 255 && es == 63) {
      QxPrint("PQ");
    } else if (eh == heads - 1 && es == sectors) {
      QxPrint("IBM");
    } else if (eh == h && es == s) {
      QxPrint("MS");
    } else {
      QxPrint("%sBAD", "");
    }
  }
  QxPrint("\n");
}

void zrvShowPartEntry(const char *lead, u8 stype, bool showPid, u32 tablePsn, u32 sectors,
                      const S_PTENTRY *entry)
{
  if (entry == nullptr) {
    return;
  }
  u32 store = zrvtGetDefaultStore();
  u32 heads = zrvtGeoHeads(store);
  u32 spt = sectors ? sectors : zrvtGeoSectors(store);
  char descr[ZRV_PTYPE_TEXT + 1];
  zrvPartTypeDescription(entry->type, descr);
  const char *act = entry->status ? (entry->type == 0x0A ? "Active/Startable" : "Active/Bootable ") : "";
  QxPrint("%sType 0x%02x  = %s%s%s %s %s%s", lead ? lead : "", entry->type, CBY, descr, CNN,
          entry->status ? "<---------" : "          ", act, showPid ? "" : "\n");
  bool extended = zrvIsExtendedType(entry->type);
  u64 base = tablePsn;
  const char *rel = tablePsn == 0 ? " = MBR\n" : " = thisEBR\n";
  if (extended && stype == ZST_EBR) {
    base = zrvEbrBase();
    rel = " = EBRbase\n";
  } else if (extended) {
    base = 0;
    rel = " = MBR\n";
  }
  u32 start = (u32)((base + entry->relStart.get()) > 0xFFFFFFFFull ? 0xFFFFFFFFu : base + entry->relStart.get());
  if (showPid) {
    const S_STOREINFO *si = &sti[store];
    QxPrint(" PID : %02hu\n", zrvDiskPsn2PartId(si->obj.disknr, start));
  }
  QxPrint(" LBA offset value : 0x%8.8X   Sectors : 0x%8.8X\n", entry->relStart.get(), entry->sectors.get());
  QxPrint(" Offs relative to : 0x%8.8X%s", (u32)base, rel);
  u64 last64 = (u64)start + (entry->sectors.get() ? entry->sectors.get() - 1 : 0);
  u32 last = last64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)last64;
  chsLine(" Begin sector PSN : ", start, heads, spt, entry->startHead, entry->startSec, entry->startCyl);
  chsLine(" End sector   PSN : ", last, heads, spt, entry->endHead, entry->endSec, entry->endCyl);
}

// ---------------------------------------------------------------------------
// The "part" listing

u16 zrvShowPartitions(u16 disk)
{
  QX_TRACE_ENTER("zrvShowPartitions");
  if (zrvDiskInfo == nullptr) {
    zrvReadDiskInfo(ZRV_ALL_DISKS);
  }
  if (zrvDiskInfo == nullptr) {
    QX_TRACE_RETURN("zrvShowPartitions", 0);
    return 0;
  }
  bool v = QxaOption(QXA_CUR, 'v');
  bool V = QxaOption(QXA_CUR, 'V');
  bool check = QxaOption(QXA_CUR, 'c');
  bool alloc = QxaOption(QXA_CUR, 'a');
  if (v || V || check || alloc) {
    bool quiet = QxaOption(QXA_CUR, 'q');
    u16 count = zrvNrPart;
    for (u16 pid = 1; pid <= count && !QxAbort(); pid++) {
      S_PARTINFO *p = zrvGetPartInfo(pid);
      if (p == nullptr || !diskSelected(p->disknr, disk)) {
        continue;
      }
      if (v) {
        zrvVerboseShowPart(p);
        continue;
      }
      char cmd[ZRV_CMD_LINE];
      std::string s(1, (zrva->separator && zrva->separator[0]) ? zrva->separator[0] : '#');
      std::string c = "part " + std::to_string(pid);
      if (quiet) c += " -q";
      c += " " + s + "0" + s + "d";
      if (V) {
        const ZRV_MODE_OPS *mode = zrvModeFor(p->fsform);
        for (const char *const *w = mode ? mode->listWords : nullptr; w && *w; w++) c += s + *w;
      }
      if (check) c += s + "check";
      if (alloc) c += s + "alloc";
      snprintf(cmd, sizeof cmd, "%s", c.c_str());
      zrvMultiCommand(cmd, 1, 0, 1);
      if (zrvDiskInfo == nullptr) {
        break;
      }
    }
  } else {
    zrvShowWarnings(disk);
    QXA_OPTION *t = QxaGetOption(QXA_CUR, 't');
    if (t == nullptr || QxaOptionYes(QXA_CUR, 't')) {
      if (QxaOption(QXA_CUR, 's')) {
        zrvShowPartSepList(disk);
      } else if (QxaOption(QXA_CUR, 'C')) {
        zrvShowPartQueryList(disk);
      } else {
        zrvShowPartTable(disk);
      }
    }
  }
  u16 n = zrvNrPart;
  QX_TRACE_RETURN("zrvShowPartitions", n);
  return n;
}
