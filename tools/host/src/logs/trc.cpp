// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.

#include "logs/trc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "database/input_error.h"
#include "logs/hex_digit.h"
#include "logs/line_blocks.h"
#include "logs/text_fields.h"

namespace qvhost {

namespace {

// A fixed set of characters compared directly, so the result depends on no locale and bytes above
// 127 are no blanks.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The words are views into `line` and hold no copy: they are valid only as long as the bytes
// behind it. A line of blanks gives an empty vector, and runs of blanks give no empty words.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// An empty text counts as no number, so callers can convert whatever passes without a check of
// their own.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A message number of version 1.x: "N)".
bool isNumbered(std::string_view word) {
    return word.size() >= 2 && word.back() == ')' && isDigits(word.substr(0, word.size() - 1));
}

// Indexed by the data length code. The first nine entries equal their index, so a code up to 8 is
// also the byte count; the ascending order is what lets appendTrcFrame take the first entry that
// fits.
constexpr uint8_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The time offset in milliseconds ("17535.4") into microseconds, rounded:
// up to 12 digits of milliseconds, so that it cannot overflow.
bool parseOffset(std::string_view text, int64_t& us) {
    // Without a dot, `whole` is the entire text. Digits are needed on each side of a dot that is
    // there: ".5" and "5." are both refused.
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() > 12 || !isDigits(whole)) return false;
    int64_t ms = 0;
    for (char c : whole) ms = ms * 10 + (c - '0');
    int64_t micros = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (!isDigits(fraction)) return false;
        size_t i = 0;
        // Missing places count as zeros: the "4" of "17535.4" becomes 4, 40, then 400, which gives
        // 17535400 microseconds.
        for (; i < 3; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        // Only the fourth digit decides the rounding. "0.9996" makes micros 1000, which the sum
        // below carries into the next millisecond.
        if (fraction.size() > 3 && fraction[3] >= '5') ++micros;
    }
    us = ms * 1000 + micros;
    return true;
}

// The columns of a version 2.x log, by their letters.
struct Columns {
    // Each field is the index of its word in a message line, -1 where the log has no such column.
    int number = -1, offset = -1, type = -1, bus = -1, id = -1, direction = -1, dlc = -1, length = -1, data = -1;
};

// An empty text, or why the column list is refused. A letter given twice
// would leave it open which column holds that field: refused.
std::string parseColumns(std::string_view text, Columns& columns) {
    // Starts from nothing, so a second column line does not inherit positions from the one before
    // it.
    columns = Columns{};
    int index = 0;
    size_t i = 0;
    std::string seen;
    // The bound includes text.size() so that an empty text or a trailing comma yields one more,
    // empty letter, which is then refused: "N,O," fails, while "N,O" leaves the loop with i at 4.
    while (i <= text.size()) {
        const size_t comma = std::min(text.find(',', i), text.size());
        std::string_view letter = text.substr(i, comma - i);
        while (!letter.empty() && isBlank(letter.back())) letter.remove_suffix(1);
        if (letter.size() != 1) return "unknown columns \"" + std::string(text) + "\"";
        if (seen.find(letter[0]) != std::string::npos) {
            return "column \"" + std::string(letter) + "\" given twice in \"" + std::string(text) + "\"";
        }
        seen += letter[0];
        switch (letter[0]) {
        case 'N': columns.number = index; break;
        case 'O': columns.offset = index; break;
        case 'T': columns.type = index; break;
        case 'B': columns.bus = index; break;
        case 'I': columns.id = index; break;
        case 'd': columns.direction = index; break;
        case 'L': columns.dlc = index; break;
        case 'l': columns.length = index; break;
        case 'D': columns.data = index; break;
        default: break;  // R (reserved) and others: a column to step over
        }
        ++index;
        i = comma + 1;
    }
    // The data must be the last column because it spans as many words as the frame has bytes; a
    // column after it would have no fixed index. Either length column will do. The other required
    // fields are the ones readTrc reads without asking whether they exist.
    const bool complete = columns.offset >= 0 && columns.type >= 0 && columns.id >= 0 && columns.data >= 0 &&
                          (columns.dlc >= 0 || columns.length >= 0) && columns.data == index - 1;
    return complete ? std::string() : "unknown columns \"" + std::string(text) + "\"";
}

// The words of one message line with the checks for each field. Every method that reads a field
// takes the word's index, writes the result into the frame or returns it, and throws InputError
// with the file and line when the word does not fit.
class TrcLine {
public:
    // Keeps references to the words and the file name, so both must outlive the object; readTrc
    // makes a new one for each message line.
    TrcLine(const std::vector<std::string_view>& words, const std::string& file, long line)
        : words_(words), file_(file), line_(line) {}
    [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, line_, message); }
    // The bounds check for all field methods: a line that ends early is reported by the name of
    // the field it lacks.
    std::string_view at(size_t i, const char* what) const {
        if (i >= words_.size()) fail(std::string("expected ") + what + ", found the end of the line");
        return words_[i];
    }
    void offset(size_t i, FrameView& frame) const {
        const std::string_view w = at(i, "the time offset");
        if (!parseOffset(w, frame.timestampUs)) {
            fail("expected the time offset in milliseconds (up to 12 digits), found \"" + std::string(w) + "\"");
        }
    }
    // The interface name is the bus number as written and points into the line, so it is valid
    // during the callback only.
    void bus(size_t i, FrameView& frame) const {
        const std::string_view w = at(i, "the bus");
        frame.iface = w;
        frame.channel = 0;
        // A word that is not a number, or has more than 4 digits, is replaced by an empty one,
        // which leaves the channel at 0. The check below thus refuses it together with a bus of 0.
        for (char c : isDigits(w) && w.size() <= 4 ? w : std::string_view()) frame.channel = frame.channel * 10 + (c - '0');
        if (frame.channel == 0) fail("expected the bus (a number from 1 to 9999), found \"" + std::string(w) + "\"");
    }
    // At most 8 digits are taken, so the shifts never push a digit out of the 32 bits.
    void id(size_t i, FrameView& frame) const {
        const std::string_view w = at(i, "the identifier");
        uint32_t value = 0;
        bool ok = !w.empty() && w.size() <= 8;
        for (size_t k = 0; ok && k < w.size(); ++k) {
            const int digit = hexDigit(w[k]);
            ok = digit >= 0;
            value = value << 4 | static_cast<uint32_t>(digit < 0 ? 0 : digit);
        }
        // More than 4 digits: an extended identifier.
        frame.extended = w.size() > 4;
        // The digit count, not the value, tells the kinds apart: "0123" is standard 0x123,
        // "00000123" is extended 0x123, and "0800" is refused because it is above 7FF.
        if (!ok || value > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) {
            fail("expected the identifier (hexadecimal, up to 4 digits and 7FF for a standard one, 8 digits and "
                 "1FFFFFFF for an extended one), found \"" +
                 std::string(w) + "\"");
        }
        frame.id = value;
    }
    unsigned number(size_t i, const char* what, unsigned max) const {
        const std::string_view w = at(i, what);
        unsigned value = 0;
        // The order matters: std::stoul sees only one or two digits, so it can neither throw nor
        // overflow, and `value` is set before it is compared or returned.
        if (!isDigits(w) || w.size() > 2 || (value = static_cast<unsigned>(std::stoul(std::string(w)))) > max) {
            fail(std::string("expected ") + what + " (at most " + std::to_string(max) + "), found \"" + std::string(w) +
                 "\"");
        }
        return value;
    }
    // `length` must not exceed the 64 bytes of frame.data; the callers get it from number() or
    // from kDlcLengths, which both keep to that.
    void data(size_t from, size_t length, FrameView& frame) const {
        for (size_t k = 0; k < length; ++k) {
            const std::string_view w = at(from + k, "a data byte");
            const int high = w.size() == 2 ? hexDigit(w[0]) : -1;
            const int low = w.size() == 2 ? hexDigit(w[1]) : -1;
            if (high < 0 || low < 0) fail("expected a data byte (two hexadecimal digits), found \"" + std::string(w) + "\"");
            frame.data[k] = static_cast<uint8_t>(high << 4 | low);
        }
        frame.length = static_cast<uint8_t>(length);
    }
    size_t size() const { return words_.size(); }

private:
    const std::vector<std::string_view>& words_;
    const std::string& file_;
    long line_;
};

}  // namespace

