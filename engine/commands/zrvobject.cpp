// Object and store commands: what the current store shows (a partition, a
// device or volume, an image file, another store), how it is addressed
// (base, geometry), closing it, the partition map and queries.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Command handlers that open, address, close and report on the current default store. Each reads
// its arguments and options from the current QXA level, acts on the store or on the shared status
// record zrva->SINF, and returns 0 or an error code. The opening handlers follow one path: open
// the object, close the old mode, fill SINF, start a mode with zrvInitFileSystem, and apply the
// read-only state only if that worked. The addressing handlers work out and check new values first
// and hand them to the store in one call at the end. Navigation values in nav count from the
// store's base, so they are reset when the base moves.
#define ZRV_CMD_SIZE 272

// The closing nullptr is needed in each of these tables: QxShowTxt gets no length, just the
// pointer.
static const char *cmd_part[] = {
  "",
  "Show the partitions of all or one disk, or select one partition",
  "",
  " Usage: PART  [pid | nr,r | letter | . | auto]  [options]",
  "",
  "   pid          : partition id to select, as listed by 'part'",
  "   nr,r         : partition number relative to the first one of the disk",
  "   letter       : drive letter of the partition, like 'C' or 'C:'",
  "   .            : the current partition, or the one deselected last",
  "   auto         : the partition created or deselected last",
  "",
  "   -d:nr        : disk to list or to count relative numbers on",
  "   -r           : read the partition tables again first",
  "   -R[-]        : select the partition read-only (-R) or read-write (-R-)",
  "   -q           : quiet, less detail",
  "   -s           : separated fields list, -w- without frames",
  "   -C           : compact list, -m with a map",
  "   -a -c -e -f -n -p- -t -v -V -F -g -i -L : listing and reading options",
  "",
  nullptr
};

static const char *cmd_base[] = {
  "",
  "Set the logical base and end of the current store (LSN 0 = base)",
  "",
  " Usage: BASE  [start-sn | . | * [end-sn | .]]  [options]",
  "",
  "   start-sn     : new base as a PSN, '.' or 'this' = current sector",
  "                  '*' or 'same' keeps the current base",
  "   end-sn       : new end as a PSN, '.' = current sector",
  "",
  "   -a:pos       : absolute position, decimal MiB by default (,s ,k ,m ,g ,c)",
  "   -s:size      : size of the area, with -a only",
  "   -f:id        : the free-space area with that id",
  "   -p:pid       : the area of a partition (number or drive letter)",
  "   -t[:pid]     : from the partition-table sector of a partition",
  "   -logical     : start one track later, where a logical partition's data is",
  "",
  nullptr
};

// The letters on the reread line are the ones rereadOptions tests, so a change to one belongs in
// the other.
static const char *cmd_map[] = {
  "",
  "Show the partition map of all or one disk",
  "",
  " Usage: MAP  [disk | * | .]  [+ | -]  [options]",
  "",
  "   disk         : disk number, '*' = all disks, '.' = the current disk",
  "   + | -        : more or less detail",
  "",
  "   -M           : show the media map first",
  "   -d:nr        : disk to show",
  "   -r -F -g -i -m -L : read the partition tables again first",
  "",
  nullptr
};

