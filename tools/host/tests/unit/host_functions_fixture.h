// The emulator's host functions called through its table, as a plug-in calls
// them, with what it prints caught in temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host_table/emulator.h"
#include "host_table/text.h"

namespace qvhost {

inline std::string readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

class HostFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        ASSERT_NE(err_, nullptr);
        output_ = std::make_unique<Output>(out_, out_, nullptr, err_);
    }
    void TearDown() override {
        emulator_.reset();
        output_.reset();
        std::fclose(out_);
        std::fclose(err_);
    }
    void start(Database db) {
        emulator_ = std::make_unique<Emulator>(std::move(db), values_, *output_);
        table_ = emulator_->table();
        handle_ = emulator_->handle();
    }
    // What went to stdout: the text and the frame log (written in blocks).
    std::string stdoutText() {
        output_->flushLogs();
        return readAll(out_);
    }
    int32_t find(int32_t type, const char* name) {
        int32_t index = -7;
        table_.findObjectIndex(handle_, type, toHost(name).c_str(), &index);
        return index;
    }

    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    std::unique_ptr<Output> output_;
    ValueStore values_;
    std::unique_ptr<Emulator> emulator_;
    HostFunctionTable table_{};
    HostHandle handle_ = nullptr;
};

}  // namespace qvhost
