// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// An error in a file the user gave: names the file and, where it has one,
// the line.
#pragma once

#include <stdexcept>
#include <string>

namespace qvhost {

class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, long line, const std::string& message)
        : std::runtime_error(describe(file, line, message)) {}

private:
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about a chain of operator+.
    static std::string describe(const std::string& file, long line, const std::string& message) {
        std::string text = file;
        if (line > 0) {
            text += ':';
            text += std::to_string(line);
        }
        text += ": ";
        text += message;
        return text;
    }
};

}  // namespace qvhost
