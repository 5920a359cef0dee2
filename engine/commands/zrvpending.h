// Declarations of functions whose own files are still being built; their
// temporary bodies are in zrvpending.cpp. Each block goes when its real
// header arrives.
#pragma once
#include "zrv.h"
#include <ctime>

// Progress reporting
void  zrvProgressInit(u32 base, u32 size, bool list, const char *text, bool dots);
void  zrvProgressShow(u32 lsn, u32 step, bool dots);
void  zrvProgressTerm(void);
void  zrvDisplayThroughput(time_t start, u32 sectors, u16 bps);

// Number and size formatting
char *zrvtrS4XiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail);
char *zrvtrLLXiB(char *buf, const char *lead, u64 bytes, const char *trail);
