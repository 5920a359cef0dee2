// Helpers of the engine-core unit tests: output capture, a fake device body,
// temporary image files and a clean store table.
#pragma once
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "tests/unit/testdirs.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A fresh folder for one test, named after the test.
inline std::filesystem::path TestDir(const char *prefix)
{
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() /
                 (std::string(prefix) + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  return FreshScratchFolder(dir);
}

// Runs a shell command: "" when it succeeded, else its output and status.
inline std::string ShellError(const std::string &cmd)
{
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char line[256];
  while (fgets(line, sizeof line, p)) out += line;
  int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : out + " (exit " + std::to_string(status) + ")";
}

// The standard output of a shell command that must succeed, the disk tools'
// folders on its PATH.
inline std::string ShellOutput(const std::string &cmd)
{
  std::string out;
  FILE *p = popen(("PATH=$PATH:/usr/sbin:/sbin " + cmd).c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  return out;
}

inline void WriteFile(const std::filesystem::path &p, const std::vector<u8> &d)
{
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(d.data()), (std::streamsize)d.size());
}

// Collects everything printed through QxPrint while it lives (screen off):
// chain 1 the raw text, chain 2 the text without colour sequences.
class Capture {
public:
  explicit Capture(u32 chain = 1) : chain_(chain)
  {
    hook_.buffer = buf_;
    hook_.size = sizeof buf_;
    hook_.callback = [](char *text, void *user) { static_cast<std::string *>(user)->append(text); };
    hook_.user = &text_;
    hook_.active = 1;
    hook_.followScreen = 0;
    QxPrintHook(chain_, 0, &hook_);
    screen_ = QxScreenState(2);
    QxScreenState(1);
  }
  ~Capture() { Stop(); }
  const std::string &Stop()
  {
    if (live_) {
      QxPrintHook(chain_, 1, &hook_);
      QxScreenState(screen_);
      live_ = false;
    }
    return text_;
  }
  const std::string &Text() const { return text_; }
  void Clear() { text_.clear(); }

private:
  u32 chain_;
  QXHOOK hook_ = {};
  char buf_[QX_OUTBUF_SIZE + 16];
  std::string text_;
  u8 screen_ = 0;
  bool live_ = true;
};

// One in-memory disk behind the device interface; counts every call.
struct FakeDisk {
  std::vector<u8> data;
  bool allowWrite = true;     // open read/write succeeds
  bool allowRead = true;      // open read-only succeeds
  int geoErr = 0;
  ZRV_DEVGEO geo = {1000, 16, 63};
  int bpsErr = 0;
  u32 bps = 512;
  int failReads = 0;          // the next n reads fail with readErr
  int readErr = EIO;
  u32 opens = 0, closes = 0, reads = 0, writes = 0;
  int openHandles = 0;
  std::string lastName;

  static FakeDisk *current;
  static const ZRV_DEVICE_OPS ops;

  // Handles opened through the fake keep using it until they are closed.
  void Install() { current = this; zrvDevSetOps(&ops); }
  static void Remove() { zrvDevSetOps(nullptr); }
  ~FakeDisk() { if (current == this) current = nullptr; }
};

inline FakeDisk *FakeDisk::current = nullptr;

inline const ZRV_DEVICE_OPS FakeDisk::ops = {
  [](const char *name, bool write, intptr_t *sys) -> int {
    FakeDisk *f = current;
    f->lastName = name;
    if (write ? !f->allowWrite : !f->allowRead) return EACCES;
    f->opens++;
    f->openHandles++;
    *sys = 1;
    return 0;
  },
  [](intptr_t) -> int {            // the fake may be gone before its handle
    if (current) { current->closes++; current->openHandles--; }
    return 0;
  },
  [](intptr_t, u64 *bytes) -> int { *bytes = current->data.size(); return 0; },
  [](intptr_t, u32 *bps) -> int { if (current->bpsErr) return current->bpsErr; *bps = current->bps; return 0; },
  [](intptr_t, ZRV_DEVGEO *g) -> int { if (current->geoErr) return current->geoErr; *g = current->geo; return 0; },
  [](intptr_t, u64 pos, void *buf, size_t len, size_t *done) -> int {
    FakeDisk *f = current;
    f->reads++;
    if (f->failReads > 0) { f->failReads--; return f->readErr; }
    size_t n = pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
    if (n) memcpy(buf, f->data.data() + pos, n);
    *done = n;
    return 0;
  },
  [](intptr_t, u64 pos, const void *buf, size_t len, size_t *done) -> int {
    FakeDisk *f = current;
    f->writes++;
    size_t n = pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
    if (n) memcpy(f->data.data() + pos, buf, n);
    *done = n;
    return 0;
  },
};

// A temporary file (mkstemp) removed at the end.
class TempImage {
public:
  explicit TempImage(const std::vector<u8> &bytes = {})
  {
    char tmpl[] = "/tmp/zarvo-img-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    path_ = tmpl;
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    close(fd);
  }
  ~TempImage() { unlink(path_.c_str()); }
  const char *Path() const { return path_.c_str(); }
  std::string Bytes() const
  {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

private:
  std::string path_;
};

// Sector i of a pattern image: every byte i & 0xFF, the first four bytes i.
inline std::vector<u8> PatternImage(u32 sectors, u32 bps = 512)
{
  std::vector<u8> d((size_t)sectors * bps);
  for (u32 i = 0; i < sectors; i++) {
    memset(&d[(size_t)i * bps], (int)(i & 0xFF), bps);
    memcpy(&d[(size_t)i * bps], &i, 4);
  }
  return d;
}

inline u32 SectorTag(const u8 *sector) { u32 v; memcpy(&v, sector, 4); return v; }

// The engine state that a test can change: the anchor (with the selected
// mode), nav, the sector buffers, the current store, the media map, the
// partition model, the number radix and the working folder.
struct EngineState {
  zrv_anchor  anchor;
  S_NAV       nav;
  u8         *rbuf;
  u8         *brec;
  u32         store;
  u16         disks;
  u16         parts;
  u32         radix;
  u32         retries[ZRV_STORES];   // the stores keep these for the whole run
  std::string cwd;

  static EngineState Take();
  // What differs from `before`, one line each; empty when nothing does.
  std::string ChangedSince(const EngineState &before) const;
  // Closes the mode, the stores, the media and the model, drops the parsed
  // commands and the fake disk, then puts this state back.
  void Restore() const;
};

// Base of every unit test that touches the engine: whatever the test
// selects, opens or mounts is gone when it ends, so the tests pass in any
// order within one process.
// What the explanation of an rc takes when it is shown: the system's reason,
// the sector and the host file of the last failed transfer. A test that
// failed a transfer without an explanation must not leave them to the next.
inline void DropFailureNotes()
{
  char file[QX_PATH_SIZE];
  (void)zrvDevTakeError();
  (void)zrvtTakeFailedPsn();
  (void)zrvDevTakeFailedFile(file, sizeof file);
  zrvExplainRC(ZRV_OK);             // nor the notes an explanation keeps for the commands around it
}

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    engine_ = EngineState::Take();
    DropFailureNotes();
  }
  void TearDown() override { engine_.Restore(); }
  EngineState engine_;
};

