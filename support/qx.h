// The support library: everything the engine and its tools use from it.
#pragma once
#include "qxtypes.h"
#include "qxoutput.h"   // output, screen state, log file, dumps
#include "qxprompt.h"   // dialogs and abort polling
#include "qxtrace.h"    // function tracing
#include "qxparse.h"    // command and option parser
#include "qxstdcmd.h"   // standard commands
#include "qxscript.h"   // script runner and external commands
#include "qxterm.h"     // terminal screen and keyboard
#include "qxstring.h"   // string, number and time utilities
#include "qxfile.h"     // volume, path and file utilities; reboot
#include "qxcrc.h"      // CRC-32, HPFS checksum, LVM CRC
#include "qxlzw.h"      // LZW compression