namespace {

// Asked anew on each call, so after zrvtSetDefaultStore the same helper already yields the new
// store.
u32 store(void) { return zrvtGetDefaultStore(); }

// True only for an option that was given and negated, like -f-; an absent option does not count as
// off.
bool optionOff(u32 c) { return QxaOption(QXA_CUR, c) && !QxaOptionYes(QXA_CUR, c); }

bool rereadOptions(void)
{
  // Presence alone counts, not the option's value. The 'm' also matches the "-C -m" that
  // zrvCmdQuery passes to the partition listing, so that listing reads the tables again.
  static const char letters[] = "rFmgiL";
  for (const char *c = letters; *c; c++) {
    if (QxaOption(QXA_CUR, (u32)*c)) return true;
  }
  return false;
}

// -R sets the store read-only or, as -R-, read-write; without it the global
// read-only switch decides.
void applyReadOnly(void)
{
  // With neither the option nor the global switch, the store's state is left as it stands.
  if (QxaOption(QXA_CUR, 'R')) {
    (void)zrvtSetReadOnly(store(), true, QxaOptionYes(QXA_CUR, 'R'));   // a store that stays read-only says so itself
  } else if (zrva->readOnly) {
    (void)zrvtSetReadOnly(store(), false, true);   // making it read-only cannot fail
  }
}

// The opening commands call this only after the new object is open; when the open fails they
// return before reaching it.
void closeMode(void)
{
  (void)zrvFsClose();   // a mode left always ends in the empty one
}

// Copies at most room - 1 characters and always terminates: with room 4, "abcdef" becomes "abc". A
// null src gives an empty text. The caller must pass a room of at least 1, since 0 would wrap the
// limit around.
void setText(char *dest, size_t room, const char *src)
{
  size_t n = src ? strlen(src) : 0;
  if (n >= room) n = room - 1;
  if (n) memcpy(dest, src, n);
  dest[n] = 0;
}

// The option's value as text: a string, or a number in decimal.
const char *optionText(u32 c, char *buf, size_t room)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, c);
  // Null means the option is absent, while an empty text means it was given without a usable
  // value; partitionOption depends on the difference. For a string the result points into the
  // option itself, and buf is used for numbers only.
  if (o == nullptr) return nullptr;
  if (o->type == QXA_STRING) return o->value.string;
  if (o->type == QXA_NUMBER) {
    snprintf(buf, room, "%u", o->value.number);
    return buf;
  }
  return "";
}

// A decimal number with an optional ",r" for relative; false when the text
// is not that.
bool decimalId(const char *text, u32 *value, bool *relative)
{
  char *end = nullptr;
  // Tested first because strtoul by itself would also accept leading blanks and a sign.
  if (!isdigit((u8)text[0])) return false;
  unsigned long v = strtoul(text, &end, 10);
  *relative = false;
  // Only an exact ",r" or ",R" at the end is taken: "2,r" is 2 and relative, "2,r5" is refused.
  if (*end == ',' && (end[1] == 'r' || end[1] == 'R') && end[2] == 0) {
    *relative = true;
  } else if (*end != 0) {
    return false;
  }
  // Callers narrow the id to 16 bits, where 65537 would turn into 1. This also catches a number
  // too long for strtoul, which then returns its largest value.
  if (v > 0xFFFF) return false;
  *value = (u32)v;
  return true;
}

// The filesystem name a partition's record gives, without trailing blanks.
void partFsName(const S_PARTINFO *p, char *name, size_t room)
{
  setText(name, room, p->fsform);
  // A record holding nothing but blanks ends as an empty name; the n > 0 test stops the loop
  // there.
  size_t n = strlen(name);
  while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
}

}  // namespace

// ------------------------------------------------------------------- part

