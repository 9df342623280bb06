// report/: the --report page: the measurement's signals, frames and output as one HTML file.
//
// The measurement as one HTML page (--report): a summary, the database
// messages' signals over time, a trace of frames around any time, and the
// plug-in's output. Recorded in one pass while the measurement runs, with
// bounded memory: the signals reduced to time columns, the trace to the
// first frames of each time slice. Written once, when the measurement ends,
// also after an interrupt or an error.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bus/bus.h"
#include "database/database.h"
#include "report/decimate.h"

namespace qvhost {

struct ReplayFrame;

namespace report {

// Whether this build embeds the charting library the page draws with.
bool available();

// What the page says about the run besides its frames.
struct RunInfo {
    std::string plugin;    // the plug-in files, comma-separated
    std::string database;  // "built-in" or the DBC file
    std::vector<std::string> inputs;  // "--replay monitor.log", "--bus HS CAN=udp:...", ...
};

// A node of the measurement, as the summary lists it.
struct NodeRow {
    std::string name;
    std::string plugin;
    long sent = 0;
    long received = 0;
    long dropped = 0;  // sent, and dropped by the bus (its queue full or closed)
    std::string stop;  // how its Main ended
};

// Bounds of what the page holds, whatever the length of the measurement.
struct Limits {
    size_t columns = 2048;            // time columns per message series
    size_t pointBudget = 600'000;     // plotted points over all signals
    size_t storedColumns = 600'000;   // columns kept over all signals (72 bytes each): a point or more each
    size_t traceSlices = 2048;        // the trace's time slices
    size_t framesPerSlice = 16;       // frames the trace keeps of each slice
    size_t outputBytes = 4u << 20;    // plug-in text kept
    size_t messageRows = 500;         // identifiers listed in the summary
    size_t identifiers = 4096;        // identifiers outside the database counted apart (the busiest)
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
    // A frame a node sent or a live bus brought (see BusFrame::sender), `us`
    // after the start.
    void frame(const BusFrame& frame, int64_t us);
    // A frame the replay delivered, `us` after the start. Called by one
    // thread (the measurement loop's); the frames are recorded on a thread
    // of the report's own, in batches, so that the replay keeps its pace.
    void received(const ReplayFrame& frame, int64_t us);
    // The text node `node` printed.
    void text(const std::string& utf8, int node = 0);
    // The nodes, with their counts, once the measurement has ended.
    void nodes(std::vector<NodeRow> rows);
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
    struct Incoming {
        int64_t us;
        uint32_t id;
        int32_t network;
        bool extended;
        bool remote;
        bool error;
        bool fd;
        uint8_t length;
        uint8_t data[64 + 8];  // zeros after the frame's bytes, for SignalReader
    };
    // Frames left uninitialised until written (no zeroing per frame).
    struct Batch {
        std::unique_ptr<Incoming[]> frames;
        size_t size = 0;
    };

    // What record() takes of a frame besides its bytes.
    struct Kind {
        int32_t network;
        uint32_t id;
        bool extended;
        bool transmitted;
        bool remote;
        bool fd;
        bool error;
        int source;  // BusFrame::sender
    };
    // `padded`: `data` is followed by 8 zeros within SignalReader's reach.
    void record(const Kind& kind, const uint8_t* data, size_t length, int64_t us, bool padded);
    // Halves every series' columns until those kept are within the limit.
    void fitStoredColumns();
    Counter& counterFor(int32_t network, uint32_t id, bool extended, bool transmitted);
    // Keeps the busier half of the identifiers outside the database.
    void dropLessBusyCounters();
    void rebuildSlots();
    // The trace's slice of time `us` (from 0), widening the slices as needed.
    std::vector<TraceFrame>* traceSlice(int64_t us);
    std::string dataJsonLocked();
    // Hands the batch being filled to the recording thread.
    void submit();
    // Records what was handed over and ends the recording thread.
    void drain();
    void recordBatches();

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
    // The database's messages by the same key (most often one; a DBC file
    // may give one identifier several), in database order.
    std::unordered_map<uint64_t, std::vector<const Message*>> messages_;
    std::vector<Counter> counters_;
    size_t plainCounters_ = 0;  // counters without a series
    long otherFrames_ = 0;      // frames of identifiers dropped from the counters
    // Per network: frames received, sent, error frames.
    struct NetworkCount {
        long received = 0;
        long sent = 0;
        long errors = 0;
    };
    std::vector<NetworkCount> perNetwork_;
    std::vector<std::unique_ptr<Series>> series_;

    std::vector<std::vector<TraceFrame>> trace_;  // by slice
    int64_t sliceUs_ = 1000;
    int64_t sliceStartUs_ = -1000;  // the slice of the last frame (none yet)
    std::vector<TraceFrame>* slice_ = nullptr;

    struct Line {
        int64_t us;
        std::string text;
        int node;
    };
    std::vector<Line> output_;
    size_t outputBytes_ = 0;
    size_t outputDropped_ = 0;
    // Per node: the line its text goes on (none: a new line).
    std::vector<size_t> openLine_;
    std::vector<NodeRow> nodes_;
    std::vector<std::string> warnings_;

    // Received frames on their way to the recording thread.
    Batch filling_;
    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::condition_variable drained_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;
    bool draining_ = false;
    std::thread recorder_;

    int64_t startWallUs_ = 0;
    int64_t lastUs_ = 0;
    size_t storedColumns_ = 0;  // kept over all series
    size_t newColumns_ = 0;     // the columns of a series made from now on: as the others'
    std::string reason_ = "not stopped";
    double seconds_ = 0;
    int status_ = -1;
    bool written_ = false;
};

}  // namespace report
}  // namespace qvhost
