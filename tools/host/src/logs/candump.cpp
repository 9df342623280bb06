// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.

#include "logs/candump.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "database/input_error.h"
#include "logs/hex_digit.h"
#include "logs/line_blocks.h"
#include "logs/text_fields.h"

namespace qvhost {

namespace {

// The decimal digits at p, up to eight: how many there are, and their value.
// Needs eight readable bytes. On little-endian machines the eight bytes are
// looked at together, as one 64-bit number (the first character lowest).
int digitRun(const char* p, uint64_t& value) {
    // Other byte orders take the digits one by one, stopping at the first non-digit or after
    // eight, with the same count and value as the branch below.
    if constexpr (std::endian::native != std::endian::little) {
        int n = 0;
        value = 0;
        for (; n < 8 && p[n] >= '0' && p[n] <= '9'; ++n) value = value * 10 + static_cast<uint64_t>(p[n] - '0');
        return n;
    } else {
        constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
        constexpr uint64_t kZeros = 0x3030303030303030ull;
        uint64_t v;
        std::memcpy(&v, p, 8);
        // A byte is a digit when its high nibble is 3 and adding 6 keeps it so.
        // (A carry out of a non-digit only disturbs the bytes after it.)
        const uint64_t other = ((v & kHigh) ^ kZeros) | (((v + 0x0606060606060606ull) & kHigh) ^ kZeros);
        // The lowest set bit marks the first byte that is no digit: for "1234.567" byte 4 is the
        // '.', its lowest set bit lies within bits 32 to 39, and the division by 8 gives 4.
        const int n = other == 0 ? 8 : std::countr_zero(other) / 8;
        // Without this return the shift below would be by 64 bits, which is undefined for a 64-bit
        // number.
        if (n == 0) {
            value = 0;
            return 0;
        }
        // The digits' values to the top bytes, zeros (leading digits) below.
        v = (v - kZeros) << (8 * (8 - n));
        // Bytes from the first non-digit on have been shifted out, so "123" is now 00000123.
        // Multiplying by 10 and adding the next byte turns digits 1,2,3,4,5,6,7,8 into 12, 34, 56
        // and 78 in bytes 0, 2, 4 and 6; a pair is at most 99, so nothing carries into its
        // neighbour.
        v = v * 10 + (v >> 8);  // pairs of digits
        // The four pairs are weighted and added in the upper 32 bits. For 12, 34, 56, 78 the first
        // product brings 12 * 1000000 + 56 * 100 there, the second 34 * 10000 + 78, together
        // 12345678; the shift drops the partial sums in the lower half.
        v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
             (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
            32;
        value = v;
        return n;
    }
}

// The words of a line, between blanks.
std::vector<std::string_view> splitBlanks(std::string_view line) {
    // The words are views into the line, so the text behind it must outlive them.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Blanks at the end of the line leave start at the end too; the test keeps them from
        // adding an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// 9e12 s are 9.0e18 us, below the 64-bit limit of about 9.22e18, which leaves room for the
// fraction as well.
constexpr int64_t kMaxSeconds = 9'000'000'000'000LL;

// The digits after a decimal point as microseconds: the first six count,
// fewer are padded; false for anything but digits.
bool fractionMicros(std::string_view digits, int64_t& micros) {
    micros = 0;
    int counted = 0;
    // Digits past the sixth are cut off, not rounded, but still checked: "1234567" gives 123456
    // and "12345678x" is refused. An empty text would pass as 0, so the callers rule it out first.
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        if (counted < 6) {
            micros = micros * 10 + (c - '0');
            ++counted;
        }
    }
    for (; counted < 6; ++counted) micros *= 10;
    return true;
}

// "(seconds.fraction)" into microseconds.
bool parseTimestamp(const std::string& text, int64_t& us) {
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') return false;
    const size_t dot = text.find('.');
    // Both sides of the point need a digit: "(.5)" has its point at 1, and in "(5.)" the ')'
    // follows it directly. For "(1.5)" the point is at 2 and the fraction below is one character
    // long.
    if (dot == std::string::npos || dot == 1 || dot + 1 >= text.size() - 1) return false;
    int64_t seconds = 0;
    for (size_t i = 1; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        // The test stands inside the loop so that a long run of digits is refused before the
        // multiplication can overflow.
        seconds = seconds * 10 + (text[i] - '0');
        // Up to 9e12 s, so that the microseconds fit into 64 bits.
        if (seconds > kMaxSeconds) return false;
    }
    int64_t micros = 0;
    if (!fractionMicros(std::string_view(text).substr(dot + 1, text.size() - dot - 2), micros)) return false;
    us = seconds * 1'000'000 + micros;
    return true;
}

bool parseHexBytes(const std::string& text, size_t from, std::vector<uint8_t>& bytes) {
    // The first digit of a pair waits here, -1 meaning none. A dot is skipped just between pairs,
    // so "11.22" gives two bytes while "1.122" fails, as does an odd number of digits. Bytes read
    // before a failure stay in the vector.
    int high = -1;
    for (size_t i = from; i < text.size(); ++i) {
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

// Returns an empty text for a good line, else the reason it is refused; the frame may then be
// partly filled. This is the full form of the parser, with remote requests, byte separators and
// any blanks between the words, and it supplies the messages for readCandump and the '#' form of
// screen lines.
std::string parseCandumpLine(const std::string& line, Frame& frame) {
    frame = Frame{};
    const std::vector<std::string_view> blankSeparated = splitBlanks(line);
    const std::vector<std::string> words(blankSeparated.begin(), blankSeparated.end());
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
    // The number of digits, not the value, decides the kind of identifier: "012" is standard,
    // "00000012" is extended with the same number.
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
        // Bit 29 marks an error frame and is not part of the identifier: "20000004" becomes an
        // error frame with identifier 4. It has to be read before the mask below removes it.
        frame.errorFrame = (id & 0x20000000u) != 0;
        if ((id & 0xC0000000u) != 0) return "identifier " + f.substr(0, 8) + " has bits above bit 29 set";
        id &= 0x1FFFFFFFu;
    }
    frame.id = id;

    size_t dataAt = hash + 1;
    // A second '#' means flexible data rate, with one flags digit before the data: "123##1AABB"
    // has flags 1 and the bytes AA BB.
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
        // A remote request carries no data, so its length is kept as that many zero bytes:
        // "123#R5" gives five, "123#R" none.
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

// The index is at most 8, the longest run digitRun returns.
constexpr int64_t kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// A false result means that this parser does not take the line, not that the line is wrong: remote
// requests, dots between bytes, wider blanks and seconds of more than 12 digits are left to
// parseCandumpLine. The frame may be partly overwritten by then, so a caller must fill it again or
// drop it.
bool parseCandumpLineFast(std::string_view line, FrameView& frame) {
    const char* p = line.data();
    const char* const end = p + line.size();
    auto digitAt = [&](const char* q) { return q < end && *q >= '0' && *q <= '9'; };

    if (p == end || *p++ != '(') return false;
    int64_t seconds = 0;
    int secondDigits = 0;
    // Eight digits at a time while the line has room for them ("(S.F) I X#" follows).
    for (uint64_t run; end - p >= 8;) {
        const int n = digitRun(p, run);
        // The run is appended to what was read before: "1700000000" comes as 17000000 and then
        // "00" with n = 2, giving 17000000 * 100 + 0. The loop ends at 16 digits at the latest,
        // which still fit into 64 bits.
        seconds = seconds * kPowersOf10[n] + static_cast<int64_t>(run);
        secondDigits += n;
        p += n;
        if (n < 8 || secondDigits > 12) break;
    }
    // Takes the digits left when fewer than eight bytes remain, where digitRun must not read.
    for (; digitAt(p) && secondDigits <= 12; ++p) {
        seconds = seconds * 10 + (*p - '0');
        ++secondDigits;
    }
    // Twelve digits stay below kMaxSeconds, so no range check is needed here; longer ones go to
    // the other parser, which has one.
    if (secondDigits == 0 || secondDigits > 12 || p == end || *p++ != '.') return false;
    int64_t micros = 0;
    int fractionDigits = 0;
    if (uint64_t run; end - p >= 8) {
        fractionDigits = digitRun(p, run);
        p += fractionDigits;
        // The first six digits count.
        micros = fractionDigits <= 6 ? static_cast<int64_t>(run)
                                     : static_cast<int64_t>(run / static_cast<uint64_t>(kPowersOf10[fractionDigits - 6]));
    }
    // Reached with digits left after a full run of eight, which are past the sixth and just
    // counted, or near the end of the line, where the number is still being built.
    for (; digitAt(p); ++p) {
        if (fractionDigits < 6) micros = micros * 10 + (*p - '0');
        ++fractionDigits;
    }
    if (fractionDigits == 0 || end - p < 2 || p[0] != ')' || p[1] != ' ') return false;
    p += 2;
    // Pads a short fraction: ".25" has two digits, so 25 * 10000 = 250000 us.
    if (fractionDigits < 6) micros *= kPowersOf10[6 - fractionDigits];
    frame.timestampUs = seconds * 1'000'000 + micros;

    const char* const ifaceBegin = p;
    for (; p < end && *p != ' '; ++p) {
        // parseCandumpLine splits at these characters too; refusing them here keeps both parsers
        // from reading different interface names.
        if (*p >= '\t' && *p <= '\r') return false;  // the other blanks of isspace
    }
    if (p == ifaceBegin || end - p < 2) return false;
    frame.iface = std::string_view(ifaceBegin, static_cast<size_t>(p - ifaceBegin));
    ++p;

    const char* const idBegin = p;
    uint32_t id = 0;
    // Up to nine digits are taken, so that a ninth makes the count wrong instead of being left
    // where the '#' is expected. The bits it pushes out of id do not matter, as the line is then
    // refused.
    for (int digit; p < end && p - idBegin < 9 && (digit = hexDigit(*p)) >= 0; ++p) {
        id = id << 4 | static_cast<uint32_t>(digit);
    }
    const ptrdiff_t idDigits = p - idBegin;
    if ((idDigits != 3 && idDigits != 8) || p == end || *p++ != '#') return false;
    frame.extended = idDigits == 8;
    frame.errorFrame = frame.extended && (id & 0x20000000u) != 0;
    if (frame.extended ? (id & 0xC0000000u) != 0 : id > 0x7FF) return false;
    frame.id = id & 0x1FFFFFFFu;
    // The caller uses one view for many lines, so fields an earlier line set must be cleared here.
    frame.remote = false;
    frame.fd = false;
    frame.fdFlags = 0;
    if (p < end && *p == '#') {
        if (end - p < 2 || hexDigit(p[1]) < 0) return false;
        frame.fd = true;
        frame.fdFlags = static_cast<uint8_t>(hexDigit(p[1]));
        p += 2;
    }
    const int limit = frame.fd ? 64 : 8;
    int length = 0;
    while (p < end && *p != ' ') {
        // The limit is tested before the byte is stored, which keeps the writes inside frame.data.
        // The 'R' of a remote request ends at the hexadecimal test below and so goes to the other
        // parser.
        if (end - p < 2 || length == limit) return false;
        const int high = hexDigit(p[0]);
        const int low = hexDigit(p[1]);
        if (high < 0 || low < 0) return false;
        frame.data[length++] = static_cast<uint8_t>(high << 4 | low);
        p += 2;
    }
    frame.length = static_cast<uint8_t>(length);
    // Nothing after the frame but a direction mark.
    return p == end || (end - p == 2 && (p[1] == 'T' || p[1] == 'R'));
}

void readCandump(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
                 std::streamsize maxBytes, LogWarnings* /*warnings*/) {
    long lineNumber = 0;
    // One view serves the whole log and is overwritten by the next line, so onFrame has to copy
    // what it wants to keep.
    FrameView view;
    Frame slowFrame;
    std::string slowLine;
    auto readLine = [&](std::string_view line) {
        // Blank lines count too, so that the numbers in messages match the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;
        if (!parseCandumpLineFast(line, view)) {
            // Other forms, and the reason a malformed line is refused.
            slowLine.assign(line);
            // The line is parsed again from its start; nothing of the first attempt is used, and
            // the fields below replace whatever it left in the view.
            const std::string error = parseCandumpLine(slowLine, slowFrame);
            if (!error.empty()) throw InputError(fileName, lineNumber, error);
            view.timestampUs = slowFrame.timestampUs;
            view.iface = slowFrame.iface;
            view.id = slowFrame.id;
            view.extended = slowFrame.extended;
            view.errorFrame = slowFrame.errorFrame;
            view.remote = slowFrame.remote;
            view.fd = slowFrame.fd;
            view.fdFlags = slowFrame.fdFlags;
            view.length = static_cast<uint8_t>(slowFrame.data.size());
            // The parser has limited the data to 64 bytes. The test avoids handing memcpy the
            // pointer of an empty vector, which may be null.
            if (!slowFrame.data.empty()) std::memcpy(view.data, slowFrame.data.data(), slowFrame.data.size());
        }
        view.line = lineNumber;
        onFrame(view);
    };
    // The overlong line has not been counted by readLine, hence the + 1.
    forEachLine(in, maxBytes, readLine, [&] { throw InputError(fileName, lineNumber + 1, tooLongLine()); });
}

std::vector<Frame> readCandump(std::istream& in, const std::string& fileName) {
    std::vector<Frame> frames;
    readCandump(in, fileName, [&frames](const FrameView& view) {
        Frame frame;
        frame.timestampUs = view.timestampUs;
        frame.iface = view.iface;
        frame.id = view.id;
        frame.extended = view.extended;
        frame.errorFrame = view.errorFrame;
        frame.remote = view.remote;
        frame.fd = view.fd;
        frame.fdFlags = view.fdFlags;
        frame.data.assign(view.data, view.data + view.length);
        frame.line = view.line;
        frames.push_back(std::move(frame));
    });
    return frames;
}

void appendCandump(std::string& out, const FrameView& frame) {
    namespace tf = textfields;
    // The line in one buffer and one append: the interface goes into it when short.
    constexpr size_t kShortIface = 64;
    // Before the interface come at most 23 characters: 13 digits of seconds, 6 of the fraction and
    // 4 signs. After it come a blank, 8 identifier digits, "##", the flags digit and the line
    // break, 13 in all, besides two per data byte. Longer fields need a larger buffer.
    char line[32 + kShortIface + 16 + 2 * sizeof frame.data];
    char* p = line;
    // The format has no sign here, and a negative number cast to unsigned would turn into a huge
    // time; it is written as 0.
    const uint64_t us = frame.timestampUs < 0 ? 0 : static_cast<uint64_t>(frame.timestampUs);
    *p++ = '(';
    p = tf::unsignedField(p, us / 1'000'000);
    *p++ = '.';
    p = tf::zeroPadded(p, us % 1'000'000, 6);
    *p++ = ')';
    *p++ = ' ';
    if (frame.iface.size() <= kShortIface) {
        if (!frame.iface.empty()) std::memcpy(p, frame.iface.data(), frame.iface.size());
        p += frame.iface.size();
    } else {
        // A long name does not fit the buffer: what is ready goes out first, then the name, and
        // the buffer starts over for the rest.
        out.append(line, static_cast<size_t>(p - line));
        out.append(frame.iface);
        p = line;
    }
    *p++ = ' ';
    // Puts the error mark back into bit 29, where the readers look for it. Such a frame needs
    // eight digits even if it is not marked extended: identifier 4 is written as 20000004.
    const uint32_t shownId = frame.id | (frame.errorFrame ? 0x20000000u : 0u);
    p = tf::hex(p, shownId, frame.extended || frame.errorFrame ? 8 : 3);
    *p++ = '#';
    if (frame.remote) {
        *p++ = 'R';
    } else {
        if (frame.fd) {
            *p++ = '#';
            *p++ = tf::kHexDigits[frame.fdFlags & 0xF];
        }
        // The clamp keeps a length beyond the array from reading past it and from overrunning the
        // line buffer, which is sized for the array.
        const size_t length = std::min<size_t>(frame.length, sizeof frame.data);
        for (size_t i = 0; i < length; ++i) p = tf::hexByte(p, frame.data[i]);
    }
    *p++ = '\n';
    out.append(line, static_cast<size_t>(p - line));
}

std::string formatCandump(const Frame& frame) {
    std::string line;
    appendCandump(line, viewOf(frame));
    line.pop_back();  // the line break
    return line;
}

namespace {

constexpr int64_t kMaxScreenUs = kMaxSeconds * 1'000'000;

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day comes last: January and February belong
    // to the year before.
    y -= m <= 2;
    // Rounds down for negative years as well, which January of year 0 leads to: -1 gives era -1
    // and year 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The days before a month counted from March: April is month 1, (153 + 2) / 5 = 31, the length
    // of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-03-01 the era is 5 and the rest 0: 5 * 146097 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes exactly count digits, and fails when the text is shorter. There is no overflow check, so
// count must stay small; the callers ask for 13 at most. The value may have changed even when the
// result is false.
bool digitsAt(std::string_view text, size_t at, size_t count, int64_t& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "seconds.fraction" (up to 13 digits of seconds) into microseconds.
bool screenSeconds(std::string_view text, int64_t& us) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 13 || dot + 1 == text.size()) return false;
    int64_t seconds = 0;
    // Thirteen digits can still exceed the limit, 9999999999999 for one, hence the second test.
    if (!digitsAt(text, 0, dot, seconds) || seconds > kMaxSeconds) return false;
    int64_t micros = 0;
    if (!fractionMicros(text.substr(dot + 1), micros)) return false;
    us = seconds * 1'000'000 + micros;
    return true;
}

// "YYYY-MM-DD HH:MM:SS.ffffff" into microseconds since the epoch (UTC).
bool screenDate(std::string_view text, int64_t& us) {
    int64_t y, mo, d, h, mi, s;
    // The length test comes first because the separators are then read by index, up to text[19].
    if (text.size() < 20 || !digitsAt(text, 0, 4, y) || text[4] != '-' || !digitsAt(text, 5, 2, mo) || text[7] != '-' ||
        !digitsAt(text, 8, 2, d) || text[10] != ' ' || !digitsAt(text, 11, 2, h) || text[13] != ':' ||
        !digitsAt(text, 14, 2, mi) || text[16] != ':' || !digitsAt(text, 17, 2, s) || text[19] != '.') {
        return false;
    }
    // Second 60 is let through for leap seconds; the sum below makes 23:59:60 the first second of
    // the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    int64_t micros = 0;
    // "0.ffffff" (appended, not "0" + text: GCC 12 warns of an overlap at -O3 there).
    std::string fraction = "0";
    fraction += text.substr(19);
    if (!screenSeconds(fraction, micros)) return false;
    us = (daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s) *
             1'000'000 +
         micros;
    return true;
}

// Seconds may be absolute, counted from the start or the gap to the line before; one line does not
// show which, so readCandumpScreen decides over the whole input.
enum class ScreenTime { None, Seconds, Date };

// One screen line into the frame; an empty text, else what is wrong. `time`
// says which timestamp the line had.
std::string parseScreenLine(std::string_view line, FrameView& frame, ScreenTime& time, Frame& slow) {
    frame = FrameView{};
    time = ScreenTime::None;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    // The timestamp is optional and cut off before the line is split into words, since the date
    // form has a blank inside it.
    if (!line.empty() && line.front() == '(') {
        const size_t close = line.find(')');
        if (close == std::string_view::npos) return "timestamp without its ')'";
        const std::string_view stamp = line.substr(1, close - 1);
        // The two forms cannot be confused: a date has its point at position 19, and screenSeconds
        // takes none beyond 13.
        if (screenSeconds(stamp, frame.timestampUs)) time = ScreenTime::Seconds;
        else if (screenDate(stamp, frame.timestampUs)) time = ScreenTime::Date;
        else return "malformed timestamp \"(" + std::string(stamp) + ")\"";
        line.remove_prefix(close + 1);
    }
    std::vector<std::string_view> words = splitBlanks(line);
    if (words.size() < 2) return "expected \"interface ID [length] bytes\"";
    frame.iface = words[0];
    size_t at = 1;
    bool brs = false;
    bool esi = false;
    // These extra columns stand between interface and identifier, as in "can0 RX B - 123 [08]
    // ...". At least five words are required, so that words[4] exists for the identifier.
    if (words.size() >= 5 && (words[1] == "RX" || words[1] == "TX") && (words[2] == "B" || words[2] == "-") &&
        (words[3] == "E" || words[3] == "-")) {
        brs = words[2] == "B";
        esi = words[3] == "E";
        at = 4;
    }
    const std::string_view idWord = words[at++];
    if (idWord.find('#') != std::string_view::npos) {
        // The frame in the log form.
        std::string text = "(0.0) x ";
        // The made-up timestamp and interface just satisfy parseCandumpLine; the fields copied
        // below leave out both, so those of the screen line stay.
        text += idWord;
        const std::string error = parseCandumpLine(text, slow);
        if (!error.empty()) return error;
        if (at != words.size()) return "unexpected text after the frame: \"" + std::string(words[at]) + "\"";
        frame.id = slow.id;
        frame.extended = slow.extended;
        frame.errorFrame = slow.errorFrame;
        frame.remote = slow.remote;
        frame.fd = slow.fd;
        frame.fdFlags = slow.fdFlags;
        frame.length = static_cast<uint8_t>(slow.data.size());
        if (!slow.data.empty()) std::memcpy(frame.data, slow.data.data(), slow.data.size());
        return {};
    }
    if (idWord.size() != 3 && idWord.size() != 8) {
        return "identifier \"" + std::string(idWord) + "\" has " + std::to_string(idWord.size()) +
               " digits (3 for a standard, 8 for an extended identifier)";
    }
    uint32_t id = 0;
    for (char c : idWord) {
        const int digit = hexDigit(c);
        if (digit < 0) return "identifier \"" + std::string(idWord) + "\" is not hexadecimal";
        id = id << 4 | static_cast<uint32_t>(digit);
    }
    frame.extended = idWord.size() == 8;
    if (frame.extended ? (id & 0xC0000000u) != 0 : id > 0x7FF) {
        return "identifier " + std::string(idWord) + " is out of range";
    }
    frame.errorFrame = frame.extended && (id & 0x20000000u) != 0;
    frame.id = id & 0x1FFFFFFFu;
    if (at == words.size()) return "expected the length \"[n]\" after the identifier";
    const std::string_view lengthWord = words[at++];
    int64_t length = 0;
    // Three characters are "[8]", four are "[08]"; this width is what tells a classic frame from a
    // flexible-data-rate one.
    if (lengthWord.size() < 3 || lengthWord.size() > 4 || lengthWord.front() != '[' || lengthWord.back() != ']' ||
        !digitsAt(lengthWord, 1, lengthWord.size() - 2, length)) {
        return "expected the length \"[n]\", found \"" + std::string(lengthWord) + "\"";
    }
    // candump prints an FD frame's length with two digits.
    frame.fd = lengthWord.size() == 4;
    static constexpr int kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    if (frame.fd ? std::find(std::begin(kFdLengths), std::end(kFdLengths), length) == std::end(kFdLengths)
                 : length > 8) {
        return "length " + std::to_string(length) + " is not one a" + (frame.fd ? " flexible-data-rate" : " classic") +
               " frame has";
    }
    // The B column becomes flag 1 and the E column flag 2, so "B E" gives 3. For a classic frame
    // both are dropped.
    if (frame.fd) frame.fdFlags = static_cast<uint8_t>((brs ? 1 : 0) | (esi ? 2 : 0));
    frame.length = static_cast<uint8_t>(length);
    // The length in brackets stays as the requested one, though no bytes follow.
    if (!frame.fd && at + 2 <= words.size() && words[at] == "remote" && words[at + 1] == "request") {
        frame.remote = true;
        at += 2;
    } else {
        for (int64_t i = 0; i < length; ++i, ++at) {
            // The length was checked against the list or the limit of 8 above, so i stays inside
            // frame.data; what can run out is the words of the line.
            if (at == words.size()) {
                return "the length is " + std::to_string(length) + ", the line has " + std::to_string(i) + " data bytes";
            }
            const std::string_view byte = words[at];
            const int high = byte.size() == 2 ? hexDigit(byte[0]) : -1;
            const int low = byte.size() == 2 ? hexDigit(byte[1]) : -1;
            if (high < 0 || low < 0) return "data byte \"" + std::string(byte) + "\" is not two hexadecimal digits";
            frame.data[i] = static_cast<uint8_t>(high << 4 | low);
        }
    }
    // What may follow: the bytes as text (-a, in quotes) or an error frame's description.
    if (at < words.size() && words[at].front() != '\'' && words[at] != "ERRORFRAME") {
        return "unexpected text after the frame: \"" + std::string(words[at]) + "\"";
    }
    return {};
}

}  // namespace

bool looksLikeCandumpScreen(std::string_view line) {
    FrameView frame;
    ScreenTime time;
    Frame slow;
    return parseScreenLine(line, frame, time, slow).empty();
}

void readCandumpScreen(std::istream& in, const std::string& fileName,
                       const std::function<void(const FrameView&)>& onFrame, LogWarnings* /*warnings*/) {
    FrameView frame;
    Frame slow;
    ScreenTime time;
    long lineNumber = 0;
    auto tooLong = [&] { throw InputError(fileName, lineNumber + 1, tooLongLine()); };
    // Delta timestamps: some timestamp is smaller than the one before.
    bool delta = false;
    // An input that cannot tell its position, such as a pipe, cannot be read twice; its timestamps
    // are then taken as they stand.
    const std::istream::pos_type start = in.tellg();
    if (start != std::istream::pos_type(-1)) {
        int64_t last = 0;
        bool any = false;
        forEachLine(in, -1, [&](std::string_view line) {
            ++lineNumber;
            // Lines that do not parse are passed over here; the second pass reports them with
            // their number.
            if (delta || parseScreenLine(line, frame, time, slow) != "" || time != ScreenTime::Seconds) return;
            // Equal times prove nothing. With 0.0, 0.5, 0.2 the last one is smaller, so all are
            // gaps, and the second pass delivers 0.0, 0.5 and 0.7.
            if (any && frame.timestampUs < last) delta = true;
            last = frame.timestampUs;
            any = true;
        }, tooLong);
        // Reading to the end leaves the stream's end and fail marks set, and seekg does nothing
        // while the fail mark stands.
        in.clear();
        in.seekg(start);
        lineNumber = 0;
    }
    int64_t sum = 0;
    bool afterErrorFrame = false;
    forEachLine(in, -1, [&](std::string_view line) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;
        const std::string error = parseScreenLine(line, frame, time, slow);
        if (!error.empty()) {
            // candump -e describes an error frame on the lines after it, indented.
            if (afterErrorFrame && std::isspace(static_cast<unsigned char>(line.front()))) return;
            throw InputError(fileName, lineNumber, error);
        }
        afterErrorFrame = frame.errorFrame;
        if (delta && time == ScreenTime::Seconds) {
            // Compared by subtraction, because adding first could overflow.
            if (frame.timestampUs > kMaxScreenUs - sum) {
                throw InputError(fileName, lineNumber, "the timestamps add up beyond the representable range");
            }
            sum += frame.timestampUs;
            frame.timestampUs = sum;
        }
        frame.line = lineNumber;
        onFrame(frame);
    }, tooLong);
}

}  // namespace qvhost
