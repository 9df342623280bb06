#include "output.h"

#include <cmath>
#include <ctime>

#include "trc.h"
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
    if (asc_ != nullptr) writeAscLocked(frame, seconds, network, transmitted);
    if (blf_ != nullptr) blf_->write(frame, network + 1, transmitted);
    if (trc_ != nullptr) {
        const std::string line =
            formatTrcFrame(++trcFrames_, std::llround(seconds * 1e6), network + 1, frame, transmitted);
        std::fwrite(line.data(), 1, line.size(), trc_);
    }
    if (report_ != nullptr) report_->frame(frame, seconds, network, transmitted);
}

void Output::writeAscLocked(const Frame& frame, double seconds, int network, bool transmitted) {
    char id[16];
    std::snprintf(id, sizeof id, frame.extended ? "%Xx" : "%X", static_cast<unsigned>(frame.id));
    std::string bytes;
    for (uint8_t b : frame.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        bytes += hex;
    }
    const char* direction = transmitted ? "Tx" : "Rx";
    if (frame.fd) {
        static const size_t kDlcLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
        unsigned dlc = 15;
        for (unsigned i = 0; i < 16; ++i) {
            if (frame.data.size() <= kDlcLengths[i]) {
                dlc = i;
                break;
            }
        }
        std::fprintf(asc_, "%11.6f CANFD %3d %-4s %8s  %32s %u %u %x %2zu%s %8d %4d %8X %8d %8d %8d %8d %8d\n", seconds,
                     network + 1, direction, id, "", (frame.fdFlags & 1u) ? 1u : 0u, (frame.fdFlags & 2u) ? 1u : 0u,
                     dlc, frame.data.size(), bytes.c_str(), 0, 0, 0x1000, 0, 0, 0, 0, 0);
    } else if (frame.remote) {
        std::fprintf(asc_, "%11.6f %-2d %-15s %-4s r\n", seconds, network + 1, id, direction);
    } else {
        std::fprintf(asc_, "%11.6f %-2d %-15s %-4s d %zu%s\n", seconds, network + 1, id, direction, frame.data.size(),
                     bytes.c_str());
    }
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
    const std::time_t t = static_cast<std::time_t>(startUs / 1'000'000);
    std::tm tm{};
    if (const std::tm* local = std::localtime(&t)) tm = *local;
    char date[64];
    std::strftime(date, sizeof date, "%a %b %d %I:%M:%S", &tm);
    char ampm[8];
    std::strftime(ampm, sizeof ampm, "%p", &tm);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &tm);
    const int millis = static_cast<int>((startUs / 1000) % 1000);
    std::lock_guard lock(mutex_);
    std::fprintf(asc_, "date %s.%03d %s %s\n", date, millis, ampm[0] == 'P' ? "pm" : "am", year);
    std::fputs("base hex  timestamps absolute\n", asc_);
    std::fputs("no internal events logged\n", asc_);
    std::fprintf(asc_, "Begin Triggerblock %s.%03d %s %s\n", date, millis, ampm[0] == 'P' ? "pm" : "am", year);
    std::fputs("   0.000000 Start of measurement\n", asc_);
}

bool Output::endAsc() {
    std::lock_guard lock(mutex_);
    bool written = true;
    if (asc_ != nullptr) {
        std::fputs("End TriggerBlock\n", asc_);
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
