// Bindings whose names meet the generated files' own (the include guard, the
// source's names) and bindings of names beyond ASCII: a Windows-1252 file and
// a UTF-8 one with characters outside the 16-bit range. Built as C; the
// headers here as C++. The names the plug-in asks the host for are the
// database's, in UTF-16, and the host finds every one of them by name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

#include "generated_names.h"
#include "support/library_fixture.h"
#include "utf8_names.h"
#include "windows_1252.h"

namespace qvtest {
namespace {

// A signal named like the include guard (or another header's) is renamed; a
// message too; fields may take the names of functions and types.
static_assert(std::is_same_v<decltype(QORVEND_DB_GENERATED_NAMES_H_::QORVEND_DB_GENERATED_NAMES_H_), double>);
static_assert(std::is_same_v<decltype(QORVEND_DB_GENERATED_NAMES_H_::QORVEND_DB_BINDING_H_), double>);
static_assert(std::is_same_v<decltype(QORVEND_DB_GENERATED_NAMES_H_::QORVEND_DB_MESSAGES_H_), double>);
static_assert(std::is_same_v<decltype(QORVEND_DB_GENERATED_NAMES_H_::xqvdb_messages_raw), uint8_t>);
static_assert(std::is_same_v<decltype(QORVEND_DB_GENERATED_NAMES_H_::Names_Index_raw), uint16_t>);
static_assert(std::is_same_v<decltype(Names::QORVEND_DB_GENERATED_NAMES_H_), double>);
static_assert(std::is_same_v<decltype(Names::QORVEND_DB_GENERATED_NAMES_H_raw), double>);
static_assert(sizeof(QORVEND_DB_GENERATED_NAMES_H__2) > 0 && sizeof(xqvdb_register) > 0 &&
              sizeof(QORVEND_DB_BINDING_H_) > 0);
// Names beyond ASCII: each of their UTF-8 bytes is a '_' in C.
static_assert(std::is_same_v<decltype(K__hlung::x__ltemperatur_raw), uint8_t>);
static_assert(sizeof(Preis___) > 0 && sizeof(Frei__) > 0 && sizeof(Temp____) > 0 && sizeof(x______) > 0);

// What the plug-in's index variables are and the UTF-16 names they are bound by.
struct Bound {
    const int32_t* index;
    std::u16string name;
};

const Bound kBound[] = {
    {&QORVEND_DB_GENERATED_NAMES_H__Index, u"QORVEND_DB_GENERATED_NAMES_H"},
    {&Names_Index, u"Names"},
    {&QORVEND_DB_GENERATED_NAMES_H__2_Index, u"QORVEND_DB_GENERATED_NAMES_H_"},
    {&xqvdb_register_Index, u"qvdb_register"},
    {&QORVEND_DB_BINDING_H__Index, u"QORVEND_DB_BINDING_H"},
    {&K__hlung_Index, u"K\u00FChlung"},
    {&Preis____Index, u"Preis\u20AC"},
    {&Frei___Index, u"Frei\u0081"},
    {&Temp_____Index, u"Temp\U0001F321"},  // a surrogate pair
    {&x_______Index, u"\u6E29\u5EA6"},
};

std::u16string units(const qvchar* name) {
    std::u16string out;
    for (; *name != 0; ++name) out += static_cast<char16_t>(*name);
    return out;
}

class GeneratedNames : public LibraryTest {};

TEST_F(GeneratedNames, ThePlugInAsksForEveryMessageByItsNameInUtf16) {
    std::map<std::u16string, int32_t> answers;
    for (size_t i = 0; i < std::size(kBound); ++i) answers[kBound[i].name] = static_cast<int32_t>(1000 + i);
    std::map<std::u16string, int> asked;
    host->findObjectIndex = [&](int32_t type, const qvchar* name, int32_t* index) {
        const auto it = answers.find(units(name));
        if (type == OBJECT_TYPE_DATABASE_MESSAGE && it != answers.end()) {
            ++asked[it->first];
            *index = it->second;
        }
        return 1;
    };
    host->init();
    for (size_t i = 0; i < std::size(kBound); ++i) {
        EXPECT_EQ(asked[kBound[i].name], 1) << "message " << i;
        EXPECT_EQ(*kBound[i].index, static_cast<int32_t>(1000 + i)) << "message " << i;
    }
}

// The fake host reads each file with the emulator's reader and resolves
// names as the emulator does: it finds every name the bindings ask for, and
// Init reads the message's fields by their C names.
class GeneratedNamesOnDatabase : public LibraryTest {
protected:
    // The names found in the file, in the order the plug-in asked for them.
    std::vector<std::u16string> bind(const char* file) {
        host->useDatabase(file);
        const auto resolve = host->findObjectIndex;
        std::vector<std::u16string> found;
        host->findObjectIndex = [&](int32_t type, const qvchar* name, int32_t* index) {
            const int32_t result = resolve(type, name, index);
            if (type == OBJECT_TYPE_DATABASE_MESSAGE && result == 1) found.push_back(units(name));
            return result;
        };
        host->init();
        host->findObjectIndex = resolve;
        return found;
    }
};

TEST_F(GeneratedNamesOnDatabase, NamesTheGeneratedFilesDefine) {
    EXPECT_EQ(bind(QORVEND_GENERATED_NAMES_DBC),
              (std::vector<std::u16string>{u"QORVEND_DB_GENERATED_NAMES_H", u"Names", u"QORVEND_DB_GENERATED_NAMES_H_",
                                           u"qvdb_register", u"QORVEND_DB_BINDING_H"}));
    host->receive("QORVEND_DB_GENERATED_NAMES_H", {1, 2, 3, 4, 0x10, 0x00, 0, 0});
    QORVEND_DB_GENERATED_NAMES_H_ m;
    QORVEND_DB_GENERATED_NAMES_H__Init(&m);
    EXPECT_EQ(m.QORVEND_DB_GENERATED_NAMES_H_, 1.0);
    EXPECT_EQ(m.QORVEND_DB_BINDING_H_, 2.0);
    EXPECT_EQ(m.QORVEND_DB_MESSAGES_H_, 3.0);
    EXPECT_EQ(m.xqvdb_messages, 4.0);
    EXPECT_EQ(m.Names_Index, 8.0);
    m.QORVEND_DB_GENERATED_NAMES_H_ = 9;
    ASSERT_EQ(QORVEND_DB_GENERATED_NAMES_H__Transmit(&m), 1);
    EXPECT_EQ(host->frame("QORVEND_DB_GENERATED_NAMES_H")[0], 9);
}

TEST_F(GeneratedNamesOnDatabase, AWindows1252File) {
    EXPECT_EQ(bind(QORVEND_WINDOWS_1252_DBC),
              (std::vector<std::u16string>{u"K\u00FChlung", u"Preis\u20AC", u"Frei\u0081"}));
    host->receive("K\u00FChlung", {0x50, 0x10, 0x27, 0, 0, 0, 0, 0});
    K__hlung m;
    K__hlung_Init(&m);
    EXPECT_EQ(m.x__ltemperatur, 40.0);
    EXPECT_EQ(m.Druck, 1000.0);
    m.x__ltemperatur = -20;
    ASSERT_EQ(K__hlung_Transmit(&m), 1);
    EXPECT_EQ(host->signals("K\u00FChlung").at("\u00D6ltemperatur"), -20.0);
}

TEST_F(GeneratedNamesOnDatabase, AUtf8FileWithCharactersBeyond16Bits) {
    EXPECT_EQ(bind(QORVEND_UTF8_NAMES_DBC), (std::vector<std::u16string>{u"Temp\U0001F321", u"\u6E29\u5EA6"}));
    host->receive("Temp\U0001F321", {0x41, 0, 0, 0, 0, 0, 0, 0});
    Temp____ m;
    Temp_____Init(&m);
    EXPECT_EQ(m.Wert, 25.0);
}

}  // namespace
}  // namespace qvtest
