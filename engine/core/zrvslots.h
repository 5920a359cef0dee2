// The mode slots with their real types. For every slot of ZRV_EACH_SLOT:
//  - the type of a mode's body for it (ZRV_..._BODY), which a mode writes
//    with real types;
//  - the adapter (zrv...Slot<Body>) that the mode puts into its record: it
//    hands the body the slot values it takes, as the body's types;
//  - the caller (zrvFs...) through which the generic code calls the active
//    mode: it answers for a mode without the slot, and an rc it returns
//    cannot be dropped unseen.
// The slot values stay three pointer-sized integers: the anchor's fields are
// of that one type, so that any mode fits any slot.
#pragma once
#include "engine/core/zrvanchor.h"
#include <type_traits>
#include <utility>

struct S_PARTINFO;

// A slot value as the type a body takes, and back.
template <class T> T zrvSlotArg(uintptr_t v)
{
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(v);
  else return static_cast<T>(v);
}
template <class T> uintptr_t zrvSlotValue(T v)
{
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
  else return static_cast<uintptr_t>(v);
}

template <class R, class... A, int... P>
u32 zrvSlotInvoke(R (*body)(A...), const uintptr_t *a, std::integer_sequence<int, P...>)
{
  static_assert(sizeof...(A) == sizeof...(P), "one slot value for each parameter of the body");
  if constexpr (std::is_void_v<R>) {
    body(zrvSlotArg<A>(a[P])...);
    return 0;
  } else {
    return body(zrvSlotArg<A>(a[P])...);
  }
}

// The slot function of `Body`, which takes the slot values at positions P
// (0 to 2) in its parameters' order.
template <auto Body, int... P>
u32 zrvSlotOf(uintptr_t a1, uintptr_t a2, uintptr_t a3)
{
  const uintptr_t a[3] = {a1, a2, a3};
  return zrvSlotInvoke(Body, a, std::integer_sequence<int, P...>{});
}

// Calls an anchor slot with three values; `absent` when the mode has none.
template <class V1, class V2, class V3>
u32 zrvSlotCall(ZRV_FSFUNC f, u32 absent, V1 v1, V2 v2, V3 v3)
{
  return f != nullptr ? f(zrvSlotValue(v1), zrvSlotValue(v2), zrvSlotValue(v3)) : absent;
}

// FsCommand: 0, the command line of this command, 0. ZRV_PENDING or
// ZRV_NOT_COMMAND: not a command of this mode.
typedef QXRC (*ZRV_COMMAND_BODY)(const char *command);
template <ZRV_COMMAND_BODY B> constexpr ZRV_FSFUNC zrvCommandSlot = zrvSlotOf<B, 1>;
[[nodiscard]] inline QXRC zrvFsCommand(const char *command)
{
  return zrvSlotCall(zrva->FsCommand, ZRV_PENDING, 0, command, 0);
}

// FsClose: no values. Leaves the mode; without one there is nothing to close.
typedef QXRC (*ZRV_CLOSE_BODY)(void);
template <ZRV_CLOSE_BODY B> constexpr ZRV_FSFUNC zrvCloseSlot = zrvSlotOf<B>;
[[nodiscard]] inline QXRC zrvFsClose(void)
{
  return zrvSlotCall(zrva->FsClose, 0, 0, 0, 0);
}

// FsIdent: the LSN, its sector type (set when known), the sector. 0 with
// the type set; ZRV_PENDING: not a sector of this mode.
typedef QXRC (*ZRV_IDENT_BODY)(u32 lsn, u8 *type, const u8 *sector);
template <ZRV_IDENT_BODY B> constexpr ZRV_FSFUNC zrvIdentSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsIdent(u32 lsn, u8 *type, const u8 *sector)
{
  return zrvSlotCall(zrva->FsIdent, ZRV_PENDING, lsn, type, sector);
}

// FsTypes: no values. Lists the mode's own sector types.
typedef void (*ZRV_TYPES_BODY)(void);
template <ZRV_TYPES_BODY B> constexpr ZRV_FSFUNC zrvTypesSlot = zrvSlotOf<B>;
inline void zrvFsTypes(void)
{
  (void)zrvSlotCall(zrva->FsTypes, 0, 0, 0, 0);   // a list printed: no answer
}

// FsStype: 0, the sector type, its name (17 characters and the NUL). 0 with
// the name set; ZRV_PENDING: not a type of this mode.
typedef QXRC (*ZRV_STYPE_BODY)(const u8 *type, char *name);
template <ZRV_STYPE_BODY B> constexpr ZRV_FSFUNC zrvStypeSlot = zrvSlotOf<B, 1, 2>;
[[nodiscard]] inline QXRC zrvFsStype(const u8 *type, char *name)
{
  return zrvSlotCall(zrva->FsStype, ZRV_PENDING, 0, type, name);
}

