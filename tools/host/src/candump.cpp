/*
 * Turns text logs in candump's format into Frame records and back. readCandump walks a stream line
 * by line and hands each non-blank line to parseCandumpLine, which splits it at blanks and reads
 * timestamp, interface and frame in that order. Errors travel as text, empty meaning success,
 * until readCandump adds the file name and line number and throws. formatCandump goes the other
 * way and writes a single line without its line end.
 */
#include "candump.h"

#include <cctype>
#include <cstdio>

#include "input_error.h"

namespace qvhost {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string> splitBlanks(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Blanks at the end of a line leave i equal to start, and no empty word is added for them.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// "(seconds.fraction)" into microseconds.
bool parseTimestamp(const std::string& text, int64_t& us) {
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') return false;
    const size_t dot = text.find('.');
    // Digits are required on both sides of the dot: "(.5)" has its dot at 1, and in "(5.)" the
    // closing bracket follows it directly.
    if (dot == std::string::npos || dot == 1 || dot + 1 >= text.size() - 1) return false;
    int64_t seconds = 0;
    for (size_t i = 1; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || seconds > 9'000'000'000'000LL) return false;
        seconds = seconds * 10 + (text[i] - '0');
    }
    int64_t micros = 0;
    int digits = 0;
    for (size_t i = dot + 1; i + 1 < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        // Digits after the sixth must still be digits but are dropped, not rounded.
        if (digits < 6) {
            micros = micros * 10 + (text[i] - '0');
            ++digits;
        }
    }
    // Pads a short fraction to microseconds: "(1.5)" has read 5, which becomes 500000, and the
    // result is 1500000.
    for (; digits < 6; ++digits) micros *= 10;
    us = seconds * 1'000'000 + micros;
    return true;
}

bool parseHexBytes(const std::string& text, size_t from, std::vector<uint8_t>& bytes) {
    // The first digit of a pair waits here until its second comes; -1 means none is waiting. An
    // odd number of digits leaves one over and fails at the end.
    int high = -1;
    for (size_t i = from; i < text.size(); ++i) {
        // A dot is accepted only between whole bytes: "11.22" passes, while "1.122" fails because
        // a digit is waiting.
        if (text[i] == '.' && high < 0) continue;  // cansend's optional byte separators
        const int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return high < 0;
}

}  // namespace

// Returns an empty text on success, else the reason. The frame is reset first, and after an error
// it may be partly filled, so it must not be used then.
std::string parseCandumpLine(const std::string& line, Frame& frame) {
    frame = Frame{};
    const std::vector<std::string> words = splitBlanks(line);
    if (words.size() < 3) return "expected \"(seconds.micros) interface ID#DATA\"";
    // Newer candump versions add a direction mark after the frame.
    if (words.size() > 4 || (words.size() == 4 && words[3] != "T" && words[3] != "R")) {
        return "unexpected text after the frame: \"" + words[3] + "\"";
    }
    if (!parseTimestamp(words[0], frame.timestampUs)) return "malformed timestamp \"" + words[0] + "\"";
    frame.iface = words[1];

    const std::string& f = words[2];
    const size_t hash = f.find('#');
    if (hash == std::string::npos) return "no '#' between identifier and data in \"" + f + "\"";
    // The number of digits, not the value, decides the kind: "123" is a standard identifier and
    // "00000123" an extended one.
    if (hash != 3 && hash != 8) {
        return "identifier \"" + f.substr(0, hash) + "\" has " + std::to_string(hash) +
               " digits (3 for a standard, 8 for an extended identifier)";
    }
    uint32_t id = 0;
    for (size_t i = 0; i < hash; ++i) {
        const int digit = hexDigit(f[i]);
        if (digit < 0) return "identifier \"" + f.substr(0, hash) + "\" is not hexadecimal";
        id = id << 4 | static_cast<uint32_t>(digit);
    }
    if (hash == 3) {
        if (id > 0x7FF) return "standard identifier " + f.substr(0, 3) + " is above 7FF";
    } else {
        frame.extended = true;
        // Bit 29 marks an error frame and is masked off the identifier below: "20000080" gives an
        // error frame with identifier 0x80. formatCandump sets the bit again.
        frame.errorFrame = (id & 0x20000000u) != 0;
        if ((id & 0xC0000000u) != 0) return "identifier " + f.substr(0, 8) + " has bits above bit 29 set";
        id &= 0x1FFFFFFFu;
    }
    frame.id = id;

    size_t dataAt = hash + 1;
    // A second '#' marks a flexible-data-rate frame. In "123##1AABB" it stands at 4, the flags
    // digit at 5, and the data starts at 6.
    if (dataAt < f.size() && f[dataAt] == '#') {
        frame.fd = true;
        if (dataAt + 1 >= f.size() || hexDigit(f[dataAt + 1]) < 0) return "flexible-data-rate frame without its flags digit";
        frame.fdFlags = static_cast<uint8_t>(hexDigit(f[dataAt + 1]));
        dataAt += 2;
    } else if (dataAt < f.size() && (f[dataAt] == 'R' || f[dataAt] == 'r')) {
        frame.remote = true;
        if (dataAt + 1 == f.size()) return {};
        const int dlc = hexDigit(f[dataAt + 1]);
        if (dataAt + 2 != f.size() || dlc < 0 || dlc > 8) return "malformed remote request \"" + f + "\"";
        // The zero bytes only carry the requested length, as the size of the data; the line itself
        // holds no data for a remote request.
        frame.data.assign(static_cast<size_t>(dlc), 0);
        return {};
    }
    if (!parseHexBytes(f, dataAt, frame.data)) return "data \"" + f.substr(dataAt) + "\" is not pairs of hexadecimal digits";
    const size_t limit = frame.fd ? 64 : 8;
    if (frame.data.size() > limit) {
        return std::to_string(frame.data.size()) + " data bytes; a " + (frame.fd ? "flexible-data-rate" : "classic") +
               " frame holds at most " + std::to_string(limit);
    }
    return {};
}

std::vector<Frame> readCandump(std::istream& in, const std::string& fileName) {
    std::vector<Frame> frames;
    std::string line;
    long lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so the numbers match the file.
        ++lineNumber;
        // getline leaves the carriage return of a Windows line end in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Frame frame;
        const std::string error = parseCandumpLine(line, frame);
        // The first bad line ends the reading, so the caller never gets part of a log.
        if (!error.empty()) throw InputError(fileName, lineNumber, error);
        frame.line = lineNumber;
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::string formatCandump(const Frame& frame) {
    char head[64];
    // A negative time is written as 0, because the division and remainder below would each put a
    // minus sign into the text.
    const int64_t us = frame.timestampUs < 0 ? 0 : frame.timestampUs;
    std::snprintf(head, sizeof head, "(%lld.%06lld) ", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    std::string line = head;
    line += frame.iface;
    char id[16];
    const uint32_t shownId = frame.id | (frame.errorFrame ? 0x20000000u : 0u);
    // An error frame always takes eight digits, since its mark in bit 29 does not fit into three.
    if (frame.extended || frame.errorFrame) std::snprintf(id, sizeof id, " %08X#", static_cast<unsigned>(shownId));
    else std::snprintf(id, sizeof id, " %03X#", static_cast<unsigned>(shownId));
    line += id;
    if (frame.remote) {
        line += 'R';
        return line;
    }
    if (frame.fd) {
        line += '#';
        line += "0123456789ABCDEF"[frame.fdFlags & 0xF];
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t b : frame.data) {
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
    }
    return line;
}

}  // namespace qvhost
