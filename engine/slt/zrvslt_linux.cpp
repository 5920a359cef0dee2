// The "slt" command's build, Linux body: the command builds the table itself.
#include "engine/slt/zrvslt.h"

void zrvSlTableBuild(void *modeInfo)
{
  zrva->sltProgress = 1;
  zrvSlTableCreate(modeInfo);
}
