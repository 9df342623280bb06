// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Hexadecimal digits by table, for the log readers' byte loops.
#pragma once

#include <cstdint>

namespace qvhost {

// The value of every byte as a hexadecimal digit, -1 for other bytes: a table
// spares a parser a branch per digit that random data mispredicts.
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                  : -1);
        }
    }
};
inline constexpr HexTable kHexTable;

inline int hexDigit(char c) {
    return kHexTable.value[static_cast<unsigned char>(c)];
}

}  // namespace qvhost
