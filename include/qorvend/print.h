/* qorvend: printing to the host's output window.
 *
 * Every print ends in exactly one call of the host's outputText with a
 * zero-terminated UTF-16 text. ANSI texts are converted with the system's
 * ANSI code page. Formatted texts go through a buffer of 1024 units: at most
 * 1023 characters are printed (1022 plus the line break for the line forms);
 * a longer text is cut there and the count says what was printed. */
#ifndef QORVEND_PRINT_H
#define QORVEND_PRINT_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

#define PRINT_BUFFER_UNITS 1024

/* Converts the first `length` bytes of `text` (no terminator needed) and
 * prints them. Returns the number of UTF-16 units printed; 0 when the
 * conversion buffer cannot be allocated (nothing is printed then). */
int32_t QORVEND_CALL printAnsiText(const char* text, int32_t length);

/* printf-style from an ANSI format (%s takes ANSI text). Return the number
 * of UTF-16 units printed, line break included for printLine. */
int32_t QORVEND_CALL printFormat(const char* format, ...);
int32_t QORVEND_CALL printLine(const char* format, ...);

/* printf-style from a wide format (%ls takes UTF-16 text). Return the number
 * of units formatted, line break included for printLineW. */
int32_t QORVEND_CALL printFormatW(const qvchar* format, ...);
int32_t QORVEND_CALL printLineW(const qvchar* format, ...);

/* Prints the calling thread's last system error with the system's text:
 * "<what> failed with error <code>: <text>\n", or "Error <code>: <text>\n"
 * when `what` is null. Call it directly after the failed call. */
void QORVEND_CALL reportLastError(const qvchar* what);

QORVEND_END_C

#endif
