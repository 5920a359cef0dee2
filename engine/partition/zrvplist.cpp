// Lists of the partition model: the framed table, the separated list that the
// image wizard reads in fixed columns, the compact list and the "part"
// listing (the detail views are in zrvpdetail.cpp, the warnings in zrvpwarn.cpp).
#include "engine/partition/zrvplistpriv.h"
#include "engine/partition/zrvpart.h"
#include <cstdio>
#include <cstring>
#include <string>

// Turns the partition model held in zrvDiskInfo, zrvPartInfo and zrvNrPart into console text.
// zrvShowPartitions is the entry point: it builds the model if there is none, then either runs a
// detail view or command per partition, or prints the warnings and one of three lists. The lists
// share walkLists, which decides the order of rows and hands each one to a callback that formats
// it. Small helpers make the column values, so sizes, markers, device names and cylinders agree
// between the lists. The list functions themselves expect a finished, sorted model, because they
// take partitions in array order.
#define SEP_MAX        16       // separator texts: at most 15 characters
#define DEV_COLUMN     10       // device name column of the separated list
// The same width is written out as %5u in sepTail and as the five equal signs in the heading, so
// these change together.
#define CYL_COLUMN     5        // cylinder columns of the separated list
#define LVM_COLUMN     20       // LVM name columns

// ---------------------------------------------------------------------------
// Column values

char *zrvSizeMibText(char *out, size_t size, u32 sectors, u16 bps, int width, int decimals)
{
  // Six decimals is the limit because frac holds eight bytes. The product below then still fits 64
  // bits with 4096-byte sectors: about 1.76e19 against a maximum of 1.84e19.
  if (decimals < 0) decimals = 0;
  if (decimals > 6) decimals = 6;
  u64 scale = 1;
  for (int i = 0; i < decimals; i++) {
    scale *= 10;
  }
  u64 bytes = (u64)sectors * (bps ? bps : SECTORSIZE);
  // Scaling before the division keeps the decimals in integer arithmetic. Example: 3000 sectors of
  // 512 bytes with one decimal give 15360000 / 1048576 = 14, printed as 1.4.
  u64 units = bytes * scale / 1048576;          // cut, never rounded up
  std::string text = std::to_string(units / scale);
  // Decimals that would widen the column are left off.
  if (decimals > 0 && (int)text.size() + 1 + decimals <= width) {
    char frac[8];
    u64 f = units % scale;
    // Filled from the last digit backwards so that leading zeros stay: a remainder of 5 with three
    // decimals becomes 005.
    for (int i = decimals - 1; i >= 0; i--) {
      frac[i] = (char)('0' + f % 10);
      f /= 10;
    }
    frac[decimals] = 0;
    text += '.';
    text += frac;
  }
  // The width is only a minimum, so a whole number longer than it is printed in full and widens
  // the column.
  snprintf(out, size, "%*s", width, text.c_str());
  return out;
}

// Each word is four characters long, blank included, because the rows print it without a width of
// its own.
static const char *typeWord(const S_PARTINFO *p)
{
  // Bit 0x10 marks the hidden form of a type, as in 0x17 for 0x07. The bit alone proves nothing,
  // since unrelated types can contain it, hence the test for a hidable type first.
  bool hidden = zrvPartTypeHidable(p->entry.type) && (p->entry.type & 0x10);
  if (hidden) {
    return p->primary ? "Hide" : "Lhid";
  }
  return p->primary ? "Prim" : "Log ";
}

// The number that follows the device name. A primary gets its MBR slot plus one, so an empty slot
// before it leaves a gap in the numbers.
static u16 partNumber(const S_PARTINFO *p)
{
  const S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
  if (p->primary || d == nullptr || d->ebrHead == nullptr) {
    return (u16)(p->partnr + 1);
  }
  // Logicals count from 5 in chain order (EBR, then entry), so that an EBR
  // holding several of them gives each its own number.
  u16 before = 0;
  // Counts the logicals that precede this one by table and entry, not by array position, as the
  // array is sorted after reading. Example: logicals at (table 1, entry 0), (2, 0) and (2, 1)
  // become 5, 6 and 7.
  for (u16 i = 0; zrvPartInfo != nullptr && i < zrvNrPart; i++) {
    const S_PARTINFO *q = &zrvPartInfo[i];
    if (q == p || q->primary || q->disknr != p->disknr) continue;
    if (q->tablenr < p->tablenr || (q->tablenr == p->tablenr && q->partnr < p->partnr)) before++;
  }
  return (u16)(5 + before);
}

