// No lanes on Windows (the compiler there does not align the stack for the
// wide vectors): every buffer goes through the buffer coder.
#include "support/qx.h"
#include "support/qxlzwpriv.h"

u32 QxZipLanesWidth(void)
{
  return 0;
}

QXRC QxZipLanesOpen(QxZipLanes **lanes)
{
  *lanes = nullptr;
  return 0;
}

void QxZipLanesClose(QxZipLanes *)
{
}

bool qxLzwLanesRun(QxZipLanes *, u32, const u8 *const *, u32, u8 *const *, u32, u32 *, QXRC *)
{
  return false;
}
