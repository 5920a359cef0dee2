// The mode slot record: installing copies every slot and the mode's own
// values, closing leaves the whole mode part at its "no mode" values.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include <array>
#include <functional>
#include <string>
#include <vector>
#include <utility>

// A distinct function per slot, so a slot copied into the wrong field shows.
template <size_t N> u32 slotFn(uintptr_t, uintptr_t, uintptr_t) { return (u32)N; }
// Expands the index sequence into {slotFn<0>, slotFn<1>, ...}, so element i of the array is a
// function that answers i whatever it is called with.
template <size_t... N> std::array<ZRV_FSFUNC, sizeof...(N)> slotFns(std::index_sequence<N...>)
{
  return {slotFn<N>...};
}

// Ends in nullptr like a help list; the test only compares the address, so the text itself is not
// checked.
static const char *testHelp[] = {"Active filesystem : TEST, specific commands are:", nullptr};

// Works in three passes over the same slot list: number the slots and install them, call each one
// and expect its number, then close and expect null. All passes depend on ZRV_EACH_SLOT giving the
// slots in the same order each time.
TEST(ModeOps, InstallFillsEverySlotAndCloseEmptiesThem)
{
  int n = 0;
  ZRV_MODE_OPS all{.name = "TEST", .id = ZRV_MODE_JFS, .help = testHelp};
  // Each slot of the list adds one "+1" to the 0, so the count follows the list by itself and is a
  // constant that can size the function array.
  constexpr size_t slots = 0
#define COUNT(s) +1
      ZRV_EACH_SLOT(COUNT)
#undef COUNT
      ;
  const auto fns = slotFns(std::make_index_sequence<slots>{});
// The k-th slot of the list gets fns[k], which answers k. Two slots swapped during the install
// would therefore answer each other's numbers.
#define SET(s) all.s = fns[n++];
  ZRV_EACH_SLOT(SET)
#undef SET
  int state = 0;
  // The record leaves its maximum size unset, so the install has to overwrite this 77 with 0
  // rather than leave it standing.
  zrva->FsMaxSize = 77;                 // left over from an earlier mode
  zrvInstallMode(&all, &state);

  // Counts from 0 again, so that n is once more the number the slot at hand was given above.
  n = 0;
  // each slot reaches its own function (through the traced stand-in), with
  // tracing off and on
#define CHECK_SET(s) ASSERT_NE(zrva->s, nullptr) << #s;                        \
  EXPECT_EQ(zrva->s(1, 2, 3), (u32)n) << #s;                                   \
  QxTrLevel = 10;                                                              \
  EXPECT_EQ(zrva->s(1, 2, 3), (u32)n) << #s;                                   \
  QxTrLevel = 0;                                                               \
  n++;
  ZRV_EACH_SLOT(CHECK_SET)
#undef CHECK_SET
  EXPECT_EQ(zrva->FsModeId, (u32)ZRV_MODE_JFS);
  EXPECT_EQ(zrva->FsModeHelp, testHelp);
  EXPECT_EQ(zrva->FsModeInfo, &state);
  EXPECT_EQ(zrva->FsMaxSize, 0u);

  // Each value set here differs from its "no mode" value, otherwise the checks after the close
  // would pass without any reset. Two of those values are not zero: FsEntryLsn and FsDirty both go
  // back to 1.
  zrva->FsEntryLsn = 0x20;
  zrva->FsDirty = 2;
  zrva->FsSltHint = 500;
  zrva->FsMinSize = 9;
  zrva->FsFreeSpace = 9;
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
#define CHECK_NULL(s) EXPECT_EQ(zrva->s, nullptr) << #s;
  ZRV_EACH_SLOT(CHECK_NULL)
#undef CHECK_NULL
  EXPECT_EQ(zrva->FsSltHint, 0u);
  EXPECT_EQ(zrva->FsEntryLsn, 1u);
  EXPECT_EQ(zrva->FsMinSize, 0u);
  EXPECT_EQ(zrva->FsMaxSize, 0u);
  EXPECT_EQ(zrva->FsFreeSpace, 0u);
  EXPECT_EQ(zrva->FsDirty, 1u);
  EXPECT_EQ(zrva->FsModeId, (u32)ZRV_MODE_AUX);
  EXPECT_EQ(zrva->FsModeHelp, nullptr);
  EXPECT_EQ(zrva->FsModeInfo, nullptr);
}

