// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/log_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "database/input_error.h"
#include "platform/tool_support.h"

namespace qvhost {

namespace {

// Copies what `in` holds into `out`, at most `limit` bytes, looking for
// Ctrl-C between blocks. Throws InputError naming `path` past the limit or
// when a write fails; Interrupted on Ctrl-C.
void copyLimited(std::istream& in, std::FILE* out, const std::string& path, uint64_t limit) {
    std::vector<char> buffer(size_t{1} << 16);
    uint64_t copied = 0;
    while (in) {
        if (qorvend::platform::interruptCount() > 0) throw Interrupted("interrupted while copying " + path);
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        copied += got;
        if (copied > limit) {
            throw InputError(path, 0,
                             "a pipe or device is copied into a temporary file before it is replayed, and this one "
                             "holds more than " + std::to_string(limit) +
                                 " bytes (--pipe-limit; give a larger one, or replay a file)");
        }
        if (std::fwrite(buffer.data(), 1, got, out) != got) {
            throw InputError(path, 0, "cannot copy the log into a temporary file (is the disk full?)");
        }
    }
    if (in.bad()) throw InputError(path, 0, "cannot copy the log into a temporary file: reading it failed");
    if (std::fflush(out) != 0) throw InputError(path, 0, "cannot copy the log into a temporary file (is the disk full?)");
}

// A copy of what a pipe (or another file that is not a regular one) holds,
// in a temporary file of its own: the log is read more than once and its
// format told from its first bytes. Where the system can open a file again
// while it is open, the copy is out of every folder from the start (no
// kill leaves it behind) and lives while the owner returned holds it;
// elsewhere it is a named file, removed when the last owner goes.
std::shared_ptr<const void> copyToTemporaryFile(const std::string& path, uint64_t limit, std::string& copyPath) {
    std::ifstream in = openLog(path);
    if (std::FILE* unnamed = qorvend::platform::openTemporaryFile()) {
        std::shared_ptr<std::FILE> owner(unnamed, [](std::FILE* f) { std::fclose(f); });
        copyPath = qorvend::platform::reopenPath(unnamed);
        if (!copyPath.empty()) {
            copyLimited(in, unnamed, path, limit);
            return owner;
        }
    }
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) throw InputError(path, 0, "cannot copy the log into a temporary file: no temporary directory");
    std::random_device random;
    std::FILE* out = nullptr;
    for (int attempt = 0; attempt < 100 && out == nullptr; ++attempt) {
        copyPath = (directory / ("qorvend-host-" + std::to_string(random()) + std::to_string(random()) + ".log")).string();
        out = std::fopen(copyPath.c_str(), "wbx");
    }
    if (out == nullptr) throw InputError(path, 0, "cannot copy the log into a temporary file: cannot create one");
    std::shared_ptr<const std::string> named(new std::string(copyPath), [](const std::string* name) {
        std::error_code ignored;
        std::filesystem::remove(*name, ignored);
        delete name;
    });
    try {
        copyLimited(in, out, path, limit);
    } catch (...) {
        std::fclose(out);
        throw;
    }
    if (std::fclose(out) != 0) throw InputError(path, 0, "cannot copy the log into a temporary file (is the disk full?)");
    return named;
}

}  // namespace

std::ifstream openLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the log");
    return in;
}

LogFile openLogFile(const std::string& path, uint64_t pipeLimit) {
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::is_directory(status)) throw InputError(path, 0, "is a directory, not a log file");
    LogFile log;
    log.name = path;
    log.path = path;
    // A pipe is read once, into a file: the copy is what is read from then.
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        log.keep = copyToTemporaryFile(path, pipeLimit, log.path);
    }
    std::ifstream in = openLog(log.path);
    log.format = detectLogFormat(in, path);
    return log;
}

}  // namespace qvhost
