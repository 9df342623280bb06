// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// The host functions of values: getSetValue's store and queries, setTypedValue.

#include "host_table/emulator.h"

namespace qvhost {

namespace {

// getSetValue records (natural layout: 32-bit element, then the value or
// the text pointer at its own alignment).
struct IndexedDouble {
    int32_t iElement;
    int32_t unused;
    double dValue;
};
struct IndexedText {
    int32_t iElement;
    qvchar* pszText;
};

// The text buffers the library hands over for opcodes 24 and 70.
constexpr long kValueTextCapacity = 1024;

}  // namespace

int32_t Emulator::getSetValue(int32_t opcode, uint32_t index, void* data) {
    switch (opcode) {
    case 0:
        if (data == nullptr) return 0;
        values_.setNumber(index, *static_cast<const double*>(data));
        return 1;
    case 1: {
        if (data == nullptr) return 0;
        const auto value = values_.number(index);
        *static_cast<double*>(data) = value.value_or(0.0);
        return value ? 1 : 0;
    }
    case 23: {
        if (data == nullptr) return 0;
        HostString text;
        for (const qvchar* p = static_cast<const qvchar*>(data); *p != 0 && text.size() < 1023; ++p) text += *p;
        values_.setText(index, std::move(text));
        return 1;
    }
    case 24: {
        if (data == nullptr) return 0;
        const auto text = values_.text(index);
        copyToHost(text.value_or(HostString()), static_cast<qvchar*>(data), kValueTextCapacity);
        return text ? 1 : 0;
    }
    case 67: {
        if (data == nullptr) return 0;
        const auto* record = static_cast<const IndexedDouble*>(data);
        values_.setElementNumber(index, record->iElement, record->dValue);
        return 1;
    }
    case 68: {
        if (data == nullptr) return 0;
        auto* record = static_cast<IndexedDouble*>(data);
        const auto value = values_.elementNumber(index, record->iElement);
        record->dValue = value.value_or(0.0);
        return value ? 1 : 0;
    }
    case 69: {
        if (data == nullptr) return 0;
        const auto* record = static_cast<const IndexedText*>(data);
        HostString text;
        for (const qvchar* p = record->pszText; p != nullptr && *p != 0 && text.size() < 1023; ++p) text += *p;
        values_.setElementText(index, record->iElement, std::move(text));
        return 1;
    }
    case 70: {
        if (data == nullptr) return 0;
        auto* record = static_cast<IndexedText*>(data);
        const auto text = values_.elementText(index, record->iElement);
        copyToHost(text.value_or(HostString()), record->pszText, kValueTextCapacity);
        return text ? 1 : 0;
    }
    case 16:
        // Network query: whether the network exists.
        return index < database_.networks.size() ? 1 : 0;
    default:
        break;
    }
    // Service opcodes whose answer comes back through the data: answer 0.
    if (data != nullptr) {
        auto* ints = static_cast<int32_t*>(data);
        if (opcode == 600 || opcode == 601 || opcode == 607) ints[0] = 0;
        else if (opcode == 602 || opcode == 606) ints[1] = 0;
        else if (opcode == 603) ints[2] = 0;
    }
    warnOnce("opcode " + std::to_string(opcode),
             "getSetValue: opcode " + std::to_string(opcode) + " is not emulated; answered 0");
    return 0;
}

int32_t Emulator::setTypedValue(const qvchar* first, const qvchar* second, int32_t valueType, void*) {
    warnOnce("setTypedValue", "setTypedValue is not emulated (first call: \"" + toUtf8(first) + "\", \"" +
                                  toUtf8(second) + "\", type " + std::to_string(valueType) + "); answered 0");
    return 0;
}

}  // namespace qvhost
