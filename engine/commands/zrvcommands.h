// Generic commands: the dispatcher and the commands that work on any store,
// whatever analysis mode is active. The public header of engine/commands; its
// folders bulk/ and image/ have their own (zrvbulk.h, zrvimage.h).
#pragma once
#include <vector>
#include "engine/core/zrv.h"
#include "engine/core/zrvspace.h"
#include "engine/commands/bulk/zrvbulk.h"
#include <string>

// Generic command dispatcher (zrvgeneric.cpp): reads the current command
// (parser handle 3); 222 when the word is no generic command, 217 when the
// command was rewritten and should be offered again from the start.
[[nodiscard]] QXRC zrvGenericCommand(void);
extern const char **const zrvGenericHelp;   // the word table's help lines
extern const QX_CMDTABLE zrvGenericCommands;
extern char        zrvSavetoPath[];          // default target of saveto/recover

// "%s not implemented for %s yet" for an empty or declining mode slot; rc 0.
[[nodiscard]] QXRC zrvNotImplemented(const char *word);

// The usage of the bootini command of the FAT and NTFS modes, when the
// current command asks for it (-?): true when shown.
bool zrvBootIniHelp(const char *word);
// The BOOT.INI partition index (zrvbootini.cpp): the default line of the
// file in the sector at `lsn` checked (indexText NULL or empty: the rc is the
// index found when it is not the selected partition's) or patched in place
// to the index given ("*" or 0: the selected partition's), with `alsoSecond`
// also in the next line of the same ARC path.
[[nodiscard]] QXRC zrvCheckFixNtBootIni(u32 lsn, const char *indexText, bool alsoSecond);
// The same on the file's data in buf (len bytes, where a mode found them);
// a change goes back through `write`. The second line updated is the OS
// entry whose whole ARC path is the default line's.
typedef QXRC (*ZRV_BOOTINI_WRITE)(void *ctx, const u8 *data, size_t len);
[[nodiscard]] QXRC zrvCheckFixBootIniData(u8 *buf, size_t len, const char *indexText, bool alsoSecond,
                            ZRV_BOOTINI_WRITE write, void *ctx);

// The analysis scripts (zrvanalysis.cpp): the script of a partition's
// filesystem (fsName empty: by what the partition holds; else 1 to 8 letters
// or digits) or the disk script, their output captured in the result files
// zrvc<fs>.p<nn> and zrvdiski.sk<n>; rc 2 when that cannot be made. The
// five texts go to the disk script as single items.
[[nodiscard]] QXRC zrvRunChkPartAnalysis(u16 pid, const char *fsName);
[[nodiscard]] QXRC zrvRunZrvDiskAnalysis(u16 disk, const char *const args[5]);
[[nodiscard]] QXRC zrvCmdZrvcheck(const char *);  // zrvcheck
[[nodiscard]] QXRC zrvCmdZrvdisk(const char *);   // zrvdisk

// Object and store commands (zrvobject.cpp)
[[nodiscard]] QXRC zrvCmdPart(const char *);      // part
// "part -r -q pid" then "d" as typed calls: the partition shown again
// after its boot sector changed.
[[nodiscard]] QXRC zrvReopenAndShow(u16 pid);
[[nodiscard]] QXRC zrvCmdVol(const char *);       // vol, dev
[[nodiscard]] QXRC zrvCmdIm(const char *);        // im
[[nodiscard]] QXRC zrvCmdSto(const char *);       // sto...
[[nodiscard]] QXRC zrvCmdClose(const char *);     // close
[[nodiscard]] QXRC zrvCmdBase(const char *);      // base
[[nodiscard]] QXRC zrvCmdGeo(const char *);       // geo...
[[nodiscard]] QXRC zrvCmdMap(const char *);       // map
[[nodiscard]] QXRC zrvCmdQuery(const char *);     // query
// What a command that needs an object says when the default store has none.
void zrvNoObjectMessage(u32 store, const char *word);
// The item quoted for the operating system's command processor, so that a
// name typed by the user reaches a listing command as one argument; false
// when it cannot be quoted safely or does not fit (a body per platform:
// zrvosquote_linux.cpp, platform/windows/engine/commands/zrvosquote_win.cpp).
bool zrvOsQuote(const char *item, char *out, size_t size);

