// The support library: everything the engine and its tools use from it.
#pragma once
#include "support/qxtypes.h"
#include "support/qxrc.h"     // return codes
#include "support/qxoutput.h"   // output, screen state, log file, dumps
#include "support/qxprompt.h"   // dialogs and abort polling
#include "support/qxtrace.h"    // function tracing
#include "support/qxparse.h"    // command and option parser
#include "support/qxcmd.h"      // command tables
#include "support/qxstdcmd.h"   // standard commands
#include "support/qxscript.h"   // script runner and external commands
#include "support/qxterm.h"     // terminal screen and keyboard
#include "support/qxstring.h"   // string, number and time utilities
#include "support/qxfile.h"     // volume, path and file utilities; reboot
#include "support/qxcrc.h"      // CRC-32, HPFS checksum, LVM CRC
#include "support/qxlzw.h"      // LZW compression
