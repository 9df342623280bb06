// What an emulator reader refuses input with, for the tests.
#pragma once

#include <functional>
#include <string>

#include "database/input_error.h"

namespace qvhost {

// The message of the InputError that read throws; empty when it throws none.
inline std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

}  // namespace qvhost
