// Process priority and drive change, Linux body: the letter is only
// remembered, and there are no drive letters.
#include "support/qx.h"
#include <cstring>

static char priority = 'S';

char QxSetPriority(char letter)
{
  if (letter != 0 && strchr("mlshxMLSHX", letter) != nullptr)
    priority = (char)(letter & ~0x20);
  return priority;
}

bool QxChangeDrive(char, QXRC *)
{
  return false;
}
