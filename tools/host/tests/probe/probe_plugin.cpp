// A plug-in for the emulator's tests: prints one line through the host's
// outputText for every entry point it gets, and acts as the environment asks:
//   QVPROBE_MAIN     Main: "wait" returns when Stopped has run (the default),
//                    "hang" never returns, a number returns after that many ms,
//                    "frames:N" returns once N frames (EveryMessage and
//                    ErrorFrame calls) have arrived, or when Stopped has run
//   QVPROBE_RX       "count": frames are counted, not printed; Stopped prints
//                    the count (for timing a replay)
//   QVPROBE_SEND     "Message=v1,v2,...;..." transmits database messages
//                    from physical values, QVPROBE_SEND_RAW from raw values
//   QVPROBE_VALUES   "1": reads and writes host values, prints what it read
//   QVPROBE_BURST    "N[:ID[:PER_MS]]": Main sends N frames of ID (hex, 100 by
//                    default) on network 0 with a 4-byte big-endian count, in
//                    steps of PER_MS frames a millisecond (all at once: 0)
//   QVPROBE_ANSWER   "OFFSET": every frame received is answered with the
//                    same bytes under its identifier plus OFFSET (hex)
//   QVPROBE_RX_DELAY "MS": EveryMessage takes that many milliseconds (a slow plug-in)
//   QVPROBE_STATE    "Name,Name,...": after each frame received, the current
//                    state of those database messages (bound by name at Init):
//                    "state Name id=ID data=BYTES values V1 V2 ..."
//   QVPROBE_PUT      "INDEX=VALUE": Main writes a host value (number);
//                    QVPROBE_GET "INDEX": Stopped prints what it reads there
// With several nodes of this plug-in in one process, each module takes the
// next ordinal K at Init (counted in the process's environment, the one
// thing the modules share) and prefers QVPROBE_X_K to QVPROBE_X; its
// Stopped line names K.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_table/text.h"
#include "qorvend/host.h"
#include "qorvend/messages.h"

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef PROBE_INTERFACE_VERSION
#define PROBE_INTERFACE_VERSION 2
#endif

namespace {

HostHandle handle = nullptr;
HostFunctionTable host{};
std::atomic<bool> stopped{false};
std::atomic<uint32_t> processMsCalls{0};
std::atomic<uint32_t> lastProcessMs{0};
std::atomic<uint32_t> guiCalls{0};
std::atomic<uint64_t> framesReceived{0};
bool countOnly = false;  // QVPROBE_RX=count, read once at Init
int ordinal = 0;         // this module's place among the probes of the process
uint32_t answerOffset = 0;
bool answering = false;
int rxDelayMs = 0;
std::vector<std::pair<std::string, int32_t>> stateOf;  // QVPROBE_STATE: name, index

void say(const std::string& utf8) {
    const qvhost::HostString text = qvhost::toHost(utf8 + "\n");
    host.outputText(handle, text.c_str(), 0, 0);
}

std::string env(const char* name) {
    const std::string own = std::string(name) + "_" + std::to_string(ordinal);
    if (const char* value = std::getenv(own.c_str())) return value;
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int takeOrdinal() {
    const char* next = std::getenv("QVPROBE_ORDINAL_NEXT");
    const int taken = next != nullptr ? std::atoi(next) : 0;
    const std::string following = std::to_string(taken + 1);
#if defined(_WIN32)
    _putenv_s("QVPROBE_ORDINAL_NEXT", following.c_str());
#else
    setenv("QVPROBE_ORDINAL_NEXT", following.c_str(), 1);
#endif
    return taken;
}


std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Looks the message up, fills a record from the host, transmits it with the
// given values, and prints the values the host reports afterwards.
void sendMessage(const std::string& request, bool raw) {
    const size_t equals = request.find('=');
    if (equals == std::string::npos) return;
    const std::string name = request.substr(0, equals);
    std::vector<double> values;
    std::vector<int64_t> rawValues;
    for (const std::string& v : split(request.substr(equals + 1), ',')) {
        values.push_back(std::strtod(v.c_str(), nullptr));
        rawValues.push_back(std::strtoll(v.c_str(), nullptr, 10));
    }
    int32_t index = -1;
    const qvhost::HostString wide = qvhost::toHost(name);
    host.findObjectIndex(handle, OBJECT_TYPE_DATABASE_MESSAGE, wide.c_str(), &index);
    if (index < 0) {
        say("send " + name + ": unknown");
        return;
    }
    unsigned char info[72];
    unsigned char extra[8];
    unsigned char data[64];
    int32_t network = 0, length = 0, flags = 0, count = 0, hv32 = 0;
    uint32_t id = 0;
    int64_t hv64 = 0;
    std::vector<double> before(values.size());
    host.messageInit(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), info, &network, &length, 64, extra,
                     &id, &flags, data, before.data(), static_cast<int32_t>(before.size()), &count, &hv64, &hv32);
    const int32_t result =
        raw ? host.transmitFromRawSignals(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), data, length,
                                          network, rawValues.data(), static_cast<int32_t>(rawValues.size()))
            : host.transmitFromSignals(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), data, length,
                                       network, values.data(), static_cast<int32_t>(values.size()));
    std::vector<double> after(values.size());
    host.messageInit(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), info, &network, &length, 64, extra,
                     &id, &flags, data, after.data(), static_cast<int32_t>(after.size()), &count, &hv64, &hv32);
    std::vector<int64_t> rawAfter(values.size());
    host.messageRawInit(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), rawAfter.data(),
                        static_cast<int32_t>(rawAfter.size()), &count);
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about a chain of operator+.
    std::string line = "sent ";
    line += name;
    line += " result=";
    line += std::to_string(result);
    line += " signals=";
    line += std::to_string(count);
    line += " values";
    for (double v : after) {
        line += ' ';
        line += number(v);
    }
    line += " raw";
    for (int64_t v : rawAfter) {
        line += ' ';
        line += std::to_string(v);
    }
    say(line);
}

