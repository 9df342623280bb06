// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).
//
// Where the emulator writes: the plug-in's text (stdout, UTF-8), the frame
// log in candump format (stdout or a file), an optional ASC log, warnings
// and the status line (stderr). One lock keeps lines whole across threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "logs/blf.h"
#include "logs/candump.h"

namespace qvhost {

namespace report {
class Report;
}

class Output {
public:
    // `frames` and `asc` may be null (no such log). `frames` may be `text`:
    // a frame line then starts on a line of its own.
    Output(std::FILE* text, std::FILE* frames, std::FILE* asc, std::FILE* errors);

    void text(const std::string& utf8);
    // `seconds`: time since the start of the measurement; `network`: for the
    // ASC channel (network + 1).
    void frame(const Frame& frame, double seconds, int network, bool transmitted);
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
    // A BLF log of the sent frames besides (null: none).
    void setBlf(BlfWriter* blf) { blf_ = blf; }
    // A TRC log of the sent frames besides (null: none).
    void setTrc(std::FILE* trc) { trc_ = trc; }
    // The --report page, which sees the frames, text and warnings too (null: none).
    void setReport(report::Report* report) { report_ = report; }
    report::Report* report() const { return report_; }
    // The ASC and TRC headers, with the wall-clock time of the start.
    void beginAsc(int64_t startUs);
    // Ends the ASC and TRC logs and completes the BLF log; false (with an
    // error printed) when a log file could not be written in full.
    bool endAsc();
    void flush();

private:
    void clearStatusLocked();
    void printLocked(const char* kind, const std::string& message);

    std::mutex mutex_;
    std::FILE* text_;
    std::FILE* frames_;
    std::FILE* asc_;
    std::FILE* errors_;
    BlfWriter* blf_ = nullptr;
    std::FILE* trc_ = nullptr;
    uint64_t trcFrames_ = 0;
    report::Report* report_ = nullptr;
    bool textAtLineStart_ = true;
    bool statusEnabled_ = false;
    bool statusShown_ = false;
    bool quiet_ = false;
};

}  // namespace qvhost
