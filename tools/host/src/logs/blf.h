// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Frames of a BLF log: a binary log of timestamped objects, packed into
// containers that are usually zlib-compressed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "logs/frame.h"

namespace qvhost {

// Whether the bytes start a BLF log (its "LOGG" signature).
bool looksLikeBlf(const char* head, size_t size);

// Reads the CAN and CAN FD messages (object types 1, 86, 100 and 101) and
// the error frames (73) of a BLF log and calls onFrame for each in order,
// with its channel as logged (the interface is that number as text) and its
// direction (an error frame: transmitted unless marked received). The
// timestamp is the file's start time (local time, to the millisecond) plus
// the object's time, in microseconds since the epoch. What the reader steps
// over goes to `warnings`, one line per kind naming the file and a byte:
// objects that are no CAN frames, frame objects it cannot read, a file that
// ends inside an object (the frames before it are read), a header that
// disagrees with the file. Throws InputError naming the file and the byte
// of a fault that leaves nothing sound to read on: an object larger than
// 64 MiB, a damaged container, a time past the year 9999.
void readBlf(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             LogWarnings* warnings = nullptr);

// Writes frames as a BLF log: CAN and CAN FD message objects, and CAN error
// frame objects (type 73, as python-can writes them, with the direction in
// the extended flags), with nanosecond timestamps, in zlib-compressed
// containers of up to 128 KiB (stored as they are in builds without zlib).
// The header, written again by finish(), holds the start time to the
// millisecond; object times count from there, so that timestamps read back
// to the microsecond.
class BlfWriter {
public:
    explicit BlfWriter(std::FILE* file) : file_(file) {}
    ~BlfWriter();
    BlfWriter(const BlfWriter&) = delete;
    BlfWriter& operator=(const BlfWriter&) = delete;
    // `channel` counts from 1. The object goes straight into the container
    // being filled: no allocation per frame.
    void write(const FrameView& frame, int channel, bool transmitted);
    void write(const Frame& frame, int channel, bool transmitted);
    // Writes what is buffered and the final header. Returns false on a write error.
    bool finish();

private:
    void flushContainer();
    void writeHeader(uint64_t fileSize);

    std::FILE* file_;
    std::vector<uint8_t> buffer_;      // the objects of the container being filled
    std::vector<uint8_t> compressed_;  // a container's bytes as written, kept for the next
    void* compressor_ = nullptr;       // libdeflate's, made at the first container
    bool started_ = false;
    int64_t startUs_ = 0;  // the header's start time, whole milliseconds
    int64_t lastUs_ = 0;
    uint64_t objects_ = 0;
    uint64_t uncompressedSize_ = 0;
    bool failed_ = false;
};

}  // namespace qvhost