QXRC zrvCmdPart(const char *)
{
  // Without an argument this lists partitions. With one, the text is tried in turn as a number, a
  // drive letter, another word and ".", and id 0 stands for "nothing found" until the common check
  // below reports it.
  const char *a1 = QxaArg(1);
  bool haveArg = QxaGetArgc(QXA_CUR) > 1;
  S_OBJINFO *obj = zrva->SINF;

  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_part);
    return 0;
  }
  // Checked before the tables are read again, so a refused combination changes nothing.
  if (haveArg && !QxaMutualX(QXA_CUR, 1, "vVwcefnpt", "if a partition is specified!", nullptr)) {
    QxShowTxt(cmd_part);
    return ZRV_BAD_VALUE;
  }
  // Has to come before any lookup, so that the ids and records used below are taken from the fresh
  // tables.
  if (rereadOptions()) (void)zrvReadDiskInfo(0);   // the reader shows its errors
  u16 disk = zrvGetDiskNumber('d', "*", "", false);

  if (!haveArg) {
    if (disk != ZRV_ALL_DISKS && disk > zrvPartitionableDisks()) {
      QxPrint("\nInvalid disk number : %hu\n", disk);
      return ZRV_BAD_VALUE;
    }
    zrva->zrv_number = zrvShowPartitions(disk);
    return zrvListingRc();
  }

  u32 id = 0;
  u32 number = 0;
  bool relative = false;
  if (decimalId(a1, &number, &relative)) {
    id = number;
    if (relative) {
      // A relative number counts on the disk given with -d, else on the current object's disk,
      // else on disk 1.
      u16 d = disk != ZRV_ALL_DISKS ? disk : (obj->disknr ? obj->disknr : 1);
      const S_DISKINFO *di = zrvGetDiskInfo(d);
      // With firstPid 5, "2,r" gives 5 + 2 - 1 = 6. An unknown disk, one without a first id, or
      // the number 0 gives id 0 and so the error below.
      id = (di && di->firstPid && number) ? di->firstPid + number - 1 : 0;
    }
  } else if (isalpha((u8)a1[0]) && (a1[1] == 0 || (a1[1] == ':' && a1[2] == 0))) {
    id = zrvDrive2PartId(a1);
    if (id == 0) QxPrint("Partition for drive '%c': not found\n", a1[0]);
  } else if (isalpha((u8)a1[0])) {
    // Any word longer than a drive letter ends here, "auto" being the documented one.
    id = zrva->autoPid;
  } else if (strcmp(a1, ".") == 0) {
    id = obj->partid ? obj->partid : zrva->autoPid;
  }
  S_PARTINFO *p = id ? zrvGetPartInfo((u16)id) : nullptr;
  if (p == nullptr) {
    QxPrint("\nInvalid partition specification: '%s'\n", a1);
    return ZRV_BAD_VALUE;
  }

  nav.sltIndex = 0;
  // SINF is filled only after the selection has worked, so on an error this function leaves the
  // old object's values alone.
  QXRC rc = zrvSelectPartition((u16)id);
  if (rc != 0) return rc;
  closeMode();
  obj->objType = ZRV_OBJ_PART;
  obj->disknr  = p->disknr;
  obj->partid  = (u16)id;
  obj->p       = p;
  // "--" is the same placeholder closeStore uses for "no drive".
  setText(obj->drive, sizeof obj->drive, p->drive[0] ? p->drive : "--");
  partFsName(p, obj->fsname, sizeof obj->fsname);
  zrvVerboseShowPart(p);
  rc = zrvInitFileSystem();
  if (rc == 0) applyReadOnly();
  return rc;
}

// The partition selected again after a change of its boot sector, then the
// sector below the navigation shown.
QXRC zrvReopenAndShow(u16 pid)
{
  // Large enough for any u16: five digits and the terminator.
  char id[8];
  snprintf(id, sizeof id, "%hu", pid);
  const char *values[] = {id};
  // Runs the ordinary part command by name. Its -r reads the partition tables again, so the record
  // selected is not the one from before the change.
  return zrvRunAndShow("part", values, 1, "-r -q");
}

// ------------------------------------------------------------- vol, dev

QXRC zrvCmdVol(const char *)
{
  // Without a name this lists the mounted devices; with one it opens the device, records it in
  // SINF, tests that the first sector can be read, and only then starts a mode.
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  S_OBJINFO *obj = zrva->SINF;

  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nOpen specified device/volume, or list available ones\n\n");
    QxPrint(" Usage:  %s  [device name] [-R]\n\n", w);
    QxPrint("    device name : full name or basename (no leading '/dev/')\n\n");
    QxPrint("     -R  = open device/volume in read-only mode\n\n");
    return 0;
  }
  if (a1[0] == 0) {
    QxPrint("\nMounted filesystems/devices in /proc/mounts:\n\n");
    // Each letter adds its bit unless negated: with no options the flags are 7, with -l- they are
    // 1 + 4 = 5.
    u32 flags = (optionOff('f') ? 0 : 1) | (optionOff('l') ? 0 : 2) | (optionOff('c') ? 0 : 4);
    QxFsDrivemap("OS ", flags);
    return 0;
  }

  char device[ZRV_NAME_SIZE];
  zrvDevVolumeName(a1, true, device, sizeof device);
  // The three partition fields are cleared together and before the open, so SINF names no
  // partition even when the open fails.
  obj->p = nullptr;
  obj->disknr = 0;
  obj->partid = 0;
  bool quiet = QxaOptionYes(QXA_CUR, 'q');
  if (!quiet) QxPrint("Attempt to open   : %s\n", device);
  char fsname[QXFS_NAME_SIZE] = "";
  QXRC rc = zrvtOpenVolume(store(), device, fsname, !quiet);
  if (rc != 0) {
    QxPrint("Error opening device or volume '%s'\n", device);
    return rc;
  }
  setText(obj->drive, sizeof obj->drive, device);
  closeMode();
  setText(obj->fsname, sizeof obj->fsname, fsname);
  QxFsShow("", device);
  // A volume whose first sector cannot be read gives a mode nothing to
  // start from: the read error is the answer, and no mode advises a repair
  // of data it never saw.
  std::vector<u8> first(BREC_BYTES);
  // On a read failure the command returns with the store still open and its names already in SINF;
  // only the start of the mode is skipped.
  rc = zrvtRead(store(), 0, 1, first.data());
  if (rc != 0) return rc == ZRV_IO_ERROR ? ZRV_READ_FAILED : rc;   // told as the read error it is
  rc = zrvInitFileSystem();
  if (rc == 0) applyReadOnly();
  return rc;
}

