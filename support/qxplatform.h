// What differs between the Linux and the Windows build, as one table: the
// texts, return codes, characters and limits of each platform side by side.
// Besides the platform bodies (<file>_linux.cpp, platform/windows/...) this
// is the one place that asks which platform the build is for.
#pragma once
#include "support/qxtypes.h"

#ifdef _WIN32
#define QX_WINDOWS 1
#else
#define QX_WINDOWS 0
#endif

struct QX_PLATFORM {
  const char *sysName;          // the program's name in prompts and reports
  bool        windows;          // host file names follow the Windows rules
  const char *dirSeps;          // characters that end a folder in a path
  char        dirSep;           // the one the program writes
  char        pathListSep;      // between the folders of a search path
  u32         maxPath;          // longest host path the program uses
  bool        ascii7;           // line graphics as 7-bit characters at start
  QXRC        deviceInUseRc;    // the rc of a device another program holds
  QXRC        noWildcardsRc;    // the rc of a path that holds wildcards
  const char *badPathText;      // the text of rc 15
  bool        fileOpenNoDevice; // a host file that cannot be opened is rc 244
  bool        volumeByDrive;    // a volume store is named by its drive letter
  const char *volumeWhat;       // the store list's words for a volume
  const char *fileHandle;       // the store detail's handle line of a file
  const char *noDiskHint;       // why no disk may be seen
  const char *listFiles;        // the host command that lists "<dir>*.<ext>"
  const char *trustedCommands;  // host commands run without a question
};

inline constexpr QX_PLATFORM qxPlatforms[2] = {
  {
    .sysName          = "Zarvo Linux",
    .windows          = false,
    .dirSeps          = "/",
    .dirSep           = '/',
    .pathListSep      = ':',
    .maxPath          = 256,
    .ascii7           = true,
    .deviceInUseRc    = 99,
    .noWildcardsRc    = 253,
    .badPathText      = "Path has incorrect directory components",
    .fileOpenNoDevice = false,
    .volumeByDrive    = false,
    .volumeWhat       = "Device %-15.15s %-6.6s",
    .fileHandle       = "File/Dev. handle  : 0x%8.8x for  %s : '%s%s%s'\n",
    .noDiskHint       = "\n  Linux: Your userid must be a member of the 'disk' group\n"
                        "         or you should login to the system as 'root'.\n\n",
    .listFiles        = "ls -l %s*.%s",
    .trustedCommands  = " LS LL CD RM CHMOD CAT CLEAR CP SU MV DU DF MOUNT UMOUNT ",
  },
  {
    .sysName          = "Zarvo winNT",
    .windows          = true,
    .dirSeps          = "\\/",
    .dirSep           = '\\',
    .pathListSep      = ';',
    .maxPath          = 0xFFFFFFFFu,
    .ascii7           = false,
    .deviceInUseRc    = 2404,
    .noWildcardsRc    = 8888,
    .badPathText      = "Drive is invalid",
    .fileOpenNoDevice = true,
    .volumeByDrive    = true,
    .volumeWhat       = "Volume, drive-letter %2.2s %-6.6s",
    .fileHandle       = "File/Vol. handle  : 0x%8.8x for  %s : '%s%s%s'\n",
    .noDiskHint       = "\n     NT: You need to be logged on as an administrator.\n\n",
    .listFiles        = "dir %s*.%s",
    .trustedCommands  = " DIR CD DEL REN RENAME ATTRIB SET TYPE MODE CLS CHCP HELP MOVE COPY ",
  },
};

// The row of the platform this build is for.
inline constexpr const QX_PLATFORM &qxPlatform = qxPlatforms[QX_WINDOWS];