// The read and boot-record buffers that main() gives the commands, for
// tests that run them without main().
inline void UseMainBuffers()
{
  static u8 rb[RBUF_BYTES], br[BREC_BYTES];
  if (rbuf == nullptr) {
    rbuf = rb;
    brec = br;
  }
}

// A batch session with no command parsed and no disk mapped, '#' between
// the commands of a line.
inline void BatchSession()
{
  UseMainBuffers();
  QxaDropParsedCommand(true);
  EXPECT_EQ(zrvInitMediaMap(0), 0u);
  zrva->batch = 1;
  zrva->separator = "#";
}

// Every store test starts from unused stores and the platform device body.
class StoreTest : public EngineTest {
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    FakeDisk::Remove();
    saved_ = *zrva;
    zrva->readAttempts = 1;
    zrva->readOnly = 0;
    EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
    zrvtInitStoreInfo();
    memset(dskForcedGeo, 0, sizeof dskForcedGeo);
  }
  void TearDown() override
  {
    zrvtInitStoreInfo();
    while (zrvGetDiskCount(false) > 0) EXPECT_EQ(zrvDelMediaMapping(zrvGetDiskCount(false), false), 0u);
    FakeDisk::Remove();
    *zrva = saved_;
    EngineTest::TearDown();
  }
  zrv_anchor saved_;
};

// The engine's mode table as `edit` changes it (rows of a test's own modes
// added, records replaced), in place for the life of the object; the core
// hooks as they were afterwards.
class ModeTableSwap {
public:
  template <typename Edit>
  explicit ModeTableSwap(Edit edit)
  {
    saved_ = *zrvCoreHooks();
    for (const ZRV_MODE_NAME *m = saved_.modeNames; m && m->name; m++) names_.push_back(*m);
    edit(names_);
    names_.push_back({nullptr, false, nullptr, nullptr});
    ZRV_CORE_HOOKS h = saved_;
    h.modeNames = names_.data();
    zrvRegisterCoreHooks(&h);
  }
  ~ModeTableSwap() { zrvRegisterCoreHooks(&saved_); }
  ModeTableSwap(const ModeTableSwap &) = delete;
  ModeTableSwap &operator=(const ModeTableSwap &) = delete;

private:
  ZRV_CORE_HOOKS saved_{};
  std::vector<ZRV_MODE_NAME> names_;
};
