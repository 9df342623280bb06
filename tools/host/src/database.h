// The emulator's in-memory database: the networks, the messages the
// plug-in binds to by name, and each message's signals and current bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signal_codec.h"

namespace qvhost {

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

}  // namespace qvhost
