// FAT boot code per operating system: the names of the OS codes and the
// jump, OEM name and boot code written into a FAT boot record.
#include "zrvpart.h"
#include <cctype>
#include <cstring>

namespace {

struct FatOs {
  char        code;
  const char *name;
  u8          jump;     // second jump byte: the code begins at jump + 2
};

const FatOs fatOs[] = {
  {'9', "Win-98 (FAT32)", 0x58},
  {'I', "IBM/PC DOS",     0x3C},
  {'P', "IBM/PC DOS",     0x3C},
  {'M', "MSDOS",          0x3C},
  {'N', "Win-NT",         0x3C},
  {'O', "OS/2",           0x44},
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

bool zrvInsertFatBootCode(char code, u8 *sector)
{
  QX_TRACE(70, "Operating system spec: %2.2hx = '%c'\n", (unsigned short)(u8)code, code);
  memcpy(sector + 3, "Zarvo7.x", 8);
  const FatOs *os = findOs(code);
  if (os == nullptr) return false;
  sector[0] = 0xEB;
  sector[1] = os->jump;
  sector[2] = 0x90;
  // The loader of each system is not carried here: the code hands the
  // start back to the firmware (int 18h), which tries the next device.
  u32 entry = (u32)os->jump + 2;
  static const u8 code18[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xCD, 0x18, 0xEB, 0xFE};
  memcpy(sector + entry, code18, sizeof code18);
  if (os->code == 'M') memcpy(sector + 0x1E6, "IO      SYSMSDOS   SYS", 23);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return true;
}