// An unknown disk gives an empty string instead of null, so the result can go straight to the
// formatting code. The pointer belongs to the disk record and ends with the model.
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
  // Example: /dev/mapper/disk with number 7 makes 17 characters; without /dev/ there are 12, and
  // the cut below leaves pper/disk7.
  if (strlen(use) > DEV_COLUMN && strncmp(use, "/dev/", 5) == 0) {
    use += 5;
  }
  size_t n = strlen(use);
  if (n > DEV_COLUMN) {
    use += n - DEV_COLUMN;
  }
  // Blanks go in first and the text is copied over them without its terminator, which pads on the
  // right. The caller's buffer must hold DEV_COLUMN + 1 bytes.
  memset(out, ' ', DEV_COLUMN);
  memcpy(out, use, strlen(use));
  out[DEV_COLUMN] = 0;
  return out;
}

// Device name as the detail views show it: whole.
const char *deviceName(char *out, size_t size, const S_PARTINFO *p)
{
  char name[64];
  zrvVisibleName(name, sizeof name, diskDevName(p->disknr));
  snprintf(out, size, "%s%u", name, partNumber(p));
  return out;
}

// Chooses the one-character marker and the matching words for the separated list. Being active
// wins over being startable from the boot manager, and the text is set on every path.
static char statusChar(const S_PARTINFO *p, bool list, const char **text)
{
  // Only the two text lists ask for the variants that show an unreadable boot sector; the framed
  // table passes false and keeps the plain markers.
  bool bad = list && (p->warn1 & ZRV_W1_BOOTSECTOR);
  if (isActivePrimary(p)) {
    if (p->disknr == 1) {
      *text = "active (BIOS)";
      return bad ? '!' : '>';
    }
    *text = "active not1st";
    return bad ? '!' : '}';
  }
  // The reader fills blabel only from a boot-manager name that does not begin with a dash, so a
  // name alone does not earn this marker.
  if (p->blabel[0] != 0) {
    *text = "BMGRstartable";
    return bad ? '-' : '*';
  }
  *text = "";
  return ' ';
}

// The name field is copied at its full 20 bytes and terminated here, so a name that fills it
// completely is still handled. The field passed in must be at least that long.
std::string lvmName(const char *field)
{
  char raw[LVM_COLUMN + 1];
  memcpy(raw, field, LVM_COLUMN);
  raw[LVM_COLUMN] = 0;
  char vis[LVM_COLUMN + 1];
  return zrvVisibleName(vis, sizeof vis, raw);
}

// A cylinder size of zero, from a disk without usable geometry, gives cylinder 0 instead of a
// division by zero.
static u32 cylinderOf(u32 psn, u32 cylSize)
{
  return cylSize ? psn / cylSize : 0;
}

// Hides gaps of up to one track, such as the 63 sectors in front of a first partition at sector
// 63. The numeric view shows any gap of two sectors or more.
static bool freeVisible(const S_PARTINFO *f, bool numeric)
{
  return f->sectors > (numeric ? 1u : f->geoSectors);
}

// ---------------------------------------------------------------------------
// Separated list (the wizard's interface)

struct SEPCTX {
  // Cut to 15 characters when filled; the line buffers below count on that limit.
  char sep[SEP_MAX];
  char blanks[SEP_MAX];
  const char *eol;
};

// Reads the separator from the option that chose the list. With no text given, the separated list
// uses a comma and the compact list a blank.
static void sepContext(SEPCTX *c, char option)
{
  const char *value = QxaOptionStr(QXA_CUR, option, nullptr, nullptr);
  snprintf(c->sep, sizeof c->sep, "%s", value ? value : (option == 's' ? "," : " "));
  size_t n = strlen(c->sep);
  // As many blanks as the separator has characters, so a heading written with them lines up with
  // rows written with the separator.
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
  // Neither text is shorter than five characters, so extra is never negative. An end cylinder of
  // 121601 gives 1 and a name column of 19; two ten-digit numbers leave 10, the narrowest it can
  // get.
  int extra = (int)(strlen(bcyl) - CYL_COLUMN) + (int)(strlen(ecyl) - CYL_COLUMN);
  int volWidth = LVM_COLUMN - extra;
  char size[32];
  zrvSizeMibText(size, sizeof size, sectors, bps, 8, 1);
  char buf[400];
  // Every sector number appears in decimal and in hex, at widths that hold any 32-bit value. Ten
  // separators of 15 characters plus about 100 characters of columns stay well inside buf.
  snprintf(buf, sizeof buf, "%-*.*s%s%-8.8s%s%10u%s%8x%s%10u%s%8x%s%s%s%s%s%10u%s%8x%s%s%s",
           volWidth, volWidth, lvmVol, c->sep, bmname, c->sep, base, c->sep, base, c->sep,
           last, c->sep, last, c->sep, bcyl, c->sep, ecyl, c->sep, sectors, c->sep, sectors,
           c->sep, size, c->eol);
  line += buf;
}

