// database/: the DBC database library: the DBC reader, the signal codec and the database model.

#include "database/database.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvhost {

namespace {

// The bit positions of the signal from its most significant bit down, or
// false when a position falls outside the 4096 bytes of the largest record.
template <class Visit>
bool forEachBitMsbFirst(const Signal& signal, Visit visit) {
    constexpr long kLimit = 8L * 4096;
    // The bits are gathered in a uint64_t, so a length of 0 or above 64 has no raw form and no bit
    // is visited.
    if (signal.length == 0 || signal.length > 64) return false;
    if (signal.order == ByteOrder::Intel) {
        for (long k = static_cast<long>(signal.length) - 1; k >= 0; --k) {
            // The first Intel position visited is the highest, so a signal past the limit returns
            // false before any bit is visited.
            const long position = static_cast<long>(signal.startBit) + k;
            if (position >= kLimit) return false;
            visit(position, static_cast<unsigned>(k));
        }
        return true;
    }
    // Motorola: from the most significant bit, down within a byte, then on
    // to bit 7 of the next byte.
    long position = static_cast<long>(signal.startBit);
    for (long k = static_cast<long>(signal.length) - 1; k >= 0; --k) {
        // A Motorola signal can fail part way: from start bit 32760 the next position is 32775,
        // after the first bit was already visited.
        if (position < 0 || position >= kLimit) return false;
        visit(position, static_cast<unsigned>(k));
        // With start bit 45 and length 12 the walk is 45 down to 40, then 40 + 15 = 55 down to 50.
        position = position % 8 == 0 ? position + 15 : position - 1;
    }
    return true;
}

uint64_t lowMask(unsigned bits) {
    // Shifting a 64-bit value by 64 is undefined, so full width is a case of its own; 12 bits give
    // 0xFFF.
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// The value of a floating-point signal's bits (before factor and offset).
double floatValue(const Signal& signal, uint64_t raw) {
    if (signal.valueType == ValueType::Float32) {
        const auto bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

uint64_t floatBits(const Signal& signal, double value) {
    if (signal.valueType == ValueType::Float32) {
        constexpr double kMax = std::numeric_limits<float>::max();
        // Converting a double beyond the range of float is undefined, so it is clamped first,
        // infinities included; NaN fails both comparisons and passes through.
        if (value > kMax) value = kMax;
        if (value < -kMax) value = -kMax;
        const auto f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A double as an int64_t: rounded, clamped, NaN as 0.
int64_t roundToInteger(double value) {
    if (std::isnan(value)) return 0;
    value = std::round(value);
    // The constant is 2^63, one above the largest int64_t, hence >= here and < below: -2^63 itself
    // still fits.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value < -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace

size_t bytesNeeded(const Signal& signal) {
    long highest = -1;
    const bool ok = forEachBitMsbFirst(signal, [&](long position, unsigned) {
        // A Motorola signal's highest position is neither its first nor its last in general.
        // 7|48@0+ ends at bit 40, but its highest is 47, so it needs 47 / 8 + 1 = 6 bytes.
        if (position > highest) highest = position;
    });
    return ok ? static_cast<size_t>(highest / 8 + 1) : 0;
}

// No size is passed: data must hold at least bytesNeeded(signal) bytes.
uint64_t extractRaw(const Signal& signal, const uint8_t* data) {
    uint64_t raw = 0;
    forEachBitMsbFirst(signal, [&](long position, unsigned k) {
        if ((data[position / 8] >> (position % 8)) & 1u) raw |= uint64_t{1} << k;
    });
    return raw;
}

void insertRaw(const Signal& signal, uint64_t raw, uint8_t* data) {
    forEachBitMsbFirst(signal, [&](long position, unsigned k) {
        const auto bit = static_cast<uint8_t>(1u << (position % 8));
        if ((raw >> k) & 1u) data[position / 8] |= bit;
        else data[position / 8] &= static_cast<uint8_t>(~bit);
    });
}

int64_t rawToInteger(const Signal& signal, uint64_t raw) {
    if (signal.valueType != ValueType::Integer) return roundToInteger(floatValue(signal, raw));
    raw &= lowMask(signal.length);
    if (signal.isSigned && signal.length < 64 && (raw >> (signal.length - 1)) & 1u) {
        // Sign extension: 12 bits 0xF09 have bit 11 set, so the upper bits are filled and the
        // result is -247.
        raw |= ~lowMask(signal.length);
    }
    return static_cast<int64_t>(raw);
}

double rawToPhysical(const Signal& signal, uint64_t raw) {
    if (signal.valueType != ValueType::Integer) return floatValue(signal, raw) * signal.factor + signal.offset;
    const int64_t integer = rawToInteger(signal, raw);
    // An unsigned 64-bit value with its top bit set comes back negative from rawToInteger(); the
    // cast to uint64_t restores it.
    const double value = signal.isSigned ? static_cast<double>(integer)
                                         : static_cast<double>(static_cast<uint64_t>(integer));
    return value * signal.factor + signal.offset;
}

uint64_t integerToRaw(const Signal& signal, int64_t value) {
    if (signal.valueType != ValueType::Integer) return floatBits(signal, static_cast<double>(value));
    if (signal.isSigned) {
        if (signal.length < 64) {
            const int64_t high = static_cast<int64_t>(lowMask(signal.length - 1));
            const int64_t low = -high - 1;
            if (value > high) value = high;
            if (value < low) value = low;
        }
        // The mask cuts the sign bits above the length: -247 in 12 bits becomes 0xF09.
        return static_cast<uint64_t>(value) & lowMask(signal.length);
    }
    if (value < 0) return 0;
    const uint64_t unsignedValue = static_cast<uint64_t>(value);
    return unsignedValue > lowMask(signal.length) ? lowMask(signal.length) : unsignedValue;
}

uint64_t physicalToRaw(const Signal& signal, double value) {
    double scaled = signal.factor != 0.0 ? (value - signal.offset) / signal.factor : 0.0;
    // Floating-point signals leave before the rounding below, so they keep their fraction.
    if (signal.valueType != ValueType::Integer) return floatBits(signal, scaled);
    if (std::isnan(scaled)) scaled = 0.0;
    scaled = std::round(scaled);
    if (signal.isSigned) {
        // 2^(length-1) exactly: for 64 bits that is 2^63, so the largest
        // double below it (2^63 - 1024) is still taken as it is.
        const double high = std::ldexp(1.0, static_cast<int>(std::min(signal.length, 64u)) - 1);
        // The extreme value is handed on for integerToRaw() to clamp to the length: 5000 in 12
        // signed bits ends as 2047.
        if (scaled >= high) return integerToRaw(signal, std::numeric_limits<int64_t>::max());
        if (scaled < -high) return integerToRaw(signal, std::numeric_limits<int64_t>::min());
        return integerToRaw(signal, static_cast<int64_t>(scaled));
    }
    if (scaled <= 0.0) return 0;
    const double high = std::ldexp(1.0, signal.length);
    // Rounding came first, so 255.6 in 8 bits is 256 here and is clamped to 255.
    if (scaled >= high) return lowMask(signal.length);
    return static_cast<uint64_t>(scaled);
}

}  // namespace qvhost
