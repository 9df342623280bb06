#include "csv_replay.h"

#include <cstring>

#include "platform/platform.h"
#include "qorvend/print.h"
#include "qorvend/tx_message.h"

namespace qorvend::app {

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next field of a record split at `delims`, as strtok yields them: runs of
// delimiters separate, leading and trailing ones yield nothing. Unlike strtok
// it keeps its position in `cursor`, not in state shared library-wide.
char* nextField(char*& cursor, const char* delims) {
    cursor += std::strspn(cursor, delims);
    if (*cursor == '\0') return nullptr;
    char* field = cursor;
    cursor += std::strcspn(cursor, delims);
    if (*cursor != '\0') *cursor++ = '\0';
    return field;
}

}  // namespace

bool readRecord(std::FILE* file, char (&record)[kRecordChars + 1]) {
    // The characters read are counted, not measured with strlen: a NUL byte
    // in the record would hide that it was cut.
    int start = 0;
    int end = 0;
    if (std::fscanf(file, " %n%254s%n", &start, record, &end) != 1) return false;
    if (end - start == kRecordChars) {
        int c = std::fgetc(file);
        while (c != EOF && !isBlank(c)) c = std::fgetc(file);
    }
    return true;
}

unsigned char fieldByte(const char* field) {
    const char* p = field;
    while (isBlank(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    unsigned value = 0;  // the number modulo 256, built digit by digit
    for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10u + static_cast<unsigned>(*p - '0')) & 0xFFu;
    return static_cast<unsigned char>(negative ? (256u - value) & 0xFFu : value);
}

void runCsvReplay() {
    char szData[kRecordChars + 1] = {};
    const char delims[] = ",";

    TX_data123_HS_CAN mydata;
    std::memset(&mydata, 0, sizeof mydata);
    TX_data123_HS_CAN_Init(&mydata);
    mydata.stMessage.iNumDataBytes = 8;

    std::FILE* file = platform::openFile(kSamplesPath, "r");
    if (file == nullptr) {
        printFormat("Cannot open the input file %s\n", kSamplesPath);
        return;
    }

    while (readRecord(file, szData)) {
        char* cursor = szData;
        int fieldNumber = 0;
        for (char* field = nextField(cursor, delims); field != nullptr; field = nextField(cursor, delims)) {
            if (fieldNumber <= 2) {
                mydata.stMessage.btData[fieldNumber + 1] = fieldByte(field);
                printFormat("b1=%s, ", field);
            } else if (fieldNumber <= 4) {
                printFormat("%s, ", field);
            } else if (fieldNumber == 5) {
                printFormat("%s \n", field);
            }
            ++fieldNumber;
        }
        TX_data123_HS_CAN_Transmit(&mydata);
        platform::sleepMs(100);
    }
    std::fclose(file);
}

}  // namespace qorvend::app
