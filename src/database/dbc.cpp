// database/: the DBC database library: the DBC reader, the signal codec and the database model.

#include "database/database.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "database/input_error.h"

namespace qvhost {

namespace {

// The pseudo-message some tools write to hold signals of no message; its
// identifier varies from tool to tool.
const char* const kIndependentSignals = "VECTOR__INDEPENDENT_SIG_MSG";

// Statements that run to a ';', possibly over several lines.
const std::set<std::string> kStatements = {
    "CM_",          "BA_DEF_",     "BA_",          "BA_DEF_DEF_",  "VAL_",          "VAL_TABLE_",
    "BO_TX_BU_",    "EV_",         "ENVVAR_DATA_", "SGTYPE_",      "SGTYPE_VAL_",   "SIG_GROUP_",
    "SIG_TYPE_REF_", "BA_DEF_REL_", "BA_REL_",     "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_",
    "BU_BO_REL_",   "SG_MUL_VAL_", "CAT_DEF_",     "CAT_",         "FILTER",        "BA_DEF_SGTYPE_",
    "BA_SGTYPE_",   "SIG_VALTYPE_",
};
// Statements that take one line.
const std::set<std::string> kLineStatements = {"VERSION", "NS_", "BS_", "BU_", "BO_", "SG_"};

// Tells read() and collectStatement() where a statement may begin. collectStatement() leans on it
// to decide that an unterminated statement is over, so a keyword missing from both sets would be
// swallowed as text there and would stop read() as an unknown keyword.
bool isKeyword(const std::string& word) {
    return kStatements.count(word) != 0 || kLineStatements.count(word) != 0;
}

// The frame formats of the attribute's usual definition, where a file uses
// the attribute without defining it.
const std::vector<std::string> kUsualFrameFormats = {
    "StandardCAN", "ExtendedCAN", "reserved", "reserved", "reserved", "reserved", "reserved",       "reserved",
    "reserved",    "reserved",    "reserved", "reserved", "reserved", "reserved", "StandardCAN_FD", "ExtendedCAN_FD",
};

// The payload lengths a CAN FD frame can have. They must stay in rising order, because
// applyFrameFormats() takes the first one that is not below the message's length.
constexpr size_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// A cursor over the text of one statement (one line, or several for a
// statement that runs to its ';'); faults name the line it starts on.
class Scanner {
public:
    // Keeps references to both strings, so the text and the file name must outlive the scanner; a
    // temporary passed here would dangle.
    Scanner(const std::string& text, const std::string& file, long lineNumber)
        : text_(text), file_(file), lineNumber_(lineNumber) {}

    // Line breaks count as blanks too, which is what lets a statement joined from several lines be
    // read like a single one. The cast is needed because std::isspace is undefined for negative
    // char values, which bytes above 0x7F can be.
    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ >= text_.size();
    }
    // Consumes leading blanks even when the answer is false, but never the character itself, so
    // callers can test several characters in turn.
    bool peek(char c) {
        skipBlanks();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    bool accept(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    void expect(char c, const char* what) {
        if (!accept(c)) fail(std::string("expected '") + c + "' " + what + found());
    }
    // Letters, digits and '_'; names may start with a digit.
    std::string identifier(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && isNameCharacter(text_[pos_])) ++pos_;
        if (start == pos_) fail(std::string("expected ") + what + found());
        return text_.substr(start, pos_ - start);
    }
    // A message or signal name as some files write it: like identifier(),
    // but any character but a blank or ':' goes on it; `loose` tells whether
    // one did. References to names read them alike.
    std::string name(const char* what) {
        bool loose = false;
        return looseName(what, loose);
    }
    std::string looseName(const char* what, bool& loose) {
        skipBlanks();
        const size_t start = pos_;
        loose = false;
        for (; pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != ':'; ++pos_) {
            loose = loose || !isNameCharacter(text_[pos_]);
        }
        if (start == pos_) fail(std::string("expected ") + what + found());
        return text_.substr(start, pos_ - start);
    }
    unsigned long long unsignedNumber(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        // A letter or '_' right after the digits is refused, so "12ab" is not read as 12 with "ab"
        // left over. The cursor goes back to the start first, so that the error message shows the
        // whole word and not just its tail.
        if (start == pos_ || (pos_ < text_.size() && isNameCharacter(text_[pos_]))) {
            pos_ = start;
            fail(std::string("expected ") + what + " (decimal digits)" + found());
        }
        // strtoull reports overflow through errno alone and does not clear it on success, so a
        // stale ERANGE from an earlier call would reject a good number.
        errno = 0;
        const unsigned long long value = std::strtoull(text_.c_str() + start, nullptr, 10);
        if (errno == ERANGE) {
            fail(std::string(what) + " " + text_.substr(start, pos_ - start) +
                 " is out of range (expected at most 18446744073709551615)");
        }
        return value;
    }
    // A decimal number: digits with an optional sign, point and exponent.
    double realNumber(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        size_t end = start;
        // Finds the end of the number by hand before strtod sees it. That keeps out forms strtod
        // would accept but a DBC file does not use, such as hexadecimal, "inf" and "nan".
        if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
        size_t digits = 0;
        for (; end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.'); ++end) {
            digits += text_[end] != '.';
        }
        // The exponent is taken only with at least one digit after it. For "1e+" the token stays
        // "1", and the 'e' left behind then makes the check below refuse the number.
        if (digits > 0 && end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
            size_t e = end + 1;
            if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
            const size_t exponentStart = e;
            while (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) ++e;
            if (e > exponentStart) end = e;
        }
        const std::string token = text_.substr(start, end - start);
        char* parsed = nullptr;
        errno = 0;
        // strtod runs only when there is a digit, so "-" or "." alone never reaches it. Several
        // points pass the loop above but not this check: for "1.2.3" strtod stops after "1.2",
        // short of the token's end, and the number is refused.
        const double value = digits == 0 ? 0.0 : std::strtod(token.c_str(), &parsed);
        if (digits == 0 || parsed != token.c_str() + token.size() ||
            (end < text_.size() && (isNameCharacter(text_[end]) || text_[end] == '.'))) {
            fail(std::string("expected ") + what + " (a decimal number)" + found());
        }
        // Underflow reads as the nearest double; overflow has no value.
        if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0)) {
            fail(std::string(what) + " " + token + " is out of range (expected a number within +-1.7976931348623157e308)");
        }
        // The cursor moves only once the number is accepted; until then it stays at the start, so
        // that found() can quote the number from its first character.
        pos_ = end;
        return value;
    }
    std::string quoted(const char* what) {
        skipBlanks();
        // The cursor must be on the opening quote. The text comes back without its quotes and may
        // hold line breaks, since a statement can span lines.
        if (pos_ >= text_.size() || text_[pos_] != '"') fail(std::string("expected ") + what + found());
        const size_t close = text_.find('"', pos_ + 1);
        if (close == std::string::npos) fail(std::string("expected the '\"' that ends ") + what);
        std::string text = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return text;
    }
    // Being marked noreturn lets the parsing methods end a chain of alternatives with fail() and
    // go on as if one of them had matched.
    [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, lineNumber_, message); }

private:
    static bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // ", found "...""; the word at the cursor, or the end of the line.
    std::string found() {
        skipBlanks();
        if (pos_ >= text_.size()) return ", found the end of the line";
        // Quotes at most 24 characters of the offending word, so that a long run without blanks
        // does not flood the message.
        size_t end = pos_;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) && end - pos_ < 24) ++end;
        return ", found \"" + text_.substr(pos_, std::max(end, pos_ + 1) - pos_) + "\"";
    }

    const std::string& text_;
    const std::string& file_;
    long lineNumber_;
    size_t pos_ = 0;
};

