// Every database message with its record layout and operations, generated
// from the object table (db_catalogue_generated.cpp), so that one test can
// walk all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct DbSignalField {
    size_t value;  // offset of Signal<k>
    size_t raw;    // offset of Signal<k>_raw
    int width;     // 8, 16, 32 or 64
};

struct DbCatalogueEntry {
    std::string name;
    const int32_t* index;
    bool longRecord;
    size_t recordSize;
    size_t hostInfo;
    size_t hostExtra;
    std::vector<DbSignalField> signals;
    void (*init)(void*);
    void (*getSignals)(void*, double*);       // null without signals
    void (*getRawSignals)(void*, int64_t*);   // null without signals
    int32_t (*transmit)(void*);
    int32_t (*transmitRaw)(void*);
    int32_t (*updateBytes)(void*);            // null without signals
    int32_t (*updateBytesRaw)(void*);         // null without signals
};

const std::vector<DbCatalogueEntry>& dbCatalogue();

}  // namespace qvtest