// Expects one line of the log. A numbered line needs four words because the shortest frame of
// version 1.0, one without data, has just number, offset, identifier and length.
bool looksLikeTrc(std::string_view line) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.rfind(";$FILEVERSION", 0) == 0) return true;
    const std::vector<std::string_view> words = wordsOf(line);
    int64_t us = 0;
    return words.size() >= 4 && isNumbered(words[0]) && parseOffset(words[1], us);
}

// Header lines set the version and the columns, and the message lines after them are read
// accordingly. A malformed line throws, after the frames before it have been handed out.
void readTrc(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             LogWarnings* /*warnings*/) {
    // Major times ten plus minor, so that versions can be compared: 20 and above use the column
    // list, those below have fixed positions.
    int version = 10;  // without a version line: 1.0
    Columns columns;
    // Keeps a column line that comes before the version line from being overwritten by that
    // version's default columns.
    bool columnsGiven = false;
    long lineNumber = 0;
    FrameView frame;
    std::vector<std::string_view> words;
    // The line is counted first, so the number is right for comments and blank lines too. The
    // handler for overlong lines adds 1 because forEachLine calls it in place of this function,
    // before the line is counted.
    forEachLine(in, -1, [&](std::string_view line) {
        ++lineNumber;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.empty()) return;
        if (line.front() == ';') {
            if (line.rfind(";$FILEVERSION=", 0) == 0) {
                const std::string_view v = line.substr(14);
                if (v == "1.1") version = 11;
                else if (v == "1.2") version = 12;
                else if (v == "1.3") version = 13;
                else if (v == "2.0") version = 20;
                else if (v == "2.1") version = 21;
                else if (v != "1.0") throw InputError(fileName, lineNumber, "unknown TRC version \"" + std::string(v) + "\"");
                else version = 10;
                // Both default lists are complete, so the result needs no check, and from version
                // 2.0 on the required columns are always set.
                if (version >= 20 && !columnsGiven) {
                    parseColumns(version == 20 ? "N,O,T,I,d,l,D" : "N,O,T,B,I,d,R,L,D", columns);
                }
            } else if (line.rfind(";$COLUMNS=", 0) == 0) {
                const std::string error = parseColumns(line.substr(10), columns);
                if (!error.empty()) throw InputError(fileName, lineNumber, error);
                columnsGiven = true;
            }
            return;
        }
        words = wordsOf(line);
        TrcLine trc(words, fileName, lineNumber);
        // Cleared for every line, so no flag, direction or data byte carries over from the frame
        // before. Bus 1 stands where the log has no bus column.
        frame = FrameView{};
        frame.line = lineNumber;
        frame.iface = "1";
        frame.channel = 1;
        if (version < 20) {
            if (!isNumbered(words[0])) trc.fail("expected a message line \"N) TIME ...\"");
            size_t i = 1;
            trc.offset(i++, frame);
            if (version >= 12) trc.bus(i++, frame);
            if (version >= 11) {
                const std::string_view type = trc.at(i++, "the message type");
                if (type != "Rx" && type != "Tx") return;  // a status or error report
                frame.transmitted = type == "Tx";
            }
            const std::string_view id = trc.at(i, "the identifier");
            // Must come before the identifier is parsed, which would refuse this value as above
            // 1FFFFFFF. Version 1.0 has no type word to tell such a line by.
            if (version == 10 && id == "FFFFFFFF") return;  // a status report
            trc.id(i++, frame);
            if (version >= 13) ++i;  // reserved
            const unsigned dlc = trc.number(i++, "the data length", 8);
            // A remote request keeps the length it asks for but has the word RTR in place of data
            // bytes. That one word is what the count below allows for.
            if (i < trc.size() && trc.at(i, "") == "RTR") {
                frame.remote = true;
                frame.length = static_cast<uint8_t>(dlc);
            } else {
                trc.data(i, dlc, frame);
            }
            if (i + (frame.remote ? 1 : dlc) != trc.size()) trc.fail("unexpected text after the data bytes");
            onFrame(frame);
            return;
        }
        if (!isDigits(words[0])) trc.fail("expected a message line \"N TIME TYPE ...\"");
        const std::string_view type = trc.at(static_cast<size_t>(columns.type), "the message type");
        const bool fd = type == "FD" || type == "FB" || type == "FE" || type == "BI";
        const bool remote = type == "RR";
        const bool error = type == "ER";
        // Lines of other types are left before their remaining columns are checked, since those
        // need not hold what a frame has.
        if (type != "DT" && !fd && !remote && !error) return;  // status, events, error counters
        trc.offset(static_cast<size_t>(columns.offset), frame);
        if (columns.bus >= 0) trc.bus(static_cast<size_t>(columns.bus), frame);
        // A line too short for this column is not refused here; the frame then counts as received.
        if (columns.direction >= 0 && static_cast<size_t>(columns.direction) < words.size()) {
            frame.transmitted = words[static_cast<size_t>(columns.direction)] == "Tx";
        }
        // An error frame is handed out with its time, bus and direction only; the identifier stays
        // 0 and the rest of the line is not read.
        if (error) {
            frame.errorFrame = true;
            onFrame(frame);
            return;
        }
        trc.id(static_cast<size_t>(columns.id), frame);
        size_t length = 0;
        // The length code wins where a log has both columns. Its limit of 15 keeps the index
        // inside kDlcLengths.
        if (columns.dlc >= 0) {
            const unsigned dlc = trc.number(static_cast<size_t>(columns.dlc), "the data length code", fd ? 15 : 8);
            length = kDlcLengths[dlc];
        } else {
            length = trc.number(static_cast<size_t>(columns.length), "the data length", fd ? 64 : 8);
            if (fd && std::find(std::begin(kDlcLengths), std::end(kDlcLengths), length) == std::end(kDlcLengths)) {
                trc.fail("data length " + std::to_string(length) + " is not one a CAN FD frame has");
            }
        }
        frame.fd = fd;
        // Bit 0 for FB, bit 1 for FE, both for BI; appendTrcFrame indexes its type names with the
        // same two bits.
        frame.fdFlags = static_cast<uint8_t>((type == "FB" || type == "BI" ? 1 : 0) | (type == "FE" || type == "BI" ? 2 : 0));
        const size_t dataAt = static_cast<size_t>(columns.data);
        if (remote) {
            frame.remote = true;
            frame.length = static_cast<uint8_t>(length);
            if (trc.size() > dataAt) trc.fail("a remote request with data bytes");
        } else {
            trc.data(dataAt, length, frame);
            if (trc.size() != dataAt + length) trc.fail("unexpected text after the data bytes");
        }
        onFrame(frame);
    }, [&] { throw InputError(fileName, lineNumber + 1, tooLongLine()); });
}

