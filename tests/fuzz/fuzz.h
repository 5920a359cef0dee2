// Shared by the fuzz targets: the engine set up as the program does it, quiet,
// in batch mode, with no terminal to ask, and a check that stops the run on
// a broken property.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmedia.h"
#include "engine/zrvengine.h"
#include <cstdio>
#include <cstdlib>

inline bool FuzzQuietEngine()
{
  zrvRegisterEngine();              // as the program does at start-up
  QxScreenState(1);                 // nothing to the screen
  zrva->batch = 1;                  // dialogs take their default
  zrva->Verbosity = 0;
  if (!freopen("/dev/null", "r", stdin)) abort();
  return true;
}

// The buffers the program's start-up allocates.
inline bool FuzzStartupBuffers()
{
  rbuf = (u8 *)calloc(1, RBUF_BYTES);
  brec = (u8 *)calloc(1, BREC_BYTES);
  zrva->snlist = (u32 *)calloc(SNLIST_MAX, sizeof(u32));
  return rbuf && brec && zrva->snlist;
}

// A memory disk of the given geometry in the media map; false when either
// step fails (nothing is left behind).
inline bool FuzzVirtualDisk(u32 cyl, u32 heads, u32 sects, u16 *nr)
{
  if (zrvMakeVirtualDisk(cyl, heads, sects, nr) != 0) return false;
  if (zrvAddMediaMapping(ZRV_MEDIA_VIRT, *nr, nullptr, "fuzz", false) != 0) {
    (void)zrvRemoveVirtualDisk(*nr);   // cleanup after the failure answered below
    return false;
  }
  return true;
}

#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                            \
    }                                                                     \
  } while (0)