// FsDispl: the sector number, its sector type, the sector. ZRV_PENDING: no
// display of this mode for it.
typedef QXRC (*ZRV_DISPL_BODY)(u32 sn, const u8 *type, const u8 *sector);
template <ZRV_DISPL_BODY B> constexpr ZRV_FSFUNC zrvDisplSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsDispl(u32 sn, const u8 *type, const u8 *sector)
{
  return zrvSlotCall(zrva->FsDispl, ZRV_PENDING, sn, type, sector);
}

// FsAllocated: the LSN, 0, 0. Non-zero when the sector is in use
// (ZRV_SN_LIMIT: past the volume); without the slot every sector is. An
// answer made without the allocation data (unreadable) is "in use" and
// counts in zrva->FsAllocUnread.
typedef u32 (*ZRV_ALLOCATED_BODY)(u32 lsn);
template <ZRV_ALLOCATED_BODY B> constexpr ZRV_FSFUNC zrvAllocatedSlot = zrvSlotOf<B, 0>;
inline u32 zrvFsAllocated(u32 lsn)
{
  return zrvSlotCall(zrva->FsAllocated, 1, lsn, 0, 0);
}

// FsSetAlloc: the LSN, set (else clear), 0.
typedef QXRC (*ZRV_SETALLOC_BODY)(u32 lsn, bool set);
template <ZRV_SETALLOC_BODY B> constexpr ZRV_FSFUNC zrvSetAllocSlot = zrvSlotOf<B, 0, 1>;
[[nodiscard]] inline QXRC zrvFsSetAlloc(u32 lsn, bool set)
{
  return zrvSlotCall(zrva->FsSetAlloc, ZRV_PENDING, lsn, set, 0);
}

// FsFileInfo: the sector (or entry reference), the selection text and the
// caller's line of ZRV_FILEINFO_SIZE characters, which holds its lead.
typedef QXRC (*ZRV_FILEINFO_BODY)(u32 value, const char *selection, char *line);
template <ZRV_FILEINFO_BODY B> constexpr ZRV_FSFUNC zrvFileInfoSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsFileInfo(u32 value, const char *selection, char *line)
{
  return zrvSlotCall(zrva->FsFileInfo, ZRV_PENDING, value, selection, line);
}

// FsFindPath: verbose, the path, where the LSN (or entry reference) found
// goes.
typedef QXRC (*ZRV_FINDPATH_BODY)(bool verbose, const char *path, u32 *found);
template <ZRV_FINDPATH_BODY B> constexpr ZRV_FSFUNC zrvFindPathSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsFindPath(bool verbose, const char *path, u32 *found)
{
  return zrvSlotCall(zrva->FsFindPath, ZRV_PENDING, verbose, path, found);
}

// FsSltBuild: 0, 0, the mode's state record. Adds the mode's structures to
// the sector lookup table.
typedef QXRC (*ZRV_SLTBUILD_BODY)(void *state);
template <ZRV_SLTBUILD_BODY B> constexpr ZRV_FSFUNC zrvSltBuildSlot = zrvSlotOf<B, 2>;
[[nodiscard]] inline QXRC zrvFsSltBuild(void *state)
{
  return zrvSlotCall(zrva->FsSltBuild, ZRV_PENDING, 0, 0, state);
}

// FsDispError: the lookup table's info bits, the lead of each line, 0.
// Explains the bits that are the mode's own.
typedef void (*ZRV_DISPERROR_BODY)(u32 bits, const char *lead);
template <ZRV_DISPERROR_BODY B> constexpr ZRV_FSFUNC zrvDispErrorSlot = zrvSlotOf<B, 0, 1>;
inline void zrvFsDispError(u32 bits, const char *lead)
{
  (void)zrvSlotCall(zrva->FsDispError, 0, bits, lead, 0);   // lines printed: no answer
}

// FsLsnInfo: the LSN or packed entry reference, 0, 0. Shows it;
// ZRV_PENDING: nothing of the mode's own to show.
typedef QXRC (*ZRV_LSNINFO_BODY)(u32 lsn);
template <ZRV_LSNINFO_BODY B> constexpr ZRV_FSFUNC zrvLsnInfoSlot = zrvSlotOf<B, 0>;
[[nodiscard]] inline QXRC zrvFsLsnInfo(u32 lsn)
{
  return zrvSlotCall(zrva->FsLsnInfo, ZRV_PENDING, lsn, 0, 0);
}

