// Windows bodies of the operating-system helpers.
#include "support/qx.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <ctime>

// Describes the Windows version as text, if the caller gives a buffer, and as a number; the other
// two functions wrap the system's sleep and local time. The buffer must hold QX_OSVERSION_SIZE
// bytes.
u32 QxOsVersion(char *text)
{
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) {
    if (text) strcpy(text, "Windows, unknown version");
    return 0;
  }
  u32 major = v.dwMajorVersion;
  u32 minor = v.dwMinorVersion;
  // The minor number becomes decimals: 5 and 1 show as 5.10, 4 and 10 as 4.10.
  double shown = major + minor / (minor < 10 ? 10.0 : minor < 100 ? 100.0 : 1000.0);
  const char *name = "Unknown-NT";
  if (v.dwPlatformId == VER_PLATFORM_WIN32s) {
    name = "Win32s API";
  } else if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    name = "Windows-9x";
    // Only the returned number is lowered, since shown is already computed: 4.10 gives 1 * 10000 +
    // 10 * 100 = 11000.
    major -= 3;
  } else if (major == 3 || major == 4) {
    name = "Windows-NT";
  } else if (major == 5 && minor == 0) {
    name = "WinNT-2000";
  } else if (major == 5 && minor == 1) {
    name = "Windows-XP";
  } else if (major == 5 && minor == 2) {
    name = "WinNT-2003";
  }
  // Windows 9x keeps its version in the high word of the build number
  unsigned long build = v.dwBuildNumber;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) build &= 0xFFFF;
  const char *pack = v.szCSDVersion;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT && pack[0] == 0) pack = "No Service Pack";
  if (text) {
    snprintf(text, QX_OSVERSION_SIZE, "%s %4.2lf    build %lu: %s", name, shown,
             build, pack);
  }
  return major * 10000 + minor * 100;
}

void QxSleepMsec(u32 msec)
{
  Sleep(msec);
}

void QxLocalTime(time_t when, struct tm *out)
{
  localtime_s(out, &when);
}
