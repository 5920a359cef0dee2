// Shared by the fuzz targets: the engine set up as the program does it, quiet,
// in batch mode, with no terminal to ask, and a check that stops the run on
// a broken property.
#pragma once
#include "zrv.h"
#include "engine/zrvengine.h"
#include "engine/zrvengine.h"
#include <cstdio>
#include <cstdlib>

inline bool FuzzQuietEngine()
{
  zrvRegisterEngine();              // as the program does at start-up
  zrvRegisterEngine();
  QxScreenState(1);                 // nothing to the screen
  zrva->batch = 1;                  // dialogs take their default
  zrva->Verbosity = 0;
  if (!freopen("/dev/null", "r", stdin)) abort();
  return true;
}

#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                            \
    }                                                                     \
  } while (0)
