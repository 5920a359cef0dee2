// EXT2/3 and ReiserFS modes: two small modes that know one structure each,
// the superblock, and the probes that name a Linux partition by it. What the
// modes' files offer each other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/ondisk/ext.h"
#include "support/ondisk/reiser.h"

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
QXRC zrvExtInit(const char *fsname);
QXRC zrvRsrInit(const char *fsname);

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
bool zrvRsrFsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
// 0 not EXT, 2 EXT2, 3 EXT3; 0 not ReiserFS, else its format 1..3.
u32  zrvExtFsIdentify(const ZRV_PROBE *p);
u32  zrvRsrFsIdentify(const ZRV_PROBE *p);

// -------------------------------------------------------------- the slots
u32  zrvExtClose(uintptr_t, uintptr_t, uintptr_t);
u32  zrvExtCommand(uintptr_t, uintptr_t, uintptr_t);
u32  zrvExtIdent(uintptr_t lsn, uintptr_t type, uintptr_t sector);
u32  zrvExtTypes(uintptr_t, uintptr_t, uintptr_t);
u32  zrvExtStype(uintptr_t, uintptr_t type, uintptr_t name);
u32  zrvExtDispl(uintptr_t psn, uintptr_t type, uintptr_t sector);
u32  zrvExtSltBuild(uintptr_t, uintptr_t, uintptr_t);
u32  zrvExtFileSaveAs(uintptr_t, uintptr_t, uintptr_t);
u32  zrvRsrClose(uintptr_t, uintptr_t, uintptr_t);
u32  zrvRsrCommand(uintptr_t, uintptr_t, uintptr_t);
u32  zrvRsrIdent(uintptr_t lsn, uintptr_t type, uintptr_t sector);
u32  zrvRsrTypes(uintptr_t, uintptr_t, uintptr_t);
u32  zrvRsrStype(uintptr_t, uintptr_t type, uintptr_t name);
u32  zrvRsrDispl(uintptr_t psn, uintptr_t type, uintptr_t sector);
u32  zrvRsrSltBuild(uintptr_t, uintptr_t, uintptr_t);
u32  zrvRsrFileSaveAs(uintptr_t, uintptr_t, uintptr_t);
// Both modes: nothing of their own to explain in a table entry.
u32  zrvExtDispError(uintptr_t, uintptr_t, uintptr_t);

void zrvExtDisplayStatus(const char *label, u32 state);
void zrvRsrDisplayStatus(const char *label, u32 state);

u32  zrvExtBlock2LSN(u32 block);
u32  zrvExtLSN2Block(u32 lsn);
u32  zrvRsrBlock2LSN(u32 block);
u32  zrvRsrLSN2Block(u32 lsn);
