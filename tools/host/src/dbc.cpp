/*
 * Turns DBC text into messages with their signals, and throws an InputError naming file and line
 * at the first thing it does not accept. parseDbc goes line by line and chooses by the first word;
 * on BO_ and SG_ lines a Scanner moves along while parseMessage and parseSignal take the fields in
 * their fixed order. A signal joins the message before it, so between the two there may be just
 * other signals, blank lines and comments. Statements of no use here are read over up to their
 * semicolon. Whether multiplexed signals have a multiplexor is checked after the last line.
 */
#include "dbc.h"

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "input_error.h"

namespace qvhost {

namespace {

// The pseudo-message some tools write to hold signals of no message.
constexpr uint32_t kIndependentSignalsId = 0xC0000000u;

// Statements that carry nothing the emulator uses; each runs to its ';'.
const std::set<std::string> kSkippedStatements = {
    "CM_",          "BA_DEF_",     "BA_",          "BA_DEF_DEF_",  "VAL_",          "VAL_TABLE_",
    "BO_TX_BU_",    "EV_",         "ENVVAR_DATA_", "SGTYPE_",      "SGTYPE_VAL_",   "SIG_GROUP_",
    "SIG_TYPE_REF_", "BA_DEF_REL_", "BA_REL_",     "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_",
    "BU_BO_REL_",   "SG_MUL_VAL_", "CAT_DEF_",     "CAT_",         "FILTER",        "BA_DEF_SGTYPE_",
    "BA_SGTYPE_",   "SIG_VALTYPE_",
};

// A cursor over one line.
class Scanner {
public:
    // Keeps references to the line and the file name, so both must outlive the scanner. The line
    // number is a copy: when skipStatement moves the caller's count on, errors from this scanner
    // still name its own line.
    Scanner(const std::string& line, const std::string& file, long lineNumber)
        : line_(line), file_(file), lineNumber_(lineNumber) {}

    // The cast matters for bytes above 127: as negative char values they would be undefined
    // behaviour in isspace.
    void skipBlanks() {
        while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ >= line_.size();
    }
    // On a mismatch the character stays unread, so the caller can try another one, as parseSignal
    // does with '1' and then '0'.
    bool accept(char c) {
        skipBlanks();
        if (pos_ < line_.size() && line_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c, const char* what) {
        if (!accept(c)) fail(std::string("expected '") + c + "' " + what);
    }
    std::string identifier(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < line_.size() && (std::isalnum(static_cast<unsigned char>(line_[pos_])) || line_[pos_] == '_')) {
            ++pos_;
        }
        // Digits are allowed inside a name but not at its start: "Speed2" passes, "2Speed" does
        // not.
        if (start == pos_ || std::isdigit(static_cast<unsigned char>(line_[start]))) {
            fail(std::string("expected ") + what);
        }
        return line_.substr(start, pos_ - start);
    }
    // Collects the digits itself before converting, because strtoull would also take a sign and
    // turn "-1" into a huge number.
    unsigned long long unsignedNumber(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < line_.size() && std::isdigit(static_cast<unsigned char>(line_[pos_]))) ++pos_;
        if (start == pos_) fail(std::string("expected ") + what);
        // strtoull reports overflow through errno but does not reset it on success, so an old
        // ERANGE would be mistaken for a new one.
        errno = 0;
        const unsigned long long value = std::strtoull(line_.c_str() + start, nullptr, 10);
        if (errno == ERANGE) fail(std::string(what) + " out of range");
        return value;
    }
    double realNumber(const char* what) {
        skipBlanks();
        const char* begin = line_.c_str() + pos_;
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(begin, &end);
        // Nothing converted, a value such as 1e999 that a double cannot hold, and "inf" or "nan"
        // end in the same error.
        if (end == begin || errno == ERANGE || !std::isfinite(value)) fail(std::string("expected ") + what);
        // strtod also reads "inf", "nan" and hexadecimal forms; a DBC number is decimal.
        for (const char* p = begin; p < end; ++p) {
            // The exponent letter is the one letter allowed: "1e5" passes, "0x10" fails at its
            // 'x'.
            if (std::isalpha(static_cast<unsigned char>(*p)) && *p != 'e' && *p != 'E') {
                fail(std::string("expected ") + what);
            }
        }
        pos_ += static_cast<size_t>(end - begin);
        return value;
    }
    // The text runs to the next quote on the same line, with no escapes; "" gives an empty string.
    // pos_ ends up behind the closing quote.
    std::string quoted(const char* what) {
        skipBlanks();
        if (pos_ >= line_.size() || line_[pos_] != '"') fail(std::string("expected ") + what);
        const size_t close = line_.find('"', pos_ + 1);
        if (close == std::string::npos) fail(std::string("unterminated ") + what);
        std::string text = line_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return text;
    }
    [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, lineNumber_, message); }

private:
    const std::string& line_;
    const std::string& file_;
    long lineNumber_;
    size_t pos_ = 0;
};

