// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).

#include "cli/output.h"

#include <cmath>

#include "logs/asc.h"
#include "logs/trc.h"
#include "report/report.h"

namespace qvhost {

Output::Output(std::FILE* text, std::FILE* frames, std::FILE* asc, std::FILE* errors)
    : text_(text), frames_(frames), asc_(asc), errors_(errors) {}

void Output::clearStatusLocked() {
    if (statusShown_) {
        std::fputs("\r\033[K", errors_);
        std::fflush(errors_);
        statusShown_ = false;
    }
}

void Output::clearStatus() {
    std::lock_guard lock(mutex_);
    clearStatusLocked();
}

void Output::text(const std::string& utf8) {
    if (utf8.empty()) return;
    if (report_ != nullptr) report_->text(utf8);
    std::lock_guard lock(mutex_);
    clearStatusLocked();
    std::fwrite(utf8.data(), 1, utf8.size(), text_);
    std::fflush(text_);
    textAtLineStart_ = utf8.back() == '\n';
}

void Output::frame(const Frame& frame, double seconds, int network, bool transmitted) {
    std::lock_guard lock(mutex_);
    if (frames_ != nullptr) {
        clearStatusLocked();
        std::string line = formatCandump(frame);
        if (frames_ == text_ && !textAtLineStart_) line.insert(line.begin(), '\n');
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), frames_);
        std::fflush(frames_);
        if (frames_ == text_) textAtLineStart_ = true;
    }
    if (asc_ != nullptr) {
        const std::string line = formatAscFrame(frame, seconds, network + 1, transmitted);
        std::fwrite(line.data(), 1, line.size(), asc_);
    }
    if (blf_ != nullptr) blf_->write(frame, network + 1, transmitted);
    if (trc_ != nullptr) {
        const std::string line =
            formatTrcFrame(++trcFrames_, std::llround(seconds * 1e6), network + 1, frame, transmitted);
        std::fwrite(line.data(), 1, line.size(), trc_);
    }
    if (report_ != nullptr) report_->frame(frame, seconds, network, transmitted);
}

void Output::printLocked(const char* kind, const std::string& message) {
    clearStatusLocked();
    std::fprintf(errors_, "qorvend-host: %s: %s\n", kind, message.c_str());
    std::fflush(errors_);
}

void Output::warning(const std::string& message) {
    if (report_ != nullptr) report_->warning(message);
    if (quiet_) return;
    std::lock_guard lock(mutex_);
    printLocked("warning", message);
}

void Output::fault(const std::string& message) {
    std::lock_guard lock(mutex_);
    printLocked("warning", message);
}

void Output::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    printLocked("error", message);
}

void Output::status(const std::string& line) {
    if (!statusEnabled_) return;
    std::lock_guard lock(mutex_);
    std::fprintf(errors_, "\r\033[K%s", line.c_str());
    std::fflush(errors_);
    statusShown_ = true;
}

void Output::beginAsc(int64_t startUs) {
    if (trc_ != nullptr) {
        std::lock_guard lock(mutex_);
        std::fputs(formatTrcHeader(startUs).c_str(), trc_);
    }
    if (report_ != nullptr) report_->begin(startUs);
    if (asc_ == nullptr) return;
    const std::string header = formatAscHeader(startUs);
    std::lock_guard lock(mutex_);
    std::fputs(header.c_str(), asc_);
}

bool Output::endAsc() {
    std::lock_guard lock(mutex_);
    bool written = true;
    if (asc_ != nullptr) {
        std::fputs(formatAscFooter().c_str(), asc_);
        if (std::fflush(asc_) != 0 || std::ferror(asc_)) {
            printLocked("error", "the ASC log could not be written in full");
            written = false;
        }
    }
    if (frames_ != nullptr && frames_ != text_ && (std::fflush(frames_) != 0 || std::ferror(frames_))) {
        printLocked("error", "the frame log could not be written in full");
        written = false;
    }
    if (trc_ != nullptr && (std::fflush(trc_) != 0 || std::ferror(trc_))) {
        printLocked("error", "the TRC log could not be written in full");
        written = false;
    }
    if (blf_ != nullptr && !blf_->finish()) {
        printLocked("error", "the BLF log could not be written in full");
        written = false;
    }
    blf_ = nullptr;
    return written;
}

void Output::flush() {
    std::lock_guard lock(mutex_);
    clearStatusLocked();
    std::fflush(text_);
    if (frames_ != nullptr) std::fflush(frames_);
    if (asc_ != nullptr) std::fflush(asc_);
    if (trc_ != nullptr) std::fflush(trc_);
    std::fflush(errors_);
}

}  // namespace qvhost
