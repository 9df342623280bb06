// The measurement as one HTML page (--report): a summary, the database
// messages' signals over time, a trace of frames around any time, and the
// plug-in's output. Recorded in one pass while the measurement runs, with
// bounded memory: the signals reduced to time columns, the trace to the
// first frames of each time slice. Written once, when the measurement ends,
// also after an interrupt or an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "candump.h"
#include "database.h"
#include "report/decimate.h"

namespace qvhost {

struct ReplayFrame;

namespace report {

// Whether this build embeds the charting library the page draws with.
bool available();

// What the page says about the run besides its frames.
struct RunInfo {
    std::string plugin;
    std::string database;  // "built-in" or the DBC file
    std::vector<std::string> inputs;  // "--replay monitor.log", ...
};

// Bounds of what the page holds, whatever the length of the measurement.
struct Limits {
    size_t columns = 2048;            // time columns per message series
    size_t pointBudget = 600'000;     // plotted points over all signals
    size_t traceSlices = 2048;        // the trace's time slices
    size_t framesPerSlice = 16;       // frames the trace keeps of each slice
    size_t outputBytes = 4u << 20;    // plug-in text kept
    size_t messageRows = 500;         // identifiers listed in the summary
};

class Report {
public:
    // The page is written to `file` (not closed here). The report keeps a
    // copy of the database: it is written after the emulator is gone too.
    Report(Database database, RunInfo info, std::FILE* file, Limits limits = {});
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // The clock that times the plug-in's text (seconds since the start).
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // The wall-clock start of the measurement (microseconds since the epoch).
    void begin(int64_t wallUs);
    // A frame sent by the plug-in (or any frame the emulator logs).
    void frame(const Frame& frame, double seconds, int network, bool transmitted);
    // A frame the replay delivered, `us` after the start.
    void received(const ReplayFrame& frame, int64_t us);
    void text(const std::string& utf8);
    void warning(const std::string& message);
    // How the measurement ended.
    void stopped(const std::string& reason, double seconds, int status);
    // An error ended the program (after the measurement or during it).
    void failed(const std::string& message);
    // Writes the page unless written already; false (with a message) when
    // the file could not be written in full.
    bool finish(std::string* error);

    // The page's data (the JSON the page reads), for tests.
    std::string dataJson();

private:
    struct Counter;
    struct Series;
    struct TraceFrame;

    void record(int32_t network, uint32_t id, bool extended, bool transmitted, bool remote, bool fd,
                const uint8_t* data, size_t length, int64_t us);
    Counter& counterFor(int32_t network, uint32_t id, bool extended, bool transmitted);
    void keepInTrace(const TraceFrame& frame);
    std::string dataJsonLocked();

    const Database database_;
    RunInfo info_;
    std::FILE* file_;
    Limits limits_;
    std::function<double()> clock_;
    std::mutex mutex_;

    // Frames by (network, identifier, extended, direction): open addressing
    // in a power-of-two table at most half full.
    struct Slot {
        uint64_t key;
        uint32_t counter;
    };
    std::vector<Slot> slots_;
    std::vector<Counter> counters_;
    std::vector<std::unique_ptr<Series>> series_;

    std::vector<std::vector<TraceFrame>> trace_;  // by slice
    int64_t sliceUs_ = 1000;

    struct Line {
        int64_t us;
        std::string text;
    };
    std::vector<Line> output_;
    size_t outputBytes_ = 0;
    size_t outputDropped_ = 0;
    bool outputAtLineStart_ = true;
    std::vector<std::string> warnings_;

    int64_t startWallUs_ = 0;
    int64_t lastUs_ = 0;
    std::string reason_ = "not stopped";
    double seconds_ = 0;
    int status_ = -1;
    bool written_ = false;
};

}  // namespace report
}  // namespace qvhost
