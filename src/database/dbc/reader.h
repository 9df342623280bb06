// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader (private to the library; database/database.h has parseDbc).
// One class, its members in a unit per kind of line it reads: encoding.cpp
// the file's text encoding, reader.cpp the file's lines and the statements
// that run over several of them, comments.cpp, messages.cpp (messages and
// signals), value_types.cpp, attributes.cpp and multiplexing.cpp. Value
// tables (VAL_TABLE_, VAL_) and the other statements are read over.
#pragma once

#include <deque>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/dbc/scanner.h"

namespace qvhost::dbc {

// Identifier as written in the file (bit 31 marks an extended one; an
// identifier above 0x7FF without it is taken as extended too).
struct MessageKey {
    uint32_t id = 0;
    bool extended = false;
    bool operator<(const MessageKey& o) const { return extended != o.extended ? extended < o.extended : id < o.id; }
};

inline MessageKey keyOf(unsigned long long written) {
    MessageKey key;
    key.extended = (written & 0x80000000ull) != 0;
    key.id = static_cast<uint32_t>(written & 0x7FFFFFFFull);
    if (key.id > 0x7FF) key.extended = true;
    return key;
}

// A DBC file's text as UTF-8. Bytes that are all valid UTF-8 are taken as
// they are (without a leading byte-order mark); otherwise the file is
// Windows-1252 and converted.
struct FileText {
    std::string text;
    long invalidLine = 0;  // of the first byte UTF-8 does not allow; 0 for a UTF-8 file
    long utf8Line = 0;     // of a Windows-1252 file: the first line with a valid UTF-8 character, or 0
};
FileText fileText(std::string bytes);
// The character a Windows-1252 byte stands for.
char32_t windows1252Character(unsigned char byte);

// What a statement after the messages says about one of them.
struct ValueTypeStatement {
    long line;
    unsigned long long messageId;
    std::string signal;
    unsigned long long type;
};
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
    long line = 0;
    std::optional<unsigned long long> index;
    std::string name;
};

class DbcReader {
public:
    DbcReader(std::istream& in, const std::string& file) : in_(in), file_(file) {}

    // Reads the whole file; its text is UTF-8 (see fileText).
    std::vector<Message> read(std::vector<std::string>* warnings);

private:
    struct MessageInfo {
        long line = 0;
        std::vector<long> signalLines;
        std::vector<bool> multiplexed;  // with an m<value> indicator
        // Signals left out for a fault of their own; they stay in the
        // message's list (so that indexes hold) until compact() removes them.
        std::vector<bool> leftOut;
        size_t leftOutCount = 0;
        // The first signal of each name that was not left out while reading
        // its line, and the names of those that were.
        std::unordered_map<std::string, size_t> signalByName;
        std::unordered_set<std::string> leftOutNames;
    };
    // One kind of sloppiness: its first place and how often it came up.
    struct Sloppy {
        long line = 0;
        std::string message;
        size_t more = 0;
    };

    // The file's lines (reader.cpp): the next one, statements that run over
    // several, warnings, and the kind of statement each goes to.
    bool getLine(std::string& line);
    // `lines` are read again, in their order, before the rest of the file.
    void pushBack(std::vector<std::string> lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) pushedBack_.push_front(std::move(*it));
        lineNumber_ -= static_cast<long>(lines.size());
    }
    void sloppy(const std::string& kind, long line, const std::string& message);
    // One warning for one signal or message left out (or taken otherwise
    // than written).
    void leftOut(long line, const std::string& message) { leftOutWarnings_.emplace_back(line, message); }
    std::string collectStatement(const std::string& first, const std::string& keyword);
    void readStatement(const std::string& keyword, const std::string& text, long line);

    // Comments (comments.cpp): whether the line is one, read over.
    bool readComment(const std::string& word, long line, const std::string& text);

    // Messages and signals (messages.cpp): a BO_ line, which returns whether
    // the signals after it are read over, and an SG_ line of the last message.
    bool readMessageLine(Scanner& s);
    void readSignalLine(Scanner& s);
    // A message as its line writes it; `fault` says why it cannot be one.
    Message parseMessage(Scanner& s, unsigned long long& writtenId, unsigned long long& writtenLength,
                         std::string& fault);
    void addMessage(Message m, unsigned long long writtenId, unsigned long long writtenLength, std::string fault,
                    bool& skipSignals);
    Signal parseSignal(Scanner& s, const Message& m, bool& multiplexed, std::string& fault);
    // The messages of that identifier, in file order (most often one).
    const std::vector<size_t>& messagesWith(unsigned long long writtenId) const;
    // The signal of that name of message `index` that is not left out, or -1;
    // `silent` tells whether the file had it but it was left out.
    int findSignal(size_t index, const std::string& name, bool& silent) const;
    bool leftOutMessage(unsigned long long writtenId) const {
        return independentKeys_.count(keyOf(writtenId)) != 0 || leftOutKeys_.count(keyOf(writtenId)) != 0;
    }
    void leaveOutSignal(size_t message, size_t signal);
    void compact();
    void renameDuplicates();

    // Value types (value_types.cpp): SIG_VALTYPE_.
    void readValueType(Scanner& s, long line);
    void applyValueTypes();

    // Attributes (attributes.cpp): the frame format (VFrameFormat) and the
    // long names of messages and signals; other attributes are read over.
    void readAttributeDefinition(Scanner& s, long line);
    void readAttribute(const std::string& keyword, Scanner& s, long line);
    void applyFrameFormats();
    void applyLongNames();
    bool isFd(const FrameFormatValue& value) const;

    // Multiplexing (multiplexing.cpp): SG_MUL_VAL_, and the multiplexor of
    // every multiplexed signal.
    void readMultiplexing(Scanner& s, long line);
    void resolveMultiplexing();

    std::istream& in_;
    std::istringstream text_;  // the file's text as UTF-8
    const std::string& file_;
    long lineNumber_ = 0;
    std::deque<std::string> pushedBack_;

    std::vector<Message> messages_;
    std::vector<MessageInfo> infos_;
    std::map<MessageKey, std::vector<size_t>> byKey_;
    std::set<MessageKey> independentKeys_;
    std::set<MessageKey> leftOutKeys_;  // of messages left out: statements naming them are read over
    std::vector<ValueTypeStatement> valueTypes_;
    std::vector<MultiplexStatement> multiplexing_;
    std::vector<LongName> longNames_;
    std::optional<std::vector<std::string>> frameFormats_;  // the attribute's ENUM
    long frameFormatsLine_ = 0;
    std::optional<FrameFormatValue> frameFormatDefault_;
    std::map<size_t, FrameFormatValue> frameFormatOf_;  // per message
    std::map<std::string, Sloppy> sloppy_;
    std::vector<std::string> sloppyOrder_;
    std::vector<std::pair<long, std::string>> leftOutWarnings_;
};

}  // namespace qvhost::dbc
