/*
 * Works out which of three log formats a stream holds and passes it to the matching reader.
 * detectLogFormat judges by content first and by file name last, then leaves the stream where it
 * was, so readLog can read the same stream from its start. The stream must therefore be seekable.
 */
#include "log_input.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "asc.h"
#include "blf.h"
#include "input_error.h"

namespace qvhost {

namespace {

// Only the name is lowered, so `suffix` must be given in lower case.
bool hasSuffix(const std::string& name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[name.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

LogFormat detectLogFormat(std::istream& in, const std::string& fileName) {
    const std::istream::pos_type start = in.tellg();
    char head[4096];
    in.read(head, sizeof head);
    const size_t got = static_cast<size_t>(in.gcount());
    // A log shorter than the buffer sets the fail bit, and seekg would do nothing until it is
    // cleared.
    in.clear();
    in.seekg(start);
    if (looksLikeBlf(head, got)) return LogFormat::Blf;
    std::string_view text(head, got);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    // The first line with anything on it.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        // With a full buffer of blanks, content may still follow, so the suffix decides.
        if (got < sizeof head) return LogFormat::Candump;  // blank: no frames in any format
    } else {
        std::string_view line = text.substr(first);
        line = line.substr(0, line.find('\n'));
        if (line.front() == '(') return LogFormat::Candump;
        if (looksLikeAsc(line)) return LogFormat::Asc;
    }
    if (hasSuffix(fileName, ".asc")) return LogFormat::Asc;
    if (hasSuffix(fileName, ".blf")) return LogFormat::Blf;
    throw InputError(fileName, 0, "not a candump, ASC or BLF log");
}

void readLog(LogFormat format, std::istream& in, const std::string& fileName,
             const std::function<void(const FrameView&)>& onFrame, std::streamsize maxBytes, LogWarnings* warnings) {
    // Only the candump reader is given maxBytes; the other two ignore the limit.
    switch (format) {
    case LogFormat::Candump:
        readCandump(in, fileName, onFrame, maxBytes, warnings);
        return;
    case LogFormat::Asc:
        readAsc(in, fileName, onFrame, true, warnings);
        return;
    case LogFormat::Blf:
        readBlf(in, fileName, onFrame, warnings);
        return;
    }
}

}  // namespace qvhost
