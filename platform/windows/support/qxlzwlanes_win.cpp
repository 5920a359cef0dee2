// No lanes on Windows (the compiler there does not align the stack for the
// wide vectors): every buffer goes through the buffer coder.
#include "support/qx.h"
#include "support/qxlzwpriv.h"

const QxLzwLanesBody *qxLzwLanesBody(void)
{
  return nullptr;
}