// Stops at a colon as well, since one may follow the keyword directly: "BU_: A B" gives "BU_". A
// blank line gives an empty word.
std::string firstWord(const std::string& line) {
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ':') ++end;
    return line.substr(start, end - start);
}

// Reads over a statement up to its terminating ';' outside quotes, which
// may be on a later line. Returns false at the end of the input.
bool skipStatement(std::istream& in, std::string line, long& lineNumber) {
    // Carried over from line to line: a quoted text may span several, and a ';' inside it does not
    // end the statement.
    bool inQuotes = false;
    for (;;) {
        for (size_t i = 0; i < line.size(); ++i) {
            // Steps over the character after a backslash, so that an escaped quote does not close
            // the text.
            if (line[i] == '\\' && inQuotes && i + 1 < line.size()) ++i;
            else if (line[i] == '"') inQuotes = !inQuotes;
            else if (line[i] == ';' && !inQuotes) return true;
        }
        if (!std::getline(in, line)) return false;
        // Counts the lines read here in the caller's number, so that later errors still name the
        // right line.
        ++lineNumber;
    }
}

Message parseMessage(Scanner& s) {
    Message m;
    const unsigned long long rawId = s.unsignedNumber("a message identifier");
    if (rawId > 0xFFFFFFFFull) s.fail("message identifier out of range");
    // The top bit marks a 29-bit identifier and is not part of it: 2147484672 is 0x80000400, so
    // extended with identifier 0x400. Without that bit, 2048 is refused, being above 0x7FF.
    m.extended = (rawId & 0x80000000ull) != 0;
    m.id = static_cast<uint32_t>(rawId & 0x7FFFFFFFull);
    if (rawId == kIndependentSignalsId) {
        // Masking left 0x40000000, which would fail the range test below. The full value is put
        // back for parseDbc to recognise; no other accepted identifier can equal it, as they end
        // at 0x1FFFFFFF.
        m.id = kIndependentSignalsId;
    } else if (m.extended ? m.id > 0x1FFFFFFF : m.id > 0x7FF) {
        s.fail("message identifier " + std::to_string(rawId) + " is too large for a " +
               (m.extended ? "29" : "11") + "-bit identifier");
    }
    m.name = s.identifier("a message name");
    s.expect(':', "after the message name");
    const unsigned long long length = s.unsignedNumber("the message length");
    if (length > 64) s.fail("message length " + std::to_string(length) + " is above 64 bytes");
    m.length = static_cast<size_t>(length);
    // The sender must be there and look like a name, but it is not kept.
    s.identifier("the sending node");
    if (!s.atEnd()) s.fail("unexpected text after the sending node");
    return m;
}

