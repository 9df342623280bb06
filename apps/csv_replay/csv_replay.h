// The application's main routine: replays samples.csv onto the bus through
// the transmit message, one record every 100 ms.
#pragma once

#include <cstdio>

namespace qorvend::app {

inline constexpr const char kSamplesPath[] =
    "C:\\Another Kavrano\\Kavrano 3\\Data Directory\\Default\\qorvend\\samples.csv";

// A record holds at most this many characters (plus the terminator).
inline constexpr int kRecordChars = 254;

// Reads the next blank-separated record into `record`. A longer record is cut
// at kRecordChars characters and the rest of it is discarded, so it does not
// turn into further records. False at the end of the input.
bool readRecord(std::FILE* file, char (&record)[kRecordChars + 1]);

// The low 8 bits of the number a field starts with (optional sign, decimal
// digits up to the first other character), exact for any number of digits;
// 0 when no digit follows.
unsigned char fieldByte(const char* field);

// Reads the file at kSamplesPath record by record: prints the fields, puts
// the first three into data bytes 1 to 3 of TX_data123_HS_CAN, transmits it
// and pauses 100 ms. Returns at the end of the file.
void runCsvReplay();

}  // namespace qorvend::app
