// report/: the --report page: the measurement's signals, frames and output as one HTML file.
//
// A signal's raw bits read with one 64-bit load and a shift, for signals
// whose bits lie within 8 consecutive bytes (nearly all), instead of bit by
// bit; others fall back to extractRaw. The frame must be padded with zeros
// to kPaddedBytes so that the load never leaves it.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>

#include "database/database.h"

namespace qvhost::report {

constexpr size_t kPaddedBytes = 64 + 8;

class SignalReader {
public:
    // What a frame's decoding needs, copied out of the Signal: a few bytes
    // side by side rather than fields of a large record each.
    explicit SignalReader(const Signal& signal)
        : signal_(&signal), factor_(signal.factor), offset_(signal.offset),
          integer_(signal.valueType == ValueType::Integer), signed_(signal.isSigned && signal.length < 64),
          signed64_(signal.isSigned && signal.length == 64), motorola_(signal.order == ByteOrder::Motorola) {
        const unsigned bit = signal.startBit % 8;
        byte_ = signal.startBit / 8;
        mask_ = signal.length >= 64 ? ~uint64_t{0} : (uint64_t{1} << signal.length) - 1;
        if (signal.length == 0 || signal.length > 64 || byte_ + 8 > kPaddedBytes) return;
        if (signal.order == ByteOrder::Intel) {
            fast_ = bit + signal.length <= 64;
            shift_ = bit;
        } else {
            // Bytes read as one big-endian word: the signal's top bit is
            // bit 56 + bit of it, its lowest length - 1 below.
            fast_ = signal.length <= 57 + bit;
            shift_ = fast_ ? 57 + bit - signal.length : 0;
        }
    }

    // `data` holds at least kPaddedBytes bytes.
    uint64_t raw(const uint8_t* data) const {
        if (!fast_) return extractRaw(*signal_, data);
        uint64_t word;
        std::memcpy(&word, data + byte_, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = swap(word);
        if (motorola_) word = swap(word);
        return (word >> shift_) & mask_;
    }

    // raw * factor + offset, as rawToPhysical (inline for integers).
    double physical(uint64_t raw) const {
        if (!integer_) return rawToPhysical(*signal_, raw);
        double value;
        if (signed_ && (raw & ~(mask_ >> 1)) != 0) {  // the sign bit set
            value = static_cast<double>(static_cast<int64_t>(raw | ~mask_));
        } else if (signed64_) {
            value = static_cast<double>(static_cast<int64_t>(raw));
        } else {
            value = static_cast<double>(raw);
        }
        return value * factor_ + offset_;
    }

private:
    static uint64_t swap(uint64_t v) {
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
        v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
        return (v << 32) | (v >> 32);
    }

    const Signal* signal_;
    double factor_;
    double offset_;
    bool integer_;
    bool signed_;    // sign-extended from its top bit
    bool signed64_;
    bool motorola_;
    size_t byte_ = 0;
    unsigned shift_ = 0;
    uint64_t mask_ = 0;
    bool fast_ = false;
};

}  // namespace qvhost::report
