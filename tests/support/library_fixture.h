// A library bound to a fresh fake host, with recording hooks, a virtual clock
// and the library-wide options back at their load-time values.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "extension/gate.h"
#include "host/object_directory.h"
#include "messages/masking.h"
#include "support/fake_host.h"
#include "support/recording_hooks.h"
#include "support/test_clock.h"

namespace qvtest {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock::useVirtual(1000000);
        hooks().reset();
        qorvend::extension::startDelay = 0;
        qorvend::extension::startDeadline = 0;
        qorvend::messages::bMaskExtendedIds = 0;
        for (size_t i = 0; i < qorvend::host::objectDirectorySize; ++i) {
            const auto& entry = qorvend::host::objectDirectory[i];
            *entry.index = entry.position;
        }
        host = std::make_unique<FakeHost>();
        host->init();
        host->clear();  // tests look at what follows Init
    }

    void TearDown() override {
        EXPECT_EQ(host->wrongHandleCalls(), 0) << "a host function was called without the handle given at Init";
        EXPECT_EQ(host->spareCalls(), 0) << "a spare slot was called";
        hooks().reset();
        clock::useVirtual(1000000);
    }

    std::unique_ptr<FakeHost> host;
};

}  // namespace qvtest
