// Prints the size and offsets of every public record as this 32-bit build
// compiled them, each beside its 32-bit Windows value (and the i386 Linux
// value where that ABI differs), and fails on any difference from what this
// build's ABI must give.
//
// The 32-bit Windows build cannot run here: there the comparison is a
// static_assert, and the report is rendered at compile time into the binary,
// from which print_layout_report.py reads it. The i386 Linux build runs this
// program (under qemu), which renders the same report at run time.
#include <cstdio>
#include <string>

#include "layout/record_layouts.h"

namespace qvlayout {

static_assert(kThisAbiKnown, "this program describes 32-bit x86 builds only");

constexpr const char* kAbiName = kThisAbi == Abi::Windows32 ? "windows-i686" : "linux-i386";
constexpr const char* kMarker = "qorvend-layout32-report\n";

// Appends to `out` (when not null) and counts the characters.
struct Writer {
    char* out;
    size_t length = 0;

    constexpr void put(char c) {
        if (out != nullptr) out[length] = c;
        ++length;
    }
    constexpr void text(const char* s) {
        while (*s != 0) put(*s++);
    }
    constexpr void number(size_t value) {
        char digits[20] = {};
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    }
    // "<name> <actual> (windows <w>[, i386 linux <i>])", then the verdict.
    constexpr void line(const char* indent, const char* name, const char* suffix, size_t actual, size_t windows,
                        size_t i386) {
        text(indent);
        text(name);
        text(suffix);
        put(' ');
        number(actual);
        text(" (windows ");
        number(windows);
        if (i386 != windows) {
            text(", i386 linux ");
            number(i386);
            text(": 64-bit fields aligned to 4");
        }
        put(')');
        const size_t want = kThisAbi == Abi::LinuxI386 ? i386 : windows;
        if (actual != want) {
            text(" MISMATCH, expected ");
            number(want);
        }
        put('\n');
    }
};

constexpr size_t orWindows(size_t windows, size_t i386) {
    return i386 == kNone ? windows : i386;
}

constexpr void render(Writer& w) {
    w.text(kMarker);
    w.text("abi ");
    w.text(kAbiName);
    w.put('\n');
    for (const Record& record : kInterfaceRecords) {
        w.line("", record.name, " size", record.actualSize, record.windowsSize,
               orWindows(record.windowsSize, record.i386Size));
        for (size_t f = 0; f < record.fieldCount; ++f) {
            const Field& field = record.fields[f];
            w.line("  ", field.name, "", field.actual, field.windows, orWindows(field.windows, field.i386));
        }
    }
    for (const DbRecord& record : kDbRecords) {
        const DbLayout windows = layoutByRule(record, Abi::Windows32);
        const DbLayout i386 = layoutByRule(record, Abi::LinuxI386);
        w.line("", record.name, " size", record.actualSize, windows.size, i386.size);
        w.line("  ", "btHostInfo", "", record.actualHostInfo, windows.hostInfo, i386.hostInfo);
        w.line("  ", "btHostExtra", "", record.actualHostExtra, windows.hostExtra, i386.hostExtra);
        for (int k = 0; k < record.signalCount; ++k) {
            char name[] = "Signal00";
            const int n = k + 1;
            name[6] = static_cast<char>('0' + (n < 10 ? n : n / 10));
            name[7] = n < 10 ? '\0' : static_cast<char>('0' + n % 10);
            w.line("  ", name, "", record.actualValue[k], windows.value[k], i386.value[k]);
            w.line("  ", name, "_raw", record.actualRaw[k], windows.raw[k], i386.raw[k]);
        }
    }
    w.text("mismatches ");
    w.number(static_cast<size_t>(mismatches(kThisAbi)));
    w.put('\n');
}

constexpr size_t reportLength() {
    Writer w{nullptr};
    render(w);
    return w.length;
}

template <size_t N>
struct Report {
    char chars[N + 1] = {};
};

constexpr Report<reportLength()> renderReport() {
    Report<reportLength()> report;
    Writer w{report.chars};
    render(w);
    return report;
}

#if defined(_WIN32)
// Nothing runs this build: the layouts must hold when it compiles.
static_assert(mismatches(kThisAbi) == 0, "a record's layout differs from the 32-bit Windows layout");
#endif

}  // namespace qvlayout

// The report as the compiler rendered it, kept in the binary for reading.
extern "C" [[gnu::used]] const auto qorvend_layout32_report = qvlayout::renderReport();

int main() {
    // Rendered anew at run time with the same function, so what prints is
    // what this build's code computes, and compared with the kept copy.
    std::string text(qvlayout::reportLength(), '\0');
    qvlayout::Writer w{text.data()};
    qvlayout::render(w);
    std::fputs(text.c_str(), stdout);
    const int mismatches = qvlayout::mismatches(qvlayout::kThisAbi);
    if (text != qorvend_layout32_report.chars) {
        std::puts("the report rendered at run time differs from the compiled one");
        return 1;
    }
    return mismatches == 0 ? 0 : 1;
}
