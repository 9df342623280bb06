// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).
//
// Where the emulator writes: the plug-in's text (stdout, UTF-8), the frame
// logs (candump on stdout or a file, ASC, BLF, TRC), warnings and the status
// line (stderr). One lock keeps lines whole across threads and the logs in
// the order the frames were carried. Logs in files of their own are
// formatted and written by a thread of their own, in batches, so that a
// fast replay keeps its pace; a candump log on stdout is written as the
// frames come, in line with the plug-in's text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "logs/blf.h"
#include "logs/candump.h"

namespace qvhost {

namespace report {
class Report;
}

class Output final : public BusRecorder {
public:
    // `frames` and `asc` may be null (no such log). `frames` may be `text`:
    // a frame line then starts on a line of its own.
    Output(std::FILE* text, std::FILE* frames, std::FILE* asc, std::FILE* errors);

    // The plug-in's text; `node`: the node that printed it (for the report).
    void text(const std::string& utf8, int node = 0);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // A frame the measurement carried: a node's (Tx) or one from the replay
    // or a live bus (Rx), see BusFrame::sender. The logs get it (with
    // setSentOnly, the nodes' own only), and the report unless `toReport` is
    // false (the replay records its frames in the report its own way).
    void frame(const BusFrame& frame, bool toReport = true);
    void carried(const BusFrame& frame) override { this->frame(frame); }
    // Whether the logs take received frames (a log is open, not sent-only).
    bool logsReceived() const { return anyLog() && !sentOnly_; }
    // Only the frames the nodes sent go to the logs (--log-sent-only).
    void setSentOnly(bool sentOnly) { sentOnly_ = sentOnly; }
    // The candump interface of each network, by index (the networks' identifiers).
    void setInterfaces(std::vector<std::string> interfaces) {
        std::lock_guard lock(mutex_);
        interfaces_ = std::move(interfaces);
    }
    // Warnings are left out with -q; faults (a warning about something that
    // went wrong) and errors never are.
    void warning(const std::string& message);
    void fault(const std::string& message);
    void error(const std::string& message);
    // The status line, shown only when enabled; cleared before other output.
    void enableStatus(bool enabled) { statusEnabled_ = enabled; }
    void status(const std::string& line);
    void clearStatus();
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }
    // A BLF log besides (null: none).
    void setBlf(BlfWriter* blf) { blf_ = blf; }
    // A TRC log besides (null: none).
    void setTrc(std::FILE* trc) { trc_ = trc; }
    // The --report page, which sees the frames, text and warnings too (null: none).
    void setReport(report::Report* report) { report_ = report; }
    report::Report* report() const { return report_; }
    // The ASC and TRC headers, with the wall-clock time of the start.
    void beginAsc(int64_t startUs);
    // Ends the ASC and TRC logs and completes the BLF log; false (with an
    // error printed) when a log file could not be written in full.
    bool endAsc();
    // The log lines kept in memory go to their files (the logs are written
    // in blocks; the measurement calls this whenever it waits).
    void flushLogs();
    void flush();

private:
    bool anyLog() const { return frames_ != nullptr || asc_ != nullptr || blf_ != nullptr || trc_ != nullptr; }
    void clearStatusLocked();
    void printLocked(const char* kind, const std::string& message);
    // Formats a frame into the logs' lines (the writer thread's, or under
    // mutex_ without one); writes them once a block is full.
    void writeFrame(const BusFrame& frame);
    // The lines kept so far to their files.
    void writeLines();
    // With a writer thread: hands the batch over; `wait`: until written.
    void submitLocked(bool wait);
    void writeBatches();
    void stopWriter();

    // What the writer thread reads for every frame, set before it starts.
    std::FILE* text_;
    std::FILE* frames_;
    std::FILE* asc_;
    std::FILE* errors_;
    BlfWriter* blf_ = nullptr;
    std::FILE* trc_ = nullptr;
    report::Report* report_ = nullptr;
    std::vector<std::string> interfaces_;
    bool sentOnly_ = false;
    int64_t startUs_ = 0;
    bool threaded_ = false;
    // The lock and what the threads that send and print change under it, on
    // cache lines of their own: shared with what the writer thread reads or
    // changes, every frame would move the line between cores.
    alignas(64) std::mutex mutex_;
    std::vector<uint8_t> batch_;  // frames on their way to the writer thread, packed
    bool textAtLineStart_ = true;
    bool statusEnabled_ = false;
    bool statusShown_ = false;
    bool quiet_ = false;
    // What the logs' formatting changes: the writer thread's, or under
    // mutex_ without one.
    struct alignas(64) Lines {
        // Lines of each text log not yet written.
        std::string frames;
        std::string asc;
        std::string trc;
        uint64_t trcFrames = 0;
        std::string scratch;  // the interface of a network outside the database
    };
    Lines lines_;
    // The batches handed to the writer thread.
    alignas(64) std::mutex queueMutex_;
    std::condition_variable queued_;
    std::condition_variable drained_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t written_ = 0;    // batches written
    size_t submitted_ = 0;  // batches handed over
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace qvhost