// -------------------------------------------------------------------- im

// The current store closed, its mode and status values reset.
static QXRC closeStore(void)
{
  // The mode is closed first, while its store is still open. SINF is reset even when zrvtClose
  // fails, and that error goes back to the caller.
  S_OBJINFO *obj = zrva->SINF;
  closeMode();
  QXRC rc = zrvtClose(store());
  obj->disknr = 0;
  obj->partid = 0;
  obj->p = nullptr;
  setText(obj->drive, sizeof obj->drive, "--");
  setText(obj->fsname, sizeof obj->fsname, "--none--");
  return rc;
}

// Lists the image files of a directory ("" for the current one) through the
// operating system's listing command; the directory and the extension go
// quoted, only the wildcard stays open.
[[nodiscard]] static QXRC listImages(const char *dir, const char *ext)
{
  char qdir[ZRV_NAME_SIZE + 16] = "";
  char qext[ZRV_NAME_SIZE + 16];
  char cmd[2 * ZRV_NAME_SIZE + 64];
  // An empty directory stays an empty string instead of becoming a quoted one. A name that cannot
  // be quoted must not reach the command line, so the listing is refused.
  if ((dir[0] && !zrvOsQuote(dir, qdir, sizeof qdir)) || !zrvOsQuote(ext, qext, sizeof qext)) {
    QxPrint("\nThe name cannot be passed to the listing command: '%s%s'\n", dir, ext);
    return ZRV_BAD_VALUE;
  }
  // The platform's listFiles text serves as the format here, so it has to take exactly two
  // strings, the directory and then the extension.
  snprintf(cmd, sizeof cmd, qxPlatform.listFiles, qdir, qext);
  QxPrint("\n");
  return QxExternalCommand(cmd);
}

QXRC zrvCmdIm(const char *)
{
  // The argument is sorted three ways: no usable name lists the current directory, a folder lists
  // that folder, and anything else is opened as an image file.
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  const char *ext = QxaOptionStr(QXA_CUR, 'e', nullptr, "img");
  S_OBJINFO *obj = zrva->SINF;

  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nOpen specified imagefile, or list available ones\n");
    QxPrint("\n Usage:  %s  [imagefile | directory]\n\n", w);
    return 0;
  }
  // "./x" and "../x" name files too; "." and ".." are folders; a path
  // may start and end with any of the host's separators ("\\x" on Windows)
  const bool dotDir = strcmp(a1, ".") == 0 || strcmp(a1, "..") == 0;
  // strchr also finds the terminating null, so without the c != 0 test an empty argument would
  // pass as a separator.
  auto isSep = [](char c) { return c != 0 && strchr(qxPlatform.dirSeps, c) != nullptr; };
  // Only the first character decides: "disk1" and ".hidden" are names, "*.img" is not.
  bool isName = isSep(a1[0]) || isalpha((u8)a1[0]) || isdigit((u8)a1[0]) ||
                (a1[0] != 0 && strchr("_-!#$%", a1[0]) != nullptr) || (a1[0] == '.' && !dotDir);
  if (!isName && !dotDir) {
    QxPrint("\nAvailable image files in current directory are:");
    QXRC rc = listImages("", ext);
    // No argument at all is a plain request for the list, and the open store is left alone.
    if (a1[0] == 0) return rc;
    // a word meant to name an image: the store it replaces is closed, as a
    // failed open leaves it, so that the commands after it find none
    (void)closeStore();
    QxPrint("\n'%s' is not taken as an image file name, no image opened\n", a1);
    return ZRV_BAD_FILENAME;
  }
  size_t len = strlen(a1);
  // An empty argument has already returned above, so len is at least 1 and the index is valid. A
  // trailing separator, as in "images/", marks a folder.
  if (dotDir || isSep(a1[len - 1])) {
    const std::string dir = dotDir ? std::string(a1) + qxPlatform.dirSep : std::string(a1);
    QxPrint("\nAvailable image files in %s are:", dir.c_str());
    return listImages(dir.c_str(), ext);
  }
  char name[ZRV_NAME_SIZE + 32];
  // Counts the name, the extension, a dot and the terminator, because the extension is added in
  // place below.
  if (len + strlen(ext) + 2 > ZRV_NAME_SIZE) {
    QxPrint("\nImage file name too long: %u characters\n", (u32)len);
    return ZRV_BAD_VALUE;
  }
  setText(name, sizeof name, a1);
  QxFnameExtension(name, ext);

  obj->p = nullptr;
  obj->disknr = 0;
  obj->partid = 0;
  QXRC rc = zrvtOpenFile(store(), name, !QxaOptionYes(QXA_CUR, 'q'));
  if (rc != 0) {
    QxPrint("Image file '%s' not found\n", name);
    setText(obj->drive, sizeof obj->drive, "--");
    return rc;
  }
  setText(obj->drive, sizeof obj->drive, name);
  // With -f- the image is opened under the running mode, which is neither closed nor started
  // again, and SINF keeps its filesystem name.
  if (optionOff('f')) return 0;               // no mode change
  closeMode();
  // Opening a file yields no filesystem name, so the previous object's name is cleared before the
  // new mode starts.
  obj->fsname[0] = 0;
  rc = zrvInitFileSystem();
  if (rc == 0) applyReadOnly();
  return rc;
}

