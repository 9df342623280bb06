// qorvend-dbcgen: writes the database message bindings of a DBC file (or of
// the library's own object table) as a C header and its C source.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "database/database.h"
#include "database/input_error.h"

namespace {

// Picks a mode from the first argument, builds the bindings in memory and turns them into text for
// files or stdout. Both DBC modes go through loadDbc, which parses, names and prints the warnings;
// the catalogue mode compares its text with the files on disk before it writes. The exit status is
// 0 for success, 1 for a failure or a stale file and 2 for wrong usage. Exceptions end in main's
// handler, while a failed write comes back as false with its message already printed.
const char* const kUsage =
    "usage: qorvend-dbcgen [--stem NAME] FILE.dbc HEADER SOURCE\n"
    "       qorvend-dbcgen --describe FILE.dbc\n"
    "       qorvend-dbcgen --catalogue [--check] HEADER SOURCE TEST_CATALOGUE\n"
    "       qorvend-dbcgen --reserved\n"
    "\n"
    "Writes the bindings of the DBC file's messages: HEADER declares one record\n"
    "type per message, with a pair of fields per signal named after it, and the\n"
    "operations <message>_Init, _GetSignals, _GetRawSignals, _Transmit,\n"
    "_Transmit_raw, _UpdateBytesFromSignals and _UpdateBytesFromRawSignals;\n"
    "SOURCE (C, also valid C++) defines them and the index variables\n"
    "<message>_Index, which the plug-in resolves by name when the host\n"
    "initialises it. The header's name (without .h) is the stem, unless --stem\n"
    "names another. Names that cannot be C names as they stand are renamed, each\n"
    "with a warning on stderr.\n"
    "\n"
    "--describe prints every message with its C names as JSON; --catalogue\n"
    "writes the library's own bindings from its object table (--check: fail if\n"
    "the files differ instead of writing them); --reserved lists the names a\n"
    "message may not take.\n";

std::string readFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // Tells only whether the file opened, so a caller can tell a missing file from an empty one:
    // both give an empty string.
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error that shows up only then still reaches the test
    // below; the destructor would drop it.
    out.close();
    if (!out) {
        std::cerr << "qorvend-dbcgen: cannot write " << path << "\n";
        return false;
    }
    return true;
}

std::string stemOf(const std::string& headerPath) {
    const size_t slash = headerPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? headerPath : headerPath.substr(slash + 1);
    // Only a trailing ".h" goes: "out/can.h" gives "can", "can.hpp" stays whole, and so does a
    // file named just ".h".
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) name.resize(name.size() - 2);
    return name;
}

// The file's name without its last extension, as qorvend_add_database names the header.
std::string fileStem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Searched after the directory is cut off, so a dot in a folder name does not count. "a.b.dbc"
    // gives "a.b"; a leading dot is kept, as the name would otherwise be empty.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

qvdbcgen::Bindings loadDbc(const std::string& path, const std::string& stem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw qvhost::InputError(path, 0, "cannot open the DBC file");
    std::vector<std::string> warnings;
    const std::vector<qvhost::Message> messages = qvhost::parseDbc(in, path, &warnings);
    // Adds the renaming warnings to the list the parser has begun, so both kinds are printed
    // together, on stderr and apart from the JSON on stdout.
    qvdbcgen::Bindings bindings = qvdbcgen::dbcBindings(messages, path, stem, warnings);
    for (const std::string& w : warnings) std::cerr << "qorvend-dbcgen: warning: " << w << "\n";
    return bindings;
}

// Needs exactly three paths in the order header, source, test catalogue; main checks the count.
int catalogue(const std::vector<std::string>& files, bool check) {
    const qvdbcgen::Bindings b = qvdbcgen::catalogueBindings();
    const std::string wanted[] = {qvdbcgen::header(b), qvdbcgen::source(b), qvdbcgen::testCatalogue(b)};
    int stale = 0;
    for (size_t i = 0; i < 3; ++i) {
        bool ok = false;
        const std::string present = readFile(files[i], ok);
        // An up-to-date file is not rewritten and keeps its modification time. A file that did not
        // open counts as different.
        if (ok && present == wanted[i]) continue;
        if (check) {
            std::cerr << files[i] << " is out of date: run qorvend-dbcgen --catalogue\n";
            // Goes on after a difference, so one --check run names every stale file; writing, in
            // contrast, stops at the first failure.
            ++stale;
        } else if (!writeFile(files[i], wanted[i])) {
            return 1;
        } else {
            std::cout << "wrote " << files[i] << "\n";
        }
    }
    return stale == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            std::cout << kUsage;
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "--reserved" && args.size() == 1) {
            for (const std::string& name : qvdbcgen::reservedNames()) std::cout << name << "\n";
            return 0;
        }
        if (args[0] == "--describe" && args.size() == 2) {
            std::cout << qvdbcgen::describe(loadDbc(args[1], fileStem(args[1])));
            return 0;
        }
        if (args[0] == "--catalogue") {
            // Five arguments are the two options and the three paths.
            const bool check = args.size() == 5 && args[1] == "--check";
            const std::vector<std::string> files(args.begin() + (check ? 2 : 1), args.end());
            if (files.size() != 3) {
                std::cerr << kUsage;
                return 2;
            }
            return catalogue(files, check);
        }
        std::string stem;
        if (args[0] == "--stem" && args.size() >= 2) {
            stem = args[1];
            // Leaves the same three positions as a call without --stem: DBC file, header, source.
            args.erase(args.begin(), args.begin() + 2);
        }
        // Searching from position 0 makes this a prefix test, so an unknown option, or a known one
        // with the wrong number of arguments, ends in the usage text.
        if (args.size() != 3 || args[0].rfind("--", 0) == 0) {
            std::cerr << kUsage;
            return 2;
        }
        if (stem.empty()) stem = stemOf(args[1]);
        const qvdbcgen::Bindings b = loadDbc(args[0], stem);
        // The source is generated and written only once the header is written.
        return writeFile(args[1], qvdbcgen::header(b)) && writeFile(args[2], qvdbcgen::source(b)) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "qorvend-dbcgen: " << e.what() << "\n";
        return 1;
    }
}
