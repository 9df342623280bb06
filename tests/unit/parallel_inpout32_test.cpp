// InpOut32: loaded from "inpout32.DLL" beside the executable (a stand-in built
// with the tests), its three entry points, the message when it is missing,
// and unloading at the stop of a measurement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/ports_platform.h"
#include "platform/testing/ports_testing.h"
#include "ports/port_state.h"
#include "qorvend/extension.h"
#include "qorvend/ports.h"
#include "support/library_fixture.h"

extern "C" int16_t qv_c_inp32(int16_t address);

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using qorvend::ports::inpOut32Library;
using qorvend::ports::inpOut32Reported;

fs::path executableFolder() {
    char path[4096];
    const uint32_t length = qorvend::platform::executablePath(path, sizeof path);
    return fs::path(std::string(path, length)).parent_path();
}

// The tests move the stand-in away and put a variant in its place; a lock
// keeps test processes that run at the same time from seeing that.
class ParallelPort : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder = executableFolder();
        lock = qorvend::platform::testing::lockFile((folder / "inpout32.lock").string());
        ASSERT_NE(lock, -1);
        closeAllPorts();
        restore();
        ASSERT_TRUE(fs::exists(library())) << "the stand-in is built beside the tests";
        inpOut32Reported = false;
        host->clear();
    }
    void TearDown() override {
        closeAllPorts();
        restore();
        inpOut32Reported = false;
        qorvend::platform::testing::unlockFile(lock);
        LibraryTest::TearDown();
    }

    fs::path library() const { return folder / "inpout32.DLL"; }
    fs::path hidden() const { return folder / "inpout32.DLL.away"; }
    void hide() { fs::rename(library(), hidden()); }
    // A stand-in without the entry point Inp32 in place of the complete one.
    void putVariantWithoutInp32() {
        hide();
        fs::copy_file(folder / "ports" / "without-inp32" / "inpout32.DLL", library());
    }
    void restore() {
        if (!fs::exists(hidden())) return;
        std::error_code ignored;
        fs::remove(library(), ignored);
        fs::rename(hidden(), library());
    }
    void expectUnloaded() {
        EXPECT_EQ(inpOut32Library.load(), nullptr);
        EXPECT_EQ(pfnOut32, nullptr);
        EXPECT_EQ(pfnInp32, nullptr);
        EXPECT_EQ(pfnIsInpOutDriverOpen, nullptr);
    }

    fs::path folder;
    intptr_t lock = -1;
};

TEST_F(ParallelPort, APresentLibraryIsLoadedOnceWithItsThreeEntryPoints) {
    unloadInpOut32();  // nothing loaded: nothing happens
    expectUnloaded();

    loadInpOut32();
    const auto loaded = inpOut32Library.load();
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(pfnOut32, nullptr);
    ASSERT_NE(pfnInp32, nullptr);
    ASSERT_NE(pfnIsInpOutDriverOpen, nullptr);
    EXPECT_EQ(pfnIsInpOutDriverOpen(), 1);
    pfnOut32(0x378, 0x55);
    EXPECT_EQ(pfnInp32(0x378), 0x55);
    EXPECT_EQ(qv_c_inp32(0x378), 0x55) << "C code calls through the same pointers";

    // A second call neither loads nor resolves again.
    const Out32Function out32 = pfnOut32;
    pfnOut32 = nullptr;
    loadInpOut32();
    EXPECT_EQ(inpOut32Library.load(), loaded);
    EXPECT_EQ(pfnOut32, nullptr) << "resolved again although IsInpOutDriverOpen was set";
    pfnOut32 = out32;

    // Unloaded once and loaded anew, the library starts afresh: it was not
    // held twice.
    unloadInpOut32();
    expectUnloaded();
    loadInpOut32();
    ASSERT_NE(pfnInp32, nullptr);
    EXPECT_EQ(pfnInp32(0x378), 0);
    EXPECT_EQ(host->output(), "");
}