void zrvShowFreeSpaceSep(const S_PARTINFO *f, const char *sep, const char *eol)
{
  // A null area is normal here, since walkLists passes one when a disk ends without free space.
  // Free areas are shown by default and hidden when option f is given with anything but yes.
  if (f == nullptr || !freeVisible(f, QxaOption(QXA_CUR, 'n')) || (QxaGetOption(QXA_CUR, 'f') != nullptr && !QxaOptionYes(QXA_CUR, 'f'))) {
    return;
  }
  // The blanks member stays unset, because sepTail uses only the separator and the line end.
  SEPCTX c;
  snprintf(c.sep, sizeof c.sep, "%s", sep);
  c.eol = eol;
  char head[512];
  // Follows the columns of sepPartLine with empty texts where a free area has no value, so a
  // change to the widths there has to be made here too.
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
  // Without a partition to name, the device column is filled with ten blanks so the columns after
  // it keep their place.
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
  // Names taken from disk pass through zrvVisibleName before printing; the precisions in the
  // format then cut them to their columns.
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
  // Disk numbers start at 1 and index zrvDiskInfo directly.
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
      // A partition's freeLink is the area before it, while an area's own freeLink is the next
      // area on the disk. Remembering the last area printed is what finds the final one below.
      if (p->freeLink != nullptr) {
        freeRow(p->freeLink);
        lastHandled = p->freeLink;
      }
      partRow(d, p);
    }
    // Example: with gap A before the first partition and gap B at the end, the chain is A, B; A
    // was handled last, so its link gives B. If no partition had a gap, freeHead is the trailing
    // area or null, so every freeRow must accept null.
    freeRow(lastHandled ? lastHandled->freeLink : d->freeHead);
  }
}

// The text lists carry the disk number in every row and need no row for the disk itself.
static void noDiskRow(u16, const S_DISKINFO *) {}

void zrvShowPartSepList(u16 disk)
{
  SEPCTX c;
  sepContext(&c, 's');
  const char *B = c.blanks;
  bool links = QxaOption(QXA_CUR, 'e');
  // Partition rows are on unless option p is given as something other than yes; link rows need
  // option e.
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
                // Only the link at the head of the chain shows a device name, taken from the
                // partition being listed; later links leave it blank.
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
  // Both names are needed for this form. The volume name is cut to 8 so that, with a one-character
  // separator, four characters of the partition name survive the 13-character column: DATAVOLUME
  // and Data become "DATAVOLU Data".
  if (p->lvmInfo && p->lvm.volName[0] && p->lvm.partName[0]) {
    std::string vol = lvmName(p->lvm.volName).substr(0, 8);
    return vol + sep + lvmName(p->lvm.partName);
  }
  // The boot-manager name is the second choice, and the placeholder appears only when lvmPresent
  // is set, so systems without LVM get an empty column.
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
  // "Free" is padded to seven characters, the room that the type word, a blank and two hex digits
  // take in a partition row.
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
  // The string from lvmCompact is a temporary that lives until this call returns, so its c_str()
  // must not be kept in a variable.
  QxPrint(" %02u%s%u%s%c%s%-2.2s%s%s %2.2x%s%-4.4s%s%-11.11s%s%-13.13s%s%5u%s%5u%s%s%s",
          p->id, S, p->disknr, S, schar, S, p->drive, S, typeWord(p), p->entry.type, S,
          fsform, S, label, S, lvmCompact(p, S).c_str(), S, cylinderOf(p->basePsn, p->cylSize),
          S, cylinderOf(p->lastPsn, p->cylSize), S, size, eol);
}

void zrvShowPartQueryList(u16 disk)
{
  SEPCTX c;
  sepContext(&c, 'C');
  // The heading uses the real separator here, not blanks as in the separated list.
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
  // Widths of the seven fixed columns. With the w column, the size column and ten frame
  // characters, a line is 69 + w wide; the row formats must keep to the same widths.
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
    // Keeps the begin cylinder five wide and, below 10000, sets a blank before the dash. With the
    // dash and a five-digit end this fills the 11-character column.
    snprintf(cyl, sizeof cyl, bc < 10000 ? "%4u " : "%5u", bc);
    QxPrint("%8x\xb3%8x\xb3%s-%5u\xb3%*x", f->basePsn, f->lastPsn, cyl,
            cylinderOf(f->lastPsn, f->cylSize), w, f->sectors);
  } else {
    QxPrint("%-8.8s\xb3%-8.8s\xb3%-11.11s\xb3%-*.*s", "-- -- --", "-- -- --", "- - - - - -", w, w, "");
  }
  char size[32];
  // Small areas get three decimals, as one would often show nothing: 100 sectors of 512 bytes
  // print as 0.048 instead of 0.0.
  if (f->sectors >= 256) {
    zrvSizeMibText(size, sizeof size, f->sectors, f->bps, 8, 1);
  } else {
    zrvSizeMibText(size, sizeof size, f->sectors, f->bps, 8, 3);
  }
  QxPrint("\xb3%s\xb3\n", size);
}

