// EXT2/3 and ReiserFS modes: two small modes that know one structure each,
// the superblock, and the probes that name a Linux partition by it. What the
// modes' files offer each other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/ondisk/ext.h"
#include "support/ondisk/reiser.h"
#include <vector>

// The state record of either mode (the layout of the JFS mode's record);
// FsModeInfo points at the one in use.
struct ext_anchor {
  u32 volSectors;       // volume size; the modes leave it 0
  u32 lastBlock;
  u32 blockSectors;     // 8 for EXT, 2 for ReiserFS
  u8 *sb;               // superblock buffer, when one was read
};
typedef ext_anchor rsr_anchor;

extern ext_anchor *ext;
extern rsr_anchor *rsr;

// Plug the EXT2/3 and the ReiserFS mode into the anchor.
[[nodiscard]] QXRC zrvExtInit(const char *fsname);
[[nodiscard]] QXRC zrvRsrInit(const char *fsname);

// The modes' help lines (FsModeHelp), NULL-terminated, and their records.
extern const char **const ext_txt;
extern const QX_CMDTABLE zrvExtCommands;
extern const char **const rsr_txt;
extern const QX_CMDTABLE zrvRsrCommands;
extern const ZRV_MODE_OPS zrvExtMode;
extern const ZRV_MODE_OPS zrvRsrMode;

// --------------------------------------------------------- identification
// Pure tests of one superblock image (len bytes at least 512).
bool zrvExtSuperValid(const u8 *sector, size_t len);
bool zrvRsrSuperValid(const u8 *sector, size_t len);
// The format of a ReiserFS superblock: 2 or 3 by its format character, else 1.
u32  zrvRsrFormat(const S_RSRSUP *sb);
// The volume a superblock describes, in 512-byte sectors (0 when unknown).
u64  zrvExtVolumeSectors(const S_EXTSUP *sb);
u64  zrvRsrVolumeSectors(const S_RSRSUP *sb);

// The probes the partition reader asks (through the mode records): they
// read the disk being scanned and name the partition "EXT2"/"EXT3" or
// "Reiser"/"Reiser2"/"Reiser3".
bool zrvExtFsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
// A boot sector with "LILO" in its jump stands for EXT2.
bool zrvExtBootName(const u8 *sector, char *name, size_t size);
bool zrvRsrFsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
// 0 not EXT, 2 EXT2, 3 EXT3; 0 not ReiserFS, else its format 1..3.
u32  zrvExtFsIdentify(const ZRV_PROBE *p);
u32  zrvRsrFsIdentify(const ZRV_PROBE *p);

// -------------------------------------------------------------- the slots
[[nodiscard]] QXRC zrvExtClose(void);
[[nodiscard]] QXRC zrvExtFileSaveAs(u32 lsn, const char *path, const char *name);
[[nodiscard]] QXRC zrvRsrClose(void);
[[nodiscard]] QXRC zrvRsrFileSaveAs(u32 lsn, const char *path, const char *name);

// ------------------------------------------------ what the modes share
// The one sector type of both modes: the superblock.
#define EXT_SUPER_TYPE 's'
// A status bit the status line names.
struct EXT_STATE_FLAG {
  u32         bit;
  const char *text;
};
// What sets one superblock kind apart (zrvextkind.cpp walks it).
struct EXT_SUPER_KIND {
  u32  places[2];                                   // byte offsets tried in order; 0 ends
  bool (*valid)(const u8 *sector, size_t len);
  u64  (*sectors)(const u8 *super);                 // the volume, 512-byte sectors; 0 unknown
  u32  (*state)(const u8 *super);
  u32  clean;                                       // the state of a clean volume
  EXT_STATE_FLAG flags[2];                          // the error bits, shown in order
};
extern const EXT_SUPER_KIND zrvExtKind;
extern const EXT_SUPER_KIND zrvRsrKind;
// The superblock of a partition through the probe's reader; *super points
// into `sector`. False when it is at none of the kind's places.
bool zrvExtKindProbe(const EXT_SUPER_KIND &k, const ZRV_PROBE *p, std::vector<u8> &sector, const u8 **super);
// "<label><state> = " and the state in words.
void zrvExtDisplayStatus(const EXT_SUPER_KIND &k, const char *label, u32 state);
// The Displ slot's body: the status line of a superblock sector.
[[nodiscard]] QXRC zrvExtKindDispl(const EXT_SUPER_KIND &k, const u8 *type, const u8 *sector);
// The SltBuild slot's body: the end of the volume from the superblock, else
// the end of the store.
[[nodiscard]] u32  zrvExtKindSltBuild(const EXT_SUPER_KIND &k);
// The two bodies of either kind.
template <const EXT_SUPER_KIND &K>
QXRC zrvExtKindDisplOf(u32, const u8 *type, const u8 *sector)
{
  return zrvExtKindDispl(K, type, sector);
}
template <const EXT_SUPER_KIND &K>
QXRC zrvExtKindSltOf(void *)
{
  return zrvExtKindSltBuild(K);
}
// The superblock as the one sector type of either mode.
extern const struct ZRV_SUPER_TYPE zrvExtSuperType;
extern const struct ZRV_SUPER_TYPE zrvRsrSuperType;