// Commands of the word table (a QX_CMD table) that other files provide.
// Each gets its word, reads the current command (handle 3) and returns its
// rc; a row of the table without a handler answers that the command is not
// yet available.
[[nodiscard]] QXRC zrvCmdShow(const char *);      // show
[[nodiscard]] QXRC zrvCmdScan(const char *);      // scan
[[nodiscard]] QXRC zrvCmdCs(const char *);        // cs
[[nodiscard]] QXRC zrvCmdSort(const char *);      // sort
[[nodiscard]] QXRC zrvCmdExport(const char *);    // export
[[nodiscard]] QXRC zrvCmdImport(const char *);    // import
[[nodiscard]] QXRC zrvCmdMem(const char *);       // mem
[[nodiscard]] QXRC zrvCmdChs(const char *);       // chs
[[nodiscard]] QXRC zrvCmdStep(const char *);      // gb..., gf...
[[nodiscard]] QXRC zrvCmdLsnPsn(const char *);    // lsn, psn
[[nodiscard]] QXRC zrvCmdTrans(const char *);     // trans...
[[nodiscard]] QXRC zrvCmdAlbit(const char *);     // albit
[[nodiscard]] QXRC zrvCmdAllocSpace(const char *);// allocspace
[[nodiscard]] QXRC zrvCmdFi(const char *);        // fi
[[nodiscard]] QXRC zrvCmdList(const char *);      // list
[[nodiscard]] QXRC zrvCmdRaw2Imz(const char *);   // raw2imz
[[nodiscard]] QXRC zrvCmdImz2Raw(const char *);   // imz2raw
[[nodiscard]] QXRC zrvCmdImage(const char *);     // sim, image, wrim, restore
[[nodiscard]] QXRC zrvCmdSlt(const char *);       // slt
[[nodiscard]] QXRC zrvCmdId(const char *);        // id
[[nodiscard]] QXRC zrvCmdEdit(const char *);      // edit, write
[[nodiscard]] QXRC zrvCmdCl(const char *);        // cl
[[nodiscard]] QXRC zrvCmdCl2s(const char *);      // cl2s, s2cl
[[nodiscard]] QXRC zrvCmdDelshow(const char *);   // delshow
[[nodiscard]] QXRC zrvCmdDirfind(const char *);   // dirfind
[[nodiscard]] QXRC zrvCmdFindPath(const char *);  // findpath, \path
[[nodiscard]] QXRC zrvCmdAlloc(const char *);     // alloc
[[nodiscard]] QXRC zrvCmdType(const char *);      // type

// Extent lists (zrvsspace.cpp): a file's sectors as runs, as the modes
// build them from their allocation structures. The array is allocated
// zero-filled by whoever builds it and freed by whoever holds it last.
#define ZRV_SPACE_CLUSTERS 0x01   // display: relative positions in clusters
#define ZRV_SPACE_INFO     0x02   // display: index and info columns
u32  zrvSspaceRsn2Lsn(u32 count, const S_SPACE *space, u32 rsn);     // 0xFFFFFFFF beyond
u32  zrvSspaceLsn2Rsn(u32 count, const S_SPACE *space, u32 lsn);     // 0xFFFFFFFF not held
[[nodiscard]] QXRC zrvSspaceReadFilePart(u32 count, const S_SPACE *space, u32 rsn, u32 sectors, u8 *buffer);
// Frees both inputs; an empty first list gives the second one unchanged.
[[nodiscard]] QXRC zrvSspaceJoin(u32 count1, S_SPACE *space1, u32 count2, S_SPACE *space2, u32 *count, S_SPACE **space);
void zrvSspaceDisplay(u32 options, u32 count, const S_SPACE *space);

