// Text conversions with a limit, between the ANSI code page and UTF-16, for
// the value functions and the service wrappers.
#pragma once

#include <cstddef>
#include <string>

#include "qorvend/base.h"

namespace qorvend::values {

// The buffers of host texts: 1023 characters and a terminator.
constexpr int kTextUnits = 1024;

// Length of a zero-terminated UTF-16 text.
inline size_t textLength(const qvchar* text) {
    return std::char_traits<qvchar>::length(text);
}

// Converts the zero-terminated ANSI `text` into `dst`: at most `limit` units
// (a longer text is cut there, or one unit earlier so as not to split a
// surrogate pair), then a terminator, so `dst` needs room for limit + 1
// units. Returns the number of units before the terminator.
int ansiToWideLimited(const char* text, qvchar* dst, int limit);

// Converts `units` units of `text` to the ANSI code page into `dst`: at most
// `limit` bytes; a longer result is cut on the last whole character that
// fits. Writes no terminator. Returns the number of bytes written.
int wideToAnsiLimited(const qvchar* text, int units, char* dst, int limit);

// The number of bytes `units` units of `text` take in the ANSI code page.
int wideToAnsiSize(const qvchar* text, int units);

// Ends a host text that filled its buffer of kTextUnits units: terminated at
// unit kTextUnits - 1, and a surrogate pair the terminator cut in half goes
// whole. Returns the text's length, counted within the buffer.
int terminateHostText(qvchar* text);

}  // namespace qorvend::values