// `m` is the message as read so far, without this signal; its length and its earlier signals are
// what the new one is checked against.
Signal parseSignal(Scanner& s, const Message& m) {
    Signal sig;
    sig.name = s.identifier("a signal name");
    if (!s.accept(':')) {
        // Multiplexing: "M" (the multiplexor) or "m<value>" (multiplexed).
        const std::string mux = s.identifier("a multiplexing indicator or ':'");
        if (mux == "M") {
            sig.multiplex = Multiplex::Multiplexor;
        } else if (mux.size() > 1 && mux[0] == 'm' &&
                   mux.find_first_not_of("0123456789", 1) == std::string::npos && mux.size() < 12) {
            sig.multiplex = Multiplex::Multiplexed;
            // "m3" gives 3, while "m3M" fails the digit test and is refused below. Fewer than 12
            // characters leave at most ten digits, which cannot overflow here.
            sig.multiplexValue = std::strtoull(mux.c_str() + 1, nullptr, 10);
        } else {
            s.fail("unsupported multiplexing indicator '" + mux + "'");
        }
        s.expect(':', "after the multiplexing indicator");
    }
    const unsigned long long start = s.unsignedNumber("the start bit");
    s.expect('|', "between start bit and length");
    const unsigned long long length = s.unsignedNumber("the signal length");
    s.expect('@', "before the byte order");
    if (s.accept('1')) sig.order = ByteOrder::Intel;
    else if (s.accept('0')) sig.order = ByteOrder::Motorola;
    else s.fail("expected byte order 0 (Motorola) or 1 (Intel)");
    if (s.accept('+')) sig.isSigned = false;
    else if (s.accept('-')) sig.isSigned = true;
    else s.fail("expected '+' (unsigned) or '-' (signed)");
    s.expect('(', "before factor and offset");
    sig.factor = s.realNumber("the factor");
    s.expect(',', "between factor and offset");
    sig.offset = s.realNumber("the offset");
    s.expect(')', "after the offset");
    s.expect('[', "before minimum and maximum");
    sig.minimum = s.realNumber("the minimum");
    s.expect('|', "between minimum and maximum");
    sig.maximum = s.realNumber("the maximum");
    s.expect(']', "after the maximum");
    sig.unit = s.quoted("the unit text");
    // Receivers follow; the emulator has no use for them.

    if (length < 1 || length > 64) s.fail("signal " + sig.name + ": length " + std::to_string(length) + " is not 1 to 64");
    if (start >= 8 * 64) s.fail("signal " + sig.name + ": start bit " + std::to_string(start) + " is beyond 64 bytes");
    // With factor 0 each raw value would stand for the same physical value, the offset, and none
    // could be worked back.
    if (sig.factor == 0.0) s.fail("signal " + sig.name + ": factor 0");
    // Narrowed after the range checks, so that a huge number in the file cannot wrap into an
    // acceptable one.
    sig.startBit = static_cast<unsigned>(start);
    sig.length = static_cast<unsigned>(length);
    // Needs the start bit, length and byte order set above. A result of 0 counts as not fitting,
    // so a message of 0 bytes takes no signal at all.
    const size_t needed = bytesNeeded(sig);
    if (needed == 0 || needed > m.length) {
        s.fail("signal " + sig.name + " does not fit into the " + std::to_string(m.length) + " bytes of message " +
               m.name);
    }
    // Comparing with the earlier signals is enough, as each signal passes through here before it
    // is added.
    for (const Signal& other : m.signals) {
        if (other.name == sig.name) s.fail("signal " + sig.name + " appears twice in message " + m.name);
        if (sig.multiplex == Multiplex::Multiplexor && other.multiplex == Multiplex::Multiplexor) {
            s.fail("message " + m.name + " has a second multiplexor " + sig.name);
        }
    }
    return sig;
}

}  // namespace

