// The Windows body of the engine driver: the listing child runs in a
// hidden console and is waited for without a time-out.
#include "wizard/src/engine.h"
#include "wizard/win/winexec.h"
#include <cstdio>

const char *zarvo_exe = "zarvowin.exe";
const ImageNameRules imageNameRules = {true, 260};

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