// File recovery (zrvrecover.cpp). A file is saved below the target folder
// only: names read from disk structures are reduced to one safe component,
// files are created without following links and an existing file is
// replaced only with -o.
#define ZRV_NO_FILESIZE  0xFFFFFFFFFFFFFFFFull    // no size: keep what was written
// `expect`: 0 the sectors should be allocated (a file), 1 free (a deleted file).
// `valid`: the bytes of the file that were ever written; those past it are
// zeros whatever their sectors hold (they are saved as a hole).
[[nodiscard]] QXRC zrvSspaceFileSaveAs(u32 count, const S_SPACE *space, u32 expect, u64 bytes, bool directory,
                         const char *path, const char *name, u64 valid = ZRV_NO_FILESIZE);
[[nodiscard]] QXRC zrvMemoryFileSaveAs(u32 bytes, const u8 *data, const char *path, const char *name);
[[nodiscard]] QXRC zrvRecoverSingle(u32 lsn, const char *path, const char *selection, const char *name);
[[nodiscard]] QXRC zrvRecoverList(const u32 *list, const char *path, const char *selection, const char *name);
// `in` as one safe file-name component: no separators, drive prefix,
// control characters, "." or ".."; with `windows` also no device names and
// no trailing dots or blanks. Never empty.
std::string zrvSafeComponent(const std::string &in, bool windows);
// A name read from a disk as one component of a path the engine composes
// (a mode's file path): the separators inside it replaced, never followed.
std::string zrvPathComponent(const std::string &name);
[[nodiscard]] QXRC zrvCmdSaveto(const char *);    // saveto
[[nodiscard]] QXRC zrvCmdRecover(const char *);   // recov...

// The sector list (zrvlist.cpp; adding and re-initialising: the core's
// zrvsnlist.h).
// Ascending; descending when the options hold '-', duplicates removed with 'u'.
void zrvSortSectorList(u32 *list, const char *options);
[[nodiscard]] QXRC zrvDisplaySectorList(u32 *list, const char *params);

// Sector list files (zrvlistfile.cpp): the .lsn text file and the data file.
[[nodiscard]] QXRC zrvExportSectorList(const char *lsnName, const char *dataName);  // dataName "" = none
[[nodiscard]] QXRC zrvImportSectorList(const char *lsnName, const char *dataName);
// The data file name for an lsn file name (which has its extension): the
// given name, or the lsn name cut at the first '.' of its file part, with
// the default extension derived from the lsn file's extension. False when
// it does not fit.
bool zrvDataFileName(const char *lsnName, const char *given, char *out, size_t size);
// The refusal of a command that would treat the sector list's packed
// directory-entry references as whole sectors: prints why, returns 231.
[[nodiscard]] QXRC zrvPackedListRefused(const char *consequence);