// Whether `word` (a name) is all the line holds, but for blanks.
bool aloneOnItsLine(const std::string& line, const std::string& word) {
    // Refuses words with punctuation in them; only a plain name can be an entry of the NS_ list.
    for (char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    // Relies on `word` coming from firstWord() of the same line, so that the search finds it and
    // `at` is a valid position.
    const size_t at = line.find(word);
    return line.find_first_not_of(" \t", at + word.size()) == std::string::npos;
}

// Stops at ':' as well as at a blank, so "BS_:" and "BU_:" yield their keywords with or without a
// blank before the colon. The result is empty for a blank line, which read() skips.
std::string firstWord(const std::string& line) {
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ':') ++end;
    return line.substr(start, end - start);
}

// Identifier as written in the file (bit 31 marks an extended one; an
// identifier above 0x7FF without it is taken as extended too).
struct MessageKey {
    uint32_t id = 0;
    bool extended = false;
    // Standard identifiers sort before extended ones. Standard 100 and extended 100 are different
    // keys, so a file may define both.
    bool operator<(const MessageKey& o) const { return extended != o.extended ? extended < o.extended : id < o.id; }
};

// Every lookup by identifier goes through this function, so that a message and the statements
// about it agree on the key however the number is written. For example 100 gives standard 100, and
// 2147484672 (0x80000400) gives extended 1024.
MessageKey keyOf(unsigned long long written) {
    MessageKey key;
    key.extended = (written & 0x80000000ull) != 0;
    key.id = static_cast<uint32_t>(written & 0x7FFFFFFFull);
    // 2048 (0x800) does not fit into 11 bits and becomes extended 2048, the same key as 2147485696
    // (0x80000800), which has bit 31 set.
    if (key.id > 0x7FF) key.extended = true;
    return key;
}

// What a statement after the messages says about one of them.
struct ValueTypeStatement {
    // The statement is held until the whole file is read and resolved in applyValueTypes(), so its
    // line number has to travel with it for messages.
    long line;
    unsigned long long messageId;
    std::string signal;
    unsigned long long type;
};
// One statement with its value ranges. Several of these may name the same signal, and
// resolveMultiplexing() then joins their ranges.
struct MultiplexStatement {
    long line;
    unsigned long long messageId;
    std::string signal;
    std::string multiplexor;
    std::vector<MultiplexRange> ranges;
};
// The full name of a message or signal whose name in the file is cut at 32
// characters (BA_ "SystemMessageLongSymbol" / "SystemSignalLongSymbol").
struct LongName {
    long line;
    unsigned long long messageId;
    std::string signal;  // empty for the message's own name
    std::string name;
};
// A value of the frame-format attribute: an index into its ENUM, or a name.
struct FrameFormatValue {
    // Either `index` is set or `name` is used. An index is turned into a name only in isFd(), once
    // the attribute's definition is known, since that may follow the value in the file.
    long line = 0;
    std::optional<unsigned long long> index;
    std::string name;
};

// Reads a DBC file in two stages. read() goes through the lines, builds the messages and signals
// and stores what later statements say about them; then the apply and resolve steps work those
// statements in, and compact() drops what was left out. Faults that concern one signal or message
// cost only that one and a warning, while text that cannot be parsed throws InputError and yields
// no messages. An object serves for one read.
class DbcReader {
public:
    DbcReader(std::istream& in, const std::string& file) : in_(in), file_(file) {}

    std::vector<Message> read(std::vector<std::string>* warnings);

private:
    struct MessageInfo {
        // messages_ and infos_ run in parallel: infos_[i] belongs to messages_[i]. Likewise
        // signalLines, multiplexed and leftOut each have one entry per signal of that message, so
        // whoever adds a signal must add to all of them.
        long line = 0;
        std::vector<long> signalLines;
        std::vector<bool> multiplexed;  // with an m<value> indicator
        // Signals left out for a fault of their own; they stay in the
        // message's list (so that indexes hold) until compact() removes them.
        std::vector<bool> leftOut;
        // Counts the true entries of leftOut, so that compact() can pass over messages that lost
        // nothing.
        size_t leftOutCount = 0;
        // The first signal of each name that was not left out while reading
        // its line, and the names of those that were.
        std::unordered_map<std::string, size_t> signalByName;
        // Lets findSignal() tell a signal that was dropped, already reported, from one the file
        // never had, which deserves a warning of its own.
        std::unordered_set<std::string> leftOutNames;
    };
    // One kind of sloppiness: its first place and how often it came up.
    struct Sloppy {
        long line = 0;
        std::string message;
        size_t more = 0;
    };

    bool getLine(std::string& line);
    // `lines` are read again, in their order, before the rest of the file.
    void pushBack(std::vector<std::string> lines) {
        // Pushing to the front in reverse keeps the lines in file order, ahead of any that are
        // already waiting. The line number goes back by as many lines, because getLine() counts
        // them again.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) pushedBack_.push_front(std::move(*it));
        lineNumber_ -= static_cast<long>(lines.size());
    }
    void sloppy(const std::string& kind, long line, const std::string& message);
    // One warning for one signal or message left out (or taken otherwise
    // than written).
    void leftOut(long line, const std::string& message) { leftOutWarnings_.emplace_back(line, message); }
    std::string collectStatement(const std::string& first, const std::string& keyword);
    void readStatement(const std::string& keyword, const std::string& text, long line);
    // A message as its line writes it; `fault` says why it cannot be one.
    Message parseMessage(Scanner& s, unsigned long long& writtenId, unsigned long long& writtenLength,
                         std::string& fault);
    void addMessage(Message m, unsigned long long writtenId, unsigned long long writtenLength, std::string fault,
                    bool& skipSignals);
    Signal parseSignal(Scanner& s, const Message& m, bool& multiplexed, std::string& fault);
    Message* findMessage(unsigned long long writtenId, size_t* index = nullptr);
    // The signal of that name of message `index` that is not left out, or -1;
    // `silent` tells whether the file had it but it was left out.
    int findSignal(size_t index, const std::string& name, bool& silent) const;
    bool leftOutMessage(unsigned long long writtenId) const {
        return independentKeys_.count(keyOf(writtenId)) != 0 || leftOutKeys_.count(keyOf(writtenId)) != 0;
    }
    void leaveOutSignal(size_t message, size_t signal);
    void applyValueTypes();
    void applyFrameFormats();
    void resolveMultiplexing();
    void applyLongNames();
    void compact();
    bool isFd(const FrameFormatValue& value) const;

    std::istream& in_;
    const std::string& file_;
    // Number of the line last returned by getLine(), counted from 1.
    long lineNumber_ = 0;
    std::deque<std::string> pushedBack_;

