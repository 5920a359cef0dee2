// Process priority and drive change, Windows body: the calling thread's
// priority follows.
#include "support/qx.h"
#include <windows.h>
#include <cctype>
#include <direct.h>
#include <cstring>

// Keeps the last accepted priority letter in upper case and applies it to the calling thread; the
// drive change shares no state with it.
static char priority = 'S';

char QxSetPriority(char letter)
{
  // strchr would find the terminating zero, so letter 0 is tested first.
  if (letter == 0 || strchr("mlshxMLSHX", letter) == nullptr) return priority;
  priority = (char)(letter & ~0x20);
  int level = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case 'M': level = THREAD_PRIORITY_LOWEST; break;
    case 'L': level = THREAD_PRIORITY_BELOW_NORMAL; break;
    case 'H': level = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case 'X': level = THREAD_PRIORITY_HIGHEST; break;
    default: break;
  }
  SetThreadPriority(GetCurrentThread(), level);
  return priority;
}

// Drives count from 1: 'c' gives 3. A failure is reported as 15 in rc, not by the result.
bool QxChangeDrive(char letter, QXRC *rc)
{
  *rc = _chdrive(toupper((unsigned char)letter) - 'A' + 1) != 0 ? 15 : 0;
  return true;
}
