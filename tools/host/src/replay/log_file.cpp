// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/log_file.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "database/input_error.h"

namespace qvhost {

namespace {

// A copy of what a pipe (or another file that is not a regular one) holds,
// in a temporary file of its own that is removed when the last owner goes:
// the log is read more than once and its format told from its first bytes.
std::shared_ptr<const std::string> copyToTemporaryFile(const std::string& path) {
    std::ifstream in = openLog(path);
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) throw InputError(path, 0, "cannot copy the log into a temporary file: no temporary directory");
    std::random_device random;
    std::FILE* out = nullptr;
    std::string copy;
    for (int attempt = 0; attempt < 100 && out == nullptr; ++attempt) {
        copy = (directory / ("qorvend-host-" + std::to_string(random()) + std::to_string(random()) + ".log")).string();
        out = std::fopen(copy.c_str(), "wbx");
    }
    if (out == nullptr) throw InputError(path, 0, "cannot copy the log into a temporary file: cannot create one");
    std::shared_ptr<const std::string> owner(new std::string(copy), [](const std::string* name) {
        std::error_code ignored;
        std::filesystem::remove(*name, ignored);
        delete name;
    });
    std::vector<char> buffer(size_t{1} << 16);
    bool written = true;
    while (written && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        written = std::fwrite(buffer.data(), 1, got, out) == got;
    }
    if (std::fclose(out) != 0 || !written || in.bad()) {
        throw InputError(path, 0, "cannot copy the log into a temporary file (is the disk full?)");
    }
    return owner;
}

}  // namespace

std::ifstream openLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the log");
    return in;
}

LogFile openLogFile(const std::string& path) {
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::is_directory(status)) throw InputError(path, 0, "is a directory, not a log file");
    LogFile log;
    log.name = path;
    log.path = path;
    // A pipe is read once, into a file: the copy is what is read from then.
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::shared_ptr<const std::string> copy = copyToTemporaryFile(path);
        log.path = *copy;
        log.keep = std::move(copy);
    }
    std::ifstream in = openLog(log.path);
    log.format = detectLogFormat(in, path);
    return log;
}

}  // namespace qvhost