TEST_F(ParallelPort, AMissingLibraryIsReportedOnceAndLoadedWhenItAppears) {
    hide();
    loadInpOut32();
    expectUnloaded();
    EXPECT_EQ(host->outputs(), std::vector<std::string>{"InpOut32.DLL is not installed!"});
    loadInpOut32();
    EXPECT_EQ(host->outputs().size(), 1u) << "printed once only";

    restore();
    loadInpOut32();
    EXPECT_NE(inpOut32Library.load(), nullptr);
    EXPECT_NE(pfnInp32, nullptr);

    // After a stop the message stays suppressed.
    closeAllPorts();
    hide();
    loadInpOut32();
    expectUnloaded();
    EXPECT_EQ(host->outputs().size(), 1u);
}

TEST_F(ParallelPort, AMissingEntryPointLeavesOnlyItsPointerNull) {
    putVariantWithoutInp32();
    loadInpOut32();
    EXPECT_NE(inpOut32Library.load(), nullptr);
    EXPECT_NE(pfnOut32, nullptr);
    EXPECT_EQ(pfnInp32, nullptr);
    EXPECT_NE(pfnIsInpOutDriverOpen, nullptr);
    EXPECT_EQ(host->output(), "");
}

TEST_F(ParallelPort, TheStopOfAMeasurementUnloadsIt) {
    loadInpOut32();
    ASSERT_NE(inpOut32Library.load(), nullptr);
    KVTLumoExtensionStopped();
    expectUnloaded();
    loadInpOut32();
    EXPECT_NE(pfnOut32, nullptr) << "loaded again in the next measurement";
}

// Application code may read the entry points on one thread while the stop of
// a measurement unloads InpOut32 on another: each read gives null or the
// resolved pointer, and ThreadSanitizer sees no race.
TEST_F(ParallelPort, TheEntryPointsMayBeReadWhileTheLibraryComesAndGoes) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> fullySet{0};
    std::thread reader([&] {
        while (!done) {
            if (pfnOut32 != nullptr && pfnInp32 != nullptr && pfnIsInpOutDriverOpen != nullptr) ++fullySet;
            ++reads;
        }
    });
    for (int round = 0; round < 50; ++round) {
        loadInpOut32();
        EXPECT_NE(pfnInp32, nullptr);
        if (round % 2 == 0) {
            unloadInpOut32();
        } else {
            closeAllPorts();
        }
    }
    // The reader reads at least once more after the last unload.
    const int before = reads;
    while (reads < before + 2) std::this_thread::yield();
    done = true;
    reader.join();
    expectUnloaded();
    EXPECT_LE(fullySet, reads);
    EXPECT_EQ(host->output(), "");
}

// The executable's path turned into the path of InpOut32 beside it.
TEST(InpOut32Path, TheFileNameReplacesTheExecutablesNameWhenItFits) {
    const char sep = qorvend::platform::pathSeparator;
    struct Case {
        std::string executable;
        bool loads;
        std::string expected;
    };
    const std::string folder247 = std::string(246, 'd') + sep;  // 247 + 12 + terminator: 260
    const std::string folder248 = std::string(247, 'd') + sep;
    const Case cases[] = {
        {std::string("C:") + sep + "host" + sep + "app.exe", true,
         std::string("C:") + sep + "host" + sep + "inpout32.DLL"},
        {"app.exe", true, "app.exeinpout32.DLL"},  // no folder: the path stays whole
        {folder247 + "app.exe", true, folder247 + "inpout32.DLL"},
        {folder248 + "a", false, ""},  // the name would not fit
        {"", false, ""},               // no path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.size());
        char path[qorvend::ports::inpOut32PathBytes] = {};
        std::memcpy(path, c.executable.c_str(), c.executable.size() + 1);
        EXPECT_EQ(qorvend::ports::inpOut32Path(path, static_cast<uint32_t>(c.executable.size())), c.loads);
        if (c.loads) {
            EXPECT_EQ(std::string(path), c.expected);
        }
    }
    // A path cut by the buffer (the length equals its size) loads nothing.
    char cut[qorvend::ports::inpOut32PathBytes];
    std::memset(cut, 'x', sizeof cut);
    cut[3] = sep;
    cut[sizeof cut - 1] = '\0';
    EXPECT_FALSE(qorvend::ports::inpOut32Path(cut, qorvend::ports::inpOut32PathBytes));
}

}  // namespace
}  // namespace qvtest
