// The return codes with a meaning between layers, named once for the whole
// program: the support library returns them as the engine does (their texts
// are the engine's, engine/core/zrvrc.cpp).
#pragma once
#include "support/qxplatform.h"

#define ZRV_OK              0
#define ZRV_FILE_EXISTS     80
#define ZRV_MKDIR_FAILED    200
#define ZRV_SCRIPT_NOT_FOUND 202
#define ZRV_CREATE_FAILED   205
#define ZRV_BAD_FILENAME    206
#define ZRV_INCONSISTENT    207
#define ZRV_ALLOC_ERROR     208
#define ZRV_NO_DEVICE_SIZE  215
#define ZRV_PENDING         217
#define ZRV_READ_ONLY       219
#define ZRV_NOT_COMMAND     222
#define ZRV_ABORTED         225
#define ZRV_BAD_OPTION      226
#define ZRV_TOO_MANY_ARGS   227
#define ZRV_MODE_CHANGED    228
#define ZRV_BAD_VALUE       231
#define ZRV_NOT_FOUND       232
#define ZRV_LIST_EMPTY      233
#define ZRV_NO_SCRIPT       234
#define ZRV_NO_DEVICE       244
#define ZRV_SN_LIMIT        245
#define ZRV_TYPE_MISMATCH   246
#define ZRV_NO_CHANGES      250
#define ZRV_QUIT            251
#define ZRV_FAILED          252
#define ZRV_NO_WILDCARDS    (qxPlatform.noWildcardsRc)
#define ZRV_WARNINGS        254
#define ZRV_DISK_LOCKED     8193
