// The engine state of the unit tests: taken, compared and put back, and a
// check that every test leaves it as it found it, so one test can never make
// another pass or fail by the order they run in.
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvpart.h"
#include <cstddef>
#include <sstream>

namespace {

struct AnchorField { const char *name; size_t offset, size; };
#define ZF(f) {#f, offsetof(zrv_anchor, f), sizeof(zrv_anchor::f)}
const AnchorField anchorFields[] = {
  ZF(FsCommand), ZF(FsClose), ZF(FsIdent), ZF(FsTypes), ZF(FsStype), ZF(FsDispl),
  ZF(FsAllocated), ZF(FsSetAlloc), ZF(FsFileInfo), ZF(FsFindPath), ZF(FsSltBuild),
  ZF(FsDispError), ZF(FsLsnInfo), ZF(FsItterator), ZF(FsFileSaveAs), ZF(FsTruncate),
  ZF(FsAllocMap), ZF(FsCl2Lsn), ZF(FsLsn2Cl), ZF(FsLsnItterator), ZF(FsAllocSpan),
  ZF(FsSltHint), ZF(FsEntryLsn), ZF(FsMinSize), ZF(FsMaxSize), ZF(FsFreeSpace), ZF(FsDirty),
  ZF(FsModeId), ZF(FsModeHelp), ZF(FsModeInfo),
  ZF(boot), ZF(snlist), ZF(snlCompact), ZF(snlVerbose), ZF(snlMode), ZF(SINF), ZF(lvmPresent),
  ZF(lvmBootSerial), ZF(snlEnabled), ZF(zrv_number), ZF(bmgrDisk), ZF(bmgrI13X), ZF(mbrI13X),
  ZF(autoPid), ZF(batch), ZF(dialogs), ZF(Verbosity), ZF(eStrategy), ZF(readAttempts),
  ZF(chsStyle), ZF(lastRc), ZF(explainRc), ZF(dispWidth), ZF(ignoreLock), ZF(autoQuit),
  ZF(readOnly), ZF(sltProgress), ZF(stdoutMsg), ZF(pedantic), ZF(progressNext),
  ZF(guiInterval), ZF(dispBytes), ZF(maxPath), ZF(separator),
};
#undef ZF

}  // namespace

EngineState EngineState::Take()
{
  EngineState s;
  s.anchor = *zrva;
  s.nav    = ::nav;
  s.rbuf   = ::rbuf;
  s.brec   = ::brec;
  s.store  = zrvtGetDefaultStore();
  s.disks  = zrvGetDiskCount(false);
  s.parts  = zrvNrPart;
  s.radix  = QxGetNumberRadix();
  for (u32 i = 0; i < ZRV_STORES; i++) s.retries[i] = sti[i].readRetries;
  std::error_code ec;
  s.cwd    = std::filesystem::current_path(ec).string();
  return s;
}

std::string EngineState::ChangedSince(const EngineState &b) const
{
  std::ostringstream o;
  if (anchor.FsModeId != b.anchor.FsModeId || anchor.FsCommand != b.anchor.FsCommand) {
    o << "a mode is left selected (id " << anchor.FsModeId << ")\n";
  }
  bool named = false;
  for (const AnchorField &f : anchorFields) {
    if (memcmp((const u8 *)&anchor + f.offset, (const u8 *)&b.anchor + f.offset, f.size) != 0) {
      o << "the anchor's " << f.name << " changed\n";
      named = true;
    }
  }
  if (!named && memcmp(&anchor, &b.anchor, sizeof anchor) != 0) o << "the anchor changed\n";
  if (memcmp(&nav, &b.nav, sizeof nav) != 0) o << "nav changed\n";
  if (rbuf != b.rbuf || brec != b.brec) o << "the sector buffers changed\n";
  if (store != b.store) o << "the current store is " << store << ", was " << b.store << "\n";
  if (disks != b.disks) o << disks << " disks are mapped, were " << b.disks << "\n";
  if (parts != b.parts) o << parts << " partitions in the model, were " << b.parts << "\n";
  if (radix != b.radix) o << "the number radix changed\n";
  if (cwd != b.cwd) o << "the working folder is " << cwd << ", was " << b.cwd << "\n";
  return o.str();
}

void EngineState::Restore() const
{
  EXPECT_EQ(zrvFsClose(), 0u);
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  zrvFreeDiskInfo();
  zrvtInitStoreInfo();
  while (zrvGetDiskCount(false) > 0) EXPECT_EQ(zrvDelMediaMapping(zrvGetDiskCount(false), false), 0u);
  zrvFreeDiskInfo();
  FakeDisk::Remove();
  QxaDropParsedCommand(true);
  QxSetNumberRadix(radix);
  EXPECT_EQ(zrvtSetDefaultStore(store), 0u);
  for (u32 i = 0; i < ZRV_STORES; i++) sti[i].readRetries = retries[i];
  *zrva = anchor;
  ::nav = this->nav;
  ::rbuf = rbuf;
  ::brec = brec;
  std::error_code ec;
  std::filesystem::current_path(cwd, ec);
}

namespace {

// Fails the test that left the engine changed, and puts the state back so
// that the tests after it still start clean.
class StateCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override
  {
    // A test that ends mid-line (a progress line, a prompt) must not hand
    // the next test's captured output a leading line end.
    QxEndOpenLine();
    before_ = EngineState::Take();
  }
  void OnTestEnd(const ::testing::TestInfo &info) override
  {
    std::string changed = EngineState::Take().ChangedSince(before_);
    if (!changed.empty()) {
      ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                    << " left the engine changed (derive its fixture from EngineTest):\n" << changed;
      before_.Restore();
    }
  }
  EngineState before_;
};

[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StateCheck);
  return true;
}();

}  // namespace