// Gives the names uncut, up to 42 characters with the comma; tableRow trims them to the width of
// the column.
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
  // The numeric view replaces format, related, label and name by begin, end, cylinders and sector
  // count, in columns of the same widths.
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
  // Pads or cuts the description to exactly w, since the angle brackets around it stand where the
  // frame has its column bars.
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
  // The last text column grows only when there are LVM names to show. A display of 120 gives w =
  // 50 and lines of 119 characters; the cap of 66 stops growth at 135.
  if (!numeric && zrva->lvmPresent && zrva->dispWidth > 80) {
    w = zrva->dispWidth - 70;
    if (w > 66) w = 66;
  }
  frameLine('\xda', '\xc2', '\xbf', w);
  std::string uxText = std::string(CBY) + "ux" + CNN;
  // Points into uxText, which therefore has to outlive the heading calls.
  const char *ux = uxText.c_str();
  if (numeric) {
    // The literal is split after some bars because D and E are hex digits and would be read as
    // part of the \xb3 escape; the F of Format below needs the same.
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
// The "part" listing

QXRC zrvListingRc(void)
{
  // Judges by the number of disks, not of partitions, so an empty disk still counts as a
  // successful listing.
  return zrvGetDiskCount(false) != 0 ? 0 : ZRV_NO_DEVICE;
}

u16 zrvShowPartitions(u16 disk)
{
  QxTraceScope trace("zrvShowPartitions");
  if (zrvDiskInfo == nullptr) {
    (void)zrvReadDiskInfo(ZRV_ALL_DISKS);   // whether a model was built is checked below
  }
  if (zrvDiskInfo == nullptr) {
    return trace.rc(0);
  }
  bool v = QxaOption(QXA_CUR, 'v');
  bool V = QxaOption(QXA_CUR, 'V');
  bool check = QxaOption(QXA_CUR, 'c');
  bool alloc = QxaOption(QXA_CUR, 'a');
  if (v || V || check || alloc) {
    bool quiet = QxaOption(QXA_CUR, 'q');
    // The count is taken once, but the record is fetched anew for each number and may be null,
    // because a command run in the loop can rebuild the model.
    u16 count = zrvNrPart;
    for (u16 pid = 1; pid <= count && !QxAbort(); pid++) {
      S_PARTINFO *p = zrvGetPartInfo(pid);
      if (p == nullptr || !diskSelected(p->disknr, disk)) {
        continue;
      }
      // Option v wins over V, c and a: the verbose view is printed and no command is built.
      if (v) {
        zrvVerboseShowPart(p);
        continue;
      }
      char cmd[ZRV_CMD_LINE];
      std::string s(1, (zrva->separator && zrva->separator[0]) ? zrva->separator[0] : '#');
      std::string c = "part " + std::to_string(pid);
      if (quiet) c += " -q";
      // Example: partition 3 with q and c, and # as separator, gives "part 3 -q #0#d#check".
      c += " " + s + "0" + s + "d";
      if (V) {
        const ZRV_MODE_OPS *mode = zrvModeFor(p->fsform);
        // The mode's words are a null-terminated list; a file system without a mode adds none.
        for (const char *const *w = mode ? mode->listWords : nullptr; w && *w; w++) c += s + *w;
      }
      if (check) c += s + "check";
      if (alloc) c += s + "alloc";
      snprintf(cmd, sizeof cmd, "%s", c.c_str());
      (void)zrvMultiCommand(cmd, 1, 0, 1);   // each partition's run shows its result; the listing goes on
      // The command may have dropped the model, and then there is nothing left to go through.
      if (zrvDiskInfo == nullptr) {
        break;
      }
    }
  } else {
    zrvShowWarnings(disk);
    QXA_OPTION *t = QxaGetOption(QXA_CUR, 't');
    // Option t given as anything but yes suppresses the list but not the warnings printed before
    // it. Of the list styles, s wins over C.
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
  // Read again at the end, since the commands above can change it. It counts the partitions of all
  // disks, even when one disk was asked for.
  u16 n = zrvNrPart;
  return trace.rc(n);
}
