// The anchor record with its static start values, nav and the buffers.
#include "engine/core/zrvanchor.h"

// Defines the engine's shared state; the lambda zeroes the whole record, then sets the fields that
// must not start at zero.
static zrv_anchor anchor = [] {
  zrv_anchor a{};
  a.FsEntryLsn   = 1;
  a.FsDirty      = 1;
  a.snlEnabled   = 1;
  a.autoPid      = 1;
  a.dialogs      = 1;
  a.Verbosity    = 1;
  a.eStrategy    = 'c';
  a.readAttempts = 1;
  a.explainRc    = 1;
  a.dispWidth    = 80;
  a.sltProgress  = 1;
  a.dispBytes    = 256;
  a.maxPath      = 260;
  a.separator    = "#";
  // Three bytes include the closing NUL.
  __builtin_memcpy(a.snlCompact, "-w", 3);
  __builtin_memcpy(a.snlVerbose, "-d", 3);
  return a;
}();

zrv_anchor *zrva = &anchor;
S_NAV       nav  = {};
// Both buffers start null; nothing here allocates them.
u8         *rbuf = nullptr;
u8         *brec = nullptr;