    // Indexes into this vector are stored in byKey_, byName_ and frameFormatOf_, so messages may
    // be added at the end but not removed or reordered.
    std::vector<Message> messages_;
    std::vector<MessageInfo> infos_;
    std::map<MessageKey, size_t> byKey_;
    // Holds the names as the BO_ lines write them and serves to find duplicates. applyLongNames()
    // does not update it, so it says nothing about the final names.
    std::unordered_map<std::string, size_t> byName_;
    // Messages whose signals are dropped on purpose: the pseudo-message and messages without a
    // name. Statements that refer to them bring no warning when the signal cannot be found.
    std::set<MessageKey> independentKeys_;
    std::set<MessageKey> leftOutKeys_;  // of messages left out: statements naming them are read over
    std::vector<ValueTypeStatement> valueTypes_;
    std::vector<MultiplexStatement> multiplexing_;
    std::vector<LongName> longNames_;
    // Empty while no ENUM definition has been read; isFd() then falls back to kUsualFrameFormats.
    std::optional<std::vector<std::string>> frameFormats_;  // the attribute's ENUM
    long frameFormatsLine_ = 0;
    std::optional<FrameFormatValue> frameFormatDefault_;
    std::map<size_t, FrameFormatValue> frameFormatOf_;  // per message
    // Warnings by kind, so that a habit of the writing tool repeated on thousands of lines gives
    // one warning. sloppyOrder_ keeps the order in which the kinds first came up, which the map
    // itself would lose.
    std::map<std::string, Sloppy> sloppy_;
    std::vector<std::string> sloppyOrder_;
    std::vector<std::pair<long, std::string>> leftOutWarnings_;
};

