// FAT boot code per operating system: the names of the OS codes and the
// jump, OEM name and boot code written into a FAT boot record. The code is
// assembled from engine/partition/fatboot/zrvfatboot.asm at build time.
#include "engine/partition/zrvpart.h"
#include "support/ondisk/fat.h"
#include <cctype>
#include <cstring>

namespace {

const u8 codeDos[SECTORSIZE] = {
#include "zrvfatboot_DOS.inc"
};
const u8 codeNt[SECTORSIZE] = {
#include "zrvfatboot_NT.inc"
};
const u8 codeOs2[SECTORSIZE] = {
#include "zrvfatboot_OS2.inc"
};
const u8 codeF32[SECTORSIZE] = {
#include "zrvfatboot_F32.inc"
};

// Where the DOS boot code keeps the names of the two system files it loads.
#define FAT_DOS_LOADER_NAMES 0x1E6

struct FatOs {
  char        code;
  const char *name;
  u8          jump;     // second jump byte: the code begins at jump + 2
  u32         from;     // first byte of the code block (its first word)
  const u8   *image;    // assembled sector; bytes from `from` on are taken
};

const FatOs fatOs[] = {
  {'9', "Win-98 (FAT32)", 0x58, 0x5A, codeF32},
  {'I', "IBM/PC DOS",     0x3C, 0x3E, codeDos},
  {'P', "IBM/PC DOS",     0x3C, 0x3E, codeDos},
  {'M', "MSDOS",          0x3C, 0x3E, codeDos},
  {'N', "Win-NT",         0x3C, 0x3E, codeNt},
  {'O', "OS/2",           0x44, 0x3E, codeOs2},
};

const FatOs *findOs(char code)
{
  for (const FatOs &os : fatOs) {
    if (os.code == toupper((unsigned char)code)) return &os;
  }
  return nullptr;
}

}  // namespace

QXRC zrvMakeFatOsString(char code, char *text)
{
  const FatOs *os = findOs(code);
  strcpy(text, os ? os->name : "Invalid OS code");
  return os ? 0 : ZRV_BAD_VALUE;
}

bool zrvFatBootIsFat32(const u8 *sector)
{
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  return b && b->FatSectors16.get() == 0;      // no 16-bit sectors per FAT
}

bool zrvInsertFatBootCode(char code, u8 *sector)
{
  QX_TRACE(70, "Operating system spec: %2.2hx = '%c'\n", (unsigned short)(u8)code, code);
  ZRV_FAT_BOOT *b = zrvOnDiskW<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  if (b == nullptr) return false;
  memcpy(b->OemName, "Zarvo7.x", sizeof b->OemName);
  const FatOs *os = findOs(code);
  if (os == nullptr) {
    return false;
  }
  const u8 jump[sizeof b->Jump] = {0xEB, os->jump, 0x90};
  memcpy(b->Jump, jump, sizeof jump);
  // the code block runs from behind the parameter block to the end of the sector
  memcpy(sector + os->from, os->image + os->from, SECTORSIZE - os->from);
  if (os->code == 'M') {
    memcpy(sector + FAT_DOS_LOADER_NAMES, "IO      SYSMSDOS   SYS", 23);
  }
  b->Signature.set(0xAA55);
  return true;
}
