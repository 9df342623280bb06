/*
 * Creates the directory for the replay's input file on construction, and removes what it made on
 * destruction.
 */
#include "support/samples_file.h"

#include <fstream>
#include <random>

#include "platform/platform.h"

namespace qvtest {

namespace fs = std::filesystem;

SamplesFile::SamplesFile() {
#if defined(_WIN32)
    path_ = "C:\\Another Kavrano\\Kavrano 3\\Data Directory\\Default\\qorvend\\samples.csv";
    // The root is the file itself here, so cleaning up deletes only that file and leaves the
    // directories.
    root_ = path_;
#else
    // The random number keeps test processes that run side by side apart.
    root_ = fs::temp_directory_path() / ("qorvend-drive-c-" + std::to_string(std::random_device{}()));
    qorvend::platform::setEnvironment("QORVEND_DRIVE_C", root_.string().c_str());
    path_ = root_ / "Another Kavrano" / "Kavrano 3" / "Data Directory" / "Default" / "qorvend" / "samples.csv";
#endif
    fs::create_directories(path_.parent_path());
}

SamplesFile::~SamplesFile() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
#if !defined(_WIN32)
    qorvend::platform::setEnvironment("QORVEND_DRIVE_C", nullptr);
#endif
}

void SamplesFile::write(const std::string& content) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
}

void SamplesFile::remove() const {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace qvtest