// FsItterator: the depth (0xFFFFFFFF: unlimited), a text, the walk's record
// (start and callback). The rc is the callback's.
typedef QXRC (*ZRV_ITTERATOR_BODY)(u32 depth, const char *text, S_ITTERATOR *walk);
template <ZRV_ITTERATOR_BODY B> constexpr ZRV_FSFUNC zrvItteratorSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsItterator(u32 depth, const char *text, S_ITTERATOR *walk)
{
  return zrvSlotCall(zrva->FsItterator, ZRV_PENDING, depth, text, walk);
}

// FsFileSaveAs: the file's LSN (or entry reference), the destination
// directory, the new name (empty: its own).
typedef QXRC (*ZRV_FILESAVEAS_BODY)(u32 lsn, const char *path, const char *name);
template <ZRV_FILESAVEAS_BODY B> constexpr ZRV_FSFUNC zrvFileSaveAsSlot = zrvSlotOf<B, 0, 1, 2>;
[[nodiscard]] inline QXRC zrvFsFileSaveAs(u32 lsn, const char *path, const char *name)
{
  return zrvSlotCall(zrva->FsFileSaveAs, ZRV_PENDING, lsn, path, name);
}

// FsTruncate: the new size in sectors, 0, the partition (NULL without one).
typedef QXRC (*ZRV_TRUNCATE_BODY)(u32 sectors, const S_PARTINFO *part);
template <ZRV_TRUNCATE_BODY B> constexpr ZRV_FSFUNC zrvTruncateSlot = zrvSlotOf<B, 0, 2>;
[[nodiscard]] inline QXRC zrvFsTruncate(u32 sectors, const S_PARTINFO *part)
{
  return zrvSlotCall(zrva->FsTruncate, ZRV_PENDING, sectors, 0, part);
}

// FsAllocMap: 0, the option text, 0. Sets FsMinSize and FsFreeSpace.
typedef QXRC (*ZRV_ALLOCMAP_BODY)(const char *options);
template <ZRV_ALLOCMAP_BODY B> constexpr ZRV_FSFUNC zrvAllocMapSlot = zrvSlotOf<B, 1>;
[[nodiscard]] inline QXRC zrvFsAllocMap(const char *options)
{
  return zrvSlotCall(zrva->FsAllocMap, ZRV_PENDING, 0, options, 0);
}

// FsCl2Lsn: the cluster, 0, 0. Its first LSN; without clusters the number
// stays as it is.
typedef u32 (*ZRV_CL2LSN_BODY)(u32 cluster);
template <ZRV_CL2LSN_BODY B> constexpr ZRV_FSFUNC zrvCl2LsnSlot = zrvSlotOf<B, 0>;
inline u32 zrvFsCl2Lsn(u32 cluster)
{
  return zrvSlotCall(zrva->FsCl2Lsn, cluster, cluster, 0, 0);
}

// FsLsn2Cl: the LSN, 0, 0. The cluster that holds it; without clusters the
// number stays as it is.
typedef u32 (*ZRV_LSN2CL_BODY)(u32 lsn);
template <ZRV_LSN2CL_BODY B> constexpr ZRV_FSFUNC zrvLsn2ClSlot = zrvSlotOf<B, 0>;
inline u32 zrvFsLsn2Cl(u32 lsn)
{
  return zrvSlotCall(zrva->FsLsn2Cl, lsn, lsn, 0, 0);
}

// FsLsnItterator: the step (the mode defines them), a name, the cursor's
// record number (in/out). The next LSN, L32_NONE at the end.
typedef u32 (*ZRV_LSNITTERATOR_BODY)(u32 command, const char *name, u32 *record);
template <ZRV_LSNITTERATOR_BODY B> constexpr ZRV_FSFUNC zrvLsnItteratorSlot = zrvSlotOf<B, 0, 1, 2>;
inline u32 zrvFsLsnItterator(u32 command, const char *name, u32 *record)
{
  return zrvSlotCall(zrva->FsLsnItterator, L32_NONE, command, name, record);
}

// FsAllocSpan: the LSN, a count, where FsAllocated's answer for the LSN
// goes. The number of sectors from the LSN, 1 to count, that all get that
// answer; without the slot one sector is asked at a time.
typedef u32 (*ZRV_ALLOCSPAN_BODY)(u32 lsn, u32 count, u32 *answer);
template <ZRV_ALLOCSPAN_BODY B> constexpr ZRV_FSFUNC zrvAllocSpanSlot = zrvSlotOf<B, 0, 1, 2>;
inline u32 zrvFsAllocSpan(u32 lsn, u32 count, u32 *answer)
{
  if (zrva->FsAllocSpan == nullptr) {
    *answer = zrvFsAllocated(lsn);
    return 1;
  }
  u32 run = zrvSlotCall(zrva->FsAllocSpan, 1, lsn, count, answer);
  return run != 0 ? run : 1;
}
