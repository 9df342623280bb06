// The command line of qorvend-host.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvhost {

struct KeyEvent {
    double atSeconds = 0;  // after the start of the measurement
    uint32_t key = 0;
    uint32_t flags = 0;    // bits 0 and 1 reach the plug-in
};

enum class StatusMode { Auto, On, Off };

struct Options {
    std::string plugin;
    std::string dbc;
    std::string dbcNetwork = "HS CAN";
    std::string values;
    std::string replay;
    bool fast = false;
    std::vector<std::pair<std::string, std::string>> interfaceMap;  // log interface -> network
    std::vector<KeyEvent> keys;                                      // sorted by time
    std::optional<double> durationSeconds;
    std::string log = "-";  // candump log of sent frames: "-" stdout, "" none
    std::string asc;
    std::string blf;
    std::string report;  // the HTML page of the measurement
    std::string driveC;
    double stopTimeoutSeconds = 2.0;
    StatusMode status = StatusMode::Auto;
    bool quiet = false;
    bool list = false;
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option, a missing or malformed value, or
// a missing plug-in path (unless --help or --list needs none).
Options parseOptions(const std::vector<std::string>& args);

// "TIME:KEY[:FLAGS]" (seconds; one character or 0x-hexadecimal code; 0 to 3).
KeyEvent parseKeyEvent(const std::string& text);

std::string usageText();

}  // namespace qvhost
