// Stand-ins for functions that the image commands call and whose own files
// are still being written elsewhere. They are weak, so the real body wins
// wherever it is linked; each entry goes when its real body lands.
#include "zrv.h"

#define ZRV_PENDING_BODY __attribute__((weak))
#include <cstring>
#include <strings.h>

// Command arguments
ZRV_PENDING_BODY u32 zrvGetBufferSize(u32 store, char option, u32 maximum)
{
  u32 n = zrvtGeoSectors(store);
  if (QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option)) {
    if (o->type == QXA_NOVALUE) n = 1;
    else if (o->type == QXA_NUMBER && o->value.number != 0) n = o->value.number;
  }
  if (n == 0) n = 1;
  if (n > maximum) {
    QxPrint("\nBuffer size for '-%c' option limited to %u sectors\n", option, maximum);
    n = maximum;
  }
  return n;
}

ZRV_PENDING_BODY u32 zrvGetSymbolicSize(const char *text, u32 def, u32 store, u32 base)
{
  if (text == nullptr || text[0] == 0) return def;
  if (strcmp(text, ".") == 0 || strcasecmp(text, "this") == 0) return nav.thisLsn - base + 1;
  if (strcmp(text, "$") == 0 || strcasecmp(text, "all") == 0 || strcasecmp(text, "end") == 0) {
    return zrvtGetLogicalSize(store) - base;
  }
  u8 unit = ' ';
  u32 v = QxaParseNumber(text, QXA_CLASS_SIZE, &unit);
  return zrvApplyNumberUnit(v, unit, store);
}

// Only image files (-I) can be opened until the object commands exist.
ZRV_PENDING_BODY QXRC zrvSetObjectCurrent(const char *letters, bool verbose)
{
  for (const char *l = letters; *l; l++) {
    QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)*l);
    if (o == nullptr) continue;
    if (o->type == QXA_NOVALUE) return 0;
    if ((*l == 'I' || *l == 'i') && o->type == QXA_STRING && o->value.string[0]) {
      return zrvtOpenFile(zrvtGetDefaultStore(), o->value.string, verbose);
    }
    return ZRV_BAD_VALUE;
  }
  return 0;
}
