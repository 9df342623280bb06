// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).
//
// The command line of qorvend-host.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvhost {

// Times of the command line, in microseconds: at most kMaxTimeUs (10 years),
// so that any sum of them and a replay's offsets stays far inside int64_t.
constexpr int64_t kMaxTimeSeconds = 315'576'000;  // 10 years of 365.25 days
constexpr int64_t kMaxTimeUs = kMaxTimeSeconds * 1'000'000;

struct KeyEvent {
    int64_t atUs = 0;  // after the start of the measurement
    uint32_t key = 0;
    uint32_t flags = 0;    // bits 0 and 1 reach the plug-in
};

enum class StatusMode { Auto, On, Off };

struct Options {
    std::string plugin;  // the first node's plug-in
    // Every node: (name, plug-in); an empty name is made from the file name.
    std::vector<std::pair<std::string, std::string>> nodes;
    std::vector<std::pair<std::string, std::string>> buses;  // network -> udp:GROUP:PORT or socketcan:IFACE
    std::vector<std::pair<std::string, int64_t>> bitrates;   // network -> bits per second
    std::string dbc;
    std::string dbcNetwork = "HS CAN";
    std::string values;
    std::string replay;
    bool fast = false;
    std::vector<std::pair<std::string, std::string>> interfaceMap;  // log interface -> network
    std::vector<KeyEvent> keys;                                      // sorted by time
    std::optional<int64_t> durationUs;
    std::string log = "-";  // candump log of the bus: "-" stdout, "" none
    bool logSentOnly = false;  // the logs keep the nodes' frames only
    std::string asc;
    std::string blf;
    std::string trc;
    std::string report;  // the HTML page of the measurement
    std::string driveC;
    int64_t stopTimeoutUs = 2'000'000;
    // A replay's gap longer than this is jumped over under --fast, warned
    // about in real time.
    int64_t maxGapUs = 3600LL * 1'000'000;
    // A piped --replay is copied into a temporary file up to this size.
    uint64_t pipeLimitBytes = uint64_t{4} << 30;
    bool echo = false;  // the plug-in's own frames come back to EveryMessage
    StatusMode status = StatusMode::Auto;
    bool quiet = false;
    bool verbose = false;
    bool list = false;
    bool help = false;
    bool version = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option, a missing or malformed value, or
// a missing plug-in path (unless --help, --version or --list needs none).
Options parseOptions(const std::vector<std::string>& args);

// "TIME:KEY[:FLAGS]" (seconds; one character or 0x-hexadecimal code; 0 to 3).
KeyEvent parseKeyEvent(const std::string& text);

// A number of seconds, 0 to 10 years, in microseconds; throws UsageError
// naming `option` otherwise.
int64_t parseSeconds(const std::string& option, const std::string& text);

// A size in bytes, with K, M or G (binary multiples) after it where wanted;
// throws UsageError naming `option` for 0 or anything else.
uint64_t parseSize(const std::string& option, const std::string& text);

std::string usageText();
std::string versionText();

}  // namespace qvhost
