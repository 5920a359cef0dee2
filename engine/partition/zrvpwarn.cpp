// The warnings of the partition model, derived from the warning bits of disks and partitions.
#include "engine/partition/zrvplistpriv.h"
#include <cstdio>
#include <string>

// Turns the warning bits already stored in the disk and partition records into text. A listing
// builds one mask from the 'w' option, prints the disk warnings, then the partition warnings, with
// a linked EBR ahead of its partition. The mask filters the stored bits unless the pedantic flag
// is set. Longer explanations appear once per listing; their flags are shared static state, so a
// call with a null partition has to clear them before the first partition is shown.
#define BLANKS20       "                    "

static const char bmName[] = "IBM BootManager";

// Printed-once flags of one listing.
static bool onceActive;
static bool onceChs;
// Shared by the partition-name and volume-name warnings, so their common hint appears once even
// when both occur.
static bool onceLvmName;

// ---------------------------------------------------------------------------
// Warnings

struct WARNCTX {
  std::string E, w, W;
};

// Each lead is a space, the tag and 11 more characters. An 8-character tag such as Pid05=C: gives
// 1 + 8 + 11 = 20 columns, the width of BLANKS20, so continuation lines align with the message
// text. A new lead word needs the same padding.
static WARNCTX warnLeads(const char *tag)
{
  WARNCTX c;
  c.E = std::string(" ") + tag + " ERROR   : ";
  c.w = std::string(" ") + tag + " warning : ";
  c.W = std::string(" ") + tag + " WARNING : ";
  return c;
}

// The flag stays set until the listing is reset. The text goes through %s, so a percent sign in it
// would print as it stands.
static void warnOnce(bool *flag, const char *text)
{
  if (!*flag) {
    *flag = true;
    QxPrint("%s", text);
  }
}

// Works from the partition's position instead of its warning bits, so no mask hides this output.
static void cylinder1023(const S_PARTINFO *p, const WARNCTX &c)
{
  bool active = isActivePrimary(p);
  // The zero test has to come before the division. The quotient is the start cylinder, rounded
  // down: with cylSize 16065, basePsn 16450559 gives 1023 and returns, while 16450560 gives 1024
  // and goes on.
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

// A null p prints nothing and only clears the once-flags. Otherwise the same mask filters both
// warning words, the lead is built from the partition's identity, and the tests run independently
// in a fixed order, so one partition can print several messages.
void zrvShowPartWarnings(const S_PARTINFO *p, u32 mask)
{
  if (p == nullptr) {
    onceActive = onceChs = onceLvmName = false;
    return;
  }
  // The conditional binds weaker than &, so pedantic takes the whole word and only the other
  // branch is masked.
  u32 w1 = zrva->pedantic ? p->warn1 : p->warn1 & mask;
  u32 w2 = zrva->pedantic ? p->warn2 : p->warn2 & mask;
  bool ebr = p->pitype == ZRV_PI_EBR;
  char tag[40];
  // With an id of 0 the disk and partnr identify the record instead: disk 1, partnr 2 gives "PD 1
  // @:2".
  if (p->id != 0) {
    snprintf(tag, sizeof tag, "%s%02u=%2.2s", ebr ? "EBR" : "Pid", p->id, p->drive);
  } else {
    snprintf(tag, sizeof tag, "PD %u @:%u", p->disknr, p->partnr);
  }
  WARNCTX c = warnLeads(tag);
  // These pointers refer to the strings inside c, so c must stay alive and unchanged while they
  // are used.
  const char *E = c.E.c_str(), *w = c.w.c_str(), *W = c.W.c_str();
  const char *B = BLANKS20;

  if (w1 & (ZRV_W1_EBR_ACTIVE | ZRV_W1_MULTI_ACTIVE)) {
    if (w1 & ZRV_W1_EBR_ACTIVE)   QxPrint("%sExtended container is marked as bootable! (active)\n", E);
    if (w1 & ZRV_W1_MULTI_ACTIVE) QxPrint("%sMultiple partitions are marked ACTIVE on this disk\n", E);
    // Written out here because the text takes two indent arguments, which warnOnce cannot pass on.
    if (!onceActive) {
      onceActive = true;
      QxPrint("%20.20sMight cause MBR bootcode to fail! To fix this, use the\n"
              "%20.20s'startable' command to set one primary ACTIVE!\n", B, B);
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
    // The causes are common to the whole 0xF0 group, so they follow the specific lines and appear
    // for the first affected partition only.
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
    // Either text is used as the format, so both must keep exactly one %s for the lead.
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
    // The lead fills the first conversion and the indent the other four; adding a line here needs
    // one more B.
    QxPrint("%sThe disk appears to be partitioned using the\n%20.20sGPT Partition style. This is part of the Intel\n"
            "%20.20sItanium EFI spec used by newer Windows versions\n%20.20sDo NOT use MBR style partition-tools like Zarvo\n"
            "%20.20sto modify them!\n", W, B, B, B, B);
  }
  if (w1 & ZRV_W1_HIDDEN_ACTIVE) QxPrint("%sActive (bootable), but also hidden\n", W);

  // The shared tail carries the newline, so the formats using it have none; the same holds for ext
  // and eod below.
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
  // Runs whatever the mask says, but not for an EBR record.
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
    // Two digits of disk number make this tag 8 characters wide too, which keeps the 20-column
    // alignment.
    snprintf(tag, sizeof tag, "Disk %2hu ", d->disknr);
    QxPrint(" %s WARNING : %sDisk-name used with LVM is too long!\n", tag, "");
    QxPrint("                    This can cause some problems with 'LVM /query',\n"
            "                    Arcturo installation and some other tools.\n");
    QxPrint("%20.20sUse 'lvm -P- -n' to automatically shorten them\n", BLANKS20);
  }
}

// Yields the one mask used for disks and for both partition words. Without the option the default
// applies, a number is taken unchanged, and an option that is neither a number nor a usable string
// selects every bit.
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
  // Only the first character counts, and case matters: m keeps the low six bits (0x3F), M keeps
  // all the others (0xFFFFFFC0). A letter not listed selects every bit.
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
  // Has to precede the loop: flags left set by an earlier listing would suppress the explanations
  // in this one.
  zrvShowPartWarnings(nullptr, 0);
  for (u16 i = 0; i < zrvNrPart; i++) {
    const S_PARTINFO *p = &zrvPartInfo[i];
    if (!diskSelected(p->disknr, disk)) {
      continue;
    }
    // The EBR record carries its own warning bits. An explanation printed for it is not repeated
    // for its partition.
    if (p->ebrLink != nullptr) {
      zrvShowPartWarnings(p->ebrLink, mask);
    }
    zrvShowPartWarnings(p, mask);
  }
}
