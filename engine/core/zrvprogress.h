// Progress of long operations: dots on the screen, or percentage lines on
// standard output for a front end that runs the engine with -q -G.
#pragma once
#include "support/qx.h"
#include <ctime>

void zrvProgressItemsTodo(u32 items, const char *itemName);
void zrvProgressInit(u32 baseLsn, u32 size, bool listFlag, const char *opText, bool dots);
void zrvProgressShow(u32 currentLsn, u32 done, bool dots);
void zrvProgressTerm(void);

// Prints a message line; in GUI mode it also goes to standard output.
void zrvGuiStdMessage(const char *text);
bool zrvGuiStdOut(void);                 // the GUI protocol is active

void zrvDisplayThroughput(time_t start, u32 sectors, u16 bps);

// Milliseconds of a monotonic clock; progressNext is kept in the same unit.
u32  zrvProgressClock(void);
// Test seam: replaces the clock (nullptr restores the real one).
void zrvProgressSetClock(u32 (*clock)(void));
