// Table repair commands of FDISK mode: CLEANUP (rewrite the EBR links),
// FIXCHS (CHS fields that match the LBA values and the geometry) and PCLEAR
// (clear table, LVM and boot sectors), with their sector operations.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

// Rewrites or zeroes the partitioning sectors of one disk or of all disks. The FIXCHS and PCLEAR
// handlers check their arguments, fill the shared fdskCbi and pass a sector operation to an
// iterator. An operation works by phase: 0 checks the sector and asks the operator, 1 changes the
// buffer and reports ZRV_PENDING, 2 finishes. CLEANUP needs no such operation and calls the chain
// repair once per disk. Each handler notes zrvTablesWritten before its work and gives that value
// to zrvFdskDropIfWritten afterwards, so the order of these two steps matters.
static const char *styleName(u32 style)
{
  return style == ZRV_CHS_PQ ? "PowerQuest" : style == ZRV_CHS_MS ? "MicroSoft" : "IBM/Zarvo";
}

// A question mark anywhere in the first argument counts, so "1?" shows the usage just as "?" and
// the option do.
static bool usageAsked(void)
{
  return strchr(QxaArg(1), '?') != nullptr || QxaGetOption(QXA_CUR, '?') != nullptr;
}

// A disk argument: ZRV_ALL_DISKS or a disk of the model; false after the
// message for any other number.
static bool diskArgument(const char *text, u16 *disk)
{
  *disk = zrvParseDiskSpec(text);
  // The all-disks value is accepted before the range check, which is meant for single disk numbers
  // only.
  if (*disk == ZRV_ALL_DISKS) {
    return true;
  }
  if (*disk == 0 || *disk > zrvPartitionableDisks()) {
    QxPrint("Invalid disk number: %u\n", *disk);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CHS repair

static void chsLine(const char *lead, u32 psn, u32 c, u32 h, u32 s, const char *colour, const char *tail)
{
  QxPrint("%s0x%8.8x ", lead, psn);
  QxPrint("%sCyl:%5u H:%3u S:%2u%s  %s", colour, c, h, s, CNN, tail);
}

// One CHS triple of an entry against its PSN; true when it was changed.
static bool fixChs(u8 *chs, u32 psn, u32 style, const char *lead, const char *colour, const char *label)
{
  u32 store = zrvtGetDefaultStore();
  u32 c, h, s, ec, eh, es;
  (void)zrvtPsn2Chs(store, psn, &c, &h, &s);   // the default store is valid; no entry starts at L32_NONE
  // c, h and s are what the PSN asks for; ec, eh and es are what the entry holds now.
  zrvGetChs(chs, &ec, &eh, &es);
  // A position that CHS can express is stored as it is. With 255 heads and 63 sectors, PSN 2048 is
  // 32 full tracks plus 32 sectors, so cylinder 0, head 32, sector 33.
  if (zrvChsFits(c, h, s)) {
    if (c == ec && h == eh && s == es) {
      return false;
    }
    zrvPutChs(chs, c, h, s);
    chsLine(lead, psn, c, h, s, colour, "match LBA/geometry\n");
    return true;
  }
  // The position does not fit, so the entry gets a dummy: cylinder 1023 with the head and sector
  // that the chosen style gives for this geometry. An entry that already holds exactly this dummy
  // counts as correct and is not reported as changed.
  zrvChsDummy(style, zrvtGeoHeads(store), zrvtGeoSectors(store), &h, &s);
  if (ec == 1023 && eh == h && es == s) {
    return false;
  }
  zrvPutChs(chs, 1023, h, s);
  char tail[80];
  // The label switches to a colour halfway through its text, so the tail has to end with CNN to
  // switch back.
  snprintf(tail, sizeof tail, "style %s%s\n", label, CNN);
  chsLine(lead, psn, 1023, h, s, colour, tail);
  return true;
}

// Works out the absolute first and last PSN of the entry and corrects both CHS triples in place.
// Only the caller's copy changes; on ZRV_PENDING the caller has to put it back into the sector.
QXRC zrvFixChsEntry(S_PTENTRY *entry, S_CBINFO *cbi)
{
  u32 style = zrvChsStyle();
  char label[40];
  snprintf(label, sizeof label, style == ZRV_CHS_PQ ? "PowerQuest %sPQ " : style == ZRV_CHS_MS ? "MicroSoft  %sMS "
                                                                                                : "IBM/Zarvo  %sIBM",
           CBG);
  // A link to an extended partition counts from the first EBR when it stands in an EBR, and from 0
  // in the MBR. Other entries count from the sector that holds them: relStart 63 in an EBR at
  // 1000000 starts at 1000063. The sums are 64-bit so that they cannot wrap.
  u64 start = zrvIsExtendedType(entry->type) ? (u64)entry->relStart.get() + (cbi->thisSn ? zrvEbrBase() : 0)
                                             : (u64)cbi->thisSn + entry->relStart.get();
  // Start 2048 with 100 sectors ends at 2147. A size of 0 takes the start as its end, as
  // subtracting 1 would give a sector before it.
  u64 end = entry->sectors.get() ? start + entry->sectors.get() - 1 : start;
  // The end is never below the start, so this one test covers both casts to u32 below.
  if (end >= 0xFFFFFFFFull) {
    return 0;                            // an entry beyond the 32-bit range has no CHS to match
  }
  bool changed = fixChs(&entry->startHead, (u32)start, style, "CHS for BEGIN PSN : ", CBG, label);
  // The |= makes the END triple get its check even when BEGIN has already changed.
  changed |= fixChs(&entry->endHead, (u32)end, style, "CHS for  END  PSN : ", CBY, label);
  return changed ? ZRV_PENDING : 0;
}

// A partition table sector (MBR or EBR, also the PC table in an Apple
// descriptor): anything else must keep its bytes.
static bool isTableSector(u8 *sector, u32 psn)
{
  u8 type = zrvIdentifySector(psn, sector);
  return zrvHasTableSignature(sector) && (type == ZST_MBR || type == ZST_EBR || type == 'A');
}

// Sector operation for FIXCHS. Phase 0 refuses sectors without a partition table, phase 1 corrects
// the entries in the buffer, and phase 2 has nothing left to do.
QXRC zrvFdskFixChs(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  switch (phase) {
  case 0:
    if (!isTableSector(sector, cbi->thisSn)) {
      QxPrint("Sector at : %8.8x is not a %s-Boot-Record\n", cbi->thisSn, "Master- or Extended");
      return ZRV_TYPE_MISMATCH;
    }
    // Confirmed stays set in cbi after the first yes, so later sectors handled with the same cbi
    // are not asked about again. Batch mode skips the question but sets it too.
    if (!cbi->Confirmed) {
      if (!zrva->batch &&
          !QxConfirm(0, "Update partition-table CHS fields to use %s CHS style and match LBA/geometry values "
                        "starting at %cBR at sector 0x%8.8x on disk %u ? [Y/N] : ",
                     styleName(zrvChsStyle()), cbi->thisSn ? 'E' : 'M', cbi->thisSn, cbi->disknr)) {
        return ZRV_FAILED;
      }
      QxPrint("\n");
      cbi->Confirmed = 1;
    }
    return 0;
  case 1: {
    bool changed = false;
    for (u32 i = 0; i < 4; i++) {
      S_PTENTRY e;
      zrvGetEntry(sector, i, &e);
      // Type 0 marks an unused entry, which keeps its bytes. Others are written back only when a
      // triple changed, so a correct table returns 0 instead of ZRV_PENDING.
      if (e.type != 0 && zrvFixChsEntry(&e, cbi) == ZRV_PENDING) {
        zrvPutEntry(sector, i, &e);
        changed = true;
      }
    }
    QxPrint("%cBR sector at PSN : 0x%8.8x ", cbi->thisSn ? 'E' : 'M', cbi->thisSn);
    QxPrint(changed ? "had incorrect CHS values, and is updated\n\n" : "was correct, no update needed\n");
    return changed ? ZRV_PENDING : 0;
  }
  case 2:
    return 0;
  default:
    return ZRV_FAILED;
  }
}

QXRC zrvFdskCmdFixchs(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 2 || usageAsked()) {
    QxPrint("\nFix all CHS values on a disk to acceptable values\n");
    QxPrint("\n Usage: %s  disknr | . | *  [-c:style]\n\n", word);
    QxPrint("   disknr    = disk-number, '.' for current or '*' for all disks\n"
            "   -c:style  = CHS-dummy style to use,\n"
            "               0 or 'IBM' = IBM/Zarvo, this is the default\n"
            "               1 or 'PQ'  = PowerQuest: P-Magic, DriveImage\n"
            "               2 or 'MS'  = Microsoft FDISK classic style\n\n");
    QxPrint("   Note:     CHS values in every partition-table entry\n"
            "             will be adjusted to match the linear (LBA)\n"
            "             values using the current logical geometry\n"
            "             and default or selected CHS-dummy style\n");
    return 0;
  }
  u16 disk;
  if (!diskArgument(QxaArg(1), &disk)) {
    return ZRV_BAD_VALUE;
  }
  S_CBINFO *cbi = &fdskCbi;
  cbi->disknr = disk;
  // The same Flag value makes clearAsked pick MBR and EBR sectors.
  cbi->Flag = 1;
  u32 written = zrvTablesWritten;
  QXRC rc = zrvItteratePlvm(zrvFdskFixChs, cbi);
  if (zrvFdskDropIfWritten(written)) {
    // A request for all disks is passed to the display as 0.
    zrvFdskSingleAutoShow(disk == ZRV_ALL_DISKS ? 0 : disk);
  }
  return rc;
}

// ---------------------------------------------------------------------------
// EBR chain

QXRC zrvFdskCmdCleanup(const char *word)
{
  if (usageAsked()) {
    QxPrint("\nCleanup the chain of extended boot records (EBR chain)\n\n");
    QxPrint(" Usage: %s disk | . | *   [-c:style]\n\n"
            "  disk      = disk-number, '.' for current or '*' for all disks\n"
            "  -c:style  = CHS-dummy style to use,\n"
            "              0 or 'IBM' = IBM/Zarvo, this is the default\n"
            "              1 or 'PQ'  = PowerQuest: P-Magic, DriveImage\n"
            "              2 or 'MS'  = Microsoft FDISK classic style\n\n", word);
    return 0;
  }
  u16 disk;
  if (!diskArgument(QxaArg(1), &disk)) {
    return ZRV_BAD_VALUE;
  }
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  if (disk == ZRV_ALL_DISKS) {
    for (u16 d = 1; d <= zrvPartitionableDisks() && !QxAbort(); d++) {
      rc = zrvCleanupExtChain(d, false);
    }
  } else {
    rc = zrvCleanupExtChain(disk, false);
  }
  zrvFdskDropIfWritten(written);
  return rc;
}

// ---------------------------------------------------------------------------
// Clearing

// The clearing phases after the question: zeros written, then AutoShow.
[[nodiscard]] static QXRC clearPhases(u8 *sector, u32 phase)
{
  switch (phase) {
  case 1:
    // The length comes from the store, so sectors larger than 512 bytes are cleared to their end.
    memset(sector, 0, zrvtGetSectorSize(zrvtGetDefaultStore()));
    return ZRV_PENDING;
  case 2:
    zrvFdskChanged();
    return 0;
  default:
    return ZRV_FAILED;
  }
}

// Sector operation for boot records. It tests Confirmed but never sets it, so outside batch mode
// each partition gets its own question, and a no leaves that boot record unchanged.
QXRC zrvFdskClearBoot(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  switch (phase) {
  case 0:
    if (!zrva->batch && !cbi->Confirmed && rec != nullptr) {
      char fsform[32], label[32], creatr[32];
      QxPrint("Partition %hu disk %hu, %s %s\nLabel '%s' by %s\n", rec->id, rec->disknr,
              rec->primary ? "primary" : "logical", zrvVisibleName(fsform, sizeof fsform, rec->fsform),
              zrvVisibleName(label, sizeof label, rec->label), zrvVisibleName(creatr, sizeof creatr, rec->creatr));
      zrvSizeBps("Partition size: ", rec->sectors, rec->bps, "\n");
      if (!QxConfirm(0, "%sClear the bootrecord ? [Y/N] : ", "")) {
        return ZRV_FAILED;
      }
    }
    return 0;
  default:
    return clearPhases(sector, phase);
  }
}

// The kinds of sector that the request asked to clear.
static bool clearAsked(const S_CBINFO *cbi, u8 type)
{
  // Flag picks the main kind, 1 for table sectors and 0 for LVM information; Related adds the
  // other one. "L P" gives Flag 0 with Related 1, so both kinds match.
  if (type == ZST_MBR || type == ZST_EBR) {
    return cbi->Flag == 1 || cbi->Related;
  }
  if (type == ZST_LVINF) {
    return cbi->Flag == 0 || cbi->Related;
  }
  // Signature sectors depend on Option alone; neither Flag nor Related brings them in.
  if (type == ZST_LVSIG) {
    return cbi->Option == 1;
  }
  return false;
}

// The kind is checked before the question, so a sector that was not asked for never causes a
// prompt. One yes then holds for the rest of the walk.
QXRC zrvFdskClearSect(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  switch (phase) {
  case 0:
    if (!clearAsked(cbi, zrvIdentifySector(cbi->thisSn, sector))) {
      return ZRV_TYPE_MISMATCH;          // not the kind asked for: left alone
    }
    if (!zrva->batch && !cbi->Confirmed) {
      if (!QxConfirm(0, "Clear information in all %s sectors  on disk %u ? [Y/N] : ", cbi->pname, cbi->disknr)) {
        return ZRV_FAILED;
      }
      cbi->Confirmed = 1;
    }
    return 0;
  default:
    return clearPhases(sector, phase);
  }
}

// Selection words: the documented keywords, else the first letter.
static bool pclearSelection(std::string *sel)
{
  static const struct { const char *word; char letter; } keywords[] = {
    {"part-tables", 'P'}, {"lvm-info", 'L'}, {"lvm-sign", 'S'}, {"boot-rec", 'B'},
  };
  for (u32 i = 2; i <= 4 && i < QxaGetArgc(QXA_CUR); i++) {
    const char *w = QxaArg(i);
    // The first letter is only a default. "lvm-sign" starts as L and becomes S through the keyword
    // table, while a shortened "lvm-s" stays L; "s" alone also selects the signature.
    char letter = (char)toupper((u8)w[0]);
    for (const auto &k : keywords) {
      if (strcasecmp(w, k.word) == 0) {
        letter = k.letter;
      }
    }
    // strchr also finds the terminating null of "PLSB", so an empty word needs its own test to be
    // refused.
    if (strchr("PLSB", letter) == nullptr || letter == 0) {
      return false;
    }
    *sel += letter;
  }
  return true;
}

static void pclearUsage(const char *word)
{
  QxPrint("\nClear contents of all partition-table sectors, LVM information sectors\n");
  QxPrint("and/or partition boot-records. (Multiple selections are possible)\n");
  QxPrint("\n Usage: %s  disknr|*  [Part-tables][Lvm-info [lvm-Sign]][Boot-rec]\n", word);
}

// Makes up to two passes, first over table and LVM sectors, then over boot records. Selection and
// disk are both checked before anything is touched.
QXRC zrvFdskCmdPclear(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 3 || usageAsked()) {
    pclearUsage(word);
    return 0;
  }
  std::string sel;
  if (!pclearSelection(&sel)) {
    pclearUsage(word);
    return ZRV_BAD_VALUE;
  }
  u16 disk;
  if (!diskArgument(QxaArg(1), &disk)) {
    return ZRV_BAD_VALUE;
  }
  S_CBINFO *cbi = &fdskCbi;
  cbi->disknr = disk;
  // PLIST sets noWrite to 1 in this same structure.
  cbi->noWrite = 0;
  bool lvm = sel.find('L') != std::string::npos;
  bool tables = sel.find('P') != std::string::npos;
  if (lvm) {
    cbi->Flag = 0;
    snprintf(cbi->pname, sizeof cbi->pname, "%s", "LVM-info (DLAT)");
    // The signature counts only together with L; S without it selects nothing.
    if (sel.find('S') != std::string::npos) {
      cbi->Option = 1;
      strcat(cbi->pname, " and signature (BBR)");
    }
    if (tables) {
      cbi->Related = 1;
      strcat(cbi->pname, " and Partition-tables");
    }
  } else if (tables) {
    cbi->Flag = 1;
    snprintf(cbi->pname, sizeof cbi->pname, "%s", "Partition-table");
  }
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  // pname also serves as the sign that the first pass is wanted. Only the L and P branches fill
  // it, so it has to be empty on entry when B is given alone.
  if (cbi->pname[0] != 0) {
    rc = zrvItteratePlvm(zrvFdskClearSect, cbi);
  }
  if (sel.find('B') != std::string::npos) {
    cbi->Related = 0;
    cbi->useBootSector = 1;
    // A yes to the first pass must not answer for the boot records, so the confirmation is
    // withdrawn.
    cbi->Confirmed = 0;
    rc = zrvItteratePart(zrvFdskClearBoot, cbi);
  }
  zrvFdskDropIfWritten(written);
  return rc;
}
