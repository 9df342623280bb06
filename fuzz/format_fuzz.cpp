// The UTF-16 formatter and the ANSI conversions over arbitrary text, flags,
// widths and precisions. Conversions are fixed so that every argument read
// matches what was passed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "qorvend/print.h"

namespace {

// A conversion from fuzz bytes: flags, width and precision, then `conversion`.
std::string conversionText(const uint8_t*& p, const uint8_t* end, const char* conversion) {
    static const char flags[] = "-+ #0";
    std::string out = "%";
    if (p < end) {
        for (int bit = 0; bit < 5; ++bit) {
            if ((*p >> bit) & 1) out += flags[bit];
        }
        ++p;
    }
    if (p < end) out += std::to_string(*p++ % 40);
    if (p < end && (*p & 0x80) != 0) out += "." + std::to_string(*p % 40);
    if (p < end) ++p;
    return out + conversion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::bindQuietHost();
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    std::string format = conversionText(p, end, "ls") + "|" + conversionText(p, end, "s") + "|" + conversionText(p, end, "d") + "|" +
                         conversionText(p, end, "x") + "|" + conversionText(p, end, "g");
    const std::string narrow(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

    // The text as UTF-16 (any unit values, unpaired surrogates included) and as ANSI.
    std::vector<qvchar> wide;
    for (size_t i = 0; i + 1 < narrow.size(); i += 2) {
        wide.push_back(static_cast<qvchar>(static_cast<uint8_t>(narrow[i]) | (static_cast<uint8_t>(narrow[i + 1]) << 8)));
    }
    wide.push_back(0);

    std::vector<qvchar> wideFormat(format.begin(), format.end());
    wideFormat.push_back(0);
    printFormatW(wideFormat.data(), wide.data(), narrow.c_str(), static_cast<int>(size), static_cast<unsigned>(size),
                 static_cast<double>(size) / 7.0);
    printFormat(format.c_str() + format.find('|') + 1, narrow.c_str(), static_cast<int>(size),
                static_cast<unsigned>(size), static_cast<double>(size) / 7.0);
    printAnsiText(narrow.data(), static_cast<int32_t>(narrow.size()));

    // Both directions: a buffer of the counted size takes the text, one unit
    // less takes nothing (a size of 0 only counts), and an ASCII letter in front (which moves every
    // later unit across the word-wise ASCII scan) changes nothing after it.
    const int units = qorvend::platform::ansiToWide(narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    if (units > 0) {
        std::vector<qvchar> out(static_cast<size_t>(units));
        if (qorvend::platform::ansiToWide(narrow.data(), static_cast<int>(narrow.size()), out.data(), units) != units) {
            __builtin_trap();
        }
        if (units > 1 &&
            qorvend::platform::ansiToWide(narrow.data(), static_cast<int>(narrow.size()), out.data(), units - 1) != 0) {
            __builtin_trap();
        }
        const std::string shifted = "k" + narrow;
        std::vector<qvchar> shiftedOut(static_cast<size_t>(units) + 1);
        if (qorvend::platform::ansiToWide(shifted.data(), static_cast<int>(shifted.size()), shiftedOut.data(),
                                          units + 1) != units + 1 ||
            shiftedOut[0] != u'k' || !std::equal(out.begin(), out.end(), shiftedOut.begin() + 1)) {
            __builtin_trap();
        }
    }
    const int bytes = qorvend::platform::wideToAnsi(wide.data(), -1, nullptr, 0);
    if (bytes > 0) {
        std::vector<char> out(static_cast<size_t>(bytes));
        if (qorvend::platform::wideToAnsi(wide.data(), -1, out.data(), bytes) != bytes) __builtin_trap();
        if (bytes > 1 && qorvend::platform::wideToAnsi(wide.data(), -1, out.data(), bytes - 1) != 0) __builtin_trap();
        std::vector<qvchar> shifted{u'k'};
        shifted.insert(shifted.end(), wide.begin(), wide.end());
        std::vector<char> shiftedOut(static_cast<size_t>(bytes) + 1);
        if (qorvend::platform::wideToAnsi(shifted.data(), -1, shiftedOut.data(), bytes + 1) != bytes + 1 ||
            shiftedOut[0] != 'k' || !std::equal(out.begin(), out.end(), shiftedOut.begin() + 1)) {
            __builtin_trap();
        }
    }
    return 0;
}
