/* qorvend: host values through the host's getSetValue call.
 *
 * getSetValue(handle, opcode, index, data) reads or writes host data: the
 * opcode chooses what, a 16-bit index chooses the object and the pointer
 * carries the data. Every function here takes the value index as a 32-bit
 * integer and hands the host its low 16 bits, zero-extended.
 *
 * Host value texts hold at most 1023 characters (the library reads and writes
 * them through buffers of 1024 units). A text that begins with "#0x" carries a
 * byte string: two hexadecimal digits per byte, at most 510 bytes. The library
 * writes the digits in lower case and reads them in either case; the prefix
 * is recognised only as "#0x". */
#ifndef QORVEND_VALUES_H
#define QORVEND_VALUES_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

/* Every opcode the library passes to getSetValue. */
enum HostOpcode {
    OPCODE_SET_VALUE_DOUBLE = 0,       /* double in: writes a host value */
    OPCODE_GET_VALUE_DOUBLE = 1,       /* double out: reads a host value */
    OPCODE_NETWORK_QUERY = 16,         /* network index, null pointer */
    OPCODE_NETWORK_QUERY_BUFFER = 21,  /* network index, the caller's buffer */
    OPCODE_SET_VALUE_TEXT = 23,        /* zero-terminated text, at most 1023 characters */
    OPCODE_GET_VALUE_TEXT = 24,        /* buffer of 1024 units for the host to fill */
    OPCODE_SERVICE_34 = 34,            /* index 0, null pointer */
    OPCODE_SERVICE_35 = 35,            /* index 0, null pointer */
    OPCODE_TX_SET_SIGNAL = 66,         /* transmit message index, a txSetSignal */
    OPCODE_SET_VALUE_DOUBLE_AT = 67,   /* an IndexedDouble with element and value */
    OPCODE_GET_VALUE_DOUBLE_AT = 68,   /* an IndexedDouble; the host fills dValue */
    OPCODE_SET_VALUE_TEXT_AT = 69,     /* an IndexedText with element and text */
    OPCODE_GET_VALUE_TEXT_AT = 70,     /* an IndexedText with element and buffer */
    OPCODE_SERVICE_600 = 600,          /* int32 answer */
    OPCODE_SERVICE_601 = 601,          /* object index; int32 answer */
    OPCODE_SERVICE_602 = 602,          /* int32 argument, int32 answer */
    OPCODE_SERVICE_603 = 603,          /* two int32 arguments, int32 answer */
    OPCODE_SERVICE_604 = 604,          /* the caller's value in the pointer's place */
    OPCODE_SERVICE_605 = 605,          /* the caller's value in the pointer's place */
    OPCODE_SERVICE_606 = 606,          /* int32 argument, int32 answer */
    OPCODE_SERVICE_607 = 607           /* object index; int32 answer */
};

/* Units of the buffers for host value texts, terminator included. */
#define VALUE_TEXT_UNITS 1024
/* The longest byte string a "#0x" text carries. */
#define VALUE_BYTES_MAX 510

/* One element of a host value as a number (opcodes 67 and 68). Element 0 is
 * the value itself and never travels in this record. */
typedef struct IndexedDouble {
    int32_t iElement;
    int32_t iReserved; /* no content; zero */
    double dValue;
} IndexedDouble;

/* One element of a host value as text (opcodes 69 and 70). */
typedef struct IndexedText {
    int32_t iElement;
    qvchar* pszText; /* the text to write, or the buffer for the host to fill */
} IndexedText;

#if QORVEND_LAYOUT_32
QORVEND_STATIC_ASSERT(offsetof(IndexedDouble, iElement) == 0, "IndexedDouble.iElement");
QORVEND_STATIC_ASSERT(offsetof(IndexedDouble, dValue) == 8, "IndexedDouble.dValue");
QORVEND_STATIC_ASSERT(sizeof(IndexedDouble) == 16, "IndexedDouble size");
QORVEND_STATIC_ASSERT(offsetof(IndexedText, iElement) == 0, "IndexedText.iElement");
QORVEND_STATIC_ASSERT(offsetof(IndexedText, pszText) == 4, "IndexedText.pszText");
QORVEND_STATIC_ASSERT(sizeof(IndexedText) == 8, "IndexedText size");
#endif

/* The value as a number; 0 when the host writes nothing. */
double QORVEND_CALL getValueDouble(int32_t index);
/* One element as a number; element 0 is getValueDouble. */
double QORVEND_CALL getValueDoubleAt(int32_t index, int32_t element);
/* Write the value (or, for element 0, the value itself); return the host's result. */
int32_t QORVEND_CALL setValueDouble(int32_t index, double value);
int32_t QORVEND_CALL setValueDoubleAt(int32_t index, int32_t element, double value);

/* The value's text into `buffer` (at least 1024 units); returns its length in
 * characters, 0 when the host writes nothing. */
int32_t QORVEND_CALL getValueTextW(int32_t index, qvchar* buffer);
/* One element's text into `buffer`, which the host fills; every element
 * number, 0 included, goes to the host. Returns the text's length. */
int32_t QORVEND_CALL getValueTextAtW(int32_t index, int32_t element, qvchar* buffer);
/* Write one element as text; returns the text's length in characters. */
int32_t QORVEND_CALL setValueTextAtW(int32_t index, int32_t element, const qvchar* text);

/* Reads the value as ANSI text or as a byte string.
 *
 * A "#0x" text: the bytes it carries are stored in `buffer` without a
 * terminator and their number is returned. With `size` above 0 at most `size`
 * bytes are stored; with `size` 0 or below, all of them (at most 510).
 *
 * Any other text: converted to the ANSI code page, cut after `size` bytes, and
 * terminated; returns the number of bytes before the terminator. With `size`
 * 0 or below the limit is what the whole text needs, at most 1023 bytes. The
 * buffer must hold size + 1 bytes, or 1024 when `size` is 0 or below. */
int32_t QORVEND_CALL getValueText(int32_t index, void* buffer, int32_t size);

/* Writes the value from a byte string or from ANSI text.
 *
 * With `length` above 0 the data is a byte string of that many bytes. If any
 * of them is below 32 (a control byte), it is written as a "#0x" text and the
 * number of bytes written is returned: `length`, or 510 for a longer string,
 * of which only the first 510 bytes are written.
 *
 * Otherwise the data is zero-terminated ANSI text (so a byte string without
 * control bytes must still end with a zero byte): at most `length` characters
 * of it, or the whole text when `length` is 0 or below, and never more than
 * 1023, are written; returns the text's length in bytes, cut or not. */
int32_t QORVEND_CALL setValueText(int32_t index, const void* data, int32_t length);

QORVEND_END_C

#endif
