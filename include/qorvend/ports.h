/* qorvend: serial ports and the parallel port.
 *
 * Serial ports COM1 to COM255, addressed by number. Every function returns 1
 * on success and 0 on failure; misuse (a number outside 1 to 255, a port that
 * is not open) prints a message naming the function, a failing system call is
 * printed with the system's error text. Line settings take the codings of the
 * system's device-control block: stop bits 0, 1, 2 for one, one and a half,
 * two; parity 0 to 4 for none, odd, even, mark, space.
 *
 * The parallel port goes through InpOut32, loaded on request from
 * "inpout32.DLL" in the folder of the host's executable. */
#ifndef QORVEND_PORTS_H
#define QORVEND_PORTS_H

#include "qorvend/base.h"

#ifdef __cplusplus
#include <atomic>
#endif

QORVEND_BEGIN_C

/* Opens the port for exclusive reading and writing. Its line parameters and
 * timeouts stay what the system gives until KVT_RS232Config sets them. */
int32_t QORVEND_CALL KVT_RS232Open(uint32_t port);
/* A call on the port that another thread is inside of fails (as cancelled);
 * the close waits for it at most the port's configured timeout. The same
 * holds for an open of an open port and for closeAllPorts. */
int32_t QORVEND_CALL KVT_RS232Close(uint32_t port);
/* Sets baud rate, data bits, stop bits and parity, and a timeout of
 * `timeoutMs` for each whole read and each whole write (10 ms for
 * KVT_RS232Config). A port whose settings cannot be read or written is closed. */
int32_t QORVEND_CALL KVT_RS232ConfigTimeout(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                            uint8_t parity, uint32_t timeoutMs);
int32_t QORVEND_CALL KVT_RS232Config(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                     uint8_t parity);
/* Mode 128 switches on RTS handshake with the given limits and characters;
 * any other mode changes nothing. */
int32_t QORVEND_CALL KVT_RS232SetHandshake(uint32_t port, uint32_t mode, uint16_t xonLimit, uint16_t xoffLimit,
                                           uint8_t xonChar, uint8_t xoffChar);
/* Writes `count` bytes within the timeout. Fewer is a failure: it prints
 * "KVT_RS232Send port number <port> sent <written> of <count> bytes" and
 * the port stays open. */
int32_t QORVEND_CALL KVT_RS232Send(uint32_t port, const unsigned char* data, uint32_t count);
/* Reads up to `count` bytes. When fewer arrive within the timeout, a 0 byte
 * follows the last byte received; when `count` arrive, none is written. */
int32_t QORVEND_CALL KVT_RS232Receive(uint32_t port, unsigned char* buffer, uint32_t count);
/* KVT_RS232Send of a buffer, and of the low byte of `value`. */
int32_t QORVEND_CALL RS232SendBuffer(uint32_t port, const unsigned char* data, uint32_t count);
int32_t QORVEND_CALL RS232SendByte(uint32_t port, int32_t value);

/* Closes every serial port still open and unloads the parallel-port library.
 * KVTLumoExtensionStopped calls it at the end of every measurement. */
void QORVEND_CALL closeAllPorts(void);

/* InpOut32's entry points, under the convention it publishes them with. */
#if defined(_WIN32)
#define INPOUT32_CALL __stdcall
#else
#define INPOUT32_CALL
#endif
typedef void(INPOUT32_CALL* Out32Function)(int16_t portAddress, int16_t data);
typedef int16_t(INPOUT32_CALL* Inp32Function)(int16_t portAddress);
typedef int32_t(INPOUT32_CALL* IsInpOutDriverOpenFunction)(void);

/* Null while InpOut32 is not loaded or lacks the entry point. Atomic: the
 * stop of a measurement may unload InpOut32 while another thread reads them
 * (a call through a pointer reads it once). */
#ifdef __cplusplus
extern std::atomic<Out32Function> pfnOut32;
extern std::atomic<Inp32Function> pfnInp32;
extern std::atomic<IsInpOutDriverOpenFunction> pfnIsInpOutDriverOpen;
#else
extern _Atomic(Out32Function) pfnOut32;
extern _Atomic(Inp32Function) pfnInp32;
extern _Atomic(IsInpOutDriverOpenFunction) pfnIsInpOutDriverOpen;
#endif

/* Loads InpOut32 unless it is loaded and resolves the three entry points
 * unless they are resolved. When it cannot be loaded, prints
 * "InpOut32.DLL is not installed!" the first time only. */
void QORVEND_CALL loadInpOut32(void);
/* Forgets the entry points and releases InpOut32 (closeAllPorts calls it). */
void QORVEND_CALL unloadInpOut32(void);

QORVEND_END_C

#endif
