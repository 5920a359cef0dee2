// NT drive letters: the registry's disk configuration value, CD-ROM letter
// values and the live DOS-device table, reached through the system record.
#include "engine/partition/zrvntreg.h"
#include "engine/partition/zrvpart.h"
#include "support/ondisk/ntdisk.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define NTREG_VALUE   "Information"
#define NTREG_CDROMS  9                  // CD-ROM values the display looks for

// Null on hosts without an NT system, so whatever uses the record tests it first or relies on a
// caller that has.
static const ZRV_NTSYS_OPS *ntsys = zrvNtSystemDefault;
// One buffer shared by the load, build and write steps: ntregDiskKeyFromReg or
// ntregDiskKeyFromDisk fills it, ntregDiskKeyToReg writes whatever it holds at that moment.
static std::vector<u8> ntregValue;       // from the build or read to the write or display

const ZRV_NTSYS_OPS *zrvNtSystem(void) { return ntsys; }

// The pointer itself is kept, not a copy, so the record must live as long as it is set. The
// returned one lets a caller put the earlier system back.
const ZRV_NTSYS_OPS *zrvSetNtSystem(const ZRV_NTSYS_OPS *ops)
{
  const ZRV_NTSYS_OPS *old = ntsys;
  ntsys = ops;
  return old;
}

// Decides which partitions get a record and which get a live letter. A hidden type such as 0x17 or
// an extended one such as 0x05 fails the test.
bool zrvNtLetterType(u8 type)
{
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x07;
}

// ---------------------------------------------------------------- the value

