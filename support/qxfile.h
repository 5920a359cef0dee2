// Volume, path and file utilities; reboot.
#pragma once
#include "qxtypes.h"
#include <cstdio>

bool  QxFsSetCritErrHandler(bool install);
void  QxFsAutoFailCriticalErrors(bool enter);
bool  QxFsType(const char *device, char *fsname, char *detail);
char *QxFnameExtension(char *name, const char *ext);
char *QxStripExtension(char *name);
const char *QxGetBaseName(const char *path);
char *QxStripBaseName(char *path);
bool  QxFileExists(const char *name);
bool  QxFileSize(const char *name, u64 *size);
FILE *QxFindAndOpenFile(const char *name, char *pathOut);
