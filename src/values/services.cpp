// Host service wrappers: panel controls, window and panel commands, text
// queries, transmit-message signals and the services chosen by opcode.
#include "qorvend/services.h"

#include <cstring>

#include "host/binding.h"
#include "qorvend/values.h"
#include "values/text_limits.h"

namespace {

using qorvend::host::bound;
using qorvend::host::index16;
using namespace qorvend::values;

// Passes `index` on as given, so a wrapper that takes an object index must run it through index16
// first; services without one pass 0.
int32_t call(int32_t opcode, uint32_t index, void* data) {
    return bound.fn.getSetValue(bound.handle, opcode, index, data);
}

// The host gets a pointer to the calling wrapper's local record, which is valid only until that
// wrapper returns.
int32_t setSignal(int32_t index, txSetSignal& record) {
    return call(OPCODE_TX_SET_SIGNAL, index16(index), &record);
}

// Services whose record ends in an int32 answer the host writes; the
// wrapper returns that answer and ignores the host's result.
template <size_t N>
int32_t answer(int32_t opcode, uint32_t index, int32_t (&record)[N]) {
    // N comes from the array itself, so the answer slot is always the last element: for {a, b, 0},
    // N is 3 and record[2] is returned. The wrappers start that slot at 0, which is what the
    // caller gets if the host writes nothing.
    call(opcode, index, record);
    return record[N - 1];
}

}  // namespace

extern "C" {

int32_t QORVEND_CALL setPanelControlValue(const char* panel, const char* tag, int32_t type, void* value) {
    qvchar widePanel[kTextUnits];
    qvchar wideTag[kTextUnits];
    // The limit leaves one unit for the terminator, so a name is cut after at most 1023 units.
    ansiToWideLimited(panel, widePanel, kTextUnits - 1);
    ansiToWideLimited(tag, wideTag, kTextUnits - 1);
    // Only a text value is read here, as zero-terminated ANSI, and converted; for other types the
    // pointer goes to the host untouched.
    if (type == PANEL_VALUE_TEXT) {
        qvchar wideValue[kTextUnits];
        ansiToWideLimited(static_cast<const char*>(value), wideValue, kTextUnits - 1);
        // The call is made inside this block because wideValue ends with it.
        return bound.fn.setTypedValue(bound.handle, widePanel, wideTag, type, wideValue);
    }
    return bound.fn.setTypedValue(bound.handle, widePanel, wideTag, type, value);
}

// Nothing is converted or cut, so a PANEL_VALUE_TEXT value must already be UTF-16 here.
int32_t QORVEND_CALL setPanelControlValueW(const qvchar* panel, const qvchar* tag, int32_t type, void* value) {
    return bound.fn.setTypedValue(bound.handle, panel, tag, type, value);
}

int32_t QORVEND_CALL windowPanelCommand(const char* window, const char* panel) {
    qvchar wideWindow[kTextUnits];
    qvchar widePanel[kTextUnits];
    ansiToWideLimited(window, wideWindow, kTextUnits - 1);
    ansiToWideLimited(panel, widePanel, kTextUnits - 1);
    return bound.fn.textCommand(bound.handle, wideWindow, widePanel);
}

int32_t QORVEND_CALL windowPanelCommandW(const qvchar* window, const qvchar* panel) {
    return bound.fn.textCommand(bound.handle, window, panel);
}

// The last argument is ignored: `response` must have room for HOST_TEXT_QUERY_RESPONSE_BYTES bytes
// whatever the caller passes there.
int32_t QORVEND_CALL hostTextQuery(const char* command, char* response, int32_t /*reserved*/) {
    qvchar wideCommand[kTextUnits];
    qvchar wideResponse[kTextUnits];
    ansiToWideLimited(command, wideCommand, kTextUnits - 1);
    // Gives an empty response, not stack contents, if the host writes nothing.
    wideResponse[0] = 0;
    // The capacity counts UTF-16 units, not bytes.
    const int32_t result = bound.fn.textQuery(bound.handle, wideCommand, wideResponse, kTextUnits);
    const int units = terminateHostText(wideResponse);
    // The response goes to the caller whatever the result: converted bytes,
    // a terminator, nothing more.
    const int written = wideToAnsiLimited(wideResponse, units, response, HOST_TEXT_QUERY_RESPONSE_BYTES - 1);
    // wideToAnsiLimited adds no terminator; its limit, one below the buffer size, keeps this write
    // inside. A failed conversion returns 0 and so yields an empty text.
    response[written] = '\0';
    return result;
}

// The host gets the caller's buffer and capacity directly, and the response is not terminated
// afterwards as in hostTextQuery.
int32_t QORVEND_CALL hostTextQueryW(const qvchar* command, qvchar* response, int32_t capacity) {
    return bound.fn.textQuery(bound.handle, command, response, capacity);
}

int32_t QORVEND_CALL txSetSignalPhys(int32_t index, int32_t signal, double value) {
    txSetSignal record;
    record.iSignal = signal;
    // The mode must match the value field filled: dValue here, nRawValue in txSetSignalRaw.
    record.iMode = TX_SIGNAL_PHYSICAL;
    record.dValue = value;
    return setSignal(index, record);
}

int32_t QORVEND_CALL txSetSignalRaw(int32_t index, int32_t signal, int64_t value) {
    txSetSignal record;
    record.iSignal = signal;
    record.iMode = TX_SIGNAL_RAW;
    record.nRawValue = value;
    return setSignal(index, record);
}

int32_t QORVEND_CALL txSetSignalMode2(int32_t index) {
    txSetSignal record;
    // No signal or value is taken from the caller, so both fields are zeroed instead of left
    // unset.
    record.iSignal = 0;
    record.iMode = TX_SIGNAL_NONE;
    record.nRawValue = 0;
    return setSignal(index, record);
}

int32_t QORVEND_CALL hostService34(void) {
    return call(OPCODE_SERVICE_34, 0, nullptr);
}

int32_t QORVEND_CALL hostService35(void) {
    return call(OPCODE_SERVICE_35, 0, nullptr);
}

int32_t QORVEND_CALL hostService600(void) {
    int32_t record[1] = {0};
    return answer(OPCODE_SERVICE_600, 0, record);
}

int32_t QORVEND_CALL hostService601(int32_t index) {
    int32_t record[1] = {0};
    return answer(OPCODE_SERVICE_601, index16(index), record);
}

int32_t QORVEND_CALL hostService602(int32_t a) {
    int32_t record[2] = {a, 0};
    return answer(OPCODE_SERVICE_602, 0, record);
}

int32_t QORVEND_CALL hostService603(int32_t a, int32_t b) {
    int32_t record[3] = {a, b, 0};
    return answer(OPCODE_SERVICE_603, 0, record);
}

// Unlike its neighbours, this returns the host's own result, and `value` goes through unread.
int32_t QORVEND_CALL hostService604(void* value) {
    return call(OPCODE_SERVICE_604, 0, value);
}

int32_t QORVEND_CALL hostService605(void* value) {
    return call(OPCODE_SERVICE_605, 0, value);
}

int32_t QORVEND_CALL hostService606(int32_t a) {
    int32_t record[2] = {a, 0};
    return answer(OPCODE_SERVICE_606, 0, record);
}

int32_t QORVEND_CALL hostService607(int32_t index) {
    int32_t record[1] = {0};
    return answer(OPCODE_SERVICE_607, index16(index), record);
}

}  // extern "C"
