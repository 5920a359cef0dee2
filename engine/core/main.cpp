// The engine program's entry.
#include "zrv.h"

int main(int, char **)
{
  QxLibraryInit();
  QxPrint("Zarvo disk engine\n");
  QxLibraryExit();
  return 0;
}
