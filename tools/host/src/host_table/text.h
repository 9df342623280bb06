// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// UTF-16 text of the host interface and UTF-8 text of the emulator's side.
#pragma once

#include <string>

#include "qorvend/base.h"

namespace qvhost {

using HostString = std::basic_string<qvchar>;

// Converts zero-terminated UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const qvchar* text);
std::string toUtf8(const HostString& text);
// Converts UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
HostString toHost(const std::string& text);

// Copies `text` into a host buffer of `capacity` units, cut to capacity - 1
// units and always terminated (nothing is written for capacity <= 0).
void copyToHost(const HostString& text, qvchar* buffer, long capacity);

}  // namespace qvhost
