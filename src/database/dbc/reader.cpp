// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader: the file's lines, the statements that run over several of
// them, and the kind of line each goes to.

#include "database/dbc/reader.h"

#include <algorithm>
#include <cctype>

namespace qvhost {

namespace dbc {

namespace {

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

bool isKeyword(const std::string& word) {
    return kStatements.count(word) != 0 || kLineStatements.count(word) != 0;
}

// Whether `word` (a name) is all the line holds, but for blanks.
bool aloneOnItsLine(const std::string& line, const std::string& word) {
    for (char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    const size_t at = line.find(word);
    return line.find_first_not_of(" \t", at + word.size()) == std::string::npos;
}

std::string firstWord(const std::string& line) {
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ':') ++end;
    return line.substr(start, end - start);
}

}  // namespace

bool DbcReader::getLine(std::string& line) {
    if (!pushedBack_.empty()) {
        line = std::move(pushedBack_.front());
        pushedBack_.pop_front();
        ++lineNumber_;
        return true;
    }
    if (!std::getline(text_, line)) return false;
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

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
        for (size_t i = 0; i < line.size(); ++i) {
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
            if (!textBefore) textBefore = text;
            readAhead.push_back(next);
        }
        if (textBefore && (!more || (keywordLine && !inQuotes))) {
            pushBack(std::move(readAhead));
            sloppy("semicolon", startLine,
                   keyword + " statement has no terminating '\"' and ';' (it ends before the next statement)");
            return *textBefore;
        }
        if (!more) {
            if (inQuotes) {
                throw InputError(file_, startLine, keyword + " statement: expected the '\"' that ends its text");
            }
            sloppy("semicolon", startLine, keyword + " statement has no terminating ';' (it ends at the end of the file)");
            return text;
        }
        if (keywordLine && !inQuotes) {
            pushBack({next});
            sloppy("semicolon", startLine, keyword + " statement has no terminating ';' (it ends before the next statement)");
            return text;
        }
        line = std::move(next);
    }
}

void DbcReader::readStatement(const std::string& keyword, const std::string& text, long line) {
    Scanner s(text, file_, line);
    s.identifier(keyword.c_str());
    if (keyword == "SIG_VALTYPE_") readValueType(s, line);
    else if (keyword == "SG_MUL_VAL_") readMultiplexing(s, line);
    else if (keyword == "BA_DEF_") readAttributeDefinition(s, line);
    else if (keyword == "BA_DEF_DEF_" || keyword == "BA_") readAttribute(keyword, s, line);
}

std::vector<Message> DbcReader::read(std::vector<std::string>* warnings) {
    {
        std::ostringstream bytes;
        bytes << in_.rdbuf();
        FileText file = fileText(std::move(bytes).str());
        if (file.invalidLine > 0 && file.utf8Line > 0) {
            sloppy("encoding", file.invalidLine,
                   "not UTF-8 (a byte UTF-8 does not allow), although line " + std::to_string(file.utf8Line) +
                       " reads as UTF-8: the whole file is read as Windows-1252");
        }
        text_.str(std::move(file.text));
    }
    bool inMessage = false;    // SG_ lines belong to the last BO_
    bool skipSignals = false;  // signals of the pseudo-message are dropped
    bool inNamespace = false;  // the indented list after NS_
    bool inNodeList = false;   // BU_ names continued on indented lines
    std::string line;
    while (getLine(line)) {
        const std::string word = firstWord(line);
        if (word.empty() || readComment(word, lineNumber_, line)) continue;
        const bool indented = std::isspace(static_cast<unsigned char>(line[0])) != 0;
        if (inNamespace && indented) continue;
        if (inNamespace && aloneOnItsLine(line, word) && kLineStatements.count(word) == 0) {
            sloppy("namespace", lineNumber_, "NS_ list entries that are not indented: read as the list");
            continue;
        }
        inNamespace = false;
        if (inNodeList && indented && !isKeyword(word)) continue;
        inNodeList = false;

        Scanner s(line, file_, lineNumber_);
        if (word == "SG_") {
            if (!inMessage) s.fail("signal outside a message (SG_ without BO_)");
            if (skipSignals) continue;  // a signal of no message: nothing to check it against
            readSignalLine(s);
            continue;
        }
        inMessage = false;
        if (word == "BO_") {
            inMessage = true;
            skipSignals = readMessageLine(s);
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
            const long startLine = lineNumber_;
            const std::string text = collectStatement(line, word);
            readStatement(word, text, startLine);
        } else {
            s.fail("unknown keyword '" + word + "'");
        }
    }
    applyValueTypes();
    applyFrameFormats();
    resolveMultiplexing();
    applyLongNames();  // last: the statements above name messages and signals as the file does
    renameDuplicates();
    compact();
    if (warnings != nullptr) {
        for (const std::string& kind : sloppyOrder_) {
            const Sloppy& w = sloppy_[kind];
            std::string text = file_ + ":" + std::to_string(w.line) + ": " + w.message;
            if (w.more > 0) text += " (and " + std::to_string(w.more) + " more like it)";
            warnings->push_back(std::move(text));
        }
        std::stable_sort(leftOutWarnings_.begin(), leftOutWarnings_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, message] : leftOutWarnings_) {
            warnings->push_back(file_ + ":" + std::to_string(line) + ": " + message);
        }
    }
    return std::move(messages_);
}

}  // namespace dbc

std::vector<Message> parseDbc(std::istream& in, const std::string& fileName, std::vector<std::string>* warnings) {
    dbc::DbcReader reader(in, fileName);
    return reader.read(warnings);
}

}  // namespace qvhost