bool ntregBuildValue(const std::vector<ZRV_NTDISK> &disks, std::vector<u8> *value)
{
  // The records are counted first so that the buffer can be allocated once at its exact size. This
  // test must stay the same as the one in the filling loop, or the offsets there run past the
  // total or leave a gap.
  size_t records = 0;
  for (const ZRV_NTDISK &d : disks) {
    for (const ZRV_NTPART &p : d.parts) records += zrvNtLetterType(p.type) ? 1 : 0;
  }
  size_t total = sizeof(NT_DISKREG_HEADER) + sizeof(NT_DISKREG_REGISTRY) +
                 disks.size() * sizeof(NT_DISKREG_DISK) + records * sizeof(NT_DISKREG_PART);
  // The number of disks goes into a 16-bit field, and the sizes and offsets into 32-bit ones.
  // Larger values are refused here because the casts below would cut them off silently.
  if (disks.size() > 0xFFFF || total > 0xFFFFFFFFu) return false;
  try {
    // The zero fill matters: fields that are not set below go to the registry as zero.
    value->assign(total, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  u8 *b = value->data();
  auto *h = zrvOnDiskW<NT_DISKREG_HEADER>(b, total);
  h->version.set(NT_DISKREG_VERSION);
  h->diskInfoOffset.set(sizeof(NT_DISKREG_HEADER));
  // The disk information is all that follows the header. The FT information offset points at the
  // end of the buffer, so no FT data is present.
  h->diskInfoSize.set((u32)(total - sizeof(NT_DISKREG_HEADER)));
  h->ftInfoOffset.set((u32)total);
  size_t off = sizeof(NT_DISKREG_HEADER);
  zrvOnDiskW<NT_DISKREG_REGISTRY>(b, total, off)->disks.set((u16)disks.size());
  off += sizeof(NT_DISKREG_REGISTRY);
  for (const ZRV_NTDISK &d : disks) {
    // Each disk structure is directly followed by its own partition records. It is placed now but
    // filled after them, since its count is known only then: parts of type 0x07, 0x83 and 0x06
    // give two records and a count of 2.
    auto *dd = zrvOnDiskW<NT_DISKREG_DISK>(b, total, off);
    off += sizeof(NT_DISKREG_DISK);
    u16 count = 0;
    for (const ZRV_NTPART &p : d.parts) {
      if (!zrvNtLetterType(p.type)) continue;
      auto *r = zrvOnDiskW<NT_DISKREG_PART>(b, total, off);
      off += sizeof(NT_DISKREG_PART);
      count++;
      r->ftType.set(NT_FT_NOT_A_MEMBER);
      r->start.set(p.start);
      r->length.set(p.length);
      r->driveLetter = p.letter;
      r->assignLetter = p.assign;
      r->logicalNumber.set(p.logical);
      r->ftGroup.set(0xFFFF);
      r->modified = 1;
    }
    dd->partitions.set(count);
    dd->signature.set(d.signature);
  }
  return true;
}

bool ntregParseValue(const u8 *value, size_t len, std::vector<ZRV_NTDISK> *disks)
{
  disks->clear();
  const auto *h = zrvOnDisk<NT_DISKREG_HEADER>(value, len);
  if (h == nullptr) return false;
  // The start of the disk information is taken from the header, not assumed to follow it at once.
  size_t off = h->diskInfoOffset.get();
  const auto *reg = zrvOnDisk<NT_DISKREG_REGISTRY>(value, len, off);
  if (reg == nullptr) return false;
  off += sizeof(NT_DISKREG_REGISTRY);
  for (u16 d = 0; d < reg->disks.get(); d++) {
    const auto *dd = zrvOnDisk<NT_DISKREG_DISK>(value, len, off);
    // The counts come from the value and may promise more than it holds. So each structure is
    // asked for with the total length and its own offset, and a null ends the parse with false.
    if (dd == nullptr) return false;
    off += sizeof(NT_DISKREG_DISK);
    ZRV_NTDISK disk;
    disk.signature = dd->signature.get();
    for (u16 i = 0; i < dd->partitions.get(); i++) {
      const auto *r = zrvOnDisk<NT_DISKREG_PART>(value, len, off);
      if (r == nullptr) return false;
      off += sizeof(NT_DISKREG_PART);
      // No partition type is taken from the record, so 0x07 stands in for it. That passes
      // zrvNtLetterType, and a parsed list handed to ntregBuildValue keeps all its records.
      disk.parts.push_back({0x07, r->start.get(), r->length.get(), r->driveLetter, r->assignLetter,
                            r->logicalNumber.get()});
    }
    disks->push_back(std::move(disk));
  }
  return true;
}

// The letter a partition's drive text asks for: its first character.
static u8 wantedLetter(const char *drive)
{
  // Other first characters mean that no letter is wanted. "D:" gives 'D', and so does "De" as
  // zrvMergeDosDeviceMapping writes it, while "-e" gives 0. The cast to u8 keeps negative char
  // values away from isalpha.
  return isalpha((u8)drive[0]) ? (u8)toupper((u8)drive[0]) : 0;
}

bool ntregModelDisks(std::vector<ZRV_NTDISK> *disks)
{
  disks->clear();
  try {
    for (u16 d = 1; d <= zrvDisks; d++) {
      if (zrvDid2DiskType(d) != ZRV_MEDIA_PHYS) continue;   // memory and image disks are no NT disks
      // A physical disk without partitions still gets its entry. The list therefore runs in step
      // with the physical disks, which ntregSetDevPartitions needs for its index.
      ZRV_NTDISK disk;
      disk.signature = zrvDiskInfo[d].ntSignature;
      for (u16 i = 0; i < zrvNrPart; i++) {
        const S_PARTINFO *p = &zrvPartInfo[i];
        if (p->disknr != d || p->pitype != ZRV_PI_PARTITION) continue;
        // Parts of all types are taken over here; the type filter is applied by the users of the
        // list. The cast comes before the multiplication because 32 bits are too few: sector
        // 8388608 times 512 is already 4294967296. The assign flag is set for each part, so one
        // with letter 0 reads as "dynamic" in the display.
        disk.parts.push_back({p->entry.type, (u64)p->basePsn * 512, (u64)p->sectors * 512,
                              wantedLetter(p->drive), 1, p->bootIniNr});
      }
      disks->push_back(std::move(disk));
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- registry

char *ntregLastErrorText(const char *text, const char *trailer, char *buffer, size_t size)
{
  // The error number is not passed in but asked from the system, so this has to be called straight
  // after the operation that failed. Without a system the number is 0 and the message empty.
  u32 error = ntsys ? ntsys->lastError() : 0;
  char message[256] = "";
  if (ntsys) ntsys->errorText(error, message, sizeof message);
  // The system's text may end in a line break. It is cut off so that the trailer alone decides how
  // the line ends.
  size_t n = strlen(message);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = 0;
  // With a buffer the text is only stored there; with a null one it is printed and null is
  // returned.
  if (buffer != nullptr) {
    snprintf(buffer, size, "%s %lu = %s%s", text, (unsigned long)error, message, trailer);
  } else {
    QxPrint("%s %lu = %s%s", text, (unsigned long)error, message, trailer);
  }
  return buffer;
}

bool ntregDiskKeyFromReg(void)
{
  // Emptied before anything can fail, so that a failed read never leaves an older value behind to
  // be shown or written.
  ntregValue.clear();
  if (ntsys == nullptr) return false;
  u32 err = ntsys->regRead(NTREG_VALUE, &ntregValue);
  if (err != 0) {
    QX_TRACE(70, "QueryValue size 0 failed!\n");
    ntregValue.clear();
    return false;
  }
  return true;
}

bool ntregDiskKeyFromDisk(void)
{
  std::vector<ZRV_NTDISK> disks;
  return ntregModelDisks(&disks) && ntregBuildValue(disks, &ntregValue);
}

bool ntregDiskKeyToReg(void)
{
  if (ntsys == nullptr) return false;
  bool opened = false;
  // The flag keyOpened only selects the message: it tells a key that could not be opened from a
  // value that could not be written. The size fits in 32 bits because ntregBuildValue refuses
  // larger totals.
  u32 err = ntsys->regWrite(NTREG_VALUE, true, ntregValue.data(), (u32)ntregValue.size(), &opened);
  if (err != 0) {
    ntregLastErrorText(opened ? "Error writing DISK\\Information value: " : "Error opening DISK key: ",
                       "\n", nullptr, 0);
  }
  return err == 0;
}

void ntregSyncDevMapDiskKey(void)
{
  // Letters set on image files or memory disks are the model's own: the
  // host's disk configuration is never rebuilt from a model without a
  // physical disk in it.
  std::vector<ZRV_NTDISK> disks;
  if (ntregModelDisks(&disks) && disks.empty()) {
    QxPrint("No physical disk in the Zarvo disk model, NT registry diskkey left unchanged\n");
    return;
  }
  // The order is build, registry, live table. The live letters are touched only after the registry
  // has taken the value, so a refused write leaves the running system's mapping as it was.
  if (ntregDiskKeyFromDisk()) {
    if (ntregDiskKeyToReg()) {
      QxPrint("NT registry diskkey created from Zarvo info\n");
      QxPrint(ntregSetDevPartitions() ? "NT drive-letter mapping updated\n"
                                      : "NT drive-letter mapping failed\n");
    } else {
      QxPrint("NT registry diskkey create failed\n");
    }
  }
  // The swap with an empty vector gives the memory back, which clear() need not do.
  std::vector<u8>().swap(ntregValue);
}

// ---------------------------------------------------------------- live table

std::string ntregPartTarget(u16 physNr, u16 logical)
{
  char t[64];
  // Disk numbers start at 1 in the model and at 0 in the device name, while the partition number
  // is used as it is: disk 1, partition 2 gives \Device\HardDisk0\Partition2.
  snprintf(t, sizeof t, "\\Device\\HardDisk%u\\Partition%u", (unsigned)(physNr - 1), (unsigned)logical);
  return t;
}

std::string ntregCdromTarget(u32 cdrom)
{
  char t[32];
  // The number is already counted from 0 here. The same text serves as the live target and as the
  // name of the registry value, so a change to it affects both.
  snprintf(t, sizeof t, "\\Device\\CdRom%u", (unsigned)cdrom);
  return t;
}

static bool isLetterName(const std::string &name)
{
  // "C:" passes; "COM1" and "1:" do not.
  return name.size() == 2 && name[1] == ':' && isalpha((u8)name[0]);
}

// The drive-letter names of the table and their targets.
struct LiveLetter {
  std::string name;
  std::string target;
};

static bool liveLetters(std::vector<LiveLetter> *out)
{
  out->clear();
  if (ntsys == nullptr) return false;
  std::vector<std::string> names;
  try {
    if (ntsys->devNames(&names) != 0) return false;
    for (const std::string &n : names) {
      std::string target;
      // A name whose target cannot be read is left out and does not fail the listing. The result
      // is a snapshot: letters released or assigned later do not show in it.
      if (!isLetterName(n) || ntsys->devTarget(n.c_str(), &target) != 0) continue;
      out->push_back({n, target});
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

static bool sameTarget(const std::string &a, const std::string &b)
{
  // The whole text is compared, so Partition1 does not match Partition10, and differences in case
  // such as Harddisk and HardDisk are ignored. The size test also tells apart strings with a zero
  // byte inside, where strcasecmp would stop.
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Works like an assignment, but with an empty target. ntsys is not tested here: the callers have
// done so, or hold a name that came from the live table.
static bool releaseName(const char *name)
{
  if (ntsys->devDefine(ZRV_DDD_RAW_TARGET_PATH, name, "") != 0) {
    ntregLastErrorText("Releasing driveletter failed, error", "\n", nullptr, 0);
    return false;
  }
  return true;
}

bool ntregFreeDriveLetter(char letter)
{
  if (ntsys == nullptr || !isalpha((u8)letter)) return false;
  char name[3] = {(char)toupper((u8)letter), ':', 0};
  std::string target;
  // A failed lookup counts as success, since the letter is then taken to be free already.
  if (ntsys->devTarget(name, &target) != 0) return true;      // not in the table
  return releaseName(name);
}

// Releases every letter of the target but the wanted one; true when the
// wanted letter still has to be assigned. ok turns false at a refusal.
static bool freeOthers(const std::string &target, char letter, bool *ok)
{
  std::vector<LiveLetter> live;
  // If the table cannot be listed there is nothing to release, and the wanted letter is reported
  // as still to be assigned.
  liveLetters(&live);
  bool needed = true;
  for (const LiveLetter &l : live) {
    if (!sameTarget(l.target, target)) continue;
    if (toupper((u8)l.name[0]) == toupper((u8)letter)) {
      QX_TRACE(70, "No update needed: '%s' -> '%s'\n", l.name.c_str(), l.target.c_str());
      needed = false;
    } else {
      QX_TRACE(70, "Freeing '%s' from '%s'\n", l.name.c_str(), l.target.c_str());
      // A refusal is noted and the loop goes on with the remaining letters. The flag is never set
      // back to true, so a caller can collect several calls in it.
      if (!releaseName(l.name.c_str())) *ok = false;
    }
  }
  return needed;
}

static bool assignTarget(char letter, const std::string &target)
{
  // Does not look whether the letter is in use. ntregSetDevPartitions and ntregModifyCDRomLetter
  // release it with ntregFreeDriveLetter before they come here.
  if (ntsys == nullptr || !isalpha((u8)letter)) return false;
  char name[3] = {(char)toupper((u8)letter), ':', 0};
  QX_TRACE(70, "Assign '%s' to '%s'\n", name, target.c_str());
  if (ntsys->devDefine(ZRV_DDD_RAW_TARGET_PATH, name, target.c_str()) != 0) {
    ntregLastErrorText("Assigning driveletter failed, error", "\n", nullptr, 0);
    return false;
  }
  return true;
}

bool ntregAssignPartition(u16 physNr, u16 logical, char letter)
{
  return assignTarget(letter, ntregPartTarget(physNr, logical));
}

bool ntregSetDevPartitions(void)
{
  std::vector<ZRV_NTDISK> disks;
  if (ntsys == nullptr || !ntregModelDisks(&disks)) return false;
  bool ok = true;
  // Index into the model's list, which holds physical disks only. It must be advanced under the
  // same media test as in ntregModelDisks: with disks 1 and 3 physical and disk 2 an image, disk 3
  // uses disks[1].
  u16 d = 0;
  for (u16 disk = 1; disk <= zrvDisks; disk++) {
    if (zrvDid2DiskType(disk) != ZRV_MEDIA_PHYS) continue;
    u16 physNr = zrvDid2RealDiskNr(disk);
    for (const ZRV_NTPART &p : disks[d].parts) {
      // A partition that asks for no letter keeps what the system gave it.
      if (!zrvNtLetterType(p.type) || p.letter == 0) continue;
      // First the partition loses its other letters, then the wanted letter is taken from its
      // present holder, then it is assigned. A partition that already has its letter skips the
      // last two steps, which would otherwise release a mapping that is right. Failures are
      // collected, and the other partitions are still handled.
      if (freeOthers(ntregPartTarget(physNr, p.logical), (char)p.letter, &ok)) {
        if (!ntregFreeDriveLetter((char)p.letter)) ok = false;
        if (!ntregAssignPartition(physNr, p.logical, (char)p.letter)) ok = false;
      }
    }
    d++;
  }
  return ok;
}

// ---------------------------------------------------------------- CD-ROMs

bool ntregFreeCdrom(u32 cdrom)
{
  bool ok = true;
  // Letter 0 equals no name in the table, so nothing counts as wanted and all letters of this
  // drive are released.
  freeOthers(ntregCdromTarget(cdrom), 0, &ok);
  return ok;
}

bool ntregAssignCdrom(u32 cdrom, char letter)
{
  return assignTarget(letter, ntregCdromTarget(cdrom));
}

bool ntregWriteCdromValue(u32 cdrom, char letter)
{
  if (ntsys == nullptr) return false;
  char text[2] = {(char)toupper((u8)letter), ':'};        // no terminating zero
  bool opened = false;
  // Written as text rather than binary, with a length of 2 for the letter and the colon.
  // ntregReadCdromValue adds its own end of string, so it can read this back.
  u32 err = ntsys->regWrite(ntregCdromTarget(cdrom).c_str(), false, (const u8 *)text, 2, &opened);
  if (err != 0) {
    QxPrint(opened ? "Error writing DISK\\CdRom drive-letter\n" : "Error creating disk registry key\n");
  }
  return err == 0;
}

bool ntregReadCdromValue(u32 cdrom, char *buffer)
{
  buffer[0] = 0;
  std::vector<u8> data;
  if (ntsys == nullptr || ntsys->regRead(ntregCdromTarget(cdrom).c_str(), &data) != 0) return false;
  // At most 15 bytes are copied so that the closing zero still fits in the caller's 16. An empty
  // value gives an empty string and false, as a failed read does.
  size_t n = data.size() < 15 ? data.size() : 15;
  memcpy(buffer, data.data(), n);
  buffer[n] = 0;
  return n > 0;
}

bool ntregDeleteCdromValue(u32 cdrom)
{
  std::string name = ntregCdromTarget(cdrom);
  if (ntsys == nullptr) return false;
  if (ntsys->regDelete(name.c_str()) != 0) {
    QxPrint("Error deleting '%s'\n", name.c_str());
    return false;
  }
  return true;
}

bool ntregModifyCDRomLetter(u32 cdrom, char letter)
{
  // The old live letters and the old stored value go first, so a '-' needs no more than these two
  // steps. A failure is remembered but does not stop the steps that follow.
  bool ok = ntregFreeCdrom(cdrom);
  if (!ntregDeleteCdromValue(cdrom)) ok = false;
  if (letter != '-') {
    // The new letter may belong to another device and is released there first. The result is not
    // looked at: the assignment and the write below decide about success.
    ntregFreeDriveLetter(letter);
    if (!ntregAssignCdrom(cdrom, letter)) ok = false;
    if (!ntregWriteCdromValue(cdrom, letter)) ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------- merge

u32 zrvMergeDosDeviceMapping(void)
{
  std::vector<LiveLetter> live;
  if (ntsys == nullptr || !liveLetters(&live)) return 0;
  u32 differ = 0;
  for (u16 i = 0; i < zrvNrPart; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    if (p->pitype != ZRV_PI_PARTITION || !zrvNtLetterType(p->entry.type) ||
        zrvDid2DiskType(p->disknr) != ZRV_MEDIA_PHYS) {
      continue;
    }
    std::string target = ntregPartTarget(zrvDid2RealDiskNr(p->disknr), p->bootIniNr);
    QX_TRACE(70, "part %2d, find '%s'\n", p->id, target.c_str());
    for (const LiveLetter &l : live) {
      if (!sameTarget(l.target, target)) continue;
      // The model's own letter stays first and the live one is added in lower case: 'D' wanted and
      // E: live gives "De", no letter wanted gives "-e". Since wantedLetter reads only the first
      // character, the preference survives and a second merge comes to the same text.
      u8 own = wantedLetter(p->drive);
      if (own != toupper((u8)l.name[0])) {
        snprintf(p->drive, sizeof p->drive, "%c%c", own ? (char)own : '-', (char)tolower((u8)l.name[0]));
        QX_TRACE(70, "part %2d ==> %s%s%s, other letter prefered!\n", p->id, CBY, p->drive, CNN);
        differ++;
      } else {
        QX_TRACE(70, "part %2d ==> %s%s%s, actual same as prefered\n", p->id, CBY, p->drive, CNN);
      }
      // The first live letter that matches decides; further letters of the same partition are
      // ignored.
      break;
    }
  }
  return differ;
}

// ---------------------------------------------------------------- displays

static std::string liveTarget(char letter)
{
  char name[3] = {(char)toupper((u8)letter), ':', 0};
  std::string target;
  // No system, a failed lookup and an empty target all read the same in the display.
  if (ntsys == nullptr || ntsys->devTarget(name, &target) != 0 || target.empty()) return "not defined";
  return target;
}

// A letter as the registry holds it, any byte: shown as names read from
// outside are, a control character made visible.
static char shownLetter(u8 letter)
{
  const char one[2] = {(char)letter, 0};
  char shown[2];
  return zrvVisibleName(shown, sizeof shown, one)[0];
}

// The value read and taken apart for a display. One that cannot be read
// or is damaged is named with the reason: its rc alone says "Memory
// allocation error".
static bool displayedValue(std::vector<ZRV_NTDISK> *disks)
{
  bool ok = false;
  if (!ntregDiskKeyFromReg()) {
    ntregLastErrorText("Error reading DISK\\Information value: ", "\n", nullptr, 0);
  } else if (!ntregParseValue(ntregValue.data(), ntregValue.size(), disks)) {
    QxPrint("The DISK\\Information value is damaged (%u bytes), it is not shown\n", (unsigned)ntregValue.size());
  } else {
    ok = true;
  }
  // Dropped on success and failure alike, as the parsed disks hold their own copies of the fields.
  std::vector<u8>().swap(ntregValue);
  return ok;
}

QXRC ntregShowDiskkey(void)
{
  std::vector<ZRV_NTDISK> disks;
  if (!displayedValue(&disks)) return ZRV_ALLOC_ERROR;
  QxPrint("\nNumber of disks   : %u\n", (unsigned)disks.size());
  for (size_t d = 0; d < disks.size(); d++) {
    // The number is the position in the registry value, which need not be the disk number in the
    // model.
    QxPrint("\nPhysical disk nr  : %u\n", (unsigned)(d + 1));
    QxPrint(" Disk signature   : %8.8lX", (unsigned long)disks[d].signature);
    QxPrint("      partitions  : %u\n", (unsigned)disks[d].parts.size());
    for (size_t i = 0; i < disks[d].parts.size(); i++) {
      const ZRV_NTPART &p = disks[d].parts[i];
      QxPrint("\nPartition index   : %2.2u%22.22slog-nr: %u\n", (unsigned)(i + 1), "", (unsigned)p.logical);
      // The value holds bytes and the display shows sectors: a start of 32256 is printed as
      // 000000003F, which is 63.
      QxPrint("   start sector   : %s%10.10llX%s\n", CBY, (unsigned long long)(p.start / 512), CNN);
      zrvLLSize("   partition size : ", p.length, "\n");
      QxPrint("   drive letter   : %c %22.22sForced: %s\n", p.letter ? shownLetter(p.letter) : '-', "",
              p.assign ? "True" : "False");
    }
  }
  return 0;
}

QXRC ntregShowDriveLetters(void)
{
  QXRC rc = 0;
  std::vector<ZRV_NTDISK> disks;
  // An unreadable value sets the return code but does not end the command, so the CD-ROM letters
  // below are still listed.
  if (!displayedValue(&disks)) rc = ZRV_ALLOC_ERROR;
  for (size_t d = 0; d < disks.size(); d++) {
    for (size_t i = 0; i < disks[d].parts.size(); i++) {
      const ZRV_NTPART &p = disks[d].parts[i];
      // 64 bits on every host: the value's length is any 64-bit number
      unsigned long long mib = p.length / 1048576;
      // The assign flag is tested before the letter: a record with the flag at 0 shows "none" even
      // if it holds a letter. With the flag set, letter 0 means that the system picks one.
      if (p.assign == 0) {
        QxPrint("PD%2i   %2i   none    %7llu\n", (int)(d + 1), (int)(i + 1), mib);
      } else if (p.letter == 0) {
        QxPrint("PD%2i   %2i   dynamic %7llu\n", (int)(d + 1), (int)(i + 1), mib);
      } else {
        QxPrint("PD%2i   %2i     %c:    %7llu  %s\n", (int)(d + 1), (int)(i + 1), shownLetter(p.letter), mib,
                liveTarget((char)p.letter).c_str());
      }
    }
  }
  for (u32 cd = 0; cd < NTREG_CDROMS; cd++) {
    char value[16];
    // A drive without a stored value is skipped and the search goes on, so gaps in the numbering
    // do no harm. Drives count from 0 in the value names and from 1 on the screen.
    if (ntregReadCdromValue(cd, value)) {
      QxPrint("CD%2i          %c:      CDROM  %s\n", (int)(cd + 1), shownLetter((u8)value[0]),
              liveTarget(value[0]).c_str());
    }
  }
  return rc;
}

QXRC ntregShowDosDevice(const char *devicePattern, const char *targetPattern)
{
  // A null or empty pattern gets a default: two-character names ending in a colon for the device,
  // anything for the target.
  const char *dp = devicePattern && *devicePattern ? devicePattern : "?:";
  const char *tp = targetPattern && *targetPattern ? targetPattern : "*";
  std::vector<std::string> names;
  bool listed = false;
  try {
    // Running out of memory while the names are collected leaves the flag false and is reported
    // like a refused query.
    listed = ntsys != nullptr && ntsys->devNames(&names) == 0;
  } catch (const std::bad_alloc &) {
  }
  if (!listed) {
    QxPrint("QueryDosDevice failed\n");
    return 0;
  }
  QxPrint("DosDevice query result for: '%s' and '%s'\n\n", dp, tp);
  for (const std::string &n : names) {
    std::string target;
    if (QxStrWicmp(n.c_str(), dp) != 0) continue;
    if (ntsys->devTarget(n.c_str(), &target) != 0 || QxStrWicmp(target.c_str(), tp) != 0) continue;
    char shown[64];
    zrvVisibleName(shown, sizeof shown, n.c_str());
    QxPrint(" %s%32.32s%s = %s\n", isLetterName(n) ? CBY : CBC, shown, CNN, target.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------- words

QXRC zrvFdskNtWord(const char *word)
{
  if (ntsys == nullptr) {
    QxPrint("%s command not available in this Zarvo version\n", word);
    return 0;
  }
  // Asked before any of the words acts; a false answer ends the command without an error code.
  if (!zrvFdskWarningW2KXP(word)) return 0;
  u32 argc = QxaGetArgc(QXA_CUR);
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  if (strcasecmp(word, "ntmap") == 0) {
    // Only the first character counts, in either case. C and S rewrite the registry value and the
    // live letters, V shows the value in full, and anything else, or no argument, lists the
    // letters.
    char c = (char)toupper((u8)a1[0]);
    if (c == 'C' || c == 'S') {
      ntregSyncDevMapDiskKey();
      return 0;
    }
    return c == 'V' ? ntregShowDiskkey() : ntregShowDriveLetters();
  }
  if (strcasecmp(word, "ntcdr") == 0) {
    u32 nr = QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr);
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    // Accepts "e", "e:" and "-", but not "ef".
    bool letterOk = (isalpha((u8)a2[0]) || a2[0] == '-') && (a2[1] == 0 || (a2[1] == ':' && a2[2] == 0));
    if (argc < 3 || nr < 1 || nr > 32 || !letterOk) {
      QxPrint("\n Usage: %s  CDROM-nr  letter | -\n", word);
      return 0;
    }
    // The user counts drives from 1 and the functions from 0, so drive 1 becomes CdRom0. The
    // letters are listed after a failure too, and the failure's code takes precedence over that of
    // the listing.
    QXRC rc = ntregModifyCDRomLetter((u32)(nr - 1), a2[0] == '-' ? '-' : (char)toupper((u8)a2[0])) ? 0 : ZRV_FAILED;
    QXRC shown = ntregShowDriveLetters();
    return rc != 0 ? rc : shown;
  }
  if (strcasecmp(word, "ntdev") == 0) {
    return ntregShowDosDevice(a1, a2);
  }
  if (strcasecmp(word, "ntddd") == 0) {
    u32 flags = QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr);
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    if (argc < 3) {
      QxPrint("\n Usage: %s  flags device target\n", word);
      return 0;
    }
    // The target is optional: argc counts the word itself, so 3 means flags and device only, and a
    // null target is then passed on. A refusal is printed, but the command still returns 0.
    const char *target = QxaArgOr(3, nullptr);
    if (ntsys->devDefine(flags, a2, target) != 0) {
      ntregLastErrorText("DefineDosDevice failed, error", "\n", nullptr, 0);
    }
    return 0;
  }
  return 0;
}