// The version and column list written here must match the order in which appendTrcFrame lays out
// its fields, as readers find them by that list.
std::string formatTrcHeader(int64_t startUs) {
    // The start as days since 1899-12-30, the form the header gives it in.
    const double days = 25569.0 + static_cast<double>(startUs) / 86400e6;
    char line[64];
    std::snprintf(line, sizeof line, ";$STARTTIME=%.10f\r\n", days);
    std::string text = ";$FILEVERSION=2.1\r\n";
    text += line;
    text += ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
            ";\r\n"
            ";   Written by qorvend-host\r\n"
            ";   Message   Time    Type    ID     Rx/Tx\r\n"
            ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
            ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
            ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
            ";   |         |       |  |    |      |  |  |    |\r\n"
            ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n";
    return text;
}

void appendTrcFrame(std::string& out, uint64_t number, int64_t offsetUs, int bus, const FrameView& frame,
                    bool transmitted) {
    namespace tf = textfields;
    // The columns as python-can's writer lays them out:
    // "%7llu %9lld.%03lld %s %2d %8s %2s -  %-4u DATA\r\n".
    const size_t length = std::min<size_t>(frame.length, sizeof frame.data);
    const char* type = "DT";
    unsigned dlc = static_cast<unsigned>(length);
    // The order sets the precedence: an error frame is written as ER whatever its other flags, and
    // a remote request as RR.
    if (frame.errorFrame) {
        type = "ER";
    } else if (frame.remote) {
        type = "RR";
    } else if (frame.fd) {
        static const char* const kTypes[] = {"FD", "FB", "FE", "BI"};
        type = kTypes[frame.fdFlags & 3u];
        dlc = 15;
        // Takes the smallest code whose length holds the data: 10 bytes give code 9, which stands
        // for 12.
        for (unsigned i = 0; i < 16; ++i) {
            if (length <= kDlcLengths[i]) {
                dlc = i;
                break;
            }
        }
    }
    // An offset before the start is written as 0; cast to unsigned below, it would turn into a
    // huge number.
    if (offsetUs < 0) offsetUs = 0;
    // Room for the widest line, since the field writers check no bounds: each data byte takes at
    // most 3 characters, and the other fields at their longest stay below 128.
    char line[128 + 3 * sizeof frame.data];
    char* p = tf::unsignedField(line, number, 7);
    *p++ = ' ';
    p = tf::unsignedField(p, static_cast<uint64_t>(offsetUs) / 1000, 9);
    *p++ = '.';
    p = tf::zeroPadded(p, static_cast<uint64_t>(offsetUs) % 1000, 3);
    *p++ = ' ';
    *p++ = type[0];
    *p++ = type[1];
    *p++ = ' ';
    p = tf::signedField(p, bus, 2);
    *p++ = ' ';
    // The digit count carries the kind of identifier: 0x123 is written "0123" when standard and
    // "0000123" when extended, and TrcLine::id reads more than 4 digits as extended.
    p = tf::hex(p, frame.id, frame.extended ? 7 : 4, 8);
    std::memcpy(p, transmitted ? " Tx -  " : " Rx -  ", 7);
    p += 7;
    p = tf::unsignedField(p, dlc, -4);
    *p++ = ' ';
    // These two types end after the length code; readTrc refuses a remote request that has words
    // in the data column.
    if (!frame.remote && !frame.errorFrame) {
        // The data bytes, padded with zeros to the length code's length (FD).
        const size_t shown = dlc < 16 ? kDlcLengths[dlc] : length;
        for (size_t i = 0; i < shown; ++i) {
            if (i > 0) *p++ = ' ';
            if (i < length) {
                p = tf::hexByte(p, frame.data[i]);
            } else {
                *p++ = '0';
                *p++ = '0';
            }
        }
    }
    *p++ = '\r';
    *p++ = '\n';
    // The buffer has no terminating zero, so the length comes from the write position.
    out.append(line, static_cast<size_t>(p - line));
}

// The text includes the line break, and viewOf leaves out data past the 64th byte.
std::string formatTrcFrame(uint64_t number, int64_t offsetUs, int bus, const Frame& frame, bool transmitted) {
    std::string line;
    appendTrcFrame(line, number, offsetUs, bus, viewOf(frame), transmitted);
    return line;
}

}  // namespace qvhost