// ------------------------------------------------------------------- sto

QXRC zrvCmdSto(const char *)
{
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  if (a1[0] == 0 || strcmp(a1, "?") == 0 || strcasecmp(a1, "h") == 0) {
    QxPrint("\nTo select a store : '%s store-number'          Available stores:\n", w);
    zrvtShowStoreInfo(0);
    return 0;
  }
  if (strcmp(a1, "0") == 0) {
    QxPrint("Store 0 is reserved for Zarvo internal use ...\n");
    zrvtShowStoreInfo(0);
    return 0;
  }
  u32 n;
  // A word that is not a number and starts with "d" passes 0 on to zrvtSetDefaultStore; any other
  // word means the current store, which is then just initialized again.
  if (qxIsValidDec(a1)) n = QxaParseNumber(a1, 0, nullptr);
  else n = (a1[0] == 'd' || a1[0] == 'D') ? 0 : store();
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no store is that number: none is switched to
  if (n != store()) {
    QXRC rc = zrvtSetDefaultStore(n);
    if (rc != 0) {
      QxPrint("\nInvalid store number: %s\n", a1);
      return rc;
    }
  }
  // From here on store() is the newly chosen one. The read-only state is set before the mode
  // starts, unlike in the opening commands.
  applyReadOnly();
  // An unused store holds nothing for a mode to work on, so none is started.
  if (sti[store()].storeType != ZRV_ST_UNUSED) {
    QxPrint("\nSwitch to store %s%hu%s : re-initialize mode (FS) ...\n", CNG, (u16)store(), CNN);
    closeMode();
    (void)zrvInitFileSystem();   // the mode shows its own failure; the store stays open
  }
  char descr[ZRV_DESCR_SIZE];
  QxPrint("%s\n\n", zrvtStoreDescription1(store(), descr));
  return 0;
}

// ----------------------------------------------------------------- close

QXRC zrvCmdClose(const char *)
{
  // The printed values are fixed text and match what closeStore writes into SINF, whatever its
  // return code.
  QXRC rc = closeStore();
  QxPrint("status values reset to 0 0 -- --none--\n");
  return rc;
}

// ------------------------------------------------------------------ base

namespace {

// "-logical", or a start of 0: the data of a logical partition begins one
// track after its table sector.
bool logicalOption(void)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, 'l');
  // Comparing three letters, in any case, accepts "-log" as well as "-logical" but not a bare
  // "-l".
  return o != nullptr && o->name != nullptr && strncasecmp(o->name, "log", 3) == 0;
}

