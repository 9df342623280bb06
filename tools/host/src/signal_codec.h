// Signals inside the data bytes of a frame: bit layout (Intel or Motorola
// byte order), raw integer value, physical value (raw * factor + offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

enum class ByteOrder { Intel, Motorola };
// How the raw bits read: an integer, or an IEEE single (32 bits) or double (64 bits).
enum class ValueType { Integer, Float32, Float64 };

// Multiplexor values [low, high] that select a multiplexed signal.
struct MultiplexRange {
    int64_t low = 0;
    int64_t high = 0;
};

struct Signal {
    std::string name;
    // Intel: the position of the least significant bit. Motorola: the
    // position of the most significant bit. Bit k of byte b is position 8b + k.
    unsigned startBit = 0;
    unsigned length = 1;  // 1 to 64 bits
    ByteOrder order = ByteOrder::Intel;
    bool isSigned = false;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    std::string unit;
    ValueType valueType = ValueType::Integer;
    bool multiplexor = false;  // its value selects other signals of the message
    // The multiplexor (its position among the message's signals) whose value,
    // within one of `selectedBy`, puts this signal into the frame; -1 for a
    // signal that is always there.
    int selector = -1;
    std::vector<MultiplexRange> selectedBy;
    long line = 0;  // where a DBC file defines it
};

// The number of bytes a frame needs to hold the signal, or 0 when its bit
// positions leave the addressable range (a Motorola layout running off byte 0).
size_t bytesNeeded(const Signal& signal);

// The signal's bits as an unsigned number (the caller makes sure that the
// frame holds bytesNeeded(signal) bytes).
uint64_t extractRaw(const Signal& signal, const uint8_t* data);
// Writes the low `length` bits of raw into the signal's bit positions and
// leaves every other bit alone.
void insertRaw(const Signal& signal, uint64_t raw, uint8_t* data);

// The raw value as the integer it stands for: sign-extended for a signed
// signal; for a floating-point signal its value rounded to the nearest
// integer (clamped to 64 bits).
int64_t rawToInteger(const Signal& signal, uint64_t raw);
double rawToPhysical(const Signal& signal, uint64_t raw);
// The raw bits for a physical value: (value - offset) / factor rounded to
// the nearest integer and clamped to what the signal's bits can hold; for a
// floating-point signal that quotient in its IEEE form (a single clamped to
// the largest single).
uint64_t physicalToRaw(const Signal& signal, double value);
// The raw bits for an integer raw value, clamped to what the bits can hold
// (for a floating-point signal: the integer in its IEEE form).
uint64_t integerToRaw(const Signal& signal, int64_t value);

}  // namespace qvhost
