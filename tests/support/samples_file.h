// The replay's input file at its fixed path: on Windows the real
// "C:\Another Kavrano\...\samples.csv"; elsewhere under a temporary drive
// root that QORVEND_DRIVE_C points at for the test's lifetime.
#pragma once

#include <filesystem>
#include <string>

namespace qvtest {

class SamplesFile {
public:
    SamplesFile();
    ~SamplesFile();
    SamplesFile(const SamplesFile&) = delete;
    SamplesFile& operator=(const SamplesFile&) = delete;

    void write(const std::string& content) const;
    void remove() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path root_;  // what is removed at the end
    std::filesystem::path path_;
};

}  // namespace qvtest
