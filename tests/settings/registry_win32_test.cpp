// The registry store: where values go, their types, and what a store object commits.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings/registry.h"
#include "support/temp_environment.h"

namespace repman::settings {
namespace {

using test_support::SectionValues;
using test_support::TempEnvironment;

// Builds the key path under HKEY_CURRENT_USER as the value of REPMAN_SETTINGS, a backslash and the
// section. The variable must be set by then, because a std::string cannot be built from a null
// pointer.
std::string KeyOf(const std::string& section) {
    return std::string(std::getenv("REPMAN_SETTINGS")) + "\\" + section;
}

// Writes a value past the store, with the type and byte count exactly as given, so that a test can
// plant data the store's own writers would not produce. An existing key is opened, not emptied, so
// earlier values stay. ASSERT_EQ leaves only this helper, not the calling test.
void PutRaw(const std::string& section, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
}

TEST(RegistryWin32, TypesAreStringAndDwordAndOtherTypesReadAsDefault) {
    TempEnvironment env;
    Registry* store = Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    store->WriteString("Text", "D:\\Data\\");
    store->WriteBool("Truth", true);
    store->WriteInt("Number", -7);
    Object::Destruct(store);

    // The types are read through the Windows API once the store object is gone, since its writes
    // land at release. With null data and size pointers the query yields just the type.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf("Reports").c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD type = 0;
    ::RegQueryValueExA(key, "Text", nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    ::RegQueryValueExA(key, "Truth", nullptr, &type, nullptr, nullptr);
    // Booleans and integers share REG_DWORD, so the registry type alone does not tell them apart.
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ::RegQueryValueExA(key, "Number", nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ::RegCloseKey(key);

    const char binary[] = {1, 2, 3};
    PutRaw("Reports", "Binary", REG_BINARY, binary, sizeof binary);
    // Two bytes with no closing NUL: the registry keeps a REG_SZ as handed over, so a reader has
    // to go by the stored size, which gives "ab".
    const char unterminated[] = {'a', 'b'};
    PutRaw("Reports", "Unterminated", REG_SZ, unterminated, sizeof unterminated);

    store = Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->ReadString("Text", "x"), "D:\\Data\\");
    EXPECT_EQ(store->ReadString("text", "x"), "D:\\Data\\") << "value names ignore letter case";
    EXPECT_TRUE(store->ReadBool("Truth", false));
    // A DWORD is unsigned: -7 is held as 4294967289 and must come back with its sign.
    EXPECT_EQ(store->ReadInt("Number", 0), -7);
    EXPECT_EQ(store->ReadInt("Text", 99), 99) << "a text read as an integer gives the default";
    EXPECT_EQ(store->ReadString("Number", "dflt"), "dflt");
    EXPECT_EQ(store->ReadInt("Binary", 5), 5);
    EXPECT_EQ(store->ReadString("Binary", "dflt"), "dflt");
    EXPECT_EQ(store->ReadString("Unterminated", "dflt"), "ab");
    EXPECT_EQ(store->ReadString("Missing", "dflt"), "dflt");
    EXPECT_FALSE(store->ReadBool("Missing", false));
    Object::Destruct(store);
}

TEST(RegistryWin32, WritesLandWhenTheStoreObjectIsReleased) {
    TempEnvironment env;
    Registry* store = Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    store->WriteInt("Index Update [min]", 30);
    EXPECT_EQ(store->ReadInt("Index Update [min]", 0), 30) << "a store object reads its own writes";
    EXPECT_EQ(SectionValues("Reports").count("Index Update [min]"), 0u) << "nothing half saved before release";
    Object::Destruct(store);
    // SectionValues shows an integer as "i:" and its digits. If the value were missing, at() would
    // throw and fail the test.
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:30");

    store = Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    // The name is spelled in other letter case than when written. The same object must see its own
    // delete at once, so the next read gives the default 11, not 30; the value leaves the registry
    // at release.
    store->Delete("index update [MIN]");
    EXPECT_EQ(store->ReadInt("Index Update [min]", 11), 11);
    Object::Destruct(store);
    EXPECT_EQ(SectionValues("Reports").count("Index Update [min]"), 0u);
}

TEST(RegistryWin32, ClientSectionIsSubkeyAndKeepsItsOwnValues) {
    TempEnvironment env;
    // The backslash makes "Station" a key nested below "Reports", which the enumeration further
    // down confirms.
    Registry* store = Registry::Create("Reports\\Station", 1, nullptr);
    ASSERT_NE(store, nullptr);
    store->WriteString("Root path for directory", "E:\\");
    Object::Destruct(store);

    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf("Reports").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[64];
    // Goes in as the buffer size and comes back as the character count without the NUL, 7 for
    // "Station".
    DWORD length = sizeof name;
    ASSERT_EQ(::RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "Station");
    ::RegCloseKey(key);

    store = Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    // "E:\\" was stored in the subkey, so the parent section must answer with the default passed
    // here.
    EXPECT_EQ(store->ReadString("Root path for directory", "C:\\"), "C:\\") << "no lookup in the parent section";
    Object::Destruct(store);
}

}  // namespace
}  // namespace repman::settings
