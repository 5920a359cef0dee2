// The Windows body of the engine driver: the listing child runs in a
// hidden console and is waited for without a time-out.
#include "wizard/src/engine.h"
#include "wizard/win/winexec.h"
#include <windows.h>
#include <cstdio>

const char *zarvo_exe = "zarvowin.exe";
const ImageNameRules imageNameRules = {true, 260};

// The Windows wizard waits for its listing engine as it always has.
void (*listingIdle)(void) = nullptr;

bool stopListing(void)
{
  return false;
}

int ZarvoEngine::executeWait(const char *args[], LineArray &lines)
{
  remove(zarvoout);
  listingSwitches(args, zarvo);
  long long child = runHidden(false, zarvo, args);
  if (child == -1) return -1;
  FILE *f = fopen(zarvoout, "r");
  if (f == nullptr) return -1;       // no log: the engine did not run
  char line[4096];
  while (fgets(line, sizeof line, f) != nullptr) lines.add(Line(line));
  fclose(f);
  remove(zarvoout);
  return (int)(child & 0x7FFFFFFF);
}

bool imageFileExists(const std::string &name)
{
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

[[nodiscard]] bool moveAside(const std::string &name, std::string &aside)
{
  // A free name is taken by creating it; the move then replaces it.
  for (unsigned n = GetTickCount() & 0xFFFFF, tries = 0; tries < 100; n++, tries++) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".old-%05X", n);
    std::string candidate = name + suffix;
    HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    CloseHandle(h);
    if (!MoveFileExA(name.c_str(), candidate.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileA(candidate.c_str());
      return false;
    }
    aside = candidate;
    return true;
  }
  return false;
}

[[nodiscard]] bool replaceFile(const std::string &from, const std::string &to)
{
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

[[nodiscard]] bool removeFile(const std::string &name)
{
  return DeleteFileA(name.c_str()) != 0;
}
