/* qorvend: host services with plain arguments.
 *
 * Every wrapper makes exactly one host call, keeps no state and judges
 * nothing: it returns the host's result, or the answer the host wrote.
 *
 * The ANSI forms convert each ANSI text (its bytes up to the terminating
 * zero) from the ANSI code page into a buffer of 1024 units: a text longer
 * than 1023 characters is cut there. The wide forms (names ending in W) pass
 * their arguments straight through. */
#ifndef QORVEND_SERVICES_H
#define QORVEND_SERVICES_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

/* The type code of setPanelControlValue whose value is text. */
#define PANEL_VALUE_TEXT 4

/* Sets the control `tag` on the panel `panel`. With type code 4 the value
 * is zero-terminated text (ANSI for setPanelControlValue, converted); with
 * any other type code the pointer goes to the host as given. */
int32_t QORVEND_CALL setPanelControlValue(const char* panel, const char* tag, int32_t type, void* value);
int32_t QORVEND_CALL setPanelControlValueW(const qvchar* panel, const qvchar* tag, int32_t type, void* value);

/* An operation on the named window and panel. */
int32_t QORVEND_CALL windowPanelCommand(const char* window, const char* panel);
int32_t QORVEND_CALL windowPanelCommandW(const qvchar* window, const qvchar* panel);

/* Asks the host with a text command. The host answers into a buffer of 1024
 * units, so the response holds at most 1023 characters. hostTextQuery
 * converts it to the ANSI code page and writes it into `response` followed by
 * a terminating zero, and nothing beyond. Converted, 1023 characters take at
 * most 1023 bytes in a single-byte code page and 2046 in a double-byte one
 * (3069 where the ANSI code page is UTF-8); whatever the code page, the
 * wrapper writes no more than HOST_TEXT_QUERY_RESPONSE_BYTES bytes, terminator
 * included, so a buffer of that size always suffices. The third argument is
 * not used. A host that writes no response gives an empty one. */
#define HOST_TEXT_QUERY_RESPONSE_BYTES 4096
int32_t QORVEND_CALL hostTextQuery(const char* command, char* response, int32_t reserved);
/* The host writes a zero-terminated response of at most `capacity` units. */
int32_t QORVEND_CALL hostTextQueryW(const qvchar* command, qvchar* response, int32_t capacity);

/* Modes of txSetSignal. */
enum TxSignalMode {
    TX_SIGNAL_PHYSICAL = 0, /* dValue holds a physical value */
    TX_SIGNAL_RAW = 1,      /* nRawValue holds a raw value */
    TX_SIGNAL_NONE = 2      /* no signal and no value */
};

/* The record of opcode 66: one signal of the transmit message. */
typedef struct txSetSignal {
    int32_t iSignal;
    int32_t iMode;
    union {
        double dValue;
        int64_t nRawValue;
    };
} txSetSignal;

#if QORVEND_LAYOUT_32
QORVEND_STATIC_ASSERT(offsetof(txSetSignal, iSignal) == 0, "txSetSignal.iSignal");
QORVEND_STATIC_ASSERT(offsetof(txSetSignal, iMode) == 4, "txSetSignal.iMode");
QORVEND_STATIC_ASSERT(offsetof(txSetSignal, dValue) == 8, "txSetSignal.dValue");
QORVEND_STATIC_ASSERT(offsetof(txSetSignal, nRawValue) == 8, "txSetSignal.nRawValue");
QORVEND_STATIC_ASSERT(sizeof(txSetSignal) == 16, "txSetSignal size");
#endif

/* Set a signal of the transmit message with index `index` (the host gets its
 * low 16 bits); return the host's result. */
int32_t QORVEND_CALL txSetSignalPhys(int32_t index, int32_t signal, double value);
int32_t QORVEND_CALL txSetSignalRaw(int32_t index, int32_t signal, int64_t value);
int32_t QORVEND_CALL txSetSignalMode2(int32_t index);

/* Services chosen by opcode. 34, 35, 604 and 605 return the host's result;
 * the others return the int32 answer the host writes (0 when it writes none)
 * and ignore the host's result. 604 and 605 hand the host the caller's value
 * in the place of the data pointer, unchanged. */
int32_t QORVEND_CALL hostService34(void);
int32_t QORVEND_CALL hostService35(void);
int32_t QORVEND_CALL hostService600(void);
int32_t QORVEND_CALL hostService601(int32_t index);
int32_t QORVEND_CALL hostService602(int32_t a);
int32_t QORVEND_CALL hostService603(int32_t a, int32_t b);
int32_t QORVEND_CALL hostService604(void* value);
int32_t QORVEND_CALL hostService605(void* value);
int32_t QORVEND_CALL hostService606(int32_t a);
int32_t QORVEND_CALL hostService607(int32_t index);

QORVEND_END_C

#endif
