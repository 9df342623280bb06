// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.

#include "logs/asc.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "database/input_error.h"
#include "logs/hex_digit.h"
#include "logs/line_blocks.h"
#include "logs/text_fields.h"

namespace qvhost {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The words of a line, one after the other.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line) {}
    bool next(std::string_view& word) {
        size_t i = 0;
        while (i < rest_.size() && isBlank(rest_[i])) ++i;
        size_t end = i;
        while (end < rest_.size() && !isBlank(rest_[end])) ++end;
        word = rest_.substr(i, end - i);
        rest_.remove_prefix(end);
        return !word.empty();
    }
    std::string_view rest() const {
        size_t i = 0;
        while (i < rest_.size() && isBlank(rest_[i])) ++i;
        return rest_.substr(i);
    }
    // The next word when it is two hexadecimal digits, the usual data byte:
    // quicker than taking the word and then its number.
    bool hexPair(uint8_t& value) {
        size_t i = 0;
        while (i < rest_.size() && isBlank(rest_[i])) ++i;
        if (rest_.size() - i < 2 || (rest_.size() - i > 2 && !isBlank(rest_[i + 2]))) return false;
        const int high = hexDigit(rest_[i]);
        const int low = hexDigit(rest_[i + 1]);
        if (high < 0 || low < 0) return false;
        value = static_cast<uint8_t>(high << 4 | low);
        rest_.remove_prefix(i + 2);
        return true;
    }

private:
    std::string_view rest_;
};

// "seconds.fraction" into microseconds (rounded to the nearest).
bool parseTime(std::string_view text, int64_t& us) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size() || dot > 12) return false;
    if (!isDigits(text.substr(0, dot)) || !isDigits(text.substr(dot + 1))) return false;
    int64_t seconds = 0;  // up to 12 digits: the microseconds fit into 64 bits with room to add
    for (size_t i = 0; i < dot; ++i) seconds = seconds * 10 + (text[i] - '0');
    int64_t micros = 0;
    size_t digits = 0;
    for (size_t i = dot + 1; i < text.size() && digits < 6; ++i, ++digits) micros = micros * 10 + (text[i] - '0');
    for (; digits < 6; ++digits) micros *= 10;
    if (text.size() > dot + 7 && text[dot + 7] >= '5') ++micros;
    us = seconds * 1'000'000 + micros;
    return true;
}

bool parseNumber(std::string_view text, int base, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f') digit = lower(c) - 'a' + 10;
        else return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > max) return false;
    }
    return true;
}

// The latest time a log may give: about 285,000 years, well within 64 bits.
constexpr int64_t kMaxAscUs = int64_t{9'000'000'000'000} * 1'000'000;

constexpr uint8_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

class AscLine {
public:
    AscLine(std::string_view line, int base, const std::string& file, long lineNumber)
        : words_(line), base_(base), file_(file), lineNumber_(lineNumber) {}

    [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, lineNumber_, message); }

    std::string_view word(const char* what) {
        std::string_view w;
        if (!words_.next(w)) fail(std::string("expected ") + what + ", found the end of the line");
        return w;
    }
    uint64_t number(const char* what, int base, uint64_t max) {
        const std::string_view w = word(what);
        uint64_t value = 0;
        if (!parseNumber(w, base, max, value)) {
            fail(std::string("expected ") + what + " (" + (base == 16 ? "hexadecimal" : "decimal") + ", at most " +
                 std::to_string(max) + "), found \"" + std::string(w) + "\"");
        }
        return value;
    }
    void identifier(FrameView& frame) {
        std::string_view w = word("an identifier");
        frame.extended = !w.empty() && lower(w.back()) == 'x';
        if (frame.extended) w.remove_suffix(1);
        uint64_t id = 0;
        const uint64_t max = frame.extended ? 0x1FFFFFFF : 0x7FF;
        if (!parseNumber(w, base_, max, id)) {
            fail("expected an identifier (" + std::string(base_ == 16 ? "hexadecimal" : "decimal") + ", at most " +
                 (frame.extended ? "1FFFFFFF with 'x'" : "7FF without 'x'") + "), found \"" + std::string(w) +
                 (frame.extended ? "x" : "") + "\"");
        }
        frame.id = static_cast<uint32_t>(id);
    }
    void dataBytes(FrameView& frame, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (base_ != 16 || !words_.hexPair(frame.data[i])) {
                frame.data[i] = static_cast<uint8_t>(number("a data byte", base_, 0xFF));
            }
        }
        frame.length = static_cast<uint8_t>(count);
    }
    std::string_view rest() const { return words_.rest(); }
    int base() const { return base_; }
    // How many of the next words are data bytes (up to `max`).
    size_t byteWordsAhead(size_t max) const {
        Words ahead(words_.rest());
        size_t n = 0;
        uint64_t value = 0;
        for (std::string_view w; n < max && ahead.next(w) && parseNumber(w, base_, 0xFF, value);) ++n;
        return n;
    }

