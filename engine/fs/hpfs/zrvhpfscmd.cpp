// HPFS mode commands: one table from word to handler; words whose handler
// is not part of this version are answered in one place.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/fs/zrvfs.h"
#include <cstring>
#include <iterator>

namespace {

const char *arg(u32 n) { return QxaGetArgv(QXA_CUR, n); }

// In the order of the help lines.
constexpr QX_CMD hpfsTable[] = {
  {nullptr,    0, nullptr, ""},
  {nullptr,    0, nullptr, "Active filesystem : HPFS, specific commands are:"},
  {nullptr,    0, nullptr, " \\[path-spec]    = find and show ROOT or file/directory relative to root"},
  {nullptr,    0, nullptr, " ALBIT a [lsn s] = Set/reset allocation bit in bitmap for lsn-range "},
  {"bitmap",   0, nullptr, " BITMAP [xx,s,D] = Show bitmap at LSN xx, size s, in alloc or [D]ir format"},
  {"ca",       0, nullptr, " CA   [lsn][opt] = Check Allocation integrity for (current) fnode lsn"},
  {"delfind",  0, nullptr, " DELFIND  [name] = Find deleted files, with FNODE containing (partial) name"},
  {"dirty",    0, nullptr, " DIRTY [clean|d] = Make HPFS dirty-bit Clean (avoids CHKDSK) or set it Dirty"},
  {"dirmap",   0, nullptr, " DIRMAP          = Show directory band allocation and usage map"},
  {"filefind", 0, nullptr, " FILEFIND [name] = Find normal files, with FNODE containing (partial) name"},
  {"findbase", 0, nullptr, " FINDBASE [t][l] = find the start of an HPFS partition by searching sectors"},
  {"findcp",   0, nullptr, " FINDCP          = find the Codepage info sectors (before FIXCP and FIXSPARE)"},
  {"findroot", 0, nullptr, " FINDROOT  [lsn] = find the Root directory starting at LSN  (before FIXSUPER)"},
  {"fixboot",  0, nullptr, " FIXBOOT         = Create HPFS bootsector from template and partition-table"},
  {"fixbs",    0, nullptr, " FIXBS   [clear] = Update bad-sector table with LSN's from Zarvo badsec-list"},
  {"fixcp",    0, nullptr, " FIXCP     [cpi] = Update spareblock with found LSN for codepage info"},
  {"fixcs",    0, nullptr, " FIXCS           = Calculate checksums and write superblock and spare-block"},
  {"fixroot",  0, nullptr, " FIXROOT  [root] = Fix superblock using found/given root LSN and partition-info"},
  {"fixsuper", 0, nullptr, " FIXSUPER [root] = Fix superblock using found/given root LSN and partition-info"},
  {"fixspare", 0, nullptr, " FIXSPARE  [cpi] = Fix spareblock using found/given codepage LSN and superblock"},
  {"getbs",    0, nullptr, " GETBS           = Read HPFS bad-sector table into Zarvo badsec-list"},
  {"hpfsmap",  0, nullptr, " HPFSMAP   [all] = Show data-band allocation bitmaps, HPFS specific format"},
  {"path",     0, nullptr, " PATH        [n] = Show all path-components for current fnode, upto root"},
  {"super",    0, nullptr, " SUPER           = Display the filesystem SPARE and SUPERBLOCK sectors"},
  {nullptr,    0, nullptr, ""},
};

constinit QX_CMDHELP<std::size(hpfsTable)> hpfsHelp = QxCmdHelp(hpfsTable);

}  // namespace

constinit const char **const hpfs_txt = hpfsHelp.line;

u32 zrvHpfsCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *word = arg(0);
  if (hpfs == nullptr || word == nullptr) return ZRV_NOT_COMMAND;
  if (strcmp(word, "?") == 0 || strcmp(word, "/?") == 0) {
    QxShowTxt(hpfs_txt);
    return 0;
  }
  if (const QX_CMD *c = QxCmdFind(hpfsTable, word)) {
    return c->handler ? c->handler(word) : zrvNotYetAvailable(word);
  }
  return ZRV_NOT_COMMAND;
}
