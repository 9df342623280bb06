// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.

#include "logs/detect.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "database/input_error.h"
#include "logs/asc.h"
#include "logs/blf.h"
#include "logs/line_blocks.h"
#include "logs/trc.h"

namespace qvhost {

namespace {

constexpr size_t kHeadBytes = size_t{64} << 10;

// UTF-16 text: a byte order mark, or ASCII characters with a zero byte
// beside each.
bool looksLikeUtf16(std::string_view head) {
    if (head.rfind("\xFF\xFE", 0) == 0 || head.rfind("\xFE\xFF", 0) == 0) return true;
    if (head.size() < 8) return false;
    for (size_t zero : {size_t{0}, size_t{1}}) {
        bool all = true;
        for (size_t i = 0; i + 1 < 8 && all; i += 2) {
            all = head[i + zero] == '\0' && head[i + 1 - zero] != '\0';
        }
        if (all) return true;
    }
    return false;
}

}  // namespace

LogFormat detectLogFormat(std::istream& in, const std::string& fileName) {
    const std::istream::pos_type start = in.tellg();
    std::vector<char> head(kHeadBytes);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    in.clear();
    in.seekg(start);
    if (looksLikeBlf(head.data(), got)) return LogFormat::Blf;
    std::string_view text(head.data(), got);
    if (looksLikeUtf16(text)) {
        throw InputError(fileName, 0, "saved as UTF-16: save the log as UTF-8 or ASCII text to replay it");
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    bool blank = true;
    std::string candumpLine;
    Frame frame;
    long lineNumber = 0;
    // Whole lines only, but the last when the head is the whole file.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        ++lineNumber;
        if (end == std::string_view::npos && got == kHeadBytes) {
            // A line that runs past the head: blanks, which the readers drop,
            // or a text line longer than any of a log (binary data is no log).
            const bool blanks = text.find_first_not_of(" \t\r") == std::string_view::npos;
            const bool binary = std::any_of(text.begin(), text.end(), [](char c) {
                return (c >= 0 && c < ' ' && c != '\t' && c != '\r') || c == '\x7F';
            });
            if (blank && blanks) return LogFormat::Candump;
            if (blank && !binary) throw InputError(fileName, lineNumber, tooLongLine());
            break;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        blank = false;
        candumpLine.assign(line);
        if (parseCandumpLine(candumpLine, frame).empty()) return LogFormat::Candump;
        if (looksLikeTrc(line)) return LogFormat::Trc;
        if (looksLikeAsc(line)) return LogFormat::Asc;
        if (looksLikeCandumpScreen(line)) return LogFormat::CandumpScreen;
        // A line like candump's that does not parse: the reader says why.
        if (line.size() > 1 && line[0] == '(' && line[1] >= '0' && line[1] <= '9' &&
            line.find('#') != std::string_view::npos &&
            std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
            return LogFormat::Candump;
        }
    }
    if (blank) return LogFormat::Candump;  // no frames in any format, as far as the head shows
    throw InputError(fileName, 0, "not a candump, ASC, BLF or TRC log");
}

void readLog(LogFormat format, std::istream& in, const std::string& fileName,
             const std::function<void(const FrameView&)>& onFrame, std::streamsize maxBytes, LogWarnings* warnings) {
    switch (format) {
    case LogFormat::Candump:
        readCandump(in, fileName, onFrame, maxBytes, warnings);
        return;
    case LogFormat::CandumpScreen:
        readCandumpScreen(in, fileName, onFrame, warnings);
        return;
    case LogFormat::Asc:
        readAsc(in, fileName, onFrame, true, warnings);
        return;
    case LogFormat::Blf:
        readBlf(in, fileName, onFrame, warnings);
        return;
    case LogFormat::Trc:
        readTrc(in, fileName, onFrame, warnings);
        return;
    }
}

}  // namespace qvhost
