// Host values as numbers, texts and byte strings, through getSetValue.
#include "qorvend/values.h"

#include <algorithm>
#include <cstring>

#include "host/binding.h"
#include "values/text_limits.h"

namespace {

using qorvend::host::bound;
using qorvend::host::index16;
using namespace qorvend::values;

int32_t call(int32_t opcode, int32_t index, void* data) {
    return bound.fn.getSetValue(bound.handle, opcode, index16(index), data);
}

constexpr qvchar kBytePrefix[] = {'#', '0', 'x'};
constexpr int kPrefixUnits = 3;
constexpr char kHexDigits[] = "0123456789abcdef";

bool isByteString(const qvchar* text, int units) {
    return units >= kPrefixUnits && std::equal(kBytePrefix, kBytePrefix + kPrefixUnits, text);
}

int hexDigit(qvchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(qvchar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One byte of a "#0x" text: the two characters read as a base-16 number the
// way the C library's strtol reads them (leading white space and a sign
// accepted, reading stops at the first character that is not a digit, no
// digit gives 0), of which the low 8 bits count.
unsigned char pairValue(qvchar first, qvchar second) {
    const qvchar pair[2] = {first, second};
    int i = 0;
    while (i < 2 && isSpace(pair[i])) ++i;
    bool negative = false;
    if (i < 2 && (pair[i] == '+' || pair[i] == '-')) {
        negative = pair[i] == '-';
        ++i;
    }
    int value = 0;
    for (; i < 2 && hexDigit(pair[i]) >= 0; ++i) value = value * 16 + hexDigit(pair[i]);
    return static_cast<unsigned char>(negative ? -value : value);
}

}  // namespace

extern "C" {

double QORVEND_CALL getValueDouble(int32_t index) {
    double value = 0.0;
    call(OPCODE_GET_VALUE_DOUBLE, index, &value);
    return value;
}

double QORVEND_CALL getValueDoubleAt(int32_t index, int32_t element) {
    if (element == 0) return getValueDouble(index);
    IndexedDouble record = {element, 0, 0.0};
    call(OPCODE_GET_VALUE_DOUBLE_AT, index, &record);
    return record.dValue;
}

int32_t QORVEND_CALL setValueDouble(int32_t index, double value) {
    return call(OPCODE_SET_VALUE_DOUBLE, index, &value);
}

int32_t QORVEND_CALL setValueDoubleAt(int32_t index, int32_t element, double value) {
    if (element == 0) return setValueDouble(index, value);
    IndexedDouble record = {element, 0, value};
    return call(OPCODE_SET_VALUE_DOUBLE_AT, index, &record);
}

// The caller's buffer holds 1024 units: a host text that fills it is
// terminated at unit 1023, and its length is never read past the buffer.
int32_t QORVEND_CALL getValueTextW(int32_t index, qvchar* buffer) {
    buffer[0] = 0;  // a host that writes nothing leaves an empty text
    call(OPCODE_GET_VALUE_TEXT, index, buffer);
    return terminateHostText(buffer);
}

int32_t QORVEND_CALL getValueTextAtW(int32_t index, int32_t element, qvchar* buffer) {
    buffer[0] = 0;
    IndexedText record = {element, buffer};
    call(OPCODE_GET_VALUE_TEXT_AT, index, &record);
    return terminateHostText(buffer);
}

int32_t QORVEND_CALL setValueTextAtW(int32_t index, int32_t element, const qvchar* text) {
    // The host only reads the text for opcode 69.
    IndexedText record = {element, const_cast<qvchar*>(text)};
    call(OPCODE_SET_VALUE_TEXT_AT, index, &record);
    return static_cast<int32_t>(textLength(text));
}

int32_t QORVEND_CALL getValueText(int32_t index, void* buffer, int32_t size) {
    qvchar text[kTextUnits];
    text[0] = 0;
    call(OPCODE_GET_VALUE_TEXT, index, text);
    const int units = terminateHostText(text);
    auto* out = static_cast<unsigned char*>(buffer);

    if (isByteString(text, units)) {
        int count = (units - kPrefixUnits) / 2;
        // The caller's size bounds what is stored, so its buffer is never overrun.
        if (size > 0) count = std::min(count, static_cast<int>(size));
        const qvchar* digits = text + kPrefixUnits;
        for (int i = 0; i < count; ++i) out[i] = pairValue(digits[2 * i], digits[2 * i + 1]);
        return count;
    }

    int limit = size;
    if (limit <= 0) limit = std::min(wideToAnsiSize(text, units), kTextUnits - 1);
    const int written = wideToAnsiLimited(text, units, reinterpret_cast<char*>(out), limit);
    out[written] = 0;
    return written;
}

int32_t QORVEND_CALL setValueText(int32_t index, const void* data, int32_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    qvchar text[kTextUnits];

    if (length > 0) {
        const bool control = std::any_of(bytes, bytes + length, [](unsigned char b) { return b < 32; });
        if (control) {
            // "#0x" and two digits a byte fill at most 1023 units: a longer
            // string is cut after VALUE_BYTES_MAX bytes.
            const int count = std::min(static_cast<int>(length), VALUE_BYTES_MAX);
            std::copy(kBytePrefix, kBytePrefix + kPrefixUnits, text);
            qvchar* digit = text + kPrefixUnits;
            for (int i = 0; i < count; ++i) {
                *digit++ = static_cast<qvchar>(kHexDigits[bytes[i] >> 4]);
                *digit++ = static_cast<qvchar>(kHexDigits[bytes[i] & 0x0F]);
            }
            *digit = 0;
            call(OPCODE_SET_VALUE_TEXT, index, text);
            return count;
        }
    }

    const char* ansi = static_cast<const char*>(data);
    const int limit = length > 0 ? std::min(static_cast<int>(length), kTextUnits - 1) : kTextUnits - 1;
    ansiToWideLimited(ansi, text, limit);
    call(OPCODE_SET_VALUE_TEXT, index, text);
    return static_cast<int32_t>(std::strlen(ansi));
}

}  // extern "C"
