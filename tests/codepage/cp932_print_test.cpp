// Printing in a double-byte ANSI code page (932): counts are UTF-16 units.
#include <gtest/gtest.h>

#include "qorvend/print.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Cp932Print = LibraryTest;

TEST_F(Cp932Print, TwoBytesOfOneCharacterCountAsOneUnit) {
    EXPECT_EQ(printFormat("%s", "\x82\xA0"), 1);
    EXPECT_EQ(printLine("\x82\xA0\x82\xA2"), 3);
    EXPECT_EQ(printAnsiText("\x83\x5C\\", 3), 2);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"\xE3\x81\x82", "\xE3\x81\x82\xE3\x81\x84\n",
                                                         "\xE3\x82\xBD\\"}));
}

}  // namespace
}  // namespace qvtest
