// The UTF-16 formatter and the ANSI conversions over arbitrary text, flags,
// widths and precisions. Conversions are fixed so that every argument read
// matches what was passed.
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

    const int units = qorvend::platform::ansiToWide(narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    if (units > 0) {
        std::vector<qvchar> out(static_cast<size_t>(units));
        qorvend::platform::ansiToWide(narrow.data(), static_cast<int>(narrow.size()), out.data(), units);
    }
    const int bytes = qorvend::platform::wideToAnsi(wide.data(), -1, nullptr, 0);
    if (bytes > 0) {
        std::vector<char> out(static_cast<size_t>(bytes));
        qorvend::platform::wideToAnsi(wide.data(), -1, out.data(), bytes);
    }
    return 0;
}