private:
    Words words_;
    int base_;
    const std::string& file_;
    long lineNumber_;
};

}  // namespace

bool looksLikeAsc(std::string_view line) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    for (const char* header : {"date ", "base ", "begin triggerblock", "internal events logged",
                               "no internal events logged"}) {
        if (startsWithNoCase(line, header)) return true;
    }
    // "TIME CHANNEL ID Rx|Tx ...", "TIME CHANNEL ErrorFrame", "TIME CANFD CHANNEL Rx|Tx ...".
    Words words(line);
    std::string_view time;
    std::string_view second;
    std::string_view third;
    std::string_view fourth;
    int64_t us = 0;
    if (!words.next(time) || !parseTime(time, us) || !words.next(second) || !words.next(third)) return false;
    if (isDigits(second) && equalsNoCase(third, "ErrorFrame")) return true;
    if (!(isDigits(second) || equalsNoCase(second, "CANFD")) || !words.next(fourth)) return false;
    return equalsNoCase(fourth, "Rx") || equalsNoCase(fourth, "Tx");
}

namespace {

// The usual CAN frame line of a log in base hex, "TIME CHANNEL ID[x] Rx|Tx d
// LENGTH BYTE...", with two digits per byte, into the frame the general
// reading below makes of it (anything may follow the data bytes). Returns
// false for every other line, which the general reading then decides on:
// a byte loop is quicker than taking the line word by word.
bool parseCanLineFast(std::string_view line, FrameView& frame, int64_t& us) {
    const char* p = line.data();
    const char* const end = p + line.size();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto hex = hexDigit;
    auto spaces = [&]() {
        const char* const from = p;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        return p > from;
    };
    auto wordEnds = [&]() { return p == end || *p == ' ' || *p == '\t'; };

    // The time: up to 12 digits, a dot and digits, rounded to the microsecond.
    int64_t seconds = 0;
    int intDigits = 0;
    for (; p < end && digit(*p); ++p, ++intDigits) {
        if (intDigits == 12) return false;  // more than 12 digits: the general way says why
        seconds = seconds * 10 + (*p - '0');
    }
    if (intDigits == 0 || p == end || *p != '.') return false;
    ++p;
    int64_t micros = 0;
    int fraction = 0;
    bool roundUp = false;
    for (; p < end && digit(*p); ++p, ++fraction) {
        if (fraction < 6) micros = micros * 10 + (*p - '0');
        else if (fraction == 6) roundUp = *p >= '5';
    }
    if (fraction == 0 || !wordEnds()) return false;
    for (int i = fraction; i < 6; ++i) micros *= 10;
    us = seconds * 1'000'000 + micros + (roundUp ? 1 : 0);

    // The channel: 1 to 4 digits.
    if (!spaces()) return false;
    const char* const channel = p;
    int channelNumber = 0;
    for (; p < end && digit(*p); ++p) {
        if (p - channel == 4) return false;  // more than 4 digits
        channelNumber = channelNumber * 10 + (*p - '0');
    }
    if (p == channel || !wordEnds()) return false;
    const std::string_view channelText(channel, static_cast<size_t>(p - channel));

    // The identifier: hexadecimal, 'x' for an extended one.
    if (!spaces()) return false;
    uint32_t id = 0;
    int idDigits = 0;
    for (int h; p < end && (h = hex(*p)) >= 0 && idDigits <= 8; ++p, ++idDigits) id = id << 4 | static_cast<uint32_t>(h);
    if (idDigits == 0 || idDigits > 8) return false;
    const bool extended = p < end && (*p == 'x' || *p == 'X');
    if (extended) ++p;
    if (!wordEnds() || id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return false;

    // The direction, then d and the length code.
    if (!spaces() || end - p < 2) return false;
    const char r = static_cast<char>(p[0] | 0x20);
    const char x = static_cast<char>(p[1] | 0x20);
    if (!((r == 'r' && x == 'x') || (r == 't' && x == 'x'))) return false;
    p += 2;
    if (!wordEnds() || !spaces() || p == end || (*p | 0x20) != 'd') return false;
    ++p;
    if (!wordEnds() || !spaces() || p == end) return false;
    const int dlc = hex(*p++);
    if (dlc < 0 || dlc > 8 || !wordEnds()) return false;  // above 8: the general way decides
    const int count = dlc;

    frame = FrameView{};
    for (int i = 0; i < count; ++i) {
        if (!spaces() || end - p < 2) return false;
        const int high = hex(p[0]);
        const int low = hex(p[1]);
        p += 2;
        if (high < 0 || low < 0 || !wordEnds()) return false;
        frame.data[i] = static_cast<uint8_t>(high << 4 | low);
    }
    frame.length = static_cast<uint8_t>(count);
    frame.id = id;
    frame.extended = extended;
    frame.iface = channelText;
    frame.channel = channelNumber;
    frame.transmitted = r == 't';
    return true;
}

}  // namespace

namespace {

// A CAN frame line after its time and channel: "ID DIR d LENGTH BYTES...",
// "ID DIR r" or "ErrorFrame". False for another event on the channel (no
// direction after the identifier).
bool readCanLine(AscLine& asc, int base, FrameView& frame) {
    if (startsWithNoCase(asc.rest(), "ErrorFrame")) {
        frame.errorFrame = true;
        return true;
    }
    Words lookAhead(asc.rest());
    std::string_view id;
    std::string_view direction;
    if (!lookAhead.next(id) || !lookAhead.next(direction) ||
        !(equalsNoCase(direction, "Rx") || equalsNoCase(direction, "Tx"))) {
        return false;  // another event on the channel
    }
    asc.identifier(frame);
    frame.transmitted = equalsNoCase(asc.word("the direction"), "Tx");
    const std::string_view kind = asc.word("d (data) or r (remote request)");
    if (lower(kind[0]) == 'r') {
        frame.remote = true;
    } else if (equalsNoCase(kind, "d")) {
        const uint64_t dlc = asc.number("the length code", base, 64);
        if (dlc <= 8) {
            asc.dataBytes(frame, static_cast<size_t>(dlc));
        } else {
            // Above 8: a flexible-data-rate length code (9 to 15), or the
            // length itself (12 to 64). A line with the bytes of that
            // length is a CAN FD frame; a code 9 to 15 with 8 bytes is a
            // classic frame of 8 bytes.
            size_t length = 0;
            if (dlc <= 15) {
                length = kDlcLengths[dlc];
            } else {
                for (uint8_t l : kDlcLengths) {
                    if (l == dlc) length = l;
                }
                if (length == 0) {
                    asc.fail("length " + std::to_string(dlc) + " is not one a CAN FD frame has (12, 16, 20, 24, "
                             "32, 48 or 64)");
                }
            }
            const size_t bytes = asc.byteWordsAhead(length);
            if (bytes == length) {
                frame.fd = true;
                asc.dataBytes(frame, length);
            } else if (dlc <= 15) {
                asc.dataBytes(frame, 8);
            } else {
                asc.fail("length " + std::to_string(dlc) + ", the line has " + std::to_string(bytes) +
                         " data bytes");
            }
        }
    } else {
        asc.fail("expected d (data) or r (remote request), found \"" + std::string(kind) + "\"");
    }
    return true;
}

// A CAN FD frame line after "CANFD" and its channel: "DIR ErrorFrame", or
// "DIR ID [NAME] BRS ESI DLC LENGTH BYTES...".
void readCanFdLine(AscLine& asc, int base, FrameView& frame) {
    frame.transmitted = equalsNoCase(asc.word("the direction"), "Tx");
    if (startsWithNoCase(asc.rest(), "ErrorFrame")) {
        frame.errorFrame = true;
        frame.fd = false;
        return;
    }
    asc.identifier(frame);
    // A symbolic name may stand between the identifier and the BRS bit.
    std::string_view brs = asc.word("the bit rate switch (0 or 1)");
    if (!isDigits(brs)) brs = asc.word("the bit rate switch (0 or 1)");
    const std::string_view esi = asc.word("the error state indicator (0 or 1)");
    if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1")) {
        asc.fail("expected bit rate switch and error state indicator (0 or 1), found \"" + std::string(brs) + " " +
                 std::string(esi) + "\"");
    }
    frame.fdFlags = static_cast<uint8_t>((brs == "1" ? 1 : 0) | (esi == "1" ? 2 : 0));
    const uint64_t dlc = asc.number("the length code", base, 15);
    const uint64_t length = asc.number("the data length", 10, 64);
    if (length == 0) {
        frame.remote = true;  // as python-can reads it: no data bytes is a remote request
    } else {
        if (kDlcLengths[dlc] != length) {
            asc.fail("length code " + std::to_string(dlc) + " stands for " + std::to_string(kDlcLengths[dlc]) +
                     " bytes, the line has " + std::to_string(length));
        }
        asc.dataBytes(frame, static_cast<size_t>(length));
    }
}

}  // namespace

