// The emulator's DBC reader over arbitrary file contents: every input is
// either refused with an InputError or gives messages of distinct names whose
// signals lie within a frame (64 bytes), and warnings that each name the file
// and a line. The signals of an accepted file then go through the codec with
// data of the bytes they need, and the messages with data of their length
// (signals past it included): no read or write outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/input_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<qvhost::Message> messages;
    std::vector<std::string> warnings;
    try {
        messages = qvhost::parseDbc(in, "fuzz.dbc", &warnings);
    } catch (const qvhost::InputError&) {
        return 0;
    }
    for (const std::string& w : warnings) {
        size_t digits = 0;
        while (9 + digits < w.size() && w[9 + digits] >= '0' && w[9 + digits] <= '9') ++digits;
        if (w.rfind("fuzz.dbc:", 0) != 0 || digits == 0 || w.compare(9 + digits, 2, ": ") != 0) std::abort();
    }
    std::set<std::string> names;
    for (qvhost::Message& m : messages) {
        if (m.length > 64 || !names.insert(m.name).second) std::abort();
        m.initialData.assign(m.length, 0);
        m.data.assign(m.length, 0xA5);
        for (const qvhost::Signal& s : m.signals) {
            // A factor of 0 is taken (the value is the offset); a signal may
            // run past its message's length, not past a frame.
            const size_t needed = qvhost::bytesNeeded(s);
            if (needed == 0 || needed > 64 || s.length < 1 || s.length > 64) std::abort();
            // Multiplexors are signals of the message, also after others were left out.
            if (s.selector < -1 || s.selector >= static_cast<int>(m.signals.size())) std::abort();
            if (s.selector >= 0 && !m.signals[static_cast<size_t>(s.selector)].multiplexor) std::abort();
            // Exactly the bytes the signal needs (or the message's) on the
            // heap, so that ASan sees any overrun.
            std::vector<uint8_t> bytes(m.data);
            if (bytes.size() < needed) bytes.resize(needed, 0xA5);
            qvhost::insertRaw(s, qvhost::physicalToRaw(s, s.maximum), bytes.data());
            const uint64_t raw = qvhost::extractRaw(s, bytes.data());
            (void)qvhost::rawToPhysical(s, raw);
            (void)qvhost::rawToInteger(s, raw);
            qvhost::insertRaw(s, qvhost::integerToRaw(s, INT64_MIN), bytes.data());
            qvhost::insertRaw(s, ~uint64_t{0}, bytes.data());
            const uint64_t mask = s.length == 64 ? ~uint64_t{0} : (uint64_t{1} << s.length) - 1;
            if (qvhost::extractRaw(s, bytes.data()) != mask) std::abort();
        }
        const std::vector<double> huge(m.signals.size(), 1e300);
        qvhost::encodePhysical(m, huge.data(), huge.size(), m.data);
        const std::vector<int64_t> lowest(m.signals.size(), INT64_MIN);
        qvhost::encodeRaw(m, lowest.data(), lowest.size(), m.data);
        (void)qvhost::decodePhysical(m, m.data);
        (void)qvhost::decodeRaw(m, m.data);
    }
    return 0;
}