// The typed layer over the slots: each caller hands the slot its values at
// the places of the slot's meaning, each adapter hands its body the values
// it takes with their types, and a caller answers for a mode without it.
namespace {

// Shared by rawSlot and typedBody, so it has to be reset before each call for a check to tell a
// new result from the previous one.
std::vector<uintptr_t> got;       // what the last slot or body received
const u32 kAnswer = 0x77;

// Has the plain slot signature and goes into the record without an adapter, so it sees exactly the
// three values the typed caller produced.
u32 rawSlot(uintptr_t a1, uintptr_t a2, uintptr_t a3)
{
  got = {a1, a2, a3};
  return kAnswer;
}

// The template arguments spell out the body's signature, and an adapter instantiated over it must
// convert the slot's values to those types. They are turned back into plain numbers for recording,
// so one vector type serves every signature.
template <class R, class... A> R typedBody(A... a)
{
  got = {zrvSlotValue(a)...};
  // Drops the return statement for void bodies such as those of FsTypes and FsDispError, which
  // would not compile with it.
  if constexpr (!std::is_void_v<R>) return kAnswer;
}

struct SlotRow {
  const char *name;
  // A pointer to member, so that one loop can fill whichever slot the row is about.
  ZRV_FSFUNC ZRV_MODE_OPS::*slot;
  ZRV_FSFUNC adapter;               // over a body that records what it takes
  // The lambdas capture the test's local variables by reference, so the rows must not outlive the
  // test body.
  std::function<u32()> call;        // the typed caller with the row's values
  // Places the slot has no use for are expected as 0. FsTruncate, for example, takes its sector
  // first and its partition third, which gives {lsn, 0, part}.
  std::vector<uintptr_t> raw;       // the slot's three values
  std::vector<uintptr_t> typed;     // the body's values
  // Differs by slot: ZRV_PENDING for many, 1 for FsAllocated and FsAllocSpan, L32_NONE for
  // FsLsnItterator, and the unchanged argument for FsCl2Lsn and FsLsn2Cl.
  u32 absent;                       // the caller's answer without the slot
  // False where the caller returns nothing; the row's lambda then supplies a 0 of its own that
  // proves nothing, so it is not compared.
  bool answers = true;              // the caller passes the slot's answer on
};

}  // namespace