// A position or size option as sectors: decimal MiB unless a unit is given.
bool mcsOption(u32 c, u32 *sectors)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, c);
  // On every false return *sectors is left untouched, so the caller keeps the value it started
  // with.
  if (o == nullptr || o->type != QXA_NUMBER) return false;
  // A number without a unit counts as MiB: 1 becomes 2048 sectors when a sector has 512 bytes.
  u8 unit = (o->unit == ' ' || o->unit == 0) ? 'm' : o->unit;
  u32 v = zrvApplyNumberUnit(o->value.number, unit, store());
  if (v == L32_NONE) return false;
  *sectors = v;
  return true;
}

// Finds the partition an option names: a letter is a drive, digits are an id, and an empty value
// means the selected partition. A null result with *failed false means the option was not given;
// with *failed true the message has already been shown.
S_PARTINFO *partitionOption(u32 c, bool *failed)
{
  char buf[16];
  const char *t = optionText(c, buf, sizeof buf);
  *failed = false;
  if (t == nullptr) return nullptr;
  u16 id = 0;
  if (isalpha((u8)t[0])) {
    id = zrvDrive2PartId(t);
    if (id == 0) {
      QxPrint("\n* Partition for drive '%c': not found\n", t[0]);
      *failed = true;
      return nullptr;
    }
  } else if (t[0]) {
    // "12x" is no partition 12; a value past the id's width is no id at all
    u32 v = 0;
    bool tooLarge = false;
    if (QxaReadDigits(t, strlen(t), 10, QXA_CLASS_OPTION, &v, &tooLarge) != 0 || v > 0xFFFF) {
      QxaRefuseNumber(t, tooLarge || v > 0xFFFF);
      *failed = true;
      return nullptr;
    }
    id = (u16)v;
  } else {
    id = zrva->SINF->partid;
    if (id == 0) {
      QxPrint("\n* Need a PARTITION to be selected!");
      *failed = true;
      return nullptr;
    }
  }
  S_PARTINFO *p = zrvGetPartInfo(id);
  if (p == nullptr) {
    QxPrint("\n* Invalid partition specification\n");
    *failed = true;
  }
  return p;
}

void showBase(void)
{
  // The limits are read back from the store, so what appears is what is in force, not what was
  // asked for.
  u32 s = store();
  char name[20];
  u32 base = sti[s].basePsn;
  u32 last = sti[s].lastPsn;
  QxPrint("\n%s%s%s Base : 0x%8.8X - 0x%8.8X", CBC, zrvtStoreName(s, name), CNN, base, last);
  zrvSizeBps("     Size : ", zrvtGetLogicalSize(s), zrvtGetSectorSize(s), "\n");
  // Only an object on a known disk has its limits translated to disk geometry; vol and im set
  // disknr to 0, which skips these lines.
  if (zrva->SINF->disknr) {
    zrvGeoDispTransPsn("Base start sector : ", zrvtGeoHeads(s), zrvtGeoSectors(s), base);
    zrvGeoDispTransPsn("Base last  sector : ", zrvtGeoHeads(s), zrvtGeoSectors(s), last);
  }
}

}  // namespace