// A database message's current state as the host reports it.
std::string messageState(const std::string& name, int32_t index) {
    unsigned char info[72];
    unsigned char extra[8];
    unsigned char data[64];
    int32_t network = 0, length = 0, flags = 0, count = 0, hv32 = 0;
    uint32_t id = 0;
    int64_t hv64 = 0;
    host.messageInit(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), info, &network, &length, 64, extra,
                     &id, &flags, data, nullptr, 0, &count, &hv64, &hv32);
    std::vector<double> values(static_cast<size_t>(count));
    host.messageInit(handle, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(index), info, &network, &length, 64, extra,
                     &id, &flags, data, values.data(), count, &count, &hv64, &hv32);
    char head[64];
    std::snprintf(head, sizeof head, " id=%" PRIX32 " data=", id);
    std::string line = "state ";
    line += name;
    line += head;
    for (int32_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        line += hex;
    }
    line += " values";
    for (double v : values) {
        line += ' ';
        line += number(v);
    }
    return line;
}

void sendBurst(const std::string& burst) {
    const std::vector<std::string> parts = split(burst, ':');
    const unsigned long count = std::strtoul(parts[0].c_str(), nullptr, 10);
    const uint32_t id = parts.size() > 1 ? static_cast<uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 16)) : 0x100;
    const unsigned long perMs = parts.size() > 2 ? std::strtoul(parts[2].c_str(), nullptr, 10) : 0;
    for (unsigned long i = 0; i < count && !stopped; ++i) {
        unsigned char data[4] = {static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                                 static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        host.transmitMessage(handle, 0, id, 4, id > 0x7FF ? MSG_FLAG_EXTENDED_ID : 0, data);
        if (perMs > 0 && (i + 1) % perMs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void exerciseValues() {
    double number5 = -1;
    const int32_t found5 = host.getSetValue(handle, 1, 5, &number5);
    qvchar text[1024];
    host.getSetValue(handle, 24, 6, text);
    say("value 5 found=" + std::to_string(found5) + " number=" + number(number5) + " text6=" + qvhost::toUtf8(text));
    double written = 2.5;
    host.getSetValue(handle, 0, 7, &written);
    host.getSetValue(handle, 24, 7, text);
    struct {
        int32_t iElement;
        int32_t unused;
        double dValue;
    } element{2, 0, 0.0};
    host.getSetValue(handle, 68, 8, &element);
    say("value 7 text=" + qvhost::toUtf8(text) + " element 8[2]=" + number(element.dValue));
    double missing = -1;
    const int32_t foundMissing = host.getSetValue(handle, 1, 9999, &missing);
    say("value 9999 found=" + std::to_string(foundMissing) + " number=" + number(missing));
}

}  // namespace

PROBE_EXPORT void KVTLumoAPIVersionCheck(int32_t* first, int32_t* second) {
    *first = PROBE_INTERFACE_VERSION;
    *second = 1;
}

PROBE_EXPORT void KVTLumoExtensionInit(HostHandle h, HostFunctionTable* table) {
    handle = h;
    host = *table;
    ordinal = takeOrdinal();
    countOnly = env("QVPROBE_RX") == "count";
    const std::string answer = env("QVPROBE_ANSWER");
    answering = !answer.empty();
    answerOffset = static_cast<uint32_t>(std::strtoul(answer.c_str(), nullptr, 16));
    rxDelayMs = std::atoi(env("QVPROBE_RX_DELAY").c_str());
    for (const std::string& name : split(env("QVPROBE_STATE"), ',')) {
        int32_t index = -1;
        const qvhost::HostString wide = qvhost::toHost(name);
        if (!name.empty() && host.findObjectIndex(handle, OBJECT_TYPE_DATABASE_MESSAGE, wide.c_str(), &index) == 1) {
            stateOf.emplace_back(name, index);
        } else if (!name.empty()) {
            say("state " + name + ": unknown");
        }
    }
    say("init");
}

PROBE_EXPORT int32_t KVTLumoExtensionBeforeStarted(void) {
    say("before-started");
    return 1;
}

PROBE_EXPORT void KVTLumoExtensionStarted(void) {
    say("started");
}

PROBE_EXPORT void KVTLumoExtensionMain(uint32_t) {
    say("main");
    for (const std::string& request : split(env("QVPROBE_SEND"), ';')) {
        if (!request.empty()) sendMessage(request, false);
    }
    for (const std::string& request : split(env("QVPROBE_SEND_RAW"), ';')) {
        if (!request.empty()) sendMessage(request, true);
    }
    if (env("QVPROBE_VALUES") == "1") exerciseValues();
    const std::string put = env("QVPROBE_PUT");
    if (!put.empty()) {
        const size_t equals = put.find('=');
        double value = std::strtod(put.c_str() + equals + 1, nullptr);
        host.getSetValue(handle, 0, static_cast<uint32_t>(std::strtoul(put.c_str(), nullptr, 10)), &value);
    }
    if (!env("QVPROBE_BURST").empty()) sendBurst(env("QVPROBE_BURST"));
    // Non-ASCII text on its way to stdout.
    say("gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93");
    const std::string mode = env("QVPROBE_MAIN");
    if (mode == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (mode.empty() || mode == "wait") {
        while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (mode.rfind("frames:", 0) == 0) {
        const uint64_t wanted = std::strtoull(mode.c_str() + 7, nullptr, 10);
        while (!stopped && framesReceived.load() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str())));
    }
    say("main-return");
}

PROBE_EXPORT void KVTLumoExtensionProcessMs(uint32_t value) {
    ++processMsCalls;
    lastProcessMs = value;
}

PROBE_EXPORT void KVTLumoExtensionProcessGUI(void) {
    ++guiCalls;
}

PROBE_EXPORT void KVTLumoExtensionEveryMessage(int32_t network, uint32_t id, int64_t hostValue64, int32_t hostValue32,
                                               int32_t length, int32_t flags, unsigned char* data) {
    ++framesReceived;
    if (rxDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rxDelayMs));
    if (answering) host.transmitMessage(handle, network, id + answerOffset, length, flags, data);
    if (countOnly) return;
    char line[256];
    std::snprintf(line, sizeof line, "rx net=%d id=%" PRIX32 " len=%d flags=0x%X hv64=%" PRId64 " hv32=%d ms=%" PRIu32
                  " data=",
                  network, id, length, static_cast<unsigned>(flags), hostValue64, hostValue32, lastProcessMs.load());
    std::string text = line;
    for (int32_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        text += hex;
    }
    say(text);
    for (const auto& [name, index] : stateOf) say(messageState(name, index));
}

PROBE_EXPORT void KVTLumoExtensionErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ++framesReceived;
    if (countOnly) return;
    char line[128];
    std::snprintf(line, sizeof line, "error-frame %" PRIu32 " %" PRIX32 " %" PRIu32 " %" PRIu32, a, b, c, d);
    say(line);
}

