// The log writers as they were, a std::string per line built with snprintf:
// what the appending writers must still write (the tests' reference), and
// what they are measured against (the writers' benchmark).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "logs/frame.h"

namespace qvhost {

// The text snprintf prints, as a std::string.
template <class... Args>
inline std::string printed(const char* format, Args... args) {
    // The first call has no buffer and only returns the length without the terminator. The second
    // call prints into a string of exactly that size.
    const int size = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(size), '\0');
    // The extra byte is room for the terminator snprintf writes. It lands on the string's own
    // closing null, so size() stays the length of the text.
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The writer as it was, on snprintf: what appendCandump must still write.
inline std::string snprintfCandump(const Frame& frame) {
    char head[64];
    // A negative time would give a negative remainder, and "%06lld" would then print a minus sign
    // inside the fraction.
    const int64_t us = frame.timestampUs < 0 ? 0 : frame.timestampUs;
    std::snprintf(head, sizeof head, "(%lld.%06lld) ", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    std::string line = head;
    line += frame.iface;
    char id[16];
    // An error frame is marked by a bit in the printed identifier: id 4 becomes 20000004. That
    // needs the eight-digit form even when the frame is not extended.
    const uint32_t shownId = frame.id | (frame.errorFrame ? 0x20000000u : 0u);
    if (frame.extended || frame.errorFrame) std::snprintf(id, sizeof id, " %08X#", static_cast<unsigned>(shownId));
    else std::snprintf(id, sizeof id, " %03X#", static_cast<unsigned>(shownId));
    line += id;
    // A remote frame ends at "R", so its length is not written.
    if (frame.remote) return line + 'R';
    if (frame.fd) {
        line += '#';
        line += "0123456789ABCDEF"[frame.fdFlags & 0xF];
    }
    for (uint8_t b : frame.data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

// The ASC writer as it was, on snprintf: what appendAscFrame must still
// write for every frame but an error frame.
inline std::string snprintfAscFrame(const Frame& frame, double seconds, int channel, bool transmitted) {
    static constexpr size_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    char id[16];
    std::snprintf(id, sizeof id, frame.extended ? "%Xx" : "%X", static_cast<unsigned>(frame.id));
    std::string bytes;
    for (uint8_t b : frame.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        bytes += hex;
    }
    const char* direction = transmitted ? "Tx" : "Rx";
    if (frame.fd) {
        // Picks the smallest code whose length holds the data: 21 bytes give code 12 (24 bytes),
        // printed as "c". The byte count beside it stays 21, as this writer does not pad. Data
        // beyond 64 bytes keeps code 15.
        unsigned dlc = 15;
        for (unsigned i = 0; i < 16; ++i) {
            if (frame.data.size() <= kDlcLengths[i]) {
                dlc = i;
                break;
            }
        }
        // The shift binds tighter than the "|", so flags of 1 give 3000 and flags of 3 give 7000
        // in the hexadecimal column.
        return printed("%11.6f CANFD %3d %-4s %8s  %32s %u %u %x %2zu%s %8d %4d %8X %8d %8d %8d %8d %8d\n", seconds,
                       channel, direction, id, "", (frame.fdFlags & 1u) ? 1u : 0u, (frame.fdFlags & 2u) ? 1u : 0u, dlc,
                       frame.data.size(), bytes.c_str(), 0, 0, 0x1000 | (frame.fdFlags & 3u) << 13, 0, 0, 0, 0, 0);
    }
    if (frame.remote) return printed("%11.6f %-2d %-15s %-4s r\n", seconds, channel, id, direction);
    return printed("%11.6f %-2d %-15s %-4s d %zu%s\n", seconds, channel, id, direction, frame.data.size(),
                   bytes.c_str());
}

// The TRC writer as it was, on snprintf: what appendTrcFrame must still write.
inline std::string snprintfTrcFrame(uint64_t number, int64_t offsetUs, int bus, const Frame& frame, bool transmitted) {
    static constexpr uint8_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    char id[16];
    // The number of digits is what tells the two kinds apart on the line: id 123 is "0123" when
    // standard and "0000123" when extended.
    std::snprintf(id, sizeof id, frame.extended ? "%07X" : "%04X", static_cast<unsigned>(frame.id));
    const char* type = "DT";
    unsigned dlc = static_cast<unsigned>(frame.data.size());
    // The order decides when several flags are set: error wins over remote, and remote over FD.
    // Only the FD branch replaces the byte count by a length code.
    if (frame.errorFrame) {
        type = "ER";
    } else if (frame.remote) {
        type = "RR";
    } else if (frame.fd) {
        static const char* const kTypes[] = {"FD", "FB", "FE", "BI"};
        type = kTypes[frame.fdFlags & 3u];
        dlc = 15;
        for (unsigned i = 0; i < 16; ++i) {
            if (frame.data.size() <= kDlcLengths[i]) {
                dlc = i;
                break;
            }
        }
    }
    if (offsetUs < 0) offsetUs = 0;
    char head[128];
    std::snprintf(head, sizeof head, "%7llu %9lld.%03lld %s %2d %8s %2s -  %-4u", static_cast<unsigned long long>(number),
                  static_cast<long long>(offsetUs / 1000), static_cast<long long>(offsetUs % 1000), type, bus, id,
                  transmitted ? "Tx" : "Rx", dlc);
    std::string line = head;
    line += ' ';
    static const char kHex[] = "0123456789ABCDEF";
    if (!frame.remote && !frame.errorFrame) {
        for (size_t i = 0; i < frame.data.size() && i < kDlcLengths[dlc]; ++i) {
            line += i == 0 ? "" : " ";
            line += kHex[frame.data[i] >> 4];
            line += kHex[frame.data[i] & 0xF];
        }
        // Fills up to the length the code stands for: 21 bytes have code 12, so three "00" follow.
        // Classic lengths up to 8 equal their code, and nothing is added.
        for (size_t i = frame.data.size(); i < kDlcLengths[dlc]; ++i) line += i == 0 ? "00" : " 00";  // FD padding
    }
    line += "\r\n";
    return line;
}

}  // namespace qvhost
