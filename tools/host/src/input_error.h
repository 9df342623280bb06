// An error in a file the user gave: names the file and, where it has one,
// the line.
#pragma once

#include <stdexcept>
#include <string>

namespace qvhost {

class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, long line, const std::string& message)
        : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message) {}
};

}  // namespace qvhost