QXRC zrvCmdBase(const char *)
{
  u32 s = store();
  S_OBJINFO *obj = zrva->SINF;
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  // Starting from the present limits lets each form change just the part it names. The branches
  // below only collect first and last; nothing reaches the store unless newBase is set and invalid
  // is not.
  u32 first = sti[s].basePsn;
  u32 last = sti[s].lastPsn;
  bool newBase = false;
  bool invalid = false;

  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_base);
    return 0;
  }
  if (a1[0]) {
    if (!QxaMutualX(QXA_CUR, 1, "fapt", "if 'start-sn' is specified!", nullptr)) {
      invalid = true;
    } else {
      if (strcmp(a1, ".") == 0 || strcasecmp(a1, "this") == 0) {
        // thisLsn counts from the old base, so it must be converted to a PSN before the base
        // moves.
        first = zrvtLSN2Psn(s, nav.thisLsn);
        QxPrint("\nSet base to current sector 'this'\n");
      } else if (strcmp(a1, "*") == 0 || strcasecmp(a1, "same") == 0) {
        QxPrint("\nKeep base-start the same\n");
      } else {
        first = zrvGetSymbolicSN(a1, first);
        if (!QxaNumberRefused()) QxPrint("\nSet base to specified HEX / symbolic value\n");
      }
      if (strcmp(a2, ".") == 0 || strcasecmp(a2, "this") == 0) {
        last = zrvtLSN2Psn(s, nav.thisLsn);
        QxPrint("\nSet base-end to current sector 'this'\n");
      } else if (a2[0]) {
        last = zrvGetSymbolicSN(a2, last);
      }
      // a number its reader refused is no base: the old one stays
      newBase = first != L32_NONE && !QxaNumberRefused();
      invalid = !newBase;
    }
  } else if (QxaOption(QXA_CUR, 's') && !QxaOption(QXA_CUR, 'a')) {
    QxPrint("\n* '-s' size only valid with '-a' absolute position");
    invalid = true;
  } else if (QxaOption(QXA_CUR, 'a')) {
    QxPrint("\nSet base to specified absolute position\n");
    u32 size = 0;
    if (!mcsOption('a', &first)) {
      QxPrint("\n* Need a NUMBER value for '-a' absolute position");
      invalid = true;
    } else {
      if (QxaOption(QXA_CUR, 's') && mcsOption('s', &size) && size != 0) {
        // Start 2048 with size 2048 ends at 4095. The sum is made in 64 bits because near the top
        // of the range a 32-bit one would wrap to an end below the start; it is capped instead.
        u64 end = (u64)first + size - 1;
        last = end > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)end;
      }
      // Done after the end is computed, so the shift shortens the area from the front: start 0,
      // size 2048 and 63 sectors per track give 63 to 2047.
      if (logicalOption() || first == 0) first += zrvtGeoSectors(s);
      newBase = true;
    }
  } else if (QxaOption(QXA_CUR, 'f')) {
    QXA_OPTION *o = QxaGetOption(QXA_CUR, 'f');
    if (o->type != QXA_NUMBER) {
      QxPrint("\n* Need a NUMBER value for '-f' freespace option!");
      invalid = true;
    } else {
      S_PARTINFO *f = zrvGetFreeInfo((u16)o->value.number);
      if (f == nullptr) {
        QxPrint("\n* Invalid freespace specification\n");
        invalid = true;
      } else {
        QxPrint("\nSet base to specified freespace area\n");
        if (zrvSelectDisk(f->disknr, 0, 0) != 0) invalid = true;   // never a base on another disk
        first = f->basePsn;
        last = f->lastPsn;
        if (logicalOption()) first += zrvtGeoSectors(s);
        newBase = true;
      }
    }
  } else if (QxaOption(QXA_CUR, 'p') || QxaOption(QXA_CUR, 't')) {
    // With both options given, -p wins over -t.
    bool table = !QxaOption(QXA_CUR, 'p');
    QxPrint(table ? "\nSet base to P-table of specified partition\n" : "\nSet base to specified partition area\n");
    S_PARTINFO *p = partitionOption(table ? 't' : 'p', &invalid);
    if (p != nullptr) {
      if (zrvSelectDisk(p->disknr, 0, 0) != 0) invalid = true;   // never a base on another disk
      // -t starts at the sector holding the partition's table entry, -p at the partition itself;
      // the end is the same for both.
      first = table ? p->brPsn : p->basePsn;
      last = p->lastPsn;
      newBase = true;
    }
  }

  if (newBase && !invalid) {
    // These positions were relative to the old base and would point at other sectors under the new
    // one.
    nav.thisLsn = 0;
    nav.up = 0;
    nav.down = 0;
    zrvtAreaOnDisk(s, first, last);
    if (first != 0) obj->objType = ZRV_OBJ_AREA;
    const S_PARTINFO *sel = zrvSelectedPartition();
    // A base that equals the selected partition's start keeps the selection; any other start drops
    // it, so SINF does not name a partition the store no longer shows.
    if (sel != nullptr && sel->basePsn != first) {
      obj->p = nullptr;
      obj->partid = 0;
      setText(obj->drive, sizeof obj->drive, "--");
    }
  }
  // Shown after an error as well, and when no argument was given this is all the command does.
  showBase();
  return invalid ? ZRV_BAD_VALUE : 0;
}

// ------------------------------------------------------------------- geo