// Returns the messages in file order, with network, initialData and data still at their defaults.
// An error throws, so there is no partial result.
std::vector<Message> parseDbc(std::istream& in, const std::string& fileName) {
    std::vector<Message> messages;
    // Runs in step with `messages`: the line of each BO_, or -1 for a pseudo-message that is
    // dropped at the end.
    std::vector<long> messageLines;
    bool inMessage = false;    // SG_ lines belong to the last BO_
    bool inNamespace = false;  // the indented list after NS_
    bool skipCurrent = false;  // signals of the pseudo-message are dropped
    std::string line;
    long lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // A UTF-8 byte order mark would otherwise become part of the first keyword and make it
        // unknown.
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        // getline leaves the carriage return of a file with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string word = firstWord(line);
        // Comes before the state changes below, so a blank or comment line ends neither a message
        // nor the NS_ list. It also makes sure that line[0] exists.
        if (word.empty() || word.rfind("//", 0) == 0) continue;
        const bool indented = std::isspace(static_cast<unsigned char>(line[0])) != 0;
        // The list holds bare keywords such as CM_, which would otherwise be taken for statements
        // and read on to some later ';'.
        if (inNamespace && indented) continue;
        inNamespace = false;

        Scanner s(line, fileName, lineNumber);
        if (word == "SG_") {
            if (!inMessage) s.fail("signal outside a message (SG_ without BO_)");
            if (skipCurrent) continue;  // a signal of no message: nothing to check it against
            s.identifier("SG_");
            // parseSignal finishes before the signal is added, so it does not meet itself in the
            // duplicate check.
            messages.back().signals.push_back(parseSignal(s, messages.back()));
            continue;
        }
        // From here on the line is something other than a signal, so a later SG_ needs a new BO_
        // first.
        inMessage = false;
        if (word == "BO_") {
            s.identifier("BO_");
            Message m = parseMessage(s);
            inMessage = true;
            skipCurrent = m.id == kIndependentSignalsId;
            if (skipCurrent) {
                messages.push_back(std::move(m));  // a holder for its signals, removed below
                messageLines.push_back(-1);
                continue;
            }
            for (size_t i = 0; i < messages.size(); ++i) {
                if (messageLines[i] < 0) continue;
                if (messages[i].name == m.name) {
                    s.fail("message " + m.name + " is already defined on line " + std::to_string(messageLines[i]));
                }
                // The same number may occur once as an 11-bit and once as a 29-bit identifier; on
                // the bus these are different.
                if (messages[i].id == m.id && messages[i].extended == m.extended) {
                    s.fail("message " + m.name + " has the identifier of message " + messages[i].name);
                }
            }
            messages.push_back(std::move(m));
            messageLines.push_back(lineNumber);
        } else if (word == "VERSION") {
            s.identifier("VERSION");
            s.quoted("the version text");
        } else if (word == "NS_") {
            inNamespace = true;
        } else if (word == "BS_" || word == "BU_") {
            // Bus speed and node list: nothing the emulator uses.
        } else if (kSkippedStatements.count(word) != 0) {
            if (word == "SIG_VALTYPE_" && line.find(';') != std::string::npos) {
                // SIG_VALTYPE_ <id> <signal> : 1|2 ;  marks an IEEE float signal.
                const size_t colon = line.find(':');
                // Searching from the colon on keeps digits in the identifier or the signal's name
                // from being read as the type: "Speed1 : 0" passes.
                const size_t type = colon == std::string::npos ? std::string::npos : line.find_first_of("12", colon);
                if (type != std::string::npos) s.fail("floating-point signals (SIG_VALTYPE_) are not supported");
            }
            // skipStatement moves lineNumber on, to the end of the input if no ';' comes; the
            // error should name where the statement began.
            const long startLine = lineNumber;
            if (!skipStatement(in, line, lineNumber)) {
                throw InputError(fileName, startLine, word + " statement has no terminating ';'");
            }
        } else {
            s.fail("unknown keyword '" + word + "'");
        }
    }
    std::vector<Message> result;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messageLines[i] < 0) continue;
        Message& m = messages[i];
        // Checked once the message is complete, because the multiplexor may be listed after the
        // signals it selects.
        bool hasMultiplexor = false;
        bool hasMultiplexed = false;
        for (const Signal& sig : m.signals) {
            hasMultiplexor |= sig.multiplex == Multiplex::Multiplexor;
            hasMultiplexed |= sig.multiplex == Multiplex::Multiplexed;
        }
        if (hasMultiplexed && !hasMultiplexor) {
            throw InputError(fileName, messageLines[i], "message " + m.name + " has multiplexed signals but no multiplexor");
        }
        result.push_back(std::move(m));
    }
    return result;
}

}  // namespace qvhost
