// The undo of a command's metadata writes: old bytes kept at the first write
// of each sector, written back newest first when the command fails.
#include "engine/core/zrvundo.h"
#include "engine/core/zrvhooks.h"
#include "engine/core/zrvstore.h"
#include "engine/core/zrv.h"
#include "support/qx.h"
#include "support/qxrc.h"
#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

// The object a sector belongs to, stable while stores are reopened: an
// engine disk by its number, another store by its slot and handle.
typedef std::pair<u64, u32> Key;       // object, PSN

struct Kept {
  Key key;
  u32 level;
  std::vector<u8> data;
};

struct Journal {
  std::vector<Kept> kept;                  // in the order of the first writes
  std::vector<std::set<Key>> levels;       // the sectors each open level holds
  bool writingBack = false;
};

Journal journal;

const u64 kDiskObject = 1ull << 48;

bool diskStore(const S_STOREINFO &si)
{
  return si.DiskId != 0 && (si.storeType == ZRV_ST_PHYSDISK || si.storeType == ZRV_ST_VIRTDISK ||
                            si.storeType == ZRV_ST_RAWDISK);
}

u64 objectOf(u32 store)
{
  const S_STOREINFO &si = sti[store];
  if (diskStore(si)) return kDiskObject | si.DiskId;
  return ((u64)(store + 1) << 32) | si.handle;
}

// A store that reaches the sector of the object now (a store may have
// only a partition's area open); ZRV_STORES when none does.
u32 storeFor(u64 object, u32 psn)
{
  auto reaches = [&](u32 s) {
    return sti[s].storeType != ZRV_ST_UNUSED && objectOf(s) == object && psn <= sti[s].lastPsn;
  };
  for (u32 s = 0; s < ZRV_STORES; s++) {
    if (reaches(s)) return s;
  }
  if (object & kDiskObject) {
    u16 disk = (u16)(object & 0xFFFF);
    if (zrvHookSelectDisk(disk, 0, 0) == 0 && reaches(zrvtGetDefaultStore())) return zrvtGetDefaultStore();
  }
  return ZRV_STORES;
}

// The old bytes of one sector, read without moving the store's "this".
bool readOld(u32 store, u32 psn, std::vector<u8> *data)
{
  S_STOREINFO &si = sti[store];
  const u32 last = si.lastAccessed, retries = si.readRetries;
  data->assign(si.bpsec, 0);
  QXRC rc = zrvtReadPsn(store, psn, 1, data->data());
  si.lastAccessed = last;
  si.readRetries = retries;
  return rc == 0;
}

// Writes back the kept sectors of the innermost level, newest first; the
// ones that do not go back are returned per engine disk (others in disk 0).
u32 writeBack(std::map<u16, std::vector<ZRV_UNDO_SECTOR>> *failed)
{
  const u32 level = (u32)journal.levels.size() - 1;
  u32 done = 0;
  journal.writingBack = true;
  for (size_t i = journal.kept.size(); i-- > 0;) {
    Kept &k = journal.kept[i];
    if (k.level != level) continue;
    u32 store = storeFor(k.key.first, k.key.second);
    QXRC rc = ZRV_NO_DEVICE;
    if (store < ZRV_STORES && sti[store].bpsec == k.data.size()) {
      // a sector whose write failed may still hold its old bytes
      std::vector<u8> now;
      rc = readOld(store, k.key.second, &now) && now == k.data ? 0 : zrvtWritePsn(store, k.key.second, 1, k.data.data());
    }
    if (rc == 0) {
      done++;
    } else {
      u16 disk = (k.key.first & kDiskObject) ? (u16)(k.key.first & 0xFFFF) : 0;
      (*failed)[disk].push_back(ZRV_UNDO_SECTOR{k.key.second, std::move(k.data)});
    }
  }
  journal.writingBack = false;
  journal.kept.erase(std::remove_if(journal.kept.begin(), journal.kept.end(),
                                    [level](const Kept &k) { return k.level == level; }),
                     journal.kept.end());
  journal.levels.back().clear();
  return done;
}