QXRC zrvCmdGeo(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nDisplay or set the geometry (L-Geo) for the currently opened object\n");
    QxPrint("\n Usage:  %s  ?|c h s f b           (all parameters are optional)\n\n", w);
    QxPrint("       ?|c      : number of cylinders, '?' calculates it from the size\n");
    QxPrint("       h        : number of heads\n");
    QxPrint("       s        : sectors per track\n");
    QxPrint("       f        : first sector (base PSN) of the object\n");
    QxPrint("       b        : bytes per sector, or -b:bps\n");
    QxPrint("       -Sync    : Synchronize size and system-geometry (S-Geo) too\n");
    return 0;
  }
  const char *a1 = QxaArg(1);
  const char *a4 = QxaArg(4);
  // "?" is passed on as L32_NONE, the request to calculate the cylinders from the size.
  u32 cyl = strcmp(a1, "?") == 0 ? L32_NONE : QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr);
  u32 heads = QxaParseNumber(QxaArg(2), QXA_CLASS_OPTION, nullptr);
  u32 sects = QxaParseNumber(QxaArg(3), QXA_CLASS_OPTION, nullptr);
  u32 base = a4[0] ? zrvGetSymbolicSN(a4, 0) : 0;
  // The fifth argument is only the default for -b, so the option wins when both are given.
  u32 bps = QxaOptionNum(QXA_CUR, 'b', nullptr, QxaParseNumber(QxaArg(5), QXA_CLASS_OPTION, nullptr));
  bool sync = QxaOption(QXA_CUR, 'S');
  // One test covers all the numbers parsed above, and it comes before the geometry is touched.
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;
  // The sector size is narrowed to 16 bits below, where 65536 would become 0.
  if (heads > 0xFFFF || sects > 0xFFFF || bps > 0xFFFF) {
    QxPrint("\nInvalid geometry value\n");
    return ZRV_BAD_VALUE;
  }
  QXRC rc = zrvtDiskGeometry(store(), base, cyl, heads, sects, (u16)bps, sync, true);
  (void)zrvReadDiskInfo(0);   // the model follows the new geometry; the rc is the geometry's
  return rc;
}

// ------------------------------------------------------------------- map

QXRC zrvCmdMap(const char *)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_map);
    return 0;
  }
  if (QxaOption(QXA_CUR, 'M')) zrvShowMediaMap(0, 0);
  if (rereadOptions()) (void)zrvReadDiskInfo(0);   // the reader shows its errors
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  u16 disk = zrvGetDiskNumber('d', "*", a1, false);
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;
  // zrvShowMap is given 0 for "all disks", and the same 0 keeps that case out of the disk number
  // check at the end.
  if (disk == ZRV_ALL_DISKS) disk = 0;
  // Only the first character of the second argument matters: '+', '-', or null when it is absent.
  zrvShowMap(disk, a2[0]);
  // a disk that is not there is a failure, as for "part"
  return disk != 0 && disk != 0xFFFF && disk > zrvPartitionableDisks() ? ZRV_BAD_VALUE : 0;
}

// ----------------------------------------------------------------- query

QXRC zrvCmdQuery(const char *)
{
  // An empty item or one starting with a digit goes to the partition listing; everything else is a
  // value looked up by name.
  const char *item = QxaOption(QXA_CUR, '?') ? "?" : QxaArg(1);
  QXRC rc;
  if (item[0] == 0 || isdigit((u8)item[0])) {
    // "part -C -m" with the query's arguments as values
    std::vector<const char *> values;
    // Starts at 1 because argument 0 is the command word; the part handler gets its own name
    // passed separately.
    for (u32 i = 1; i < QxaGetArgc(QXA_CUR); i++) values.push_back(QxaArg(i));
    rc = zrvCallWithValues(zrvCmdPart, "part", values.data(), (u32)values.size(), "-C -m");
  } else {
    char number[64];
    // The argument is copied into a local buffer and cut to 63 characters if longer.
    setText(number, sizeof number, QxaArg(2));
    rc = zrvQueryValue(item, number);
    // Cleared on both paths, after the query has run, so that no explanation code is left over
    // from it.
    zrva->explainRc = 0;
    return zrvValueRc(rc);
  }
  zrva->explainRc = 0;
  return rc;
}

// The parameter hides the store() helper in here, so the number shown is the caller's.
void zrvNoObjectMessage(u32 store, const char *word)
{
  QxPrint("\nNo volume, partition or disk opened in default store (%hu), use the VOL, PART\n"
          "or DISK cmd to select one before using the '%s' command.!\n", (u16)store, word);
}
