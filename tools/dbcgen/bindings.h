// The database message bindings as the generator writes them: one record
// type and a set of operations per message, from a DBC file or from the
// library's own object table.
#pragma once

#include <string>
#include <vector>

#include "database/database.h"

namespace qvdbcgen {

struct BindingSignal {
    std::string field;       // the physical value's field; the raw one is field + "_raw"
    std::string sourceName;  // the signal's name in the database
    int width = 8;           // of the raw field: 8, 16, 32 or 64 bits
    bool isSigned = false;
    std::string comment;     // what the header says of it; may be empty
};

struct BindingMessage {
    std::string type;      // the record type and the prefix of the operations
    std::string hostName;  // the name the host resolves
    bool longRecord = false;
    std::vector<BindingSignal> signals;
    std::string comment;   // what the header says of it
};

struct Bindings {
    std::string source;     // where they come from, for the generated files' first line
    std::string stem;       // the header's name without ".h"
    std::string guard;      // the header's include guard
    bool catalogue = false; // the library's own: index variables and resolution are the library's
    std::vector<BindingMessage> messages;
};

// The 57 messages of the object table, exactly as the library binds them:
// fields Signal<k>, raw widths from the table (64 bits signed, others unsigned).
Bindings catalogueBindings();

// The bindings of a DBC file's messages, in file order. Names that are no C
// identifiers, C or C++ keywords, names of the library or of the C headers
// the bindings include, names the generated files define themselves (the
// include guard, the source's own), and clashes get a deterministic new
// name and one warning each (file:line: what was renamed, to what and why).
// So does an include guard that is a name of the library.
Bindings dbcBindings(const std::vector<qvhost::Message>& messages, const std::string& fileName,
                     const std::string& stem, std::vector<std::string>& warnings);

// The width of a signal's raw field: the smallest of 8, 16, 32 and 64 bits
// that holds its raw value (a floating-point signal's raw value is its value
// rounded to an integer, so 64 bits).
int rawWidthOf(const qvhost::Signal& signal);
bool rawSignedOf(const qvhost::Signal& signal);

// The generated files.
std::string header(const Bindings& bindings);
std::string source(const Bindings& bindings);
// For the library's tests: every catalogue message with its layout and operations.
std::string testCatalogue(const Bindings& bindings);
// Every message with its C names and its signals' fields, as JSON.
std::string describe(const Bindings& bindings);

// The names a message may not take (sorted): keywords, the library's names,
// the names of the C headers the bindings include.
std::vector<std::string> reservedNames();

}  // namespace qvdbcgen