PROBE_EXPORT void KVTLumoExtensionErrorState(uint32_t, uint32_t, uint32_t, uint32_t) {
    say("error-state");
}

#ifndef PROBE_WITHOUT_KEYPRESS
PROBE_EXPORT void KVTLumoExtensionKeyPress(uint32_t key, uint32_t flags) {
    char line[64];
    std::snprintf(line, sizeof line, "key 0x%04" PRIX32 " flags %" PRIu32 " ms=%" PRIu32, key, flags,
                  lastProcessMs.load());
    say(line);
}
#endif

PROBE_EXPORT void KVTLumoExtensionStopped(void) {
    say("stopped processms=" + std::to_string(processMsCalls.load()) + " last=" + std::to_string(lastProcessMs.load()) +
        " gui=" + std::to_string(guiCalls.load()));
    if (countOnly) {
        say("rx-count " + std::to_string(framesReceived.load()));
        say("probe " + std::to_string(ordinal) + " rx-count " + std::to_string(framesReceived.load()));
    }
    const std::string get = env("QVPROBE_GET");
    if (!get.empty()) {
        double value = 0;
        const int32_t found = host.getSetValue(handle, 1, static_cast<uint32_t>(std::strtoul(get.c_str(), nullptr, 10)), &value);
        say("value " + get + " found=" + std::to_string(found) + " number=" + std::to_string(value) +
            " probe=" + std::to_string(ordinal));
    }
    stopped = true;
}
