// The media map (engine disk numbers), raw image disks and memory virtual
// disks: every disk the engine can work on, whatever it is made of.
#pragma once
#include "engine/core/zrv.h"
#include <string>
#include <vector>

#define ZRV_MAX_DISKS    24     // engine disks 1..24
#define ZRV_MEDIA_SLOTS  24     // raw image and virtual disk slots, 1..23 used
#define ZRV_DEVICE_MAX   4096   // device names are kept whole up to this length
#define ZRV_MEDIA_DESCR  260
#define ZRV_VSECTOR      512    // sector size of a memory virtual disk

// Media map entry kinds
#define ZRV_MEDIA_PHYS   'p'
#define ZRV_MEDIA_VIRT   'v'
#define ZRV_MEDIA_IRAW   'r'

#pragma pack(push, 1)
struct S_MEDIAMAP {
  u8   kind;                           // 'p', 'v' or 'r'
  u16  nr;                             // number within the kind
  char device[ZRV_DEVICE_MAX];         // device name (physical disks)
  char description[ZRV_MEDIA_DESCR];   // description, image or template name
};

struct S_IDISK {
  u32  cylinders;
  u32  heads;
  u32  sectors;
  u32  handle;                         // open image file; 0 = slot free
  char name[260];
};
#pragma pack(pop)

// One stored sector of a memory virtual disk; the list is sorted by PSN and
// always starts with the node of PSN 0.
struct S_VDNODE {
  S_VDNODE *next;
  u32       psn;
  u8        data[ZRV_VSECTOR];
};

#pragma pack(push, 1)
struct S_VDISK {
  S_VDNODE *first;
  S_VDNODE *hint;                      // node found or added last
  u32       cylinders;
  u32       heads;
  u32       sectors;
  u32       stored;                    // nodes; 0 = slot free
  u32       reads;
  u32       found;
  u32       writes;
};
#pragma pack(pop)

extern S_MEDIAMAP pMediaMap[ZRV_MAX_DISKS + 1];   // entry 0 is a placeholder
extern u16        pMediaMapped;
extern u16        zrvPhysDisks;
extern u16        zrvIrawDisks;
extern u16        zrvVirtDisks;
extern S_IDISK    zrvidisk[ZRV_MEDIA_SLOTS];
extern S_VDISK    zrvvdisk[ZRV_MEDIA_SLOTS];

// Media map (zrvmedia.cpp)
[[nodiscard]] QXRC        zrvInitMediaMap(u32 max);
[[nodiscard]] QXRC        zrvAddMediaMapping(char kind, u16 nr, const char *device, const char *description, bool show);
[[nodiscard]] QXRC        zrvDelMediaMapping(u16 disk, bool show);
void        zrvShowMediaMap(u16 first, u16 last);
char        zrvDid2DiskType(u16 disk);
u16         zrvDid2RealDiskNr(u16 disk);
const char *zrvDid2DeviceName(u16 disk);
u16         zrvRealDiskNr2Did(u16 nr);
u16         zrvCountPhysicalDisks(void);
// The candidate disks that exist before the first that does not.
u16         zrvCountLeadingDisks(void);
// The start-up map of a system that numbers its disks (Windows): disks 1 up
// to the first gap (at most max) mapped, their partitioning read and disk 1
// opened in the current store.
void        zrvMapNumberedDisks(u32 max);
u16         zrvGetPhysicalDisks(void);
u16         zrvGetPmImageDisks(void);
u16         zrvGetDiskCount(bool verbose);
bool        zrvLinuxDeviceExists(const char *name);
// A device that is there but could not be opened by zrvLinuxDeviceExists:
// the system's errno for that name (any name for NULL), 0 when none was
// refused; the name of the first one refused, NULL when none. The start-up
// probe clears them.
int         zrvDeviceRefusal(const char *name);
const char *zrvRefusedDevice(void);
void        zrvClearDeviceRefusals(void);
// The probe's existence check (zrvLinuxDeviceExists unless replaced, as the
// tests do so that no real disk is opened); NULL puts the real one back.
typedef bool (*ZRV_EXISTS_FUNC)(const char *name);
ZRV_EXISTS_FUNC zrvSetDeviceExistsCheck(ZRV_EXISTS_FUNC check);
// The names zrvInitMediaMap tries, in order. A disk is numbered from its
// name; a number that another disk holds gives way to the first free one.
void        zrvPhysCandidates(std::vector<std::string> *names);
[[nodiscard]] QXRC        zrvmUnmountMedium(u16 disk, bool show);

// Raw image disks (zrvmedia.cpp)
[[nodiscard]] QXRC        zrvmCreateRawImageDisk(const char *path);
[[nodiscard]] QXRC        zrvMakeRawImageDisk(u32 cylinders, u32 heads, u32 sectors, u32 handle, const char *name, u16 *nrOut);
[[nodiscard]] QXRC        zrvRemoveRawImageDisk(u16 nr);
u16         zrvmGetFreeIrawSlot(void);
[[nodiscard]] QXRC        zrvGetIrawGeoHandle(u16 nr, char *nameOut, u32 *handleOut, u32 *cylindersOut, u32 *headsOut, u32 *sectorsOut);

// Creating a memory virtual disk from a size or a partition save file
// (zrvmedia.cpp); argc counts the command's words.
[[nodiscard]] QXRC        zrvmCreateVirtualDisk(u32 argc, const char *tmpl, const char *heads, const char *sectors);
// The sector list file that belongs beside a template: the template's own
// extension with its first two characters replaced by "sn"; false when the
// name has no such extension.
bool        zrvmTemplateListName(const char *templ, char *out, size_t size);

// Memory virtual disks (zrvvdisk.cpp)
[[nodiscard]] QXRC        zrvMakeVirtualDisk(u32 cylinders, u32 heads, u32 sectors, u16 *nrOut);
[[nodiscard]] QXRC        zrvRemoveVirtualDisk(u16 nr);
[[nodiscard]] QXRC        zrvGetVdiskGeometry(u16 nr, u32 *cylindersOut, u32 *headsOut, u32 *sectorsOut);
[[nodiscard]] QXRC        zrvReadVdiskSector(u16 nr, u32 psn, u8 *buffer);
[[nodiscard]] QXRC        zrvWriteVdiskSector(u16 nr, u32 psn, const u8 *buffer);
bool        zrvvFindSector(S_VDNODE *start, u32 psn, S_VDNODE **nodeOut);
[[nodiscard]] QXRC        zrvvAddSector(S_VDNODE *after, u32 psn, S_VDNODE **nodeOut);
u16         zrvvGetFreeVirtSlot(void);
u16         zrvGetVirtualDisks(void);
u32         zrvGetVdiskWrites(u16 nr);                  // sector writes so far, 0 for a free slot
void        zrvShowVdiskStatus(void);
