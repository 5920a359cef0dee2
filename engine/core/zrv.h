// Engine core: what the core offers the rest of the engine.
#pragma once
#include "qx.h"
#include "zrvrc.h"
#include "zrvanchor.h"
#include "zrvdevice.h"   // block devices and image files
#include "zrvstore.h"    // stores, translation, sector I/O
#include "zrvformat.h"   // number and size formatting
#include "zrvstype.h"    // sector identification and sector types
#include "zrvargs.h"     // command arguments and objects
#include "zrvprogress.h"
#include "zrvpending.h"

// Shell (zrvshell.cpp)
QXRC zrvMultiCommand(const char *cmd, u32 echo, u32 prompt, u32 output);
QXRC zrvSingleCommand(const char *cmd, u32 echo, u32 output);

// Return-code texts (zrvrc.cpp)
void zrvExplainRC(QXRC rc);
