// A test double of the whole host: all 24 slots implemented, every call
// recorded with its arguments (wide texts as UTF-8), answers scriptable per
// test, and every call checked for the handle given at Init.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qorvend/host.h"

namespace qvtest {

std::string toUtf8(const qvchar* text);
using qvstring = std::basic_string<qvchar>;
// UTF-8 to the host's UTF-16 text.
qvstring toQv(const std::string& utf8);
// The ANSI form of a text, or "" when the ANSI code page cannot hold it.
std::string ansiOf(const qvstring& wide);

struct HostCall {
    std::string fn;                  // slot name, e.g. "outputText"
    HostHandle handle = nullptr;
    std::vector<int64_t> ints;       // integer arguments in order
    std::vector<std::string> texts;  // wide text arguments as UTF-8
    std::vector<uint8_t> bytes;      // the data bytes, where a length is known
    std::vector<double> values;      // signal values handed in
    std::vector<int64_t> raw;        // raw signal values handed in
    std::vector<const void*> pointers;  // pointer arguments in order
};

class FakeHost {
public:
    // One fake host is current at a time; the host functions find it there.
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    HostHandle handle() const { return handle_; }
    // A fresh table with all 24 slots pointing at this fake.
    HostFunctionTable table() const;
    // KVTLumoExtensionInit with this fake's handle and a table that is
    // destroyed when Init returns.
    void init();

    // Scripted answers: when set, called after the call was recorded, and its
    // result is the host function's result. Unset, a function answers
    // `defaultResult`.
    std::function<int32_t(int32_t opcode, uint32_t index, void* data)> getSetValue;
    std::function<int32_t(int32_t network, uint32_t id, int32_t length, int32_t flags, unsigned char* data)>
        transmitMessage;
    std::function<int32_t(const qvchar* query, qvchar* answer, int32_t capacity)> textQuery;
    std::function<int32_t(int32_t kind, uint32_t index, unsigned char* data, int32_t length, int32_t network,
                          double* values, int32_t count)>
        transmitFromSignals;
    std::function<int32_t(int32_t type, const qvchar* name, int32_t* index)> findObjectIndex;
    std::function<int32_t(const qvchar* first, const qvchar* second)> textCommand;
    std::function<int32_t(int32_t kind, uint32_t index, unsigned char* hostInfo, int32_t* network,
                          int32_t* numDataBytes, int32_t capacity, unsigned char* hostExtra, uint32_t* id,
                          int32_t* flags, unsigned char* data, double* values, int32_t count,
                          int32_t* actualCount, int64_t* hostValue64, int32_t* hostValue32)>
        messageInit;
    std::function<int32_t(int32_t kind, uint32_t index, int64_t* raw, int32_t count, int32_t* actualCount)>
        messageRawInit;
    std::function<int32_t(int32_t kind, uint32_t index, unsigned char* data, int32_t length, int32_t network,
                          int64_t* raw, int32_t count)>
        transmitFromRawSignals;
    std::function<int32_t(uint32_t id, uint32_t key, qvchar* name, int32_t capacity)> getMessageName;
    std::function<int32_t(const qvchar* first, const qvchar* second, int32_t type, void* value)> setTypedValue;
    std::function<int32_t(int32_t kind, uint32_t index, unsigned char* data, int32_t length)>
        updateSignalsFromBytes;
    std::function<int32_t(int32_t kind, uint32_t index, double* values, int32_t count, unsigned char* data,
                          int32_t length)>
        updateBytesFromSignals;
    std::function<int32_t(int32_t kind, uint32_t index, int64_t* raw, int32_t count, unsigned char* data,
                          int32_t length)>
        updateBytesFromRawSignals;
    int32_t defaultResult = 0;

    // Answers the database functions from a DBC file as the host emulator
    // does: findObjectIndex (database messages by name), messageInit and
    // messageRawInit from each message's current state, decoded; the
    // transmit and update functions encode the values they are given. A
    // message's current state is its last frame sent, updated or received
    // (a frame sent or received is that of every message of its identifier).
    // Every message travels on `network`. Throws std::runtime_error naming
    // the file and line of a fault.
    void useDatabase(const std::string& dbcPath, int32_t network = 0);
    // The current state's data bytes, and its signals decoded (DBC signal
    // name -> physical value), of the message of that name (empty if none).
    std::vector<uint8_t> frame(const std::string& message) const;
    std::map<std::string, double> signals(const std::string& message) const;
    // Receives a frame of the message: its current state becomes `bytes`,
    // then KVTLumoExtensionEveryMessage delivers it to the plug-in.
    void receive(const std::string& message, const std::vector<uint8_t>& bytes);

    // What was recorded.
    std::vector<HostCall> calls() const;
    std::vector<HostCall> callsTo(const std::string& fn) const;
    // The texts handed to outputText, in order, and all of them joined.
    std::vector<std::string> outputs() const;
    std::string output() const;
    // Calls that carried another handle than this fake's.
    int wrongHandleCalls() const;
    void clear();

    // Used by the host functions.
    static FakeHost& current();
    void record(HostCall call);
    // Spare slots (0, 5, 6, 11 to 15, 17) must never be called.
    int spareCalls() const;
    void noteSpareCall();

private:
    HostHandle handle_;
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    int wrongHandle_ = 0;
    int spareCalls_ = 0;
    std::shared_ptr<class FakeDatabase> database_;
};

}  // namespace qvtest
