// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// What the emulator, the bindings generator and the fake host share, so that
// all of them read a DBC file alike. This is the library's public header: the
// signal codec (a signal's bits inside a frame), the database model (networks,
// messages and their current bytes), the reading of a DBC file and the built-in
// database. Faults in a file are InputError (database/input_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace qvhost {

// Signals inside the data bytes of a frame: bit layout (Intel or Motorola
// byte order), raw integer value, physical value (raw * factor + offset).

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

// The database: the networks, the messages the plug-in binds to by name,
// and each message's signals and current bytes.

struct Network {
    std::string name;        // as the host knows it: "HS CAN"
    std::string identifier;  // letters, digits and '_': "HS_CAN"; the log's interface name
};

struct Message {
    std::string name;
    uint32_t id = 0;
    bool extended = false;
    int network = 0;      // index into Database::networks
    size_t length = 8;    // data bytes on the bus
    bool fd = false;      // sent and logged as a flexible-data-rate frame at any length
    std::vector<Signal> signals;
    std::vector<uint8_t> initialData;  // the bytes before anything was sent
    std::vector<uint8_t> data;         // the bytes as last sent or updated
    long line = 0;                     // where a DBC file defines it
};

struct Database {
    std::vector<Network> networks;
    std::vector<Message> messages;
    // Object index -> position in `messages`, per object type: database
    // messages (type 1, kind 0) and transmit messages (type 3, kinds 2 and 4).
    std::vector<size_t> databaseMessages;
    std::vector<size_t> transmitMessages;
    std::string source;  // "built-in" or the DBC file's name
    std::vector<std::string> warnings;  // what the DBC reader accepted with a warning

    std::optional<int> findNetwork(const std::string& nameOrIdentifier) const;
    // The message behind (message kind, index), or null.
    Message* messageFor(int32_t kind, uint32_t index);
    // The first message of that identifier, or null.
    const Message* messageById(uint32_t id) const;
};

// The built-in database: the networks, database messages and transmit
// message of the object table, with identifiers, lengths and signals of
// the emulator's choosing (see the README).
Database makeDefaultDatabase();

// A database whose messages come from a DBC file; every message is both a
// database message and a transmit message, indexed in file order, and is
// carried by `network`. Throws InputError.
Database makeDbcDatabase(const std::string& path, int network);

// The decoded physical values of all signals, in signal order. A
// multiplexed signal that its multiplexor's value (or, cascaded, that of a
// multiplexor above it) does not select reads 0.
std::vector<double> decodePhysical(const Message& message, const std::vector<uint8_t>& data);
std::vector<int64_t> decodeRaw(const Message& message, const std::vector<uint8_t>& data);
// Encodes the first `count` signal values into `data` (resized to the
// message's length if shorter); signals beyond the data, and multiplexed
// signals the encoded multiplexors do not select, are left out.
void encodePhysical(const Message& message, const double* values, size_t count, std::vector<uint8_t>& data);
void encodeRaw(const Message& message, const int64_t* values, size_t count, std::vector<uint8_t>& data);

// The message's current state becomes `length` bytes of `data`, padded with
// zeros to the message's length. Within the vector's capacity (the emulator
// reserves a frame's worth) it allocates nothing.
void setCurrentBytes(Message& message, const uint8_t* data, size_t length);

// The answers of messageInit and messageRawInit from a message's current
// state (the host emulator's and the fake host's): the header fields, the
// data bytes within `capacity` (zeros after them), the decoded values; the
// blocks only the host reads are zeroed. Null pointers are left out.
void answerMessageInit(const Message& message, unsigned char* hostInfo, int32_t* network, int32_t* numDataBytes,
                       int32_t capacity, unsigned char* hostExtra, uint32_t* id, int32_t* flags, unsigned char* data,
                       double* values, int32_t count, int32_t* actualSignalMaxCount, int64_t* hostValue64,
                       int32_t* hostValue32);
void answerMessageRawInit(const Message& message, int64_t* rawValues, int32_t count, int32_t* actualSignalMaxCount);

// Reads a DBC file: the messages (BO_) with their signals (SG_), in file order,
// with what other statements say about them: floating-point signals
// (SIG_VALTYPE_), extended multiplexing (SG_MUL_VAL_) and flexible-data-rate
// messages (the VFrameFormat attribute). Other statements are read over.
// Network and data of the messages are left for the caller. A fault confined to
// one signal or message (its length, a place outside any frame, an unreadable
// multiplexing indicator, a floating-point type of the wrong width) leaves
// that signal or message out, with one warning per fault naming the file and
// its line. Messages that share an identifier are all kept (with a warning);
// a message whose name an earlier one has is kept as <name>_<k>, the first
// free name with k from 2 (with a warning). Throws InputError naming `fileName` and the line of the first fault
// where the file's structure cannot be read. What is accepted although the file
// is sloppy adds one warning per kind (naming the file and the first line).
// Warnings go to `warnings` when that is not null. A file whose bytes are all
// valid UTF-8 is read as UTF-8, any other as Windows-1252: names and units
// are UTF-8 either way.
std::vector<Message> parseDbc(std::istream& in, const std::string& fileName,
                              std::vector<std::string>* warnings = nullptr);

}  // namespace qvhost