void readAsc(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             bool quickPath, LogWarnings* warnings) {
    int base = 16;
    bool relative = false;
    int64_t lastUs = 0;
    long lineNumber = 0;
    FrameView frame;
    // Lines with a direction (Rx, Tx) that are no frame line read here:
    // frames another writer spelled differently, counted and reported.
    long readOver = 0;
    long firstReadOver = 0;
    auto stepOver = [&](std::string_view line) {
        Words words(line);
        for (std::string_view w; words.next(w);) {
            if (equalsNoCase(w, "Rx") || equalsNoCase(w, "Tx")) {
                if (readOver++ == 0) firstReadOver = lineNumber;
                return;
            }
        }
    };
    // Relative timestamps add up: the sum stays within what 64 bits hold.
    auto timeOf = [&](int64_t us) {
        if (relative) {
            if (us > kMaxAscUs - lastUs) {
                throw InputError(fileName, lineNumber,
                                 "the relative timestamps add up beyond the representable range (" +
                                     std::to_string(kMaxAscUs / 1'000'000) + " seconds)");
            }
            us += lastUs;
        }
        lastUs = us;
        return us;
    };
    forEachLine(in, -1, [&](std::string_view line) {
        ++lineNumber;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (base == 16 && quickPath) {
            int64_t us = 0;
            if (parseCanLineFast(line, frame, us)) {
                frame.timestampUs = timeOf(us);
                frame.line = lineNumber;
                onFrame(frame);
                return;
            }
        }
        if (startsWithNoCase(line, "base ")) {
            Words words(line);
            std::string_view w;
            words.next(w);
            if (!words.next(w) || !(equalsNoCase(w, "hex") || equalsNoCase(w, "dec"))) {
                throw InputError(fileName, lineNumber, "expected \"base hex\" or \"base dec\"");
            }
            base = equalsNoCase(w, "hex") ? 16 : 10;
            if (words.next(w) && equalsNoCase(w, "timestamps") && words.next(w)) relative = equalsNoCase(w, "relative");
            return;
        }
        // A frame line: "TIME CHANNEL ID DIR d|r ...", "TIME CHANNEL ErrorFrame"
        // or "TIME CANFD ..."; other lines are header lines or other events.
        Words words(line);
        std::string_view timeWord;
        int64_t us = 0;
        // (A time of more than 12 digits of seconds makes no frame line.)
        if (!words.next(timeWord) || !parseTime(timeWord, us)) return stepOver(line);
        us = timeOf(us);
        std::string_view channelWord;
        if (!words.next(channelWord)) return;
        const bool fd = equalsNoCase(channelWord, "CANFD");
        if (!fd && !isDigits(channelWord)) return stepOver(line);

        AscLine asc(words.rest(), base, fileName, lineNumber);
        frame = FrameView{};
        frame.timestampUs = us;
        frame.line = lineNumber;
        frame.fd = fd;
        if (fd) channelWord = asc.word("the channel");
        if (!isDigits(channelWord) || channelWord.size() > 4) {
            asc.fail("expected the channel (a number), found \"" + std::string(channelWord) + "\"");
        }
        frame.iface = channelWord;
        for (char c : channelWord) frame.channel = frame.channel * 10 + (c - '0');

        if (!fd) {
            if (!readCanLine(asc, base, frame)) return stepOver(line);
        } else {
            readCanFdLine(asc, base, frame);
        }
        onFrame(frame);
    }, [&] { throw InputError(fileName, lineNumber + 1, tooLongLine()); });
    if (readOver > 0 && warnings != nullptr) {
        warnings->push_back(fileName + ":" + std::to_string(firstReadOver) + ": " + std::to_string(readOver) +
                            (readOver == 1 ? " line that looks like a frame but is not a CAN frame line was"
                                           : " lines that look like frames but are not CAN frame lines were") +
                            " read over (the first here)");
    }
}

