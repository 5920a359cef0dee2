// Fixed-width types shared by the support library and the engine.
#pragma once
#include <cstdint>
#include <cstddef>

typedef uint8_t  u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t  s32;
typedef int64_t  s64;

// Return code of every function that can fail: 0 = success.
typedef u32 QXRC;

#if defined(__MINGW32__)
#define QX_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define QX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

#define QX_ESC "\033"
