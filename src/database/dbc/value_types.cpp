// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader's value types (SIG_VALTYPE_): floating-point signals.

#include "database/dbc/reader.h"

namespace qvhost::dbc {

void DbcReader::readValueType(Scanner& s, long line) {
    // SIG_VALTYPE_ <message> <signal> : <0 integer, 1 IEEE single, 2 IEEE double>
    ValueTypeStatement v{line, 0, {}, 0};
    v.messageId = s.unsignedNumber("a message identifier");
    v.signal = s.name("a signal name");
    s.expect(':', "after the signal name");
    v.type = s.unsignedNumber("the value type");
    if (v.type > 2) s.fail("value type " + std::to_string(v.type) + " (expected 0, 1 or 2)");
    valueTypes_.push_back(std::move(v));
}

void DbcReader::applyValueTypes() {
    for (const ValueTypeStatement& v : valueTypes_) {
        // Every message of the identifier that has the signal (most often one).
        bool found = false;
        bool silent = false;
        for (const size_t index : messagesWith(v.messageId)) {
            bool leftOutHere = false;
            const int k = findSignal(index, v.signal, leftOutHere);
            silent |= leftOutHere;
            if (k < 0) continue;
            found = true;
            Message* m = &messages_[index];
            Signal* sig = &m->signals[static_cast<size_t>(k)];
            const unsigned bits = v.type == 1 ? 32 : 64;
            if (v.type != 0 && sig->length != bits) {
                leftOut(v.line, "signal " + sig->name + " of message " + m->name + " (line " +
                                    std::to_string(infos_[index].signalLines[static_cast<size_t>(k)]) + ") is " +
                                    std::to_string(sig->length) + " bits long; an IEEE " +
                                    (v.type == 1 ? "single" : "double") + " (value type " + std::to_string(v.type) +
                                    ") expects " + std::to_string(bits) + "; left out");
                leaveOutSignal(index, static_cast<size_t>(k));
                continue;
            }
            sig->valueType = v.type == 0 ? ValueType::Integer : v.type == 1 ? ValueType::Float32 : ValueType::Float64;
        }
        if (!found && !silent && !leftOutMessage(v.messageId)) {
            sloppy("reference", v.line, "SIG_VALTYPE_ names signal " + v.signal + " of message " +
                                            std::to_string(v.messageId) + ", which the file does not define; read over");
        }
    }
}

}  // namespace qvhost::dbc
