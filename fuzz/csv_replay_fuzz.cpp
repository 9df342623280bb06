// The CSV replay over arbitrary file contents: records, fields and numbers
// of any shape must never read or write outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "csv_replay.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {
// The path is built on the first call only, so the variable is set and the folders exist before
// the first write, and later inputs reuse the file.
fs::path samplesFile() {
    static const fs::path path = [] {
        const fs::path root = fs::temp_directory_path() / ("qorvend-fuzz-" + std::to_string(std::random_device{}()));
        qorvend::platform::setEnvironment("QORVEND_DRIVE_C", root.string().c_str());
        const fs::path file =
            root / "Another Kavrano" / "Kavrano 3" / "Data Directory" / "Default" / "qorvend" / "samples.csv";
        fs::create_directories(file.parent_path());
        return file;
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::bindQuietHost();
    {
        // The inner block closes the stream, so the bytes are flushed before the replay runs;
        // truncation drops the tail of a longer earlier input.
        std::ofstream out(samplesFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qorvend::app::runCsvReplay();
    // Fuzz data has no terminating zero; the copy supplies one, and a zero inside the data ends
    // the field early.
    const std::string field(reinterpret_cast<const char*>(data), size);
    (void)qorvend::app::fieldByte(field.c_str());
    return 0;
}
