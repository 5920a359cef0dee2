// NT drive letters: the disk configuration value of the registry built from
// the partition model, the CD-ROM letter values, and the live DOS-device
// table of the running system. The system is reached through one record of
// operations, so the logic runs with a fake one too; hosts without such a
// system have none.
#pragma once
#include "engine/core/zrv.h"
#include <string>
#include <vector>

// One partition as the value holds it, 64-bit byte positions.
struct ZRV_NTPART {
  u8  type;          // partition type; only the NT types get a record
  u64 start;         // bytes
  u64 length;        // bytes
  u8  letter;        // 0: none
  u8  assign;        // assign-letter flag
  u16 logical;       // boot-path number
};

struct ZRV_NTDISK {
  u32 signature;
  std::vector<ZRV_NTPART> parts;
};

// The partition types that have drive letters on NT (0x01, 0x04, 0x06, 0x07):
// the registry value's own list, not the listing's drive-letter rule.
bool zrvNtLetterType(u8 type);

// The value's bytes for the disks; false when it cannot be allocated.
bool ntregBuildValue(const std::vector<ZRV_NTDISK> &disks, std::vector<u8> *value);
// The disks and records of a value; false when the value is malformed.
bool ntregParseValue(const u8 *value, size_t len, std::vector<ZRV_NTDISK> *disks);
// The disks of the partition model that the value describes: physical disks
// only, each with its NT-type partitions in partition-id order.
bool ntregModelDisks(std::vector<ZRV_NTDISK> *disks);

// The system's registry key "System\Disk" and its DOS-device table. Each
// function returns 0 or the system's error number.
struct ZRV_NTSYS_OPS {
  u32  (*regRead)(const char *name, std::vector<u8> *data);
  // keyOpened tells whether the failure came after the key was opened
  u32  (*regWrite)(const char *name, bool binary, const u8 *data, u32 len, bool *keyOpened);
  u32  (*regDelete)(const char *name);               // 0 also when it did not exist
  u32  (*devNames)(std::vector<std::string> *names);
  u32  (*devTarget)(const char *name, std::string *target);
  u32  (*devDefine)(u32 flags, const char *name, const char *target);   // target may be NULL
  u32  (*lastError)(void);
  void (*errorText)(u32 error, char *text, size_t size);
};
#define ZRV_DDD_RAW_TARGET_PATH 0x1

const ZRV_NTSYS_OPS *zrvNtSystem(void);                            // NULL: none
const ZRV_NTSYS_OPS *zrvSetNtSystem(const ZRV_NTSYS_OPS *ops);     // returns the previous
extern const ZRV_NTSYS_OPS *const zrvNtSystemDefault;             // the host's

// The live target of a partition of a physical disk, of a CD-ROM.
std::string ntregPartTarget(u16 physNr, u16 logical);
std::string ntregCdromTarget(u32 cdrom);

bool ntregDiskKeyFromReg(void);
bool ntregDiskKeyFromDisk(void);
[[nodiscard]] bool ntregDiskKeyToReg(void);
void ntregSyncDevMapDiskKey(void);
[[nodiscard]] bool ntregSetDevPartitions(void);
bool ntregFreeDriveLetter(char letter);
[[nodiscard]] bool ntregAssignPartition(u16 physNr, u16 logical, char letter);
[[nodiscard]] bool ntregModifyCDRomLetter(u32 cdrom, char letter);
bool ntregFreeCdrom(u32 cdrom);
[[nodiscard]] bool ntregAssignCdrom(u32 cdrom, char letter);
[[nodiscard]] bool ntregWriteCdromValue(u32 cdrom, char letter);
bool ntregReadCdromValue(u32 cdrom, char *buffer);           // 16 bytes
[[nodiscard]] bool ntregDeleteCdromValue(u32 cdrom);
[[nodiscard]] QXRC ntregShowDiskkey(void);
[[nodiscard]] QXRC ntregShowDriveLetters(void);
[[nodiscard]] QXRC ntregShowDosDevice(const char *devicePattern, const char *targetPattern);
char *ntregLastErrorText(const char *text, const char *trailer, char *buffer, size_t size);
u32  zrvMergeDosDeviceMapping(void);

// The FDISK words ntcdr, ntmap, ntdev and ntddd (word as typed).
[[nodiscard]] QXRC zrvFdskNtWord(const char *word);
