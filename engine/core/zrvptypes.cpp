// Partition type names, hidable types and the classes of free-space areas.
#include "engine/core/zrv.h"
#include <cstring>

// One row of the name table. zrvPartTypeDescription copies ZRV_PTYPE_TEXT bytes from text without
// looking for its end, so a shorter string would be read past its terminator; short names are
// padded with blanks.
struct ZRV_PTYPE_NAME {
  u8          type;
  const char *text;    // exactly 9 characters
};

// Searched from the top until the type matches, so the order of rows is free. Hidden FAT types and
// 0x17 need no row, because their 0x10 bit is cleared before the search; 0x15 has its own, as it
// is not among the hidable types.
static const ZRV_PTYPE_NAME typeNames[] = {
  {0x00, "Deleted! "}, {0x01, "FAT12    "}, {0x02, "XenixRoot"}, {0x03, "XenixUser"},
  {0x04, "FAT16-32M"}, {0x05, "Extended "}, {0x06, "FAT16    "}, {0x07, "Inst-FSys"},
  {0x08, "AIX boot "}, {0x09, "AIX data "}, {0x0A, "IBM-BMGR "}, {0x0B, "FAT32    "},
  {0x0C, "FAT32-Ext"}, {0x0E, "FAT16-Ext"}, {0x0F, "ExtendBig"}, {0x12, "CompaqCfg"},
  {0x15, "ExtendHid"}, {0x18, "AstWinSwp"}, {0x22, "OxygenExt"}, {0x24, "Nec-Dos3x"},
  {0x35, "Warp-LVM "}, {0x38, "TheosV3.2"}, {0x39, "TheosV4sp"}, {0x3A, "TheosV4  "},
  {0x3B, "TheosV4Ex"}, {0x3C, "PQMrecovr"}, {0x40, "Venix-286"}, {0x41, "Wind-PREP"},
  {0x42, "W2K/xpLDM"}, {0x43, "LinuxDrSw"}, {0x44, "GoBack-DR"}, {0x4D, "QNXv4-1st"},
  {0x4E, "QNXv4-2nd"}, {0x4F, "QNXv4-3rd"}, {0x50, "OnTrack-R"}, {0x51, "OnTrackRW"},
  {0x52, "CP/M SysV"}, {0x53, "OnTrack-6"}, {0x54, "OnTrackDO"}, {0x55, "EZ-drive "},
  {0x56, "V-feature"}, {0x5C, "Edisk-mgr"}, {0x61, "Speedstor"}, {0x63, "SCO/SystV"},
  {0x64, "Novell-R2"}, {0x65, "Novell3/4"}, {0x66, "Novell386"}, {0x67, "Novell-x1"},
  {0x68, "Novell-x2"}, {0x69, "Novell-x3"}, {0x75, "PC/IX    "}, {0x78, "XOSL-bmgr"},
  {0x7C, "VRAIDpart"}, {0x80, "Minix1.3-"}, {0x81, "Minix1.5+"}, {0x82, "Solar/SWP"},
  {0x83, "LinuxNatv"}, {0x84, "Hibernate"}, {0x85, "ExtLinux "}, {0x86, "FAT16Vset"},
  {0x87, "MirrorIFS"}, {0x8A, "LinuxKrnl"}, {0x8E, "Linux-LVM"}, {0x8F, "ExtLinBig"},
  {0x93, "AmoebaSys"}, {0x94, "Amoeba-BB"}, {0x99, "MylexBigX"}, {0xA0, "Save2Disk"},
  {0xA1, "Save2-NEC"}, {0xA5, "FreeBSD  "}, {0xA6, "OpenBSD  "}, {0xA7, "NextStep "},
  {0xA8, "OS-X data"}, {0xA9, "NetBSD-98"}, {0xAA, "OlService"}, {0xAB, "OS-X boot"},
  {0xB7, "BSDI-fsys"}, {0xB8, "BSDI-swap"}, {0xBB, "AcrHidden"}, {0xBE, "Solaris-B"},
  {0xC0, "CTOS-fsys"}, {0xC1, "DrDosSF12"}, {0xC4, "DrDosSF16"}, {0xC6, "FAT-badVS"},
  {0xC7, "DisablIFS"}, {0xCD, "CTOSmDump"}, {0xD8, "CPM/86   "}, {0xDB, "CPMreserv"},
  {0xDE, "DELL-Util"}, {0xDF, "Zarvo-TMP"}, {0xE1, "Speedst12"}, {0xE3, "DosAccess"},
  {0xE4, "Speedst16"}, {0xEB, "BeOS-Fsys"}, {0xEE, "GPT/xpLDM"}, {0xF1, "SdMaxtor1"},
  {0xF2, "DosSecond"}, {0xF4, "SdMaxtor2"}, {0xFA, "BochsVirt"}, {0xFB, "VmWareSys"},
  {0xFC, "VmWarSwap"}, {0xFD, "LinuxRaid"}, {0xFE, "PS/2-syst"}, {0xFF, "Xenix-Bbl"},
};

bool zrvPartTypeFat(u8 type)
{
  if (type > 0x1F) {
    return false;
  }
  // Bit 0x10 marks the hidden variant, so 0x16 folds to 0x06 and is FAT as well, whereas 0x12
  // folds to 0x02 and is not.
  switch (type & ~0x10) {
  case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    return true;
  default:
    return false;
  }
}

bool zrvPartTypeHidable(u8 type)
{
  return zrvPartTypeFat(type) || type == 0x07 || type == 0x17;
}

u8 zrvPartTypeVisible(u8 type)
{
  // The bit is cleared for hidable types alone: 0x17 becomes 0x07, but 0x12 stays 0x12, where the
  // same bit is part of another type.
  return zrvPartTypeHidable(type) ? (u8)(type & ~0x10) : type;
}

