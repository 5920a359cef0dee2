// Engine core: what the core offers the rest of the engine.
#pragma once
#include "qx.h"
#include "zrvrc.h"
#include "zrvanchor.h"
#include "zrvprogress.h"
#include "zrvpending.h"

// Shell (zrvshell.cpp)
QXRC zrvMultiCommand(const char *cmd, u32 echo, u32 prompt, u32 output);
QXRC zrvSingleCommand(const char *cmd, u32 echo, u32 output);

// Return-code texts (zrvrc.cpp)
void zrvExplainRC(QXRC rc);
