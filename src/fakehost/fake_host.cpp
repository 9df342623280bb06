/*
 * Stands in for the host by filling a function table with plain functions that log each call and
 * then answer it. A test constructs a FakeHost, which becomes the current one, and passes its
 * table and handle to the library. The functions in the table look up that current object, record
 * a HostCall and run the handler of the same name if one is set, or else return defaultResult. The
 * log and its counters are guarded by one mutex, so calls may come from several threads while the
 * test reads copies.
 */
#include "qorvend/testing/fake_host.h"

#include "platform/platform.h"
#include "platform/unicode.h"

#include <atomic>
#include <stdexcept>


namespace qvtest {

namespace {

// Table entries are plain function pointers and cannot carry an object, so they reach the fake
// host through this pointer.
std::atomic<FakeHost*> currentHost{nullptr};
// Successive hosts get different handles, so a call still using the handle of an earlier host is
// noticed. The value is only compared in this code, not dereferenced.
std::atomic<uintptr_t> nextHandle{0x51A70000};

// The copy stops at 65536 bytes, while the length logged in ints stays as passed. Null or a length
// of 0 or less gives an empty vector.
std::vector<uint8_t> copyBytes(const unsigned char* data, int32_t length) {
    if (data == nullptr || length <= 0) return {};
    const int32_t n = length > 65536 ? 65536 : length;
    return std::vector<uint8_t>(data, data + n);
}

// There is no upper limit here, so count must not exceed the elements really present.
template <class T>
std::vector<T> copyArray(const T* values, int32_t count) {
    if (values == nullptr || count <= 0) return {};
    return std::vector<T>(values, values + count);
}

HostCall call(const char* fn, HostHandle handle) {
    HostCall c;
    c.fn = fn;
    c.handle = handle;
    return c;
}

// Reserved slots are only counted: they do not show up in calls() and return 0 whatever
// defaultResult is.
int32_t QORVEND_CALL spare(HostHandle) {
    FakeHost::current().noteSpareCall();
    return 0;
}

int32_t QORVEND_CALL getSetValue(HostHandle h, int32_t opcode, uint32_t index, void* data) {
    auto& host = FakeHost::current();
    HostCall c = call("getSetValue", h);
    c.ints = {opcode, index};
    c.pointers = {data};
    // Recording comes before the handler, here and in the functions below. The call is thus logged
    // even if the handler throws, and any host calls the handler causes follow it in the log.
    host.record(c);
    return host.getSetValue ? host.getSetValue(opcode, index, data) : host.defaultResult;
}

int32_t QORVEND_CALL transmitMessage(HostHandle h, int32_t network, uint32_t id, int32_t length, int32_t flags,
                                     unsigned char* data) {
    auto& host = FakeHost::current();
    HostCall c = call("transmitMessage", h);
    c.ints = {network, id, length, flags};
    // Copied before the handler runs, so the log keeps the bytes the library passed even if the
    // handler overwrites them. The raw pointer is kept as well, but what it points to may be gone
    // by the time a test looks at it.
    c.bytes = copyBytes(data, length);
    c.pointers = {data};
    host.record(c);
    return host.transmitMessage ? host.transmitMessage(network, id, length, flags, data) : host.defaultResult;
}

int32_t QORVEND_CALL outputText(HostHandle h, const qvchar* text, int32_t a, int32_t b) {
    auto& host = FakeHost::current();
    HostCall c = call("outputText", h);
    c.texts = {toUtf8(text)};
    c.ints = {a, b};
    c.pointers = {text};
    host.record(c);
    // Output text has no handler to override it, so the answer is defaultResult in every case.
    return host.defaultResult;
}

int32_t QORVEND_CALL textQuery(HostHandle h, const qvchar* query, qvchar* answer, int32_t capacity) {
    auto& host = FakeHost::current();
    HostCall c = call("textQuery", h);
    c.texts = {toUtf8(query)};
    c.ints = {capacity};
    // The answer buffer is filled by the handler, so only its address is logged, not its contents.
    c.pointers = {query, answer};
    host.record(c);
    return host.textQuery ? host.textQuery(query, answer, capacity) : host.defaultResult;
}

int32_t QORVEND_CALL transmitFromSignals(HostHandle h, int32_t kind, uint32_t index, unsigned char* data,
                                         int32_t length, int32_t network, double* values, int32_t count) {
    auto& host = FakeHost::current();
    HostCall c = call("transmitFromSignals", h);
    // Tests read these by position, in the order of the parameters: the network is at 3 and the
    // value count at 4.
    c.ints = {kind, index, length, network, count};
    c.bytes = copyBytes(data, length);
    c.values = copyArray(values, count);
    c.pointers = {data, values};
    host.record(c);
    return host.transmitFromSignals ? host.transmitFromSignals(kind, index, data, length, network, values, count)
                                    : host.defaultResult;
}

int32_t QORVEND_CALL findObjectIndex(HostHandle h, int32_t type, const qvchar* name, int32_t* index) {
    auto& host = FakeHost::current();
    HostCall c = call("findObjectIndex", h);
    c.ints = {type};
    c.texts = {toUtf8(name)};
    c.pointers = {name, index};
    host.record(c);
    return host.findObjectIndex ? host.findObjectIndex(type, name, index) : host.defaultResult;
}

int32_t QORVEND_CALL textCommand(HostHandle h, const qvchar* first, const qvchar* second) {
    auto& host = FakeHost::current();
    HostCall c = call("textCommand", h);
    c.texts = {toUtf8(first), toUtf8(second)};
    c.pointers = {first, second};
    host.record(c);
    return host.textCommand ? host.textCommand(first, second) : host.defaultResult;
}

int32_t QORVEND_CALL messageInit(HostHandle h, int32_t kind, uint32_t index, unsigned char* hostInfo,
                                 int32_t* network, int32_t* numDataBytes, int32_t capacity,
                                 unsigned char* hostExtra, uint32_t* id, int32_t* flags, unsigned char* data,
                                 double* values, int32_t count, int32_t* actualCount, int64_t* hostValue64,
                                 int32_t* hostValue32) {
    auto& host = FakeHost::current();
    HostCall c = call("messageInit", h);
    c.ints = {kind, index, capacity, count};
    // Apart from the four integers, the arguments are addresses the handler may write through.
    // They are logged in parameter order, so a test can check which of them were null.
    c.pointers = {hostInfo, network, numDataBytes, hostExtra, id, flags, data, values, actualCount,
                  hostValue64, hostValue32};
    host.record(c);
    return host.messageInit ? host.messageInit(kind, index, hostInfo, network, numDataBytes, capacity, hostExtra,
                                               id, flags, data, values, count, actualCount, hostValue64,
                                               hostValue32)
                            : host.defaultResult;
}

int32_t QORVEND_CALL messageRawInit(HostHandle h, int32_t kind, uint32_t index, int64_t* raw, int32_t count,
                                    int32_t* actualCount) {
    auto& host = FakeHost::current();
    HostCall c = call("messageRawInit", h);
    c.ints = {kind, index, count};
    c.pointers = {raw, actualCount};
    host.record(c);
    return host.messageRawInit ? host.messageRawInit(kind, index, raw, count, actualCount) : host.defaultResult;
}

int32_t QORVEND_CALL transmitFromRawSignals(HostHandle h, int32_t kind, uint32_t index, unsigned char* data,
                                            int32_t length, int32_t network, int64_t* raw, int32_t count) {
    auto& host = FakeHost::current();
    HostCall c = call("transmitFromRawSignals", h);
    c.ints = {kind, index, length, network, count};
    c.bytes = copyBytes(data, length);
    // Raw values go to c.raw as 64-bit integers, apart from the doubles in c.values, because a
    // double cannot hold every int64_t above 2^53 exactly.
    c.raw = copyArray(raw, count);
    c.pointers = {data, raw};
    host.record(c);
    return host.transmitFromRawSignals
               ? host.transmitFromRawSignals(kind, index, data, length, network, raw, count)
               : host.defaultResult;
}

int32_t QORVEND_CALL getMessageName(HostHandle h, uint32_t id, uint32_t key, qvchar* name, int32_t capacity) {
    auto& host = FakeHost::current();
    HostCall c = call("getMessageName", h);
    c.ints = {id, key, capacity};
    c.pointers = {name};
    host.record(c);
    return host.getMessageName ? host.getMessageName(id, key, name, capacity) : host.defaultResult;
}

int32_t QORVEND_CALL setTypedValue(HostHandle h, const qvchar* first, const qvchar* second, int32_t type,
                                   void* value) {
    auto& host = FakeHost::current();
    HostCall c = call("setTypedValue", h);
    c.ints = {type};
    c.texts = {toUtf8(first), toUtf8(second)};
    // With type 4 the value points to text, so it is copied as a third string. For other types
    // only the pointer is logged, since the size behind it is not known here.
    if (type == 4) c.texts.push_back(toUtf8(static_cast<const qvchar*>(value)));
    c.pointers = {first, second, value};
    host.record(c);
    return host.setTypedValue ? host.setTypedValue(first, second, type, value) : host.defaultResult;
}

int32_t QORVEND_CALL updateSignalsFromBytes(HostHandle h, int32_t kind, uint32_t index, unsigned char* data,
                                            int32_t length) {
    auto& host = FakeHost::current();
    HostCall c = call("updateSignalsFromBytes", h);
    c.ints = {kind, index, length};
    c.bytes = copyBytes(data, length);
    c.pointers = {data};
    host.record(c);
    return host.updateSignalsFromBytes ? host.updateSignalsFromBytes(kind, index, data, length)
                                       : host.defaultResult;
}

int32_t QORVEND_CALL updateBytesFromSignals(HostHandle h, int32_t kind, uint32_t index, double* values,
                                            int32_t count, unsigned char* data, int32_t length) {
    auto& host = FakeHost::current();
    HostCall c = call("updateBytesFromSignals", h);
    c.ints = {kind, index, count, length};
    c.values = copyArray(values, count);
    // The byte buffer is the result of this call, so its address is logged but c.bytes stays
    // empty; the transmit functions do copy theirs.
    c.pointers = {values, data};
    host.record(c);
    return host.updateBytesFromSignals ? host.updateBytesFromSignals(kind, index, values, count, data, length)
                                       : host.defaultResult;
}

int32_t QORVEND_CALL updateBytesFromRawSignals(HostHandle h, int32_t kind, uint32_t index, int64_t* raw,
                                               int32_t count, unsigned char* data, int32_t length) {
    auto& host = FakeHost::current();
    HostCall c = call("updateBytesFromRawSignals", h);
    c.ints = {kind, index, count, length};
    c.raw = copyArray(raw, count);
    c.pointers = {raw, data};
    host.record(c);
    return host.updateBytesFromRawSignals
               ? host.updateBytesFromRawSignals(kind, index, raw, count, data, length)
               : host.defaultResult;
}

}  // namespace

std::string toUtf8(const qvchar* text) {
    return qorvend::platform::utf16ToUtf8(text);
}

qvstring toQv(const std::string& utf8) {
    return qorvend::platform::utf8ToUtf16(utf8);
}

// Converts to the ANSI code page and back, and returns the bytes only if the round trip gives the
// same text. An empty string therefore tells the caller that the code page cannot represent the
// text.
std::string ansiOf(const qvstring& wide) {
    // The first call has no buffer and only asks for the size; the second fills a string of
    // exactly that many bytes. Lengths are passed explicitly, so no terminator is counted.
    const int n = qorvend::platform::wideToAnsi(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    std::string out(static_cast<size_t>(n), '\0');
    qorvend::platform::wideToAnsi(wide.data(), static_cast<int>(wide.size()), out.data(), n);
    qvstring back(static_cast<size_t>(n) + 1, 0);
    const int units = qorvend::platform::ansiToWide(out.data(), n, back.data(), n + 1);
    // Only the units actually written are compared, because back is sized by bytes and a
    // multi-byte character takes fewer units than bytes.
    return back.substr(0, static_cast<size_t>(units)) == wide ? out : std::string();
}

// The newest host becomes the current one, even while an older one still exists.
FakeHost::FakeHost() : handle_(reinterpret_cast<HostHandle>(nextHandle.fetch_add(0x10))) {
    currentHost.store(this);
}

FakeHost::~FakeHost() {
    FakeHost* self = this;
    // Clears the pointer only if it still refers to this object. If a newer host has taken over,
    // the exchange fails and that host stays current.
    currentHost.compare_exchange_strong(self, nullptr);
}

FakeHost& FakeHost::current() {
    FakeHost* host = currentHost.load();
    // Reports a library call made before a host was built or after it was destroyed, where there
    // is no object to record it.
    if (host == nullptr) throw std::logic_error("a host function was called with no fake host in place");
    return *host;
}

HostFunctionTable FakeHost::table() const {
    HostFunctionTable t{};
    t.spare0 = spare;
    // The qvtest:: prefix is needed: inside this member function the plain name would find the
    // handler member of FakeHost, not the free function.
    t.getSetValue = qvtest::getSetValue;
    t.transmitMessage = qvtest::transmitMessage;
    t.outputText = qvtest::outputText;
    t.textQuery = qvtest::textQuery;
    t.spare5 = spare;
    t.spare6 = spare;
    t.transmitFromSignals = qvtest::transmitFromSignals;
    t.findObjectIndex = qvtest::findObjectIndex;
    t.textCommand = qvtest::textCommand;
    t.messageInit = qvtest::messageInit;
    t.spare11 = spare;
    t.spare12 = spare;
    t.spare13 = spare;
    t.spare14 = spare;
    t.spare15 = spare;
    t.messageRawInit = qvtest::messageRawInit;
    t.spare17 = spare;
    t.transmitFromRawSignals = qvtest::transmitFromRawSignals;
    t.getMessageName = qvtest::getMessageName;
    t.setTypedValue = qvtest::setTypedValue;
    t.updateSignalsFromBytes = qvtest::updateSignalsFromBytes;
    t.updateBytesFromSignals = qvtest::updateBytesFromSignals;
    t.updateBytesFromRawSignals = qvtest::updateBytesFromRawSignals;
    return t;
}

void FakeHost::record(HostCall call) {
    std::lock_guard lock(mutex_);
    // A call with a foreign handle is counted but still logged, so a test can look up which
    // function made it.
    if (call.handle != handle_) ++wrongHandle_;
    calls_.push_back(std::move(call));
}

std::vector<HostCall> FakeHost::calls() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the test can walk through it while other threads keep
    // recording.
    return calls_;
}

std::vector<HostCall> FakeHost::callsTo(const std::string& fn) const {
    std::lock_guard lock(mutex_);
    std::vector<HostCall> out;
    for (const auto& c : calls_) {
        if (c.fn == fn) out.push_back(c);
    }
    return out;
}

std::vector<std::string> FakeHost::outputs() const {
    std::vector<std::string> out;
    // outputText records exactly one text per call, so index 0 exists. The loop runs over the copy
    // returned by callsTo and holds no lock.
    for (const auto& c : callsTo("outputText")) out.push_back(c.texts.at(0));
    return out;
}

std::string FakeHost::output() const {
    std::string out;
    // Pieces are joined without a separator, so a line printed in two calls reads the same as one
    // printed in a single call.
    for (const auto& text : outputs()) out += text;
    return out;
}

int FakeHost::wrongHandleCalls() const {
    std::lock_guard lock(mutex_);
    return wrongHandle_;
}

int FakeHost::spareCalls() const {
    std::lock_guard lock(mutex_);
    return spareCalls_;
}

void FakeHost::noteSpareCall() {
    std::lock_guard lock(mutex_);
    ++spareCalls_;
}

void FakeHost::clear() {
    std::lock_guard lock(mutex_);
    // The counters for wrong handles and spare calls are kept, so errors from before the clear
    // still show at the end of a test.
    calls_.clear();
}

}  // namespace qvtest