// Hands out pushed-back lines before reading on. They return early because they were trimmed when
// first read; only their number has to be counted again.
bool DbcReader::getLine(std::string& line) {
    if (!pushedBack_.empty()) {
        line = std::move(pushedBack_.front());
        pushedBack_.pop_front();
        ++lineNumber_;
        return true;
    }
    if (!std::getline(in_, line)) return false;
    ++lineNumber_;
    // Some editors begin a file with a UTF-8 byte order mark. Left in place it would become part
    // of the first word, and read() would stop at an unknown keyword.
    if (lineNumber_ == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // Files with Windows line ends leave a '\r' behind. aloneOnItsLine() accepts only blanks and
    // tabs after a word, so there the '\r' would count as further text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Only the first occurrence of a kind keeps its line and message; later ones just raise the count.
// With four occurrences, `more` ends at 3 and the warning says "and 3 more like it".
void DbcReader::sloppy(const std::string& kind, long line, const std::string& message) {
    auto [it, inserted] = sloppy_.try_emplace(kind);
    if (inserted) {
        it->second.line = line;
        it->second.message = message;
        sloppyOrder_.push_back(kind);
    } else {
        ++it->second.more;
    }
}

// The text of a statement up to its ';' outside quotes. Quoted text may run
// over lines that start with anything, keywords too. A statement whose ';'
// is missing ends before the next line that starts with a keyword outside
// quotes (with a warning), so that it never takes the messages after it
// along. Where quoted text reaches a keyword line, the lines after it are
// read ahead: if the file ends inside the quotes, or a keyword line follows
// outside them before the ';', the quote is taken as never closed, and the
// statement ends before that first keyword line.
std::string DbcReader::collectStatement(const std::string& first, const std::string& keyword) {
    const long startLine = lineNumber_;
    std::string text;
    std::string line = first;
    bool inQuotes = false;
    std::optional<std::string> textBefore;  // the text up to the first keyword line inside quotes
    std::vector<std::string> readAhead;     // the lines read from that one on
    for (;;) {
        // `inQuotes` carries over from line to line, so a ';' inside a comment text does not end
        // the statement. What follows the closing ';' on the same line is dropped.
        for (size_t i = 0; i < line.size(); ++i) {
            // A backslash inside quotes makes the loop step over the next character, so an escaped
            // quote does not close the text.
            if (line[i] == '\\' && inQuotes && i + 1 < line.size()) ++i;
            else if (line[i] == '"') inQuotes = !inQuotes;
            else if (line[i] == ';' && !inQuotes) return text + line.substr(0, i);
        }
        text += line;
        text += '\n';
        std::string next;
        const bool more = getLine(next);
        const bool keywordLine = more && isKeyword(firstWord(next));
        if (more && (textBefore || (inQuotes && keywordLine))) {
            // The text is saved once, before the keyword line is added to it. If the quote turns
            // out to close properly, the saved text and the lines read ahead are simply discarded,
            // for they are already part of `text`.
            if (!textBefore) textBefore = text;
            readAhead.push_back(next);
        }
        // Take the lines: CM_ "abc, then BO_ 1 A: 8 X, then CM_ "def"; and the end of the file.
        // The first quote is closed by the one before def, and the last quote opens again, so the
        // ';' is never seen outside quotes. The end of the file brings the reader here: both later
        // lines are pushed back, only the first is returned, and the message survives.
        if (textBefore && (!more || (keywordLine && !inQuotes))) {
            pushBack(std::move(readAhead));
            sloppy("semicolon", startLine,
                   keyword + " statement has no terminating '\"' and ';' (it ends before the next statement)");
            return *textBefore;
        }
        if (!more) {
            // Reached only when no keyword line came up inside the quotes, so there is no place to
            // fall back to and the whole file is refused.
            if (inQuotes) {
                throw InputError(file_, startLine, keyword + " statement: expected the '\"' that ends its text");
            }
            sloppy("semicolon", startLine, keyword + " statement has no terminating ';' (it ends at the end of the file)");
            return text;
        }
        if (keywordLine && !inQuotes) {
            // The keyword line belongs to the next statement. Without pushing it back, read()
            // would miss it, and a BO_ line lost this way would leave its signals without a
            // message.
            pushBack({next});
            sloppy("semicolon", startLine, keyword + " statement has no terminating ';' (it ends before the next statement)");
            return text;
        }
        line = std::move(next);
    }
}

// Two kinds of error leave this method. A line that does not parse throws through the scanner,
// while an identifier out of range only fills `fault`, and addMessage() then leaves the message
// out. The message comes back without a name when the line has none.
Message DbcReader::parseMessage(Scanner& s, unsigned long long& writtenId, unsigned long long& writtenLength,
                                std::string& fault) {
    Message m;
    writtenLength = 0;
    fault.clear();
    writtenId = s.unsignedNumber("a message identifier");
    if (s.peek(':')) return m;  // no name: the caller reads it over
    bool loose = false;
    m.name = s.looseName("a message name", loose);
    if (loose) {
        sloppy("name", lineNumber_,
               "message " + m.name + ": a name with characters other than letters, digits and '_'; taken as it is");
    }
    s.expect(':', "after the message name");
    const unsigned long long length = s.unsignedNumber("the message length");
    writtenLength = length;
    // Returns before the range checks, since the identifier of this pseudo-message carries no
    // meaning beyond matching later references to it.
    if (m.name == kIndependentSignals) return m;
    // An identifier out of range costs the message, not the file.
    const MessageKey key = keyOf(writtenId);
    // Tested before the 29-bit check because keyOf() keeps only the low 31 bits: 4294967296 would
    // become identifier 0 and pass as a valid one.
    if (writtenId > 0xFFFFFFFFull) {
        fault = "message " + m.name + ": identifier " + std::to_string(writtenId) +
                " is out of range (expected at most 4294967295)";
    } else if (key.id > 0x1FFFFFFF) {
        fault = "message " + m.name + ": identifier " + std::to_string(writtenId) +
                " is beyond 29 bits (expected at most 536870911, or 2684354559 with bit 31 for an extended identifier)";
    } else if (key.extended && (writtenId & 0x80000000ull) == 0) {
        sloppy("extended", lineNumber_,
               "message " + m.name + ": identifier " + std::to_string(writtenId) +
                   " is above 0x7FF without bit 31; taken as an extended identifier");
    }
    m.id = key.id;
    m.extended = key.extended;
    // Above 64 bytes the caller leaves the message out.
    m.length = static_cast<size_t>(std::min(length, 64ull));
    // The sending node may be absent. It is read only to check the form of the line and is not
    // stored.
    if (!s.atEnd()) s.identifier("the sending node");
    if (!s.atEnd()) s.fail("unexpected text after the sending node");
    return m;
}

// A signal as its line writes it. Where it cannot be one of the message's
// signals (its length, its place in the frame, its name taken) `fault` says
// why, and the caller leaves it out.
Signal DbcReader::parseSignal(Scanner& s, const Message& m, bool& multiplexed, std::string& fault) {
    // Filled in the order of the line, name first, so that even a signal returned with a `fault`
    // carries the name and multiplexing marks the later steps ask for. A left-out multiplexor, for
    // example, must still be known as one.
    Signal sig;
    multiplexed = false;
    fault.clear();
    bool loose = false;
    sig.name = s.looseName("a signal name", loose);
    if (loose) {
        sloppy("name", lineNumber_,
               "signal " + sig.name + ": a name with characters other than letters, digits and '_'; taken as it is");
    }
    if (!s.accept(':')) {
        // Multiplexing: "M" (a multiplexor), "m<value>" (multiplexed), or
        // "m<value>M" (both: a multiplexor selected by another).
        const std::string mux = s.identifier("a multiplexing indicator (M, m<value> or m<value>M) or ':'");
        // Index of the first character after the digits that follow the leading letter. For "m12M"
        // it ends at 3 with the size at 4, so the value is 12 and the final M makes the signal a
        // multiplexor as well. "m" alone leaves it at 1 and is refused below; the limit of 20
        // allows 18 digits at most, which fit into int64_t.
        size_t digitsEnd = 1;
        while (digitsEnd < mux.size() && std::isdigit(static_cast<unsigned char>(mux[digitsEnd]))) ++digitsEnd;
        if (mux == "M") {
            sig.multiplexor = true;
        } else if (mux[0] == 'm' && digitsEnd > 1 && digitsEnd < 20 &&
                   (digitsEnd == mux.size() || (digitsEnd + 1 == mux.size() && mux.back() == 'M'))) {
            multiplexed = true;
            sig.multiplexor = digitsEnd < mux.size();
            const auto value = static_cast<int64_t>(std::strtoull(mux.substr(1, digitsEnd - 1).c_str(), nullptr, 10));
            // A single value is stored as a range whose ends are equal. It stands only if no
            // SG_MUL_VAL_ names the signal; resolveMultiplexing() replaces it otherwise.
            sig.selectedBy.push_back(MultiplexRange{value, value});
        } else {
            s.fail("expected a multiplexing indicator (M, m<value> or m<value>M), found \"" + mux + "\"");
        }
        s.expect(':', "after the multiplexing indicator");
    }
    // The sign is taken separately because unsignedNumber() accepts digits only. A start such as
    // -1 is thus no syntax error but leads to the "does not fit" fault below, which costs the
    // signal and not the file.
    const bool startBelowZero = s.accept('-');  // some writers' way of "outside the frame"
    const unsigned long long start = s.unsignedNumber("the start bit");
    s.expect('|', "between start bit and length");
    const unsigned long long length = s.unsignedNumber("the signal length");
    s.expect('@', "before the byte order");
    if (s.accept('1')) sig.order = ByteOrder::Intel;
    else if (s.accept('0')) sig.order = ByteOrder::Motorola;
    else s.fail("expected byte order 0 (Motorola) or 1 (Intel) after '@'");
    if (s.accept('+')) sig.isSigned = false;
    else if (s.accept('-')) sig.isSigned = true;
    else s.fail("expected '+' (unsigned) or '-' (signed) after the byte order");
    s.expect('(', "before factor and offset");
    sig.factor = s.realNumber("the factor");
    s.expect(',', "between factor and offset");
    sig.offset = s.realNumber("the offset");
    s.expect(')', "after the offset");
    if (s.peek('"')) {
        // Some writers leave the range out; nothing here depends on it.
        sloppy("range", lineNumber_, "signal " + sig.name + " has no [minimum|maximum]; taken as [0|0]");
    } else {
        s.expect('[', "before minimum and maximum");
        sig.minimum = s.realNumber("the minimum");
        s.expect('|', "between minimum and maximum");
        sig.maximum = s.realNumber("the maximum");
        s.expect(']', "after the maximum");
    }
    sig.unit = s.quoted("the unit text");
    // Receivers follow; the emulator has no use for them.

    const std::string layout = (startBelowZero ? "-" : "") + std::to_string(start) + "|" + std::to_string(length) + "@" +
                               (sig.order == ByteOrder::Intel ? "1" : "0") + (sig.isSigned ? "-" : "+");
    // Checked first, so that bytesNeeded() is never called with a length outside 1 to 64 bits.
    if (length < 1 || length > 64) {
        fault = "signal " + sig.name + " of message " + m.name + ": length " + std::to_string(length) +
                " (expected 1 to 64 bits)";
        return sig;
    }
    sig.length = static_cast<unsigned>(length);
    // 512 is the first bit past a 64-byte frame. The limit keeps a huge start bit from being cut
    // short by the cast and turning into one that looks valid.
    sig.startBit = static_cast<unsigned>(std::min(start, 8ull * 64));
    const size_t needed = startBelowZero || start >= 8 * 64 ? 0 : bytesNeeded(sig);
    // A result of 0 counts as fitting no frame, whichever way it came about. The comparison uses
    // the length written in the file, before applyFrameFormats() may pad it; padding only adds
    // bytes, so a signal that fits here still fits later.
    if (needed == 0 || needed > m.length) {
        fault = "signal " + sig.name + " (" + layout + ") does not fit into the " + std::to_string(m.length) +
                " bytes of message " + m.name;
        return sig;
    }
    return sig;
}

// Returns null when no kept message has the identifier. The pointer goes into messages_, so it
// holds only until the next message is added. `index` is left untouched on failure.
Message* DbcReader::findMessage(unsigned long long writtenId, size_t* index) {
    const auto found = byKey_.find(keyOf(writtenId));
    if (found == byKey_.end()) return nullptr;
    if (index != nullptr) *index = found->second;
    return &messages_[found->second];
}

int DbcReader::findSignal(size_t index, const std::string& name, bool& silent) const {
    const MessageInfo& info = infos_[index];
    const auto found = info.signalByName.find(name);
    // The name map is filled while reading and never cleaned, so a signal left out by a later step
    // is still in it and the flag has to be checked as well.
    if (found != info.signalByName.end() && !info.leftOut[found->second]) {
        silent = false;
        return static_cast<int>(found->second);
    }
    silent = found != info.signalByName.end() || info.leftOutNames.count(name) != 0;
    return -1;
}

// Only marks the signal; its entry stays so that selectors and stored indexes keep their meaning.
// The early return keeps leftOutCount right when several steps leave out the same signal.
void DbcReader::leaveOutSignal(size_t message, size_t signal) {
    MessageInfo& info = infos_[message];
    if (info.leftOut[signal]) return;
    info.leftOut[signal] = true;
    ++info.leftOutCount;
}

void DbcReader::addMessage(Message m, unsigned long long writtenId, unsigned long long writtenLength, std::string fault,
                           bool& skipSignals) {
    // `fault` comes with an identifier out of range; else the message may
    // take a name or identifier already taken, or be too long.
    const MessageKey key = fault.empty() ? MessageKey{m.id, m.extended} : keyOf(writtenId);
    // The checks below run in a fixed order and the first that applies gives the reason, so a
    // message is reported once even if several things are wrong with it. When a name or identifier
    // is taken twice, the earlier message wins.
    const auto sameName = byName_.find(m.name);
    const auto sameKey = byKey_.find(key);
    if (!fault.empty()) {
        // Left out for its identifier.
    } else if (sameName != byName_.end()) {
        fault = "message " + m.name + " (identifier " + std::to_string(writtenId) + ") is already defined on line " +
                std::to_string(infos_[sameName->second].line);
    } else if (sameKey != byKey_.end()) {
        fault = "message " + m.name + " has the identifier of message " + messages_[sameKey->second].name + " (line " +
                std::to_string(infos_[sameKey->second].line) + ")";
    } else if (writtenLength > 64) {
        fault = "message " + m.name + ": length " + std::to_string(writtenLength) + " bytes is above 64 bytes";
    }
    if (!fault.empty()) {
        leftOut(lineNumber_, fault + "; left out with its signals");
        // Remembers the identifier so that later statements about this message are passed over
        // without further warnings.
        leftOutKeys_.insert(key);
        // The SG_ lines that follow still belong to the message just refused. Without this flag,
        // read() would add them to the message before it.
        skipSignals = true;
        return;
    }
    // The maps must be filled before the move below empties `m`, and the index is the vector's
    // present size, which is where the message is about to go.
    byName_.emplace(m.name, messages_.size());
    byKey_.emplace(key, messages_.size());
    m.line = lineNumber_;
    messages_.push_back(std::move(m));
    infos_.emplace_back();
    infos_.back().line = lineNumber_;
}

// Handles the few statements that affect the result and lets the others fall through unread. Most
// of what it finds is only stored, because a signal or definition it refers to may be settled
// later.
void DbcReader::readStatement(const std::string& keyword, const std::string& text, long line) {
    Scanner s(text, file_, line);
    s.identifier(keyword.c_str());
    if (keyword == "SIG_VALTYPE_") {
        // SIG_VALTYPE_ <message> <signal> : <0 integer, 1 IEEE single, 2 IEEE double>
        ValueTypeStatement v{line, 0, {}, 0};
        v.messageId = s.unsignedNumber("a message identifier");
        v.signal = s.name("a signal name");
        s.expect(':', "after the signal name");
        v.type = s.unsignedNumber("the value type");
        if (v.type > 2) s.fail("value type " + std::to_string(v.type) + " (expected 0, 1 or 2)");
        valueTypes_.push_back(std::move(v));
    } else if (keyword == "SG_MUL_VAL_") {
        // SG_MUL_VAL_ <message> <signal> <multiplexor> <low>-<high>, ...
        MultiplexStatement m{line, 0, {}, {}, {}};
        m.messageId = s.unsignedNumber("a message identifier");
        m.signal = s.name("a signal name");
        m.multiplexor = s.name("the name of the multiplexor");
        // At least one range is required; a comma promises another. A statement ending in "0-3,
        // 7-7" stores {0, 3} and {7, 7}.
        do {
            const unsigned long long low = s.unsignedNumber("the low end of a multiplexor value range");
            s.expect('-', "between the low and the high end of a multiplexor value range");
            const unsigned long long high = s.unsignedNumber("the high end of a multiplexor value range");
            // Since `low` is not above `high`, checking `high` against INT64_MAX covers both casts
            // to int64_t.
            if (low > high || high > static_cast<unsigned long long>(INT64_MAX)) {
                s.fail("multiplexor value range " + std::to_string(low) + "-" + std::to_string(high) +
                       " (expected a low end not above the high end)");
            }
            m.ranges.push_back(MultiplexRange{static_cast<int64_t>(low), static_cast<int64_t>(high)});
        } while (s.accept(','));
        if (!s.atEnd()) s.fail("expected ',' and another value range, or ';'");
        multiplexing_.push_back(std::move(m));
    } else if (keyword == "BA_DEF_") {
        // BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN",...
        if (!s.peek('"') && s.identifier("an object type or the attribute name") != "BO_") return;
        // Only definitions for messages, or without an object type, get this far. Attributes other
        // than this one are dropped here, before their type is read, so their form is not checked.
        if (s.quoted("the attribute name") != "VFrameFormat") return;
        const std::string type = s.identifier("the attribute type");
        if (type == "INT" || type == "HEX" || type == "STRING") {
            // Numbers count in the usual formats (14 and 15 are the FD ones); texts name them.
            frameFormats_.reset();
            return;
        }
        if (type != "ENUM") s.fail("the VFrameFormat attribute: expected ENUM, INT, HEX or STRING, found " + type);
        std::vector<std::string> names;
        do {
            names.push_back(s.quoted("a frame format name"));
        } while (s.accept(','));
        // A later definition replaces an earlier one. The list is never empty, as the loop reads
        // at least one name, so isFd() can subtract 1 from its size.
        frameFormats_ = std::move(names);
        frameFormatsLine_ = line;
    } else if (keyword == "BA_DEF_DEF_" || keyword == "BA_") {
        // BA_DEF_DEF_ "VFrameFormat" <value>   BA_ "VFrameFormat" BO_ <message> <value>
        // BA_ "SystemMessageLongSymbol" BO_ <message> "<name>"
        // BA_ "SystemSignalLongSymbol" SG_ <message> <signal> "<name>"
        const std::string attribute = s.quoted("the attribute name");
        if (keyword == "BA_" && (attribute == "SystemMessageLongSymbol" || attribute == "SystemSignalLongSymbol")) {
            const bool ofSignal = attribute == "SystemSignalLongSymbol";
            if (s.peek('"') || s.identifier("an object type") != (ofSignal ? "SG_" : "BO_")) return;  // not a name
            LongName name{line, s.unsignedNumber("a message identifier"), {}, {}};
            if (ofSignal) name.signal = s.name("a signal name");
            name.name = s.quoted("the long name");
            // An empty long name is ignored and the message or signal keeps the name from its own
            // line.
            if (!name.name.empty()) longNames_.push_back(std::move(name));
            return;
        }
        if (attribute != "VFrameFormat") return;
        size_t index = 0;
        bool known = true;
        if (keyword == "BA_") {
            if (s.identifier("BO_") != "BO_") s.fail("the VFrameFormat attribute: expected BO_ and a message");
            const unsigned long long id = s.unsignedNumber("a message identifier");
            // The message is looked up right away, unlike in the statements stored for later, so
            // the attribute takes effect only when it comes after the BO_ line. The index is
            // stored in place of the identifier.
            known = findMessage(id, &index) != nullptr;
            if (!known && independentKeys_.count(keyOf(id)) == 0) {
                sloppy("reference", line, "VFrameFormat of message " + std::to_string(id) + ", which the file does not define; read over");
            }
        }
        FrameFormatValue value;
        value.line = line;
        if (s.peek('"')) value.name = s.quoted("a frame format");
        else value.index = s.unsignedNumber("a frame format (its number or its name)");
        // The last value wins, both for the default and for a single message. Whether it means
        // flexible data rate is decided in applyFrameFormats(), after any definition in the file
        // has been read.
        if (keyword == "BA_DEF_DEF_") frameFormatDefault_ = value;
        else if (known) frameFormatOf_[index] = value;
    }
}

// Decides by the name of the format: one containing "_FD" means flexible data rate. With the usual
// formats, index 14 is "StandardCAN_FD" and gives true, and index 0 is "StandardCAN" and gives
// false. An index past the list throws, while an unknown name just gives false.
bool DbcReader::isFd(const FrameFormatValue& value) const {
    const std::vector<std::string>& names = frameFormats_ ? *frameFormats_ : kUsualFrameFormats;
    std::string name = value.name;
    if (value.index) {
        if (*value.index >= names.size()) {
            throw InputError(file_, value.line,
                             "frame format " + std::to_string(*value.index) + " (expected 0 to " +
                                 std::to_string(names.size() - 1) + ", the formats of the VFrameFormat definition" +
                                 (frameFormats_ ? " on line " + std::to_string(frameFormatsLine_) : std::string()) +
                                 ")");
        }
        name = names[*value.index];
    }
    return name.find("_FD") != std::string::npos;
}

// Runs before resolveMultiplexing(), because a multiplexor left out here must take the signals it
// selects along.
void DbcReader::applyValueTypes() {
    for (const ValueTypeStatement& v : valueTypes_) {
        size_t index = 0;
        Message* m = findMessage(v.messageId, &index);
        bool silent = false;
        const int k = m != nullptr ? findSignal(index, v.signal, silent) : -1;
        // Also covers an unknown message, where no signal was searched for, so `m` is not null
        // after this branch. Signals and messages already reported as left out are passed over in
        // silence.
        if (k < 0) {
            if (!silent && !leftOutMessage(v.messageId)) {
                sloppy("reference", v.line, "SIG_VALTYPE_ names signal " + v.signal + " of message " +
                                                std::to_string(v.messageId) + ", which the file does not define; read over");
            }
            continue;
        }
        Signal* sig = &m->signals[static_cast<size_t>(k)];
        const unsigned bits = v.type == 1 ? 32 : 64;
        // Type 0 puts no demand on the length. For type 1 a signal of 16 bits is left out because
        // an IEEE single has 32; reading it as an integer instead would give wrong values without
        // notice.
        if (v.type != 0 && sig->length != bits) {
            leftOut(v.line, "signal " + sig->name + " of message " + m->name + " (line " +
                                std::to_string(infos_[index].signalLines[static_cast<size_t>(k)]) + ") is " +
                                std::to_string(sig->length) + " bits long; an IEEE " +
                                (v.type == 1 ? "single" : "double") + " (value type " + std::to_string(v.type) +
                                ") expects " + std::to_string(bits) + "; left out");
            leaveOutSignal(index, static_cast<size_t>(k));
            continue;
        }
        sig->valueType = v.type == 0 ? ValueType::Integer : v.type == 1 ? ValueType::Float32 : ValueType::Float64;
    }
}

void DbcReader::applyFrameFormats() {
    const bool fdByDefault = frameFormatDefault_ && isFd(*frameFormatDefault_);
    for (size_t i = 0; i < messages_.size(); ++i) {
        Message& m = messages_[i];
        const auto own = frameFormatOf_.find(i);
        // A message's own format beats the default in both directions, so one marked "StandardCAN"
        // stays without flexible data rate under an FD default, unless its length says otherwise.
        m.fd = own != frameFormatOf_.end() ? isFd(own->second) : fdByDefault;
        // Frames over 8 bytes exist only with the flexible data rate.
        if (m.length > 8) m.fd = true;
        if (!m.fd) continue;
        // Lengths were limited to 64 while reading, so the loop finds a match. A message of 9
        // bytes becomes 12 and one of 33 becomes 48, while lengths up to 8 are all valid and stay
        // as they are.
        size_t padded = 64;
        for (size_t length : kFdLengths) {
            if (length >= m.length) {
                padded = length;
                break;
            }
        }
        if (padded != m.length) {
            sloppy("fd-length", infos_[i].line,
                   "message " + m.name + ": " + std::to_string(m.length) +
                       " bytes is no flexible-data-rate length; sent as " + std::to_string(padded) + " bytes");
            m.length = padded;
        }
    }
}

// Gives each multiplexed signal its selector, the index of its multiplexor in the same message.
// SG_MUL_VAL_ statements come first, then signals without one get the message's only top-level
// multiplexor, and last each chain is followed upward to find circles and left-out multiplexors.
// The order matters: the second part skips signals that already have a selector, and the third
// needs all of them set.
void DbcReader::resolveMultiplexing() {
    std::map<size_t, std::set<size_t>> assigned;  // message -> signals an SG_MUL_VAL_ placed
    for (const MultiplexStatement& statement : multiplexing_) {
        size_t index = 0;
        Message* m = findMessage(statement.messageId, &index);
        bool silent = false;
        const int signal = m != nullptr ? findSignal(index, statement.signal, silent) : -1;
        if (signal < 0) {
            if (!silent && !leftOutMessage(statement.messageId)) {
                sloppy("reference", statement.line,
                       "SG_MUL_VAL_ names signal " + statement.signal + " of message " +
                           std::to_string(statement.messageId) + ", which the file does not define; read over");
            }
            continue;
        }
        bool multiplexorLeftOut = false;
        const int multiplexor = findSignal(index, statement.multiplexor, multiplexorLeftOut);
        auto fail = [&](const std::string& what) { throw InputError(file_, statement.line, what); };
        Signal& sig = m->signals[static_cast<size_t>(signal)];
        if (multiplexor < 0 && multiplexorLeftOut) {
            leftOut(statement.line, "signal " + sig.name + " of message " + m->name + ": its multiplexor " +
                                        statement.multiplexor + " is left out; left out too");
            leaveOutSignal(index, static_cast<size_t>(signal));
            continue;
        }
        if (multiplexor < 0) fail("SG_MUL_VAL_: message " + m->name + " has no signal " + statement.multiplexor);
        // This has to hold before the selector is set, since a plain signal's value is not meant
        // to select others.
        if (!m->signals[static_cast<size_t>(multiplexor)].multiplexor) {
            fail("SG_MUL_VAL_: signal " + statement.multiplexor + " of message " + m->name +
                 " is no multiplexor (expected M or m<value>M after its name)");
        }
        if (!infos_[index].multiplexed[static_cast<size_t>(signal)]) {
            if (!sig.multiplexor) {
                fail("SG_MUL_VAL_: signal " + sig.name + " of message " + m->name +
                     " is not multiplexed (expected m<value> after its name)");
            }
            // Some writers mark a cascaded multiplexor M alone and say in
            // SG_MUL_VAL_ alone which multiplexor selects it.
            sloppy("cascade", statement.line,
                   "signal " + sig.name + " of message " + m->name + " is marked M, not m<value>M, and SG_MUL_VAL_ has " +
                       statement.multiplexor + " select it; read as a multiplexor that " + statement.multiplexor +
                       " selects");
            // Has to be recorded, or the loops below would count this signal among the top-level
            // multiplexors and could find two where there is one.
            infos_[index].multiplexed[static_cast<size_t>(signal)] = true;
        }
        // The first statement for a signal replaces the value from its m<value> mark, and further
        // ones with the same multiplexor add to it. A signal marked m0 with statements for 1-3 and
        // 5-5 ends up selected by {1, 3} and {5, 5}; the 0 no longer counts.
        if (assigned[index].insert(static_cast<size_t>(signal)).second) {
            sig.selector = multiplexor;
            sig.selectedBy = statement.ranges;
        } else if (sig.selector != multiplexor) {
            fail("SG_MUL_VAL_: signal " + sig.name + " of message " + m->name + " already has multiplexor " +
                 m->signals[static_cast<size_t>(sig.selector)].name);
        } else {
            sig.selectedBy.insert(sig.selectedBy.end(), statement.ranges.begin(), statement.ranges.end());
        }
    }

    for (size_t i = 0; i < messages_.size(); ++i) {
        Message& m = messages_[i];
        // Refers to the live entry, so what leaveOutSignal() changes in the loops below is seen at
        // once by the signals that follow.
        const MessageInfo& info = infos_[i];
        // Multiplexed signals without SG_MUL_VAL_ follow the message's one
        // multiplexor that is not multiplexed itself.
        std::vector<size_t> topLevel;
        // Tells a message that lost its only multiplexor to a fault, where the dependent signals
        // are left out too, from one that never had any, which is an error in the file.
        bool topLevelLeftOut = false;
        for (size_t k = 0; k < m.signals.size(); ++k) {
            if (!m.signals[k].multiplexor || info.multiplexed[k]) continue;
            if (info.leftOut[k]) topLevelLeftOut = true;
            else topLevel.push_back(k);
        }
        for (size_t k = 0; k < m.signals.size(); ++k) {
            // Skips signals that need no selector here: those not multiplexed, those an
            // SG_MUL_VAL_ has already placed, and those left out.
            if (!info.multiplexed[k] || m.signals[k].selector >= 0 || info.leftOut[k]) continue;
            if (topLevel.empty() && topLevelLeftOut) {
                leftOut(info.signalLines[k],
                        "signal " + m.signals[k].name + " of message " + m.name + ": its multiplexor is left out; left out too");
                leaveOutSignal(i, k);
                continue;
            }
            if (topLevel.empty()) {
                throw InputError(file_, info.line, "message " + m.name + " has multiplexed signals but no multiplexor");
            }
            // With two or more candidates the m<value> mark alone does not say which one is meant,
            // so the file is refused instead of guessing.
            if (topLevel.size() > 1) {
                throw InputError(file_, info.signalLines[k],
                                 "signal " + m.signals[k].name + ": message " + m.name + " has " +
                                     std::to_string(topLevel.size()) +
                                     " multiplexors; expected an SG_MUL_VAL_ naming the one that selects it");
            }
            m.signals[k].selector = static_cast<int>(topLevel[0]);
        }
        // Cascaded multiplexors end at one that is always present; a signal
        // whose multiplexor (or one above it) is left out goes with it.
        for (size_t k = 0; k < m.signals.size(); ++k) {
            if (info.leftOut[k]) continue;
            // A chain without a circle has fewer steps than the message has signals. Exceeding
            // that number means the walk came back to a signal it had passed, as happens when a
            // multiplexor selects itself, and without the limit it would never end.
            size_t steps = 0;
            for (int at = m.signals[k].selector; at >= 0; at = m.signals[static_cast<size_t>(at)].selector) {
                if (++steps > m.signals.size()) {
                    throw InputError(file_, info.signalLines[k],
                                     "signal " + m.signals[k].name + " of message " + m.name +
                                         ": its multiplexors select one another in a circle");
                }
                // The walk looks at the whole chain, not just the nearest multiplexor, so the
                // result does not depend on the order of the signals in the message.
                if (info.leftOut[static_cast<size_t>(at)]) {
                    leftOut(info.signalLines[k], "signal " + m.signals[k].name + " of message " + m.name +
                                                     ": its multiplexor " + m.signals[static_cast<size_t>(at)].name +
                                                     " is left out; left out too");
                    leaveOutSignal(i, k);
                    break;
                }
            }
        }
    }
}

// Replaces cut names by full ones. Signals are still searched for under the names from their SG_
// lines, because findSignal() uses the map filled while reading, so one renaming does not hide a
// signal from later statements.
void DbcReader::applyLongNames() {
    std::map<std::string, long> renamed;  // the long message names, with their lines
    // Per message with a signal's long name: the present names of its signals.
    std::unordered_map<size_t, std::unordered_map<std::string, size_t>> signalNames;
    for (const LongName& n : longNames_) {
        size_t index = 0;
        Message* m = findMessage(n.messageId, &index);
        bool silent = false;
        const int k = m != nullptr && !n.signal.empty() ? findSignal(index, n.signal, silent) : -1;
        if (m == nullptr || (!n.signal.empty() && k < 0)) {
            if (!silent && !leftOutMessage(n.messageId)) {
                sloppy("reference", n.line,
                       "the long name of " + (n.signal.empty() ? "message " : "signal " + n.signal + " of message ") +
                           std::to_string(n.messageId) + ", which the file does not define; read over");
            }
            continue;
        }
        if (k >= 0) {
            Signal& sig = m->signals[static_cast<size_t>(k)];
            // The table of a message's present names is built on its first renamed signal and kept
            // up to date from then on, so each further renaming needs only a lookup.
            const auto [entry, fresh] = signalNames.try_emplace(index);
            std::unordered_map<std::string, size_t>& names = entry->second;
            if (fresh) {
                for (size_t j = 0; j < m->signals.size(); ++j) {
                    if (!infos_[index].leftOut[j]) names.emplace(m->signals[j].name, j);
                }
            }
            const auto other = names.find(n.name);
            // Two signals of one message must not end up with the same name. A long name equal to
            // the signal's own present name passes, because the entry found is its own.
            if (other != names.end() && other->second != static_cast<size_t>(k)) {
                throw InputError(file_, n.line, "the long name " + n.name + " of signal " + sig.name +
                                                    " is the name of another signal of message " + m->name);
            }
            // Frees the old name, so that another signal of the message may take it as its long
            // name later.
            if (const auto own = names.find(sig.name); own != names.end() && own->second == static_cast<size_t>(k)) {
                names.erase(own);
            }
            names[n.name] = static_cast<size_t>(k);
            sig.name = n.name;
        } else {
            m->name = n.name;
            renamed[n.name] = n.line;
        }
    }
    // Without renamed messages the names are still those addMessage() checked for duplicates, so
    // there is nothing to compare.
    if (renamed.empty()) return;
    std::map<std::string, size_t> names;
    for (size_t i = 0; i < messages_.size(); ++i) {
        // Checked only after all renamings are done, since a name in use at first may have been
        // given up by a later statement.
        const auto [it, inserted] = names.emplace(messages_[i].name, i);
        if (!inserted) {
            const auto line = renamed.find(messages_[i].name);
            throw InputError(file_, line != renamed.end() ? line->second : infos_[i].line,
                             "message name " + messages_[i].name + " (a long name) is taken by two messages, of lines " +
                                 std::to_string(infos_[it->second].line) + " and " + std::to_string(infos_[i].line));
        }
    }
}

// Removes the signals left out, keeping what multiplexors select.
void DbcReader::compact() {
    // Must come last: it shifts the signals, after which the indexes and flags in infos_ no longer
    // match them.
    for (size_t i = 0; i < messages_.size(); ++i) {
        const MessageInfo& info = infos_[i];
        if (info.leftOutCount == 0) continue;
        std::vector<Signal>& signals = messages_[i].signals;
        // Maps old positions to new ones, with -1 for a signal that goes. If the middle one of
        // three signals is left out, the map is {0, -1, 1}, and a selector of 2 becomes 1.
        std::vector<int> position(signals.size(), -1);
        size_t kept = 0;
        for (size_t k = 0; k < signals.size(); ++k) {
            if (info.leftOut[k]) continue;
            position[k] = static_cast<int>(kept);
            // Signals only move toward the front, so none is overwritten before it has been moved
            // itself. The test avoids moving a signal onto itself.
            if (kept != k) signals[kept] = std::move(signals[k]);
            ++kept;
        }
        signals.resize(kept);
        // resolveMultiplexing() left out every signal whose multiplexor is left out.
        for (Signal& sig : signals) {
            if (sig.selector >= 0) sig.selector = position[static_cast<size_t>(sig.selector)];
        }
    }
}

// Each line is dealt with by its first word. Blank lines, comments and '#' lines are skipped
// before the state flags are touched, so they may stand between a message and its signals.
std::vector<Message> DbcReader::read(std::vector<std::string>* warnings) {
    bool inMessage = false;    // SG_ lines belong to the last BO_
    bool skipSignals = false;  // signals of the pseudo-message are dropped
    bool inNamespace = false;  // the indented list after NS_
    bool inNodeList = false;   // BU_ names continued on indented lines
    std::string line;
    while (getLine(line)) {
        const std::string word = firstWord(line);
        if (word.empty() || word.rfind("//", 0) == 0) continue;
        if (word.rfind("/*", 0) == 0) {
            // A block comment, up to the line with its */.
            const long start = lineNumber_;
            std::string rest = line.substr(line.find("/*") + 2);
            while (rest.find("*/") == std::string::npos) {
                if (!getLine(line)) throw InputError(file_, start, "a /* comment that never ends (expected */)");
                rest = line;
            }
            if (rest.find_first_not_of(" \t\r", rest.find("*/") + 2) != std::string::npos) {
                throw InputError(file_, lineNumber_, "text after the */ that ends a comment (expected it on a line of its own)");
            }
            sloppy("block-comment", start, "a /* */ comment, which is no DBC statement: read over");
            continue;
        }
        if (word[0] == '#') {
            sloppy("hash", lineNumber_, "a line starting with '#', which is no DBC statement: read over as a comment");
            continue;
        }
        const bool indented = std::isspace(static_cast<unsigned char>(line[0])) != 0;
        // Must come before the keyword handling, because the indented entries under NS_ are
        // themselves keywords such as CM_ or BA_DEF_ and would otherwise be read as statements.
        if (inNamespace && indented) continue;
        // Entries at the start of a line are told from real statements by standing alone: "CM_"
        // belongs to the list, while "CM_" with text after it ends it. A word such as BU_ or BO_
        // ends the list even when it is alone.
        if (inNamespace && aloneOnItsLine(line, word) && kLineStatements.count(word) == 0) {
            sloppy("namespace", lineNumber_, "NS_ list entries that are not indented: read as the list");
            continue;
        }
        inNamespace = false;
        // An indented keyword ends the node list, so an indented SG_ or BO_ line is not lost as if
        // it were a node's name.
        if (inNodeList && indented && !isKeyword(word)) continue;
        inNodeList = false;

        Scanner s(line, file_, lineNumber_);
        if (word == "SG_") {
            if (!inMessage) s.fail("signal outside a message (SG_ without BO_)");
            if (skipSignals) continue;  // a signal of no message: nothing to check it against
            s.identifier("SG_");
            bool multiplexed = false;
            std::string fault;
            Message& m = messages_.back();
            MessageInfo& info = infos_.back();
            Signal sig = parseSignal(s, m, multiplexed, fault);
            sig.line = lineNumber_;
            if (fault.empty()) {
                // The index stored is the one the signal gets below. Signals with a fault never
                // enter the map, so a later sound signal of the same name can still take it, while
                // a second sound one is the duplicate.
                const auto first = info.signalByName.try_emplace(sig.name, m.signals.size());
                if (!first.second) {
                    fault = "signal " + sig.name + " appears twice in message " + m.name + " (first on line " +
                            std::to_string(info.signalLines[first.first->second]) + ")";
                }
            }
            const bool out = !fault.empty();
            if (out) {
                leftOut(lineNumber_, fault + "; left out");
                info.leftOutNames.insert(sig.name);
            } else if (sig.factor == 0.0) {
                leftOut(lineNumber_, "signal " + sig.name + " of message " + m.name +
                                         ": factor 0; taken as it is (its physical value is its offset, and it is "
                                         "sent as raw 0)");
            }
            // The signal is added even when it is left out, to keep the vectors of MessageInfo in
            // step with the message's signals; compact() removes it at the end.
            m.signals.push_back(std::move(sig));
            info.signalLines.push_back(lineNumber_);
            info.multiplexed.push_back(multiplexed);
            info.leftOut.push_back(out);
            info.leftOutCount += out ? 1 : 0;
            continue;
        }
        // Any other statement ends the message, and an SG_ line after it is an error, not a late
        // addition to the last message.
        inMessage = false;
        if (word == "BO_") {
            s.identifier("BO_");
            unsigned long long writtenId = 0;
            unsigned long long writtenLength = 0;
            std::string fault;
            Message m = parseMessage(s, writtenId, writtenLength, fault);
            inMessage = true;
            skipSignals = m.name == kIndependentSignals || m.name.empty();
            if (skipSignals) {
                if (m.name.empty()) {
                    sloppy("nameless", lineNumber_,
                           "message " + std::to_string(writtenId) + " has no name (no plug-in could bind to it): read over with its signals");
                }
                independentKeys_.insert(keyOf(writtenId));
                continue;
            }
            // Can set `skipSignals` when it refuses the message, so the flag must have its value
            // from above before this call and must not be changed after it.
            addMessage(std::move(m), writtenId, writtenLength, std::move(fault), skipSignals);
        } else if (word == "VERSION") {
            s.identifier("VERSION");
            s.quoted("the version text");
        } else if (word == "NS_") {
            inNamespace = true;
        } else if (word == "BU_") {
            inNodeList = true;
        } else if (word == "BS_") {
            // Bus speed: nothing the emulator uses.
        } else if (kStatements.count(word) != 0) {
            // Saved first, because collectStatement() moves the line counter on and messages
            // should name the line the statement starts on.
            const long startLine = lineNumber_;
            const std::string text = collectStatement(line, word);
            readStatement(word, text, startLine);
        } else {
            // An unknown keyword ends the read. Skipping it could hide damaged text that was meant
            // to define messages.
            s.fail("unknown keyword '" + word + "'");
        }
    }
    // Only now are all messages, signals and definitions known. Value types go first because they
    // can leave signals out, which the multiplexing step has to see and which compact() then
    // carries out.
    applyValueTypes();
    applyFrameFormats();
    resolveMultiplexing();
    applyLongNames();  // last: the statements above name messages and signals as the file does
    compact();
    // The caller may pass null to do without warnings; what was left out stays left out either
    // way. New entries are added after those already in the vector.
    if (warnings != nullptr) {
        for (const std::string& kind : sloppyOrder_) {
            const Sloppy& w = sloppy_[kind];
            std::string text = file_ + ":" + std::to_string(w.line) + ": " + w.message;
            if (w.more > 0) text += " (and " + std::to_string(w.more) + " more like it)";
            warnings->push_back(std::move(text));
        }
        // These warnings were gathered in several steps, so they are sorted by line to follow the
        // file. The stable sort keeps warnings for the same line in the order they arose.
        std::stable_sort(leftOutWarnings_.begin(), leftOutWarnings_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, message] : leftOutWarnings_) {
            warnings->push_back(file_ + ":" + std::to_string(line) + ": " + message);
        }
    }
    // Moves the messages out of the member, which a plain return would copy. The reader is of no
    // further use afterwards.
    return std::move(messages_);
}

}  // namespace

// Reads a whole DBC file from `in`; `fileName` appears only in errors and warnings. Throws
// InputError when the text cannot be read as a DBC file.
std::vector<Message> parseDbc(std::istream& in, const std::string& fileName, std::vector<std::string>* warnings) {
    // The reader keeps references to the stream and the file name, which works because it lives no
    // longer than this call.
    DbcReader reader(in, fileName);
    return reader.read(warnings);
}

}  // namespace qvhost
