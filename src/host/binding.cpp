#include "host/binding.h"

namespace qorvend::host {

namespace {

// Stands in for a host function the host has not given (before Init, or a
// null slot): does nothing and reports nothing found, done or written, so a
// call never goes through a null pointer. The parameter types come from the
// slot it is assigned to.
template <class... Args>
int32_t QORVEND_CALL absent(HostHandle, Args...) {
    return 0;
}

// The slots the library calls; the spare ones it never calls are copied as
// they are.
#define QORVEND_CALLED_HOST_SLOTS(X)                                                                               \
    X(getSetValue)                                                                                                 \
    X(transmitMessage)                                                                                             \
    X(outputText)                                                                                                  \
    X(textQuery)                                                                                                   \
    X(transmitFromSignals)                                                                                         \
    X(findObjectIndex)                                                                                             \
    X(textCommand)                                                                                                 \
    X(messageInit)                                                                                                 \
    X(messageRawInit)                                                                                              \
    X(transmitFromRawSignals)                                                                                      \
    X(getMessageName)                                                                                              \
    X(setTypedValue)                                                                                               \
    X(updateSignalsFromBytes)                                                                                      \
    X(updateBytesFromSignals)                                                                                      \
    X(updateBytesFromRawSignals)

constexpr HostFunctionTable absentTable() {
    HostFunctionTable table{};
#define QORVEND_ABSENT(slot) table.slot = absent;
    QORVEND_CALLED_HOST_SLOTS(QORVEND_ABSENT)
#undef QORVEND_ABSENT
    return table;
}

constexpr HostFunctionTable kAbsent = absentTable();

}  // namespace

// Constant-initialized: entry points called before Init find the stand-ins.
constinit Binding bound{nullptr, kAbsent};

void bind(HostHandle handle, const HostFunctionTable* table) {
    bound.handle = handle;
    HostFunctionTable& fn = bound.fn;
    if (table == nullptr) {
        fn = kAbsent;
        return;
    }
    fn.spare0 = table->spare0;
    fn.spare5 = table->spare5;
    // Slot 6 is not taken from the table.
    fn.spare11 = table->spare11;
    fn.spare12 = table->spare12;
    fn.spare13 = table->spare13;
    fn.spare14 = table->spare14;
    fn.spare15 = table->spare15;
    fn.spare17 = table->spare17;
#define QORVEND_COPY(slot) fn.slot = table->slot != nullptr ? table->slot : kAbsent.slot;
    QORVEND_CALLED_HOST_SLOTS(QORVEND_COPY)
#undef QORVEND_COPY
}

}  // namespace qorvend::host