// Move, resize and expand of the selected partition (zrvmove.cpp,
// zrvresize.cpp). Sizes and offsets are mcs-numbers in sectors of the
// partition's disk: cylinders, tracks and sectors as given, KiB rounded up
// to tracks and MiB or GiB to cylinders unless `exact`.
[[nodiscard]] QXRC zrvMovePartition(const char *word);     // move
[[nodiscard]] QXRC zrvResizePartition(const char *word);   // resize
[[nodiscard]] QXRC zrvExpandPartition(const char *word);   // expand
// Deletes the partition (asking nothing) and makes its disk the current
// object, as "delete -B pid" and "disk -q disk" do.
[[nodiscard]] QXRC zrvDeleteAndSelectDisk(u16 pid, u16 disk);
// The serial with its low 12 bits replaced by the hexadecimal value of text.
u32  zrvLvmIdMangle(u32 serial, const char *text);
u64  zrvMoveUnitSectors(u64 value, char unit, const S_PARTINFO *geo, bool exact);
bool zrvMoveOptionSectors(char option, const S_PARTINFO *geo, bool exact, u64 *sectors);
bool zrvMoveTextSectors(const char *text, const S_PARTINFO *geo, bool exact, u64 *sectors);
[[nodiscard]] QXRC zrvReopenPartition(u16 pid);
// Shrinks the selected partition's filesystem through the mode's FsTruncate
// slot, then its table entry, to `size` sectors fitted to a cylinder end;
// never below FsMinSize unless forced. The entry changes only after the
// filesystem did.
// With `exact` ("-A-") the end is not fitted.
[[nodiscard]] QXRC zrvResizeTo(S_PARTINFO *p, u64 size, bool force, bool quiet, bool exact = false);
// The largest size an expand of the selected partition reaches: the free
// area after it, no more than its filesystem can grow to (FsMaxSize, which
// the mode's FsAllocMap sets); "Maximum vol. size" when above its size.
u64  zrvExpandRoom(const S_PARTINFO *p);
void zrvShowExpandRoom(void);

// The table sectors of a disk read before a change of its tables
// (zrvtablesnap.cpp); a later failed step writes back what the running
// command changed (the undo, zrvundo.h), data moved meanwhile left alone.
[[nodiscard]] QXRC zrvTablesReadable(u16 disk);
[[nodiscard]] QXRC zrvTableRestore(void);

// Partition grab (zrvgrab.cpp): selected partitions of one disk into a raw
// disk image, through a mirror of the disk's table on a memory virtual disk.
#define GRAB_MAX_ENTRIES 80
#define GRAB_FIXPBR      1      // post: boot sector hidden sectors and geometry
#define GRAB_FIXBOOT     2      // post: Windows boot configuration
#define GRAB_DUMMIES     1      // verify: dummies for skipped partitions
#define GRAB_SAMEDISK    2      // verify: every id on one disk
#define GRAB_ASCENDING   4      // verify: ids ascend
struct S_GRABENTRY {
  u16 pid;       // partition id on the source disk
  u16 vpid;      // its mirror on the virtual disk, later on the mounted image
  u32 dummy;     // 1: stands in for a skipped partition
  u32 post;      // GRAB_FIXPBR, GRAB_FIXBOOT
};
struct S_GRABLIST {
  u16         count;          // entries, grabbed and dummy
  u16         realCount;      // grabbed partitions
  u16         srcDisk;
  u16         virtDisk;
  S_GRABENTRY entry[GRAB_MAX_ENTRIES];
};
[[nodiscard]] QXRC zrvvGrabPartitions(const char *word);   // qvgrab, imgrab
// Complaints are messages (standard output in GUI mode) with rc 231; the
// list is allocated here and freed by the caller.
[[nodiscard]] QXRC zrvQvGrabVerify(const char *ids, u32 flags, bool verbose, S_GRABLIST **list);
[[nodiscard]] QXRC zrvQvGrabVirtual(const char *image, bool verbose, bool forceGeo, S_GRABLIST *list);
[[nodiscard]] QXRC zrvQvGrabWrite(const char *image, bool verbose, bool test, S_GRABLIST *list);
[[nodiscard]] QXRC zrvQvGrabPostProcess(bool verbose, S_GRABLIST *list);

// Boot-record repair (zrvfixpbr.cpp): the HiddenSectors and geometry fields
// of the selected partition's boot sector made to match the partition table.
[[nodiscard]] QXRC zrvCmdFixpbr(const char *word);         // fixpbr, fixhs
[[nodiscard]] QXRC zrvFixPbrHsGeoFields(bool fixGeometry, bool fixHidden);

// Image expand (zrvqvexpand.cpp): a raw disk image enlarged to whole
// cylinders, its new sectors zero; sizes that do not enlarge it are refused
// with 231 before anything is written.
[[nodiscard]] QXRC zrvCmdQvExpand(const char *word);   // qvexpand