TEST(ModeOps, EachTypedCallerAndAdapterCarriesTheSlotsValues)
{
  u8 type = 'x';
  u8 sector[16] = {};
  char line[32] = "";
  u32 out = 0;
  S_ITTERATOR walk = {};
  // Only the address of this int is recorded and compared, so no real partition record is needed.
  int partStandIn = 0;
  const S_PARTINFO *part = reinterpret_cast<const S_PARTINFO *>(&partStandIn);
  const char *text = "text";
  const char *name = "name";
  auto v = [](auto x) { return zrvSlotValue(x); };
  const uintptr_t lsn = 0x1234;
  const std::vector<SlotRow> rows = {
    {"FsCommand", &ZRV_MODE_OPS::FsCommand, zrvCommandSlot<typedBody<QXRC, const char *>>,
     [&] { return zrvFsCommand(text); }, {0, v(text), 0}, {v(text)}, ZRV_PENDING},
    {"FsClose", &ZRV_MODE_OPS::FsClose, zrvCloseSlot<typedBody<QXRC>>,
     [&] { return zrvFsClose(); }, {0, 0, 0}, {}, 0},
    {"FsIdent", &ZRV_MODE_OPS::FsIdent, zrvIdentSlot<typedBody<QXRC, u32, u8 *, const u8 *>>,
     [&] { return zrvFsIdent(lsn, &type, sector); }, {lsn, v(&type), v(sector)}, {lsn, v(&type), v(sector)},
     ZRV_PENDING},
    {"FsTypes", &ZRV_MODE_OPS::FsTypes, zrvTypesSlot<typedBody<void>>,
     [&] { zrvFsTypes(); return 0u; }, {0, 0, 0}, {}, 0, false},
    {"FsStype", &ZRV_MODE_OPS::FsStype, zrvStypeSlot<typedBody<QXRC, const u8 *, char *>>,
     [&] { return zrvFsStype(&type, line); }, {0, v(&type), v(line)}, {v(&type), v(line)}, ZRV_PENDING},
    {"FsDispl", &ZRV_MODE_OPS::FsDispl, zrvDisplSlot<typedBody<QXRC, u32, const u8 *, const u8 *>>,
     [&] { return zrvFsDispl(lsn, &type, sector); }, {lsn, v(&type), v(sector)}, {lsn, v(&type), v(sector)},
     ZRV_PENDING},
    {"FsAllocated", &ZRV_MODE_OPS::FsAllocated, zrvAllocatedSlot<typedBody<u32, u32>>,
     [&] { return zrvFsAllocated(lsn); }, {lsn, 0, 0}, {lsn}, 1},
    {"FsSetAlloc", &ZRV_MODE_OPS::FsSetAlloc, zrvSetAllocSlot<typedBody<QXRC, u32, bool>>,
     [&] { return zrvFsSetAlloc(lsn, true); }, {lsn, 1, 0}, {lsn, 1}, ZRV_PENDING},
    {"FsFileInfo", &ZRV_MODE_OPS::FsFileInfo, zrvFileInfoSlot<typedBody<QXRC, u32, const char *, char *>>,
     [&] { return zrvFsFileInfo(lsn, text, line); }, {lsn, v(text), v(line)}, {lsn, v(text), v(line)},
     ZRV_PENDING},
    {"FsFindPath", &ZRV_MODE_OPS::FsFindPath, zrvFindPathSlot<typedBody<QXRC, bool, const char *, u32 *>>,
     [&] { return zrvFsFindPath(true, text, &out); }, {1, v(text), v(&out)}, {1, v(text), v(&out)},
     ZRV_PENDING},
    {"FsSltBuild", &ZRV_MODE_OPS::FsSltBuild, zrvSltBuildSlot<typedBody<QXRC, void *>>,
     [&] { return zrvFsSltBuild(&out); }, {0, 0, v(&out)}, {v(&out)}, ZRV_PENDING},
    {"FsDispError", &ZRV_MODE_OPS::FsDispError, zrvDispErrorSlot<typedBody<void, u32, const char *>>,
     [&] { zrvFsDispError(0x41, text); return 0u; }, {0x41, v(text), 0}, {0x41, v(text)}, 0, false},
    {"FsLsnInfo", &ZRV_MODE_OPS::FsLsnInfo, zrvLsnInfoSlot<typedBody<QXRC, u32>>,
     [&] { return zrvFsLsnInfo(lsn); }, {lsn, 0, 0}, {lsn}, ZRV_PENDING},
    {"FsItterator", &ZRV_MODE_OPS::FsItterator,
     zrvItteratorSlot<typedBody<QXRC, u32, const char *, S_ITTERATOR *>>,
     [&] { return zrvFsItterator(3, text, &walk); }, {3, v(text), v(&walk)}, {3, v(text), v(&walk)},
     ZRV_PENDING},
    {"FsFileSaveAs", &ZRV_MODE_OPS::FsFileSaveAs,
     zrvFileSaveAsSlot<typedBody<QXRC, u32, const char *, const char *>>,
     [&] { return zrvFsFileSaveAs(lsn, text, name); }, {lsn, v(text), v(name)}, {lsn, v(text), v(name)},
     ZRV_PENDING},
    {"FsTruncate", &ZRV_MODE_OPS::FsTruncate, zrvTruncateSlot<typedBody<QXRC, u32, const S_PARTINFO *>>,
     [&] { return zrvFsTruncate(lsn, part); }, {lsn, 0, v(part)}, {lsn, v(part)}, ZRV_PENDING},
    {"FsAllocMap", &ZRV_MODE_OPS::FsAllocMap, zrvAllocMapSlot<typedBody<QXRC, const char *>>,
     [&] { return zrvFsAllocMap(text); }, {0, v(text), 0}, {v(text)}, ZRV_PENDING},
    {"FsCl2Lsn", &ZRV_MODE_OPS::FsCl2Lsn, zrvCl2LsnSlot<typedBody<u32, u32>>,
     [&] { return zrvFsCl2Lsn(lsn); }, {lsn, 0, 0}, {lsn}, (u32)lsn},
    {"FsLsn2Cl", &ZRV_MODE_OPS::FsLsn2Cl, zrvLsn2ClSlot<typedBody<u32, u32>>,
     [&] { return zrvFsLsn2Cl(lsn); }, {lsn, 0, 0}, {lsn}, (u32)lsn},
    {"FsLsnItterator", &ZRV_MODE_OPS::FsLsnItterator,
     zrvLsnItteratorSlot<typedBody<u32, u32, const char *, u32 *>>,
     [&] { return zrvFsLsnItterator(5, name, &out); }, {5, v(name), v(&out)}, {5, v(name), v(&out)}, L32_NONE},
    {"FsAllocSpan", &ZRV_MODE_OPS::FsAllocSpan, zrvAllocSpanSlot<typedBody<u32, u32, u32, u32 *>>,
     [&] { return zrvFsAllocSpan(lsn, 9, &out); }, {lsn, 9, v(&out)}, {lsn, 9, v(&out)}, 1},
  };
  // one row for every slot of the list, in its order
  const std::vector<std::string> slots = {
#define NAME(s) #s,
    ZRV_EACH_SLOT(NAME)
#undef NAME
  };
  // Must stop the test on a mismatch, since the loop below uses one index for both lists. A slot
  // added to the list without a row here fails at this point.
  ASSERT_EQ(rows.size(), slots.size());
  int state = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    const SlotRow &r = rows[i];
    EXPECT_EQ(r.name, slots[i]);
    // A new record for each row, so a function set for an earlier row cannot answer for this one.
    ZRV_MODE_OPS ops{.name = "TEST"};
    ops.*r.slot = rawSlot;
    zrvInstallMode(&ops, &state);
    // If the caller never reaches the slot, got stays empty and cannot equal the three expected
    // values.
    got.clear();
    u32 rc = r.call();
    EXPECT_EQ(got, r.raw) << r.name << ": the slot's values";
    if (r.answers) {
      EXPECT_EQ(rc, kAnswer) << r.name;
    }

    ops.*r.slot = r.adapter;
    // Installing copies the slots, so changing ops alone would leave rawSlot in place.
    zrvInstallMode(&ops, &state);
    // FsClose and FsTypes expect an empty list from their bodies. Starting from a dummy value
    // shows whether the body ran at all, which an empty start would not.
    got = {0xDEAD};
    rc = r.call();
    EXPECT_EQ(got, r.typed) << r.name << ": the body's values";
    if (r.answers) {
      EXPECT_EQ(rc, kAnswer) << r.name;
    }

    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    // After the close the slot is null, so the caller has to answer by itself.
    if (r.answers) {
      EXPECT_EQ(r.call(), r.absent) << r.name << " without the slot";
    }
  }
}