namespace {

// printf into a string.
template <class... Args>
std::string printed(const char* format, Args... args) {
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

std::string formatAscHeader(int64_t startUs) {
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
    const char* const half = ampm[0] == 'P' ? "pm" : "am";
    std::string text = printed("date %s.%03d %s %s\n", date, millis, half, year);
    text += "base hex  timestamps absolute\n";
    text += "no internal events logged\n";
    text += printed("Begin Triggerblock %s.%03d %s %s\n", date, millis, half, year);
    text += "   0.000000 Start of measurement\n";
    return text;
}

namespace {

// The longest line after its time: an FD frame of 64 bytes on a channel of
// 11 characters comes to about 330.
constexpr size_t kAscLineRoom = 512;

// "%11.6f" of us / 1e6: the seconds and six digits of microseconds (exact,
// as printf rounds a double of whole microseconds), right-aligned in 11.
char* ascTime(char* p, int64_t us) {
    namespace tf = textfields;
    const uint64_t magnitude = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
    const uint64_t seconds = magnitude / 1'000'000;
    const int digits = tf::decimalDigits(seconds);
    const int size = (us < 0 ? 1 : 0) + digits + 7;
    p = tf::spaces(p, 11 - size);
    if (us < 0) *p++ = '-';
    tf::decimalAt(p, seconds, digits);
    p += digits;
    *p++ = '.';
    return tf::zeroPadded(p, magnitude % 1'000'000, 6);
}

// The identifier as "%X" with 'x' after an extended one, in a field of `width`.
char* ascId(char* p, const FrameView& frame, int width) {
    namespace tf = textfields;
    const int digits = frame.id == 0 ? 1 : (std::bit_width(frame.id) + 3) / 4;
    const int size = digits + (frame.extended ? 1 : 0);
    if (width > size) p = tf::spaces(p, width - size);
    p = tf::hex(p, frame.id, 1);
    if (frame.extended) *p++ = 'x';
    return width < -size ? tf::spaces(p, -width - size) : p;
}

// A frame line after its time, with its line break.
char* ascFrameRest(char* p, const FrameView& frame, int channel, bool transmitted) {
    namespace tf = textfields;
    if (frame.errorFrame) {
        // As python-can writes one: the channel, two spaces, "ErrorFrame".
        *p++ = ' ';
        p = tf::signedField(p, channel);
        std::memcpy(p, "  ErrorFrame\n", 13);
        return p + 13;
    }
    const char* const direction = transmitted ? "Tx  " : "Rx  ";
    const size_t length = std::min<size_t>(frame.length, sizeof frame.data);
    if (frame.fd) {
        unsigned dlc = 15;
        for (unsigned i = 0; i < 16; ++i) {
            if (length <= kDlcLengths[i]) {
                dlc = i;
                break;
            }
        }
        // "%11.6f CANFD %3d %-4s %8s  %32s %u %u %x %2zu BYTES %8d %4d %8X %8d %8d %8d %8d %8d"
        std::memcpy(p, " CANFD ", 7);
        p += 7;
        p = tf::signedField(p, channel, 3);
        *p++ = ' ';
        std::memcpy(p, direction, 4);
        p += 4;
        *p++ = ' ';
        p = ascId(p, frame, 8);
        std::memset(p, ' ', 35);  // two spaces, an empty name of 32, one
        p += 35;
        *p++ = (frame.fdFlags & 1u) ? '1' : '0';
        *p++ = ' ';
        *p++ = (frame.fdFlags & 2u) ? '1' : '0';
        *p++ = ' ';
        *p++ = "0123456789abcdef"[dlc];
        *p++ = ' ';
        p = tf::unsignedField(p, length, 2);
        for (size_t i = 0; i < length; ++i) {
            *p++ = ' ';
            p = tf::hexByte(p, frame.data[i]);
        }
        // The message flags as peers write and read them: extended data
        // length (0x1000), bit rate switch (0x2000), error state (0x4000).
        static constexpr char kFlags[4][5] = {"1000", "3000", "5000", "7000"};
        static constexpr char kHead[] = "        0    0     ";
        static constexpr char kTail[] = "        0        0        0        0        0\n";
        std::memcpy(p, kHead, sizeof kHead - 1);
        p += sizeof kHead - 1;
        std::memcpy(p, kFlags[frame.fdFlags & 3u], 4);
        p += 4;
        std::memcpy(p, kTail, sizeof kTail - 1);
        return p + sizeof kTail - 1;
    }
    // "%11.6f %-2d %-15s %-4s d %zu BYTES" or "... %-4s r"
    *p++ = ' ';
    p = tf::signedField(p, channel, -2);
    *p++ = ' ';
    p = ascId(p, frame, -15);
    *p++ = ' ';
    std::memcpy(p, direction, 4);
    p += 4;
    if (frame.remote) {
        std::memcpy(p, " r\n", 3);
        return p + 3;
    }
    std::memcpy(p, " d ", 3);
    p += 3;
    p = tf::unsignedField(p, length);
    for (size_t i = 0; i < length; ++i) {
        *p++ = ' ';
        p = tf::hexByte(p, frame.data[i]);
    }
    *p++ = '\n';
    return p;
}

}  // namespace

void appendAscFrame(std::string& out, const FrameView& frame, int64_t offsetUs, int channel, bool transmitted) {
    char line[32 + kAscLineRoom];
    char* p = ascTime(line, offsetUs);
    p = ascFrameRest(p, frame, channel, transmitted);
    out.append(line, static_cast<size_t>(p - line));
}

std::string formatAscFrame(const Frame& frame, double seconds, int channel, bool transmitted) {
    // The time as printf gives any double; the rest as appendAscFrame writes it.
    std::string line = printed("%11.6f", seconds);
    char rest[kAscLineRoom];
    const char* const end = ascFrameRest(rest, viewOf(frame), channel, transmitted);
    line.append(rest, static_cast<size_t>(end - rest));
    return line;
}

std::string formatAscFooter() {
    return "End TriggerBlock\n";
}

}  // namespace qvhost
