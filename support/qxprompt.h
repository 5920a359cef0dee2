// Line-mode dialogs and abort polling.
#pragma once
#include "support/qxtypes.h"

u32  QxAbort(void);
void QxSetPendingAbort(void);
void QxCancelAbort(void);
u32  QxClaimKeyboard(void);
// The calling thread (a background worker) never sees an Escape: the key is
// the command thread's, which stops the worker its own way.
void QxIgnoreAbort(void);
// One line of standard input, its newline dropped: at most size - 1 bytes are
// kept and the rest of the line is read too (length tells how long it was).
// A NUL byte ends the text kept, never the line. False at end of input.
bool QxReadInputLine(char *out, size_t size, size_t *length);
// The line just read is the Enter pressed after a one-key answer on a
// terminal: no line of its own, the reader reads on (or prompts again).
bool QxLineEndsKeyAnswer(const char *line);
bool QxConfirm(u32 helpId, const char *fmt, ...) QX_PRINTF(2, 3);
bool QxMessage(bool wait, u32 helpId, const char *fmt, ...) QX_PRINTF(3, 4);
bool QxPrompt(u32 helpId, u32 size, char *buffer, const char *fmt, ...) QX_PRINTF(4, 5);
// While `silent` (may be NULL) answers true, standard output belongs to a
// front end: dialogs show their text only where output goes at that moment
// (the log under -q), wait for nothing and answer No (a prompt gets nothing).
void QxSetDialogGate(bool (*silent)(void));
