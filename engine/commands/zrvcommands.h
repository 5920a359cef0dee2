// Generic commands: the dispatcher and the commands that work on any store,
// whatever analysis mode is active. The one public header of engine/commands.
#pragma once
#include "zrv.h"

// Generic command dispatcher (zrvgeneric.cpp): reads the current command
// (parser handle 3); 222 when the word is no generic command, 217 when the
// command was rewritten and should be offered again from the start.
QXRC zrvGenericCommand(void);
extern const char *zrvGenericHelp[];
extern char        zrvSavetoPath[];          // default target of saveto/recover

// "%s not implemented for %s yet" for an empty or declining mode slot; rc 0.
QXRC zrvNotImplemented(const char *word);

// Object and store commands (zrvobject.cpp)
QXRC zrvCmdPart(void);      // part
QXRC zrvCmdVol(void);       // vol, dev
QXRC zrvCmdIm(void);        // im
QXRC zrvCmdSto(void);       // sto...
QXRC zrvCmdClose(void);     // close
QXRC zrvCmdBase(void);      // base
QXRC zrvCmdGeo(void);       // geo...
QXRC zrvCmdMap(void);       // map
QXRC zrvCmdQuery(void);     // query
// The item quoted for the operating system's command processor, so that a
// name typed by the user reaches a listing command as one argument; false
// when it cannot be quoted safely or does not fit.
bool zrvOsQuote(const char *item, char *out, size_t size);

// Commands of the word table that other files provide. Each reads the
// current command (handle 3) and returns its rc; a row of the table without
// a handler answers that the command is not yet available.
QXRC zrvCmdScan(void);      // scan
QXRC zrvCmdRaw2Imz(void);   // raw2imz
QXRC zrvCmdImz2Raw(void);   // imz2raw
QXRC zrvCmdImage(void);     // sim, image, wrim, restore

// Bad-sector scan (zrvscan.cpp): the last rc, 245 when it ran to the end.
QXRC zrvBadSectorScan(bool writeTest, bool showOwner, u32 startLsn);
