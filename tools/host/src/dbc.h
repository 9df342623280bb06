// Reads the messages and signals of a DBC file.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "database.h"

namespace qvhost {

// The messages (BO_) with their signals (SG_), in file order. Attribute,
// comment and value-table statements are read over. Network and data of the
// messages are left for the caller. Throws InputError naming `fileName` and
// the line of the first fault.
std::vector<Message> parseDbc(std::istream& in, const std::string& fileName);

}  // namespace qvhost
