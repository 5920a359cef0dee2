// Process priority, Linux body: the letter is only remembered.
#include "support/qx.h"
#include <cstring>

static char priority = 'S';

char QxSetPriority(char letter)
{
  if (letter != 0 && strchr("mlshxMLSHX", letter) != nullptr)
    priority = (char)(letter & ~0x20);
  return priority;
}
