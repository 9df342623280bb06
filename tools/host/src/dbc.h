// Reads the messages and signals of a DBC file.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "database.h"

namespace qvhost {

// The messages (BO_) with their signals (SG_), in file order, with what
// other statements say about them: floating-point signals (SIG_VALTYPE_),
// extended multiplexing (SG_MUL_VAL_) and flexible-data-rate messages (the
// VFrameFormat attribute). Other statements are read over. Network and data
// of the messages are left for the caller. A fault confined to one signal
// or message (its length, its place in the frame, a name or identifier
// taken before it, a floating-point type of the wrong width) leaves that
// signal or message out, with one warning per fault naming the file and
// its line. Throws InputError naming `fileName` and the line of the first
// fault where the file's structure cannot be read. What is accepted
// although the file is sloppy adds one warning per kind (naming the file
// and the first line). Warnings go to `warnings` when that is not null.
std::vector<Message> parseDbc(std::istream& in, const std::string& fileName,
                              std::vector<std::string>* warnings = nullptr);

}  // namespace qvhost
