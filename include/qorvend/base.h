/* qorvend: basic types shared by the library, the host and application code.
 *
 * Everything that crosses to the host is plain C: fixed-width integers,
 * plain structs and UTF-16 text. One calling-convention macro covers the
 * exported entry points, the host functions and the toolbox. */
#ifndef QORVEND_BASE_H
#define QORVEND_BASE_H

#include <stdint.h>
#include <stddef.h>

#if defined(_WIN32)
#define QORVEND_CALL __cdecl
#else
#define QORVEND_CALL
#endif

/* The twelve entry points are the only symbols the library exports. On
 * Windows the module-definition file lists them with their ordinals. */
#if defined(_WIN32)
#define QORVEND_EXPORT
#else
#define QORVEND_EXPORT __attribute__((visibility("default")))
#endif

/* One UTF-16 code unit and the matching literal prefix. */
#if defined(_WIN32)
#ifndef __cplusplus
#include <wchar.h>
#endif
typedef wchar_t qvchar;
#define QVTEXT_(s) L##s
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t qvchar;
#define QVTEXT_(s) u##s
#endif
#define QVTEXT(s) QVTEXT_(s)

#ifdef __cplusplus
#define QORVEND_BEGIN_C extern "C" {
#define QORVEND_END_C }
#else
#define QORVEND_BEGIN_C
#define QORVEND_END_C
#endif

/* Compile-time checks of the byte layouts that the 32-bit host reads. */
#if defined(_WIN32) && !defined(_WIN64)
#define QORVEND_LAYOUT_32 1
#else
#define QORVEND_LAYOUT_32 0
#endif

#ifdef __cplusplus
#define QORVEND_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QORVEND_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