bool zrvPartTypeBootGeometry(u8 type)
{
  return zrvPartTypeHidable(type) || type == 0x35;
}

bool zrvPartTypeLinux(u8 type)
{
  return type == 0x83 || type == 0x8E || type == 0xFD;
}

bool zrvPartTypeDescription(u8 type, char *text)
{
  bool hidden = false;
  // The lower bound keeps visible types such as 0x07 from being reported as hidden. The caller's
  // buffer must hold ZRV_PTYPE_TEXT + 1 bytes.
  if (type > 0x10 && zrvPartTypeHidable(type)) {
    type &= (u8)~0x10;
    hidden = true;
  }
  const char *name = "Unknown  ";
  for (const ZRV_PTYPE_NAME &n : typeNames) {
    if (n.type == type) {
      name = n.text;
      break;
    }
  }
  memcpy(text, name, ZRV_PTYPE_TEXT);
  text[ZRV_PTYPE_TEXT] = 0;
  return hidden;
}

bool zrvIsExtendedType(u8 type)
{
  return type == 0x05 || type == 0x0F || type == 0x15 || type == 0x85 || type == 0x8F;
}

const char *zrvFreeSpaceDescription(u8 fsClass)
{
  switch (fsClass) {
  case ZRV_FS_WASTED:      return "FreeSpace Wasted ";
  case ZRV_FS_PRIMARY:     return "FreeSpace Primary";
  case ZRV_FS_LOGICAL:
  case ZRV_FS_LOG_EXTSTART:
  case ZRV_FS_LOG_EXTEND:  return "FreeSpace Logical";
  case ZRV_FS_PRILOG:
  case ZRV_FS_PRILOG_START:
  case ZRV_FS_PRILOG_END:  return "FreeSpace Pri/Log";
  case ZRV_FS_TRACK0:      return "MBR +Track-0 Area";
  default:                 return "FreeSpace Unknown";
  }
}

bool zrvFreeSpaceTypeMatch(u8 fsClass, bool force, bool primary)
{
  if (fsClass == ZRV_FS_TRACK0) {
    return false;
  }
  // With force, a primary may go anywhere but a purely logical area or track 0, even where the
  // class says no slot is free. Force changes nothing for a logical.
  if (force && primary) {
    return fsClass != ZRV_FS_LOGICAL;
  }
  return primary ? (fsClass & 0x01) != 0 : (fsClass & 0x02) != 0;
}

// Classifies one disk's areas by where they lie relative to the first track,
// the first cylinder and the extended partition, and whether the MBR still has
// a free slot.
static void classifyDisk(S_DISKINFO *d)
{
  d->freeAreas   = 0;
  d->freeSectors = 0;
  const S_PARTINFO *ext = d->ebrHead;
  // The MBR has four entries and an extended partition uses one of them, so three primaries plus
  // an extended leave no slot.
  bool full = d->primaries >= 4 || (d->primaries >= 3 && ext != nullptr);
  // Added to a class code to select its neighbour for a disk with a free slot. The sums below
  // depend on the numeric order of the ZRV_FS_ constants, so renumbering them changes the
  // classification.
  u8 f = full ? 0 : 1;
  u64 extBase = ext ? ext->basePsn : 0;
  u64 extLast = ext ? ext->lastPsn : 0;

  for (S_PARTINFO *a = d->freeHead; a != nullptr; a = a->freeLink) {
    d->freeAreas++;
    d->freeSectors += a->sectors;
    u64 first = a->basePsn;
    u64 last  = a->lastPsn;
    u8 cls;
    // The tests run from the narrowest region outwards, and each one relies on the earlier ones
    // having failed.
    if (last < d->sectors) {
      cls = ZRV_FS_TRACK0;
    } else if (last < d->cylSize) {
      cls = (u8)(ZRV_FS_WASTED + f);
    } else if (ext == nullptr) {
      cls = full ? ZRV_FS_WASTED : ZRV_FS_PRILOG;
    } else if (extBase != 0 && extBase - 1 > last) {
      cls = (u8)(ZRV_FS_WASTED + f);
    } else if (first <= extBase && last + 1 >= extBase) {
      cls = (u8)(ZRV_FS_LOG_EXTSTART + f);
    } else if (first > extBase && last < extLast) {
      // A logical partition linked behind the area makes it logical whatever the slots; without
      // one, a free slot makes it the end class.
      const S_PARTINFO *next = a->ebrLink;
      if (next != nullptr && !next->primary) {
        cls = ZRV_FS_LOGICAL;
      } else {
        cls = full ? ZRV_FS_LOGICAL : ZRV_FS_PRILOG_END;
      }
    } else if (first <= extLast + 1 && last >= extLast) {
      cls = (u8)(ZRV_FS_LOG_EXTEND + f);
    } else {
      cls = (u8)(ZRV_FS_WASTED + f);
    }
    // The class is kept in the type byte, where zrvFreeSpaceTypeMatch and the queries FPrim and
    // FLog test its low bits.
    a->entry.type = cls;
    memset(a->descr, 0, sizeof a->descr);
    strcpy(a->descr, zrvFreeSpaceDescription(cls));
  }
}

void zrvSetFreeSpaceType(void)
{
  QxTraceScope trace("zrvSetFreeSpaceType");
  if (zrvDiskInfo != nullptr) {
    // Disks are numbered from 1, so slot 0 of the array is not touched.
    for (u16 disk = 1; disk <= zrvDisks; disk++) {
      classifyDisk(&zrvDiskInfo[disk]);
    }
  }
}