// What did not go back goes into a save file per disk, with the line that
// writes it back.
[[nodiscard]] QXRC saveUnwritten(std::map<u16, std::vector<ZRV_UNDO_SECTOR>> &failed)
{
  QXRC rc = 0;
  for (auto &[disk, sectors] : failed) {
    std::reverse(sectors.begin(), sectors.end());      // oldest first, as written
    char name[QX_PATH_SIZE] = "";
    QXRC saved = disk != 0 ? zrvHookSaveUndo(disk, sectors.data(), (u32)sectors.size(), name, sizeof name)
                           : ZRV_PENDING;
    char quoted[QX_PATH_SIZE + 8];
    if (saved == 0 && zrvQuoteItem(name, quoted, sizeof quoted)) {
      QxPrint("\n%u sector(s) of disk %hu could not be written back; their old contents are in '%s'.\n"
              "Write them back with:\n  prestore %hu %s -c- -B\n",
              (u32)sectors.size(), disk, name, disk, quoted);
    } else {
      QxPrint("\n%u sector(s) could not be written back, their old contents are lost:", (u32)sectors.size());
      for (const ZRV_UNDO_SECTOR &s : sectors) QxPrint(" 0x%8.8X", s.psn);
      QxPrint("\n");
    }
    rc = ZRV_NOT_WRITTEN;
  }
  return rc;
}

[[nodiscard]] QXRC rollbackLevel(bool reread)
{
  if (journal.levels.empty()) return 0;
  std::map<u16, std::vector<ZRV_UNDO_SECTOR>> failed;
  u32 done = writeBack(&failed);
  if (reread && (done != 0 || !failed.empty())) (void)zrvHookRereadDisks();
  return saveUnwritten(failed);
}

}  // namespace

void zrvUndoBegin(void)
{
  journal.levels.emplace_back();
}

[[nodiscard]] QXRC zrvUndoEnd(QXRC rc, bool failed)
{
  if (journal.levels.empty()) return rc;
  QXRC back = 0;
  if (failed && !journal.levels.back().empty()) {
    u32 count = (u32)journal.levels.back().size();
    back = rollbackLevel(true);
    if (back == 0) QxPrint("\nThe %u sector(s) the failed command changed are written back as they were.\n", count);
  }
  const u32 level = (u32)journal.levels.size() - 1;
  if (level == 0) {
    journal.kept.clear();
  } else {
    // The enclosing command keeps its own older copy where it has one.
    std::set<Key> &outer = journal.levels[level - 1];
    journal.kept.erase(std::remove_if(journal.kept.begin(), journal.kept.end(),
                                      [&](Kept &k) {
                                        if (k.level != level) return false;
                                        if (outer.count(k.key)) return true;
                                        outer.insert(k.key);
                                        k.level = level - 1;
                                        return false;
                                      }),
                       journal.kept.end());
  }
  journal.levels.pop_back();
  // the outermost command has ended or put its change back: a Ctrl-C or
  // SIGTERM that came meanwhile ends the run now
  if (journal.levels.empty()) QxHoldEndingSignals(false);
  return back ? back : rc;
}

[[nodiscard]] QXRC zrvUndoRollback(void)
{
  return rollbackLevel(false);
}

void zrvUndoAccept(void)
{
  if (journal.levels.empty()) return;
  const u32 level = (u32)journal.levels.size() - 1;
  journal.kept.erase(std::remove_if(journal.kept.begin(), journal.kept.end(),
                                    [level](const Kept &k) { return k.level == level; }),
                     journal.kept.end());
  journal.levels.back().clear();
}

void zrvUndoKeep(u32 store, u32 psn, u32 count)
{
  if (journal.levels.empty() || journal.writingBack || store >= ZRV_STORES) return;
  const u64 object = objectOf(store);
  std::set<Key> &mine = journal.levels.back();
  for (u32 i = 0; i < count; i++) {
    Key key{object, psn + i};
    if (mine.count(key)) continue;
    Kept k{key, (u32)journal.levels.size() - 1, {}};
    // A sector that cannot be read has no old contents to give back.
    if (!readOld(store, psn + i, &k.data)) continue;
    mine.insert(key);
    journal.kept.push_back(std::move(k));
    QxHoldEndingSignals(true);          // the disk is being changed from here on
  }
}

void zrvUndoForget(u32 store, u32 psn, u32 count)
{
  if (journal.kept.empty() || store >= ZRV_STORES || count == 0) return;
  const u64 object = objectOf(store);
  const u64 last = (u64)psn + count - 1;
  auto inside = [&](const Key &k) { return k.first == object && k.second >= psn && k.second <= last; };
  journal.kept.erase(std::remove_if(journal.kept.begin(), journal.kept.end(),
                                    [&](const Kept &k) { return inside(k.key); }),
                     journal.kept.end());
  for (std::set<Key> &level : journal.levels) {
    for (auto it = level.begin(); it != level.end();) it = inside(*it) ? level.erase(it) : std::next(it);
  }
}
