// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The comments of a DBC file.

#include "database/dbc/reader.h"

namespace qvhost::dbc {

// What a DBC file holds besides statements: "//" lines, "/* */" blocks and
// '#' lines, read over (the last two with a warning: no DBC writer makes
// them). CM_ statements, the format's own comments, are read over like
// every statement the reader has no use for.
bool DbcReader::readComment(const std::string& word, long line, const std::string& text) {
    if (word.rfind("//", 0) == 0) return true;
    if (word.rfind("/*", 0) == 0) {
        // A block comment, up to the line with its */.
        std::string rest = text.substr(text.find("/*") + 2);
        std::string next;
        while (rest.find("*/") == std::string::npos) {
            if (!getLine(next)) throw InputError(file_, line, "a /* comment that never ends (expected */)");
            rest = next;
        }
        if (rest.find_first_not_of(" \t\r", rest.find("*/") + 2) != std::string::npos) {
            throw InputError(file_, lineNumber_, "text after the */ that ends a comment (expected it on a line of its own)");
        }
        sloppy("block-comment", line, "a /* */ comment, which is no DBC statement: read over");
        return true;
    }
    if (word[0] == '#') {
        sloppy("hash", line, "a line starting with '#', which is no DBC statement: read over as a comment");
        return true;
    }
    return false;
}

}  // namespace qvhost::dbc
