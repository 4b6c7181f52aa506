// The C interface of the real plug-in library, loaded at run time as a C host loads it: the
// start call, every operation, caller buffers that are too small, null arguments, the worked
// examples of report names and accounting lines, and the one manager it shares with IXRepMan.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "c_api/plugin_library.h"
#include "host/host_objects.h"
#include "platform/platform.h"
#include "repman/repman.h"
#include "repman/repman_c.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::PluginLibrary;
using test_support::ReadFile;
using test_support::ReadText;
using test_support::SectionValues;
using test_support::TempEnvironment;
using test_support::WriteFile;

// One list of the C entries, expanded twice: once to declare a pointer for each name in Api, once
// in SetUp to look each one up. A new C entry has to be added here, or a test that names it as
// api.NAME does not compile. X is a macro the user supplies; it receives the bare name, so it can
// both paste it into a type and turn it into a string.
#define REPMAN_C_ENTRIES(X)                                                                          \
    X(repman_start) X(repman_set_root_path) X(repman_get_root_path) X(repman_get_report_directory)  \
    X(repman_set_client) X(repman_make_report_file_name) X(repman_get_reporting)                     \
    X(repman_enable_reporting) X(repman_disable_reporting) X(repman_get_show_report_views)           \
    X(repman_show_report_views_on) X(repman_show_report_views_off) X(repman_set_accounting_info)     \
    X(repman_get_accounting_info) X(repman_write_accounting_record) X(repman_set_index_headers)      \
    X(repman_get_index_headers) X(repman_set_storage_data_gap) X(repman_get_storage_data_gap)        \
    X(repman_set_index_update) X(repman_get_index_update) X(repman_set_index_path)                   \
    X(repman_get_index_path) X(repman_set_index_extensions) X(repman_get_index_extensions)           \
    X(repman_generate_index) X(repman_version) X(repman_last_error) X(repman_set_index_json)                \
    X(repman_get_index_json) X(repman_set_index_checksums) X(repman_get_index_checksums)                  \
    X(repman_set_index_progress) X(repman_last_index_rows) X(repman_last_index_hashed)                  \
    X(repman_last_error_code) X(repman_code_text) X(repman_version_number) X(repman_stop)                \
    X(repman_set_index_compressed) X(repman_get_index_compressed) X(repman_generate_index_rehash)     \
    X(repman_unsaved_changes)

// Every C entry, found by its plain name.
struct Api {
// The pointer type comes from the header's own declaration through decltype, so a changed
// signature changes the type here and in every call. decltype does not evaluate its operand, so
// the function itself need not be linked into the test. Each pointer stays null until SetUp fills
// it.
#define REPMAN_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    REPMAN_C_ENTRIES(REPMAN_DECLARE_ENTRY)
#undef REPMAN_DECLARE_ENTRY
};

// The C entries take a time as a plain double, and an mTime converts to one. This moment, 5 March
// 2004 at 11:00:00, leads to the directory Year.04, Month.Mar, Day.05 and to the file
// Accounting040305.txt in the tests below.
const double kMarch5th2004 = mTime::FromFields(2004, 3, 5, 11, 0, 0);

// A text getter's result as a string, with a buffer that is large enough.
using TextGetter = std::function<int32_t(char*, uint32_t, uint32_t*)>;
// Calls a text getter once and checks the size it reports against the text it wrote. The size
// includes the terminator: the root "C:\" has 3 characters and needs 4 bytes. The odd start value
// of needed makes a getter that never sets it fail the comparison. The checks are EXPECT and not
// ASSERT because gtest's ASSERT macros can only be used in functions returning void.
std::string GetText(const TextGetter& get) {
    char buffer[1024];
    uint32_t needed = 12345;
    EXPECT_EQ(get(buffer, sizeof buffer, &needed), 0);
    EXPECT_EQ(needed, std::strlen(buffer) + 1);
    return buffer;
}

// A list getter's texts.
using ListGetter = std::function<int32_t(char*, uint32_t, uint32_t*, int32_t*)>;
// Splits the packed form in which the list entries answer: the texts stand end to end, each with
// its terminator, and count says how many there are. For "S", "L;x", "" and "K" the texts start at
// 0, 2, 6 and 7 and the walk ends at 9, which must equal needed. An empty text takes one byte, so
// only count, not an empty string, can mark the end of the list.
std::vector<std::string> GetList(const ListGetter& get) {
    char buffer[2048];
    uint32_t needed = 0;
    // With a negative start value the loop below takes no step if the entry never sets the count.
    int32_t count = -5;
    EXPECT_EQ(get(buffer, sizeof buffer, &needed, &count), 0);
    std::vector<std::string> texts;
    std::size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        texts.emplace_back(buffer + at);
        at += texts.back().size() + 1;
    }
    EXPECT_EQ(at, needed) << "needed is the sum of the texts with their terminators";
    return texts;
}

// Gives each test its own temporary environment, a freshly loaded library and a table of entry
// pointers found by name. The library is loaded but not started: the tests that need a manager
// call Start themselves, so that others can look at the state before it. The helpers below wrap
// single entries, so a test can compare whole strings and lists.
class CInterface : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << test_support::PluginPath();
// The name serves three times: as the member of Api, as the type to cast to and, through #name, as
// the text to search for. A missing entry is a fatal failure in SetUp, and gtest then does not run
// the test body, so no test goes on to call through a null pointer.
#define REPMAN_FIND_ENTRY(name)                                              \
    api.name = library.Find<decltype(&::name)>(#name);                       \
    ASSERT_NE(api.name, nullptr) << #name " is not exported under its plain name";
        REPMAN_C_ENTRIES(REPMAN_FIND_ENTRY)
#undef REPMAN_FIND_ENTRY
    }

    // Kept out of SetUp because several tests examine the entries before the manager exists. A
    // second start is allowed and also answers 0.
    void Start() { ASSERT_EQ(api.repman_start(), 0); }

    std::string RootPath() {
        return GetText([&](char* b, uint32_t s, uint32_t* n) { return api.repman_get_root_path(b, s, n); });
    }
    std::string IndexPath() {
        return GetText([&](char* b, uint32_t s, uint32_t* n) { return api.repman_get_index_path(b, s, n); });
    }
    // Returns the four texts in the order in which the set call takes them: service, location, the
    // third text and comments.
    std::vector<std::string> Accounting() {
        return GetList([&](char* b, uint32_t s, uint32_t* n, int32_t* c) {
            return api.repman_get_accounting_info(b, s, n, c);
        });
    }
    std::vector<std::string> Headers() {
        return GetList([&](char* b, uint32_t s, uint32_t* n, int32_t* c) {
            return api.repman_get_index_headers(b, s, n, c);
        });
    }
    std::vector<std::string> Extensions() {
        return GetList([&](char* b, uint32_t s, uint32_t* n, int32_t* c) {
            return api.repman_get_index_extensions(b, s, n, c);
        });
    }

    TempEnvironment env;  // before the library: loading reads the store
    // Members are destroyed in reverse order, so the library goes before the environment. That
    // order matters because unloading writes the settings to the store, which must still be the
    // temporary one at that moment.
    PluginLibrary library;
    Api api;
};

// Calls the entries through a table before any start and expects the same answer from each: -1,
// one fixed text and one code. The outputs are filled with marker values first, so that a call
// which fails but still writes a result shows up.
TEST_F(CInterface, EveryEntryAnswersMinusOneUntilTheHostHasStarted) {
    char buffer[64] = "untouched";
    uint32_t needed = 77;
    int32_t count = 77;
    int32_t value = 77;
    int64_t rows = 77;
    const char* pattern = "*.x";
    // The lambdas capture by reference and share buffer, needed, count, value and rows. That is
    // why the loop sets needed and count afresh before each call, while the other three must keep
    // their first values through the whole run.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"set_root_path", [&] { return api.repman_set_root_path("D:\\R"); }},
        {"get_root_path", [&] { return api.repman_get_root_path(buffer, sizeof buffer, &needed); }},
        {"get_report_directory",
         [&] { return api.repman_get_report_directory(kMarch5th2004, buffer, sizeof buffer, &needed); }},
        {"set_client", [&] { return api.repman_set_client("Station7"); }},
        {"make_report_file_name",
         [&] {
             return api.repman_make_report_file_name(kMarch5th2004, nullptr, "Status", "L", nullptr, "xml", 0,
                                                     buffer, sizeof buffer, &needed);
         }},
        {"get_reporting", [&] { return api.repman_get_reporting(0, &value); }},
        {"enable_reporting", [&] { return api.repman_enable_reporting(0); }},
        {"disable_reporting", [&] { return api.repman_disable_reporting(0); }},
        {"get_show_report_views", [&] { return api.repman_get_show_report_views(&value); }},
        {"show_report_views_on", [&] { return api.repman_show_report_views_on(); }},
        {"show_report_views_off", [&] { return api.repman_show_report_views_off(); }},
        {"set_accounting_info", [&] { return api.repman_set_accounting_info("S", "L", "M", "K"); }},
        {"get_accounting_info",
         [&] { return api.repman_get_accounting_info(buffer, sizeof buffer, &needed, &count); }},
        {"write_accounting_record",
         [&] {
             return api.repman_write_accounting_record("X", "A", kMarch5th2004, kMarch5th2004, 1, "B", "C", "D",
                                                       "E", "");
         }},
        {"set_index_headers", [&] { return api.repman_set_index_headers("1", "2", "3", "4", "5"); }},
        {"get_index_headers", [&] { return api.repman_get_index_headers(buffer, sizeof buffer, &needed, &count); }},
        {"set_storage_data_gap", [&] { return api.repman_set_storage_data_gap(3); }},
        {"get_storage_data_gap", [&] { return api.repman_get_storage_data_gap(&value); }},
        {"set_index_update", [&] { return api.repman_set_index_update(3); }},
        {"get_index_update", [&] { return api.repman_get_index_update(&value); }},
        {"set_index_path", [&] { return api.repman_set_index_path("D:\\I\\"); }},
        {"get_index_path", [&] { return api.repman_get_index_path(buffer, sizeof buffer, &needed); }},
        {"set_index_extensions", [&] { return api.repman_set_index_extensions(&pattern, 1); }},
        {"get_index_extensions",
         [&] { return api.repman_get_index_extensions(buffer, sizeof buffer, &needed, &count); }},
        {"generate_index", [&] { return api.repman_generate_index(kMarch5th2004, "G"); }},
        {"set_index_json", [&] { return api.repman_set_index_json(1); }},
        {"get_index_json", [&] { return api.repman_get_index_json(&value); }},
        {"set_index_checksums", [&] { return api.repman_set_index_checksums("md5"); }},
        {"get_index_checksums", [&] { return api.repman_get_index_checksums(buffer, sizeof buffer, &needed); }},
        {"set_index_progress", [&] { return api.repman_set_index_progress(nullptr, nullptr); }},
        {"last_index_rows", [&] { return api.repman_last_index_rows("index.json", &rows); }},
        {"last_index_hashed", [&] { return api.repman_last_index_hashed(&rows, &rows); }},
        {"set_index_compressed", [&] { return api.repman_set_index_compressed(1); }},
        {"get_index_compressed", [&] { return api.repman_get_index_compressed(&value); }},
        {"generate_index_rehash", [&] { return api.repman_generate_index_rehash(kMarch5th2004, "G"); }},
        {"unsaved_changes", [&] { return api.repman_unsaved_changes(&value); }},
    };
    // Taken before the first call, so that a setter which wrote to the store in spite of its -1
    // shows up in the comparison after the loop.
    const auto before = SectionValues("Reports");
    for (const auto& [name, call] : calls) {
        needed = 77;
        count = 77;
        EXPECT_EQ(call(), -1) << name;
        EXPECT_STREQ(api.repman_last_error(),
                     "report manager: not started: call repman_start (or LoadApp) before any other entry")
            << name;
        EXPECT_EQ(api.repman_last_error_code(), REPMAN_NOT_STARTED) << name;
        // A refused getter may either leave the size and the count alone or set them to 0; both
        // are accepted here. What it may not do is report some other number for a manager that
        // does not exist.
        EXPECT_EQ(needed == 77 || needed == 0, true) << name;
        EXPECT_EQ(count == 77 || count == 0, true) << name;
    }
    // These are checked once, after all calls, because nothing in the loop resets them: one write
    // by one entry would still be visible here.
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(value, 77);
    EXPECT_EQ(rows, 77);
    EXPECT_EQ(SectionValues("Reports"), before) << "nothing was written before the start";
    EXPECT_FALSE(fs::exists(env.Drive('C') / "Reports")) << "no report directory was made";

    // The refused calls before leave nothing behind that stops the start from working.
    EXPECT_EQ(api.repman_start(), 0);
    EXPECT_EQ(api.repman_start(), 0) << "a second start is harmless";
    EXPECT_EQ(RootPath(), "C:\\");
}

// Eight threads race for the first start. Each must get 0, whether it made the manager or found it
// already made, and an ordinary call afterwards shows that a manager is in place.
TEST_F(CInterface, HostsThatStartFromSeveralThreadsAtOnceAllGetTheManager) {
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            if (api.repman_start() == 0) ++started;
        });
    }
    // All threads are joined before the counter is read; they also hold references to locals of
    // this test, which must outlive them.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(started.load(), 8);
    EXPECT_EQ(api.repman_set_index_update(12), 0);
}

// Starts the library the C++ way, through LoadApp with a host application, and then uses the C
// entries beside the interface pointer. Values set on one side are read on the other, in both
// directions, which works only if both reach the same object.
TEST_F(CInterface, OneManagerWithTheCxxInterfaceAndTheHostsApplicationObjectIsKept) {
    const auto loadApp = library.Find<LoadAppFunction>("LoadApp");
    ASSERT_NE(loadApp, nullptr);
    host::Application app;
    ASSERT_EQ(loadApp(&app), 0);
    auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
    ASSERT_NE(manager, nullptr);

    // A LoadApp host may use the C entries at once; its start call keeps its application object.
    EXPECT_EQ(api.repman_start(), 0);
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &app.GetRegistrar());
    // The list holds what the host's registrar was asked to do so far. If repman_start made and
    // registered a manager of its own after LoadApp, further calls would stand in it.
    EXPECT_EQ(app.GetRegistrar().Calls(), (std::vector<std::string>{"register 389", "release"}));

    ASSERT_EQ(manager->SetRootPath("E:\\Net"), 0);
    EXPECT_EQ(RootPath(), "E:\\Net\\");
    ASSERT_EQ(api.repman_set_index_update(17), 0);
    int32_t minutes = 0;
    manager->GetIndexUpdate(minutes);
    EXPECT_EQ(minutes, 17);
    // Switched on by the C constant and read by the C++ one, so this also checks that both names
    // stand for the same report type.
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_RTCM), 0);
    bool on = false;
    manager->GetReporting(on, ReportRtcm);
    EXPECT_TRUE(on);
}

// The opposite order to the test before: the manager already exists, without a host application,
// when LoadApp arrives. The manager must then be registered with the host and must give out that
// host's registrar.
TEST_F(CInterface, LoadAppAfterStartHandsOverTheHostsApplicationObject) {
    Start();
    const auto loadApp = library.Find<LoadAppFunction>("LoadApp");
    host::Application app;
    ASSERT_EQ(loadApp(&app), 0);
    auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &app.GetRegistrar())
        << "a later LoadApp hands over the host's application object";
}

// Sets each setting, reads it back through its getter and at the end looks at what reached the
// store. The store comparison runs while the library is still loaded, so it shows that the setters
// write at once and do not leave it to the unload.
TEST_F(CInterface, SettingsRoundTripAndWriteThrough) {
    Start();
    // The root path gets a closing backslash when the caller leaves it out.
    EXPECT_EQ(api.repman_set_root_path("D:\\Reports"), 0);
    EXPECT_EQ(RootPath(), "D:\\Reports\\");
    // Refused as a root: a drive without a backslash, a network share, a relative path and an
    // empty text. The root set before must survive all four.
    for (const char* bad : {"D:", "\\\\server\\share", "Reports\\", ""}) {
        EXPECT_EQ(api.repman_set_root_path(bad), -1) << bad;
    }
    EXPECT_EQ(RootPath(), "D:\\Reports\\");

    EXPECT_EQ(api.repman_set_index_path("E:\\Store\\"), 0);
    EXPECT_EQ(IndexPath(), "E:\\Store\\");
    // Unlike the root path, the index path may be empty; it is stored as an empty text and read
    // back as one.
    EXPECT_EQ(api.repman_set_index_path(""), 0);
    EXPECT_EQ(IndexPath(), "");

    int32_t value = 0;
    // The gap is kept as given, without a lower bound: -4 comes back as -4 and is stored as such.
    EXPECT_EQ(api.repman_set_storage_data_gap(-4), 0);
    EXPECT_EQ(api.repman_get_storage_data_gap(&value), 0);
    EXPECT_EQ(value, -4);
    EXPECT_EQ(api.repman_set_index_update(30), 0);
    EXPECT_EQ(api.repman_get_index_update(&value), 0);
    EXPECT_EQ(value, 30);

    EXPECT_EQ(api.repman_get_show_report_views(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(api.repman_show_report_views_on(), 0);
    EXPECT_EQ(api.repman_get_show_report_views(&value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(api.repman_show_report_views_off(), 0);
    EXPECT_EQ(api.repman_get_show_report_views(&value), 0);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(api.repman_enable_reporting(REPMAN_REPORT_ROVER_INTEGRITY), 0);
    EXPECT_EQ(api.repman_get_reporting(REPMAN_REPORT_ROVER_INTEGRITY, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(api.repman_disable_reporting(REPMAN_REPORT_ROVER_INTEGRITY), 0);
    EXPECT_EQ(api.repman_get_reporting(REPMAN_REPORT_ROVER_INTEGRITY, &value), 0);
    EXPECT_EQ(value, 0);
    // Valid report types run from 0 to 12, so -1 and 13 are the nearest values outside on either
    // side. The marker 7 shows that a refused getter does not write its output.
    for (int32_t type : {-1, 13, 1000}) {
        value = 7;
        EXPECT_EQ(api.repman_get_reporting(type, &value), -1) << type;
        EXPECT_EQ(value, 7) << "left untouched";
        EXPECT_EQ(api.repman_enable_reporting(type), -1) << type;
        EXPECT_EQ(api.repman_disable_reporting(type), -1) << type;
    }

    // The semicolon separates fields in an accounting line, but the setting keeps it as given. The
    // empty third text must hold its place, or the last text would move up by one.
    EXPECT_EQ(api.repman_set_accounting_info("S", "L;x", "", "K"), 0);
    EXPECT_EQ(Accounting(), (std::vector<std::string>{"S", "L;x", "", "K"}));
    EXPECT_EQ(api.repman_set_index_headers("H1", "", "H3", "H4", "H5"), 0);
    EXPECT_EQ(Headers(), (std::vector<std::string>{"H1", "", "H3", "H4", "H5"}));
    const char* patterns[] = {"*.??o", "", "*.zip"};
    EXPECT_EQ(api.repman_set_index_extensions(patterns, 3), 0);
    EXPECT_EQ(Extensions(), (std::vector<std::string>{"*.??o", "", "*.zip"}));

    // The letter before each colon is the kind of the stored value: s for a text, i for an
    // integer, b for a switch. The numbers in the names start differently: "Index Header 3" is the
    // third header, counted from 1, while "Index Ext2" is the third pattern, counted from 0.
    // "Index Extensions" holds how many patterns there are.
    const auto stored = SectionValues("Reports");
    EXPECT_EQ(stored.at("Root path for directory"), "s:D:\\Reports\\");
    EXPECT_EQ(stored.at("Index Path"), "s:");
    EXPECT_EQ(stored.at("Storage Data Gap [sec]"), "i:-4");
    EXPECT_EQ(stored.at("Index Update [min]"), "i:30");
    EXPECT_EQ(stored.at("Show report views"), "b:0");
    EXPECT_EQ(stored.at("Reporting Rover Integrity"), "b:0");
    EXPECT_EQ(stored.at("Accounting Location"), "s:L;x");
    EXPECT_EQ(stored.at("Index Header 3"), "s:H3");
    EXPECT_EQ(stored.at("Index Extensions"), "i:3");
    EXPECT_EQ(stored.at("Index Ext2"), "s:*.zip");

    // An empty list is a list; the next load brings back the default patterns.
    EXPECT_EQ(api.repman_set_index_extensions(nullptr, 0), 0);
    EXPECT_TRUE(Extensions().empty());
}

// Follows two clients in turn. The first name puts the manager into a restricted mode in which a
// switch changes in memory but not in the store; the second is an ordinary client, whose section
// is checked after the unload.
TEST_F(CInterface, ClientSectionRestrictedModeAndTheSaveAtUnload) {
    Start();
    ASSERT_EQ(api.repman_set_client("Ravelink"), 0);
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_ALARM), 0);
    // Restricted: the switch changes in memory, only the Rover Integrity switch is written.
    int32_t on = 0;
    EXPECT_EQ(api.repman_get_reporting(REPMAN_REPORT_ALARM, &on), 0);
    EXPECT_EQ(on, 1);
    const auto client = SectionValues("Reports\\Ravelink");
    // The switch just turned on is missing from the client's section, although the getter above
    // reports it as on.
    EXPECT_EQ(client.count("Reporting Alarm"), 0u);
    EXPECT_EQ(client.count("Reporting Rover Integrity"), 1u);

    ASSERT_EQ(api.repman_set_client("Station7"), 0);
    ASSERT_EQ(api.repman_set_storage_data_gap(9), 0);
    // The snapshot is of the general section. Comparing it after the unload shows that the save
    // went to the current client's section and left the general one as it was.
    const auto reportsBefore = SectionValues("Reports");
    // From here on the pointers in api lead into a library that is no longer loaded and must not
    // be called, so the rest of the test looks only at the store.
    library.Unload();
    EXPECT_EQ(SectionValues("Reports\\Station7").at("Storage Data Gap [sec]"), "i:9")
        << "the unload saved the current client's section";
    EXPECT_EQ(SectionValues("Reports"), reportsBefore);
}

TEST_F(CInterface, UnloadWithoutAnyCallButStartSavesTheSettings) {
    Start();
    ASSERT_EQ(api.repman_set_index_update(44), 0);
    library.Unload();
    const auto saved = SectionValues("Reports");
    EXPECT_EQ(saved.at("Index Update [min]"), "i:44");
    EXPECT_EQ(saved.at("Root path for directory"), "s:C:\\");
    EXPECT_EQ(saved.at("Index Extensions"), "i:11");
}

// Checks the rule of all text outputs: either the whole text fits and is written, or the answer is
// -1 with the needed size and an empty text in the buffer. A host can therefore ask, make room and
// ask again.
TEST_F(CInterface, TextThatDoesNotFitIsNeverCut) {
    Start();
    ASSERT_EQ(api.repman_set_root_path("D:\\Reports"), 0);  // "D:\Reports\" is 11 bytes, 12 with its end
    char buffer[32];
    uint32_t needed = 0;
    // Size 1 has room for the terminator alone, and 11 is the length of the path without its
    // terminator, one byte short of the 12 needed. A length check that forgot the terminator would
    // accept 11.
    const uint32_t sizes[] = {1, 2, 11};
    for (uint32_t size : sizes) {
        std::memset(buffer, '#', sizeof buffer);
        needed = 0;
        EXPECT_EQ(api.repman_get_root_path(buffer, size, &needed), -1) << size;
        EXPECT_EQ(needed, 12u) << size;
        EXPECT_EQ(buffer[0], '\0') << "an empty text, not a part of the path";
        // The rest of the buffer still holds the filling, so neither a part of the path nor
        // anything beyond the given size was written.
        for (std::size_t i = 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << size << " byte " << i;
    }
    // Size 0 and a null buffer only ask for the size; nothing is written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(api.repman_get_root_path(buffer, 0, &needed), -1);
    EXPECT_EQ(needed, 12u);
    EXPECT_EQ(buffer[0], '#');
    needed = 0;
    EXPECT_EQ(api.repman_get_root_path(nullptr, 0, &needed), -1);
    EXPECT_EQ(needed, 12u);
    // A null buffer counts as no buffer whatever size comes with it; nothing may be written
    // through it.
    EXPECT_EQ(api.repman_get_root_path(nullptr, 100, &needed), -1);
    EXPECT_EQ(needed, 12u);
    // Exactly the needed size fits; needed may be left out.
    EXPECT_EQ(api.repman_get_root_path(buffer, 12, nullptr), 0);
    EXPECT_STREQ(buffer, "D:\\Reports\\");

    // A list: the sum of its texts and their ends, and its count also when it does not fit.
    ASSERT_EQ(api.repman_set_accounting_info("Service", "", "M", "Comments"), 0);
    // "Service" takes 7 bytes and its terminator, the empty text 1, "M" 2 and "Comments" 9, which
    // makes 20. The call with 19 must fail and the call with 20 must fit.
    const uint32_t listSize = 8 + 1 + 2 + 9;
    int32_t count = 0;
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(api.repman_get_accounting_info(buffer, listSize - 1, &needed, &count), -1);
    EXPECT_EQ(needed, listSize);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(api.repman_get_accounting_info(buffer, listSize, &needed, &count), 0);
    // memcmp over the whole size, because a string comparison would stop at the first terminator,
    // after "Service". The two zero bytes in a row are the end of "Service" and the empty second
    // text.
    EXPECT_EQ(std::memcmp(buffer, "Service\0\0M\0Comments\0", listSize), 0);

    // A report name that does not fit reports its size; the next call with room gets it.
    char small[8];
    EXPECT_EQ(api.repman_make_report_file_name(kMarch5th2004, nullptr, "Status", "North", nullptr, "xml", 0, small,
                                               sizeof small, &needed),
              -1);
    // "Status [North] $A.xml" has 21 characters, so 22 bytes are needed.
    EXPECT_EQ(needed, std::strlen("Status [North] $A.xml") + 1);
    EXPECT_EQ(small[0], '\0');
    std::vector<char> room(needed);
    // needed is passed both as the size, by value, and as the output. The size is copied before
    // the call runs, so the entry may write to it freely. The name is still $A, because the first
    // call handed out no name and made no file that would use up the letter.
    EXPECT_EQ(api.repman_make_report_file_name(kMarch5th2004, nullptr, "Status", "North", nullptr, "xml", 0,
                                               room.data(), needed, &needed),
              0);
    EXPECT_STREQ(room.data(), "Status [North] $A.xml");
    // And a directory.
    EXPECT_EQ(api.repman_get_report_directory(kMarch5th2004, small, sizeof small, &needed), -1);
    EXPECT_EQ(needed, std::strlen("D:\\Reports\\Reports\\Year.04\\Month.Mar\\Day.05\\") + 1);
}

// Gives every setting a known value, runs a table of calls with a null pointer or a bad count, and
// then checks that memory and store are as before. Each call must also name the argument at fault,
// so the texts in the table are compared whole.
TEST_F(CInterface, NullArgumentsAnswerMinusOneAndChangeNothing) {
    Start();
    ASSERT_EQ(api.repman_set_root_path("D:\\Keep"), 0);
    ASSERT_EQ(api.repman_set_index_path("D:\\Index\\"), 0);
    ASSERT_EQ(api.repman_set_accounting_info("S", "L", "M", "K"), 0);
    ASSERT_EQ(api.repman_set_index_headers("1", "2", "3", "4", "5"), 0);
    const char* one[] = {"*.a"};
    ASSERT_EQ(api.repman_set_index_extensions(one, 1), 0);
    const auto storedBefore = SectionValues("Reports");

    repman_host_object object{"Rover", nullptr, nullptr};
    // The first pattern is good and only the second is null. A setter that took over patterns one
    // by one before checking them would replace "*.a" by "*.b", which the check of the extensions
    // at the end would show.
    const char* withNull[] = {"*.b", nullptr};
    // Each call with the reason the host is given for it.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"set root path: null pointer for path", [&] { return api.repman_set_root_path(nullptr); }},
        {"set client: null pointer for name", [&] { return api.repman_set_client(nullptr); }},
        {"make report file name: null pointer for extension",
         [&] {
             char b[64];
             return api.repman_make_report_file_name(kMarch5th2004, &object, "S", "L", nullptr, nullptr, 0, b,
                                                     sizeof b, nullptr);
         }},
        {"make report file name: null pointer for both name and object (one is required)",
         [&] {
             char b[64];
             return api.repman_make_report_file_name(kMarch5th2004, nullptr, nullptr, "L", nullptr, "xml", 0, b,
                                                     sizeof b, nullptr);
         }},
        {"get reporting: null pointer for on", [&] { return api.repman_get_reporting(0, nullptr); }},
        {"get show report views: null pointer for on", [&] { return api.repman_get_show_report_views(nullptr); }},
        {"set accounting info: null pointer for service",
         [&] { return api.repman_set_accounting_info(nullptr, "L", "M", "K"); }},
        {"set accounting info: null pointer for comments",
         [&] { return api.repman_set_accounting_info("S", "L", "M", nullptr); }},
        {"write accounting record: null pointer for short_text",
         [&] {
             return api.repman_write_accounting_record(nullptr, "A", kMarch5th2004, kMarch5th2004, 1, "B", "C",
                                                       "D", "E", "");
         }},
        {"write accounting record: null pointer for comment_prefix",
         [&] {
             return api.repman_write_accounting_record("X", "A", kMarch5th2004, kMarch5th2004, 1, "B", "C", "D",
                                                       "E", nullptr);
         }},
        {"set index headers: null pointer for header 3",
         [&] { return api.repman_set_index_headers("1", "2", nullptr, "4", "5"); }},
        {"get storage data gap: null pointer for seconds", [&] { return api.repman_get_storage_data_gap(nullptr); }},
        {"get index update: null pointer for minutes", [&] { return api.repman_get_index_update(nullptr); }},
        {"set index path: null pointer for path", [&] { return api.repman_set_index_path(nullptr); }},
        {"set index extensions: null pointer for patterns (count 2)",
         [&] { return api.repman_set_index_extensions(nullptr, 2); }},
        {"set index extensions: null pointer for patterns[1]",
         [&] { return api.repman_set_index_extensions(withNull, 2); }},
        {"set index extensions: negative count -1", [&] { return api.repman_set_index_extensions(one, -1); }},
        {"generate index: null pointer for generator",
         [&] { return api.repman_generate_index(kMarch5th2004, nullptr); }},
        {"generate index: null pointer for generator",
         [&] { return api.repman_generate_index_rehash(kMarch5th2004, nullptr); }},
        {"get root path: no buffer: 9 bytes needed",
         [&] { return api.repman_get_root_path(nullptr, 0, nullptr); }},
        {"get index headers: no buffer: 10 bytes needed",
         [&] { return api.repman_get_index_headers(nullptr, 0, nullptr, nullptr); }},
    };
    // Two sizes in the table follow from the values set above: "D:\Keep\" has 8 characters and
    // needs 9 bytes, and five headers of one character need 5 times 2, so 10. Note the counting in
    // the reasons: header 3 counts from 1, patterns[1] from 0.
    for (const auto& [reason, call] : calls) {
        EXPECT_EQ(call(), -1) << reason;
        EXPECT_STREQ(api.repman_last_error(), reason);
    }

    EXPECT_EQ(RootPath(), "D:\\Keep\\");
    EXPECT_EQ(IndexPath(), "D:\\Index\\");
    EXPECT_EQ(Accounting(), (std::vector<std::string>{"S", "L", "M", "K"}));
    EXPECT_EQ(Headers(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Extensions(), std::vector<std::string>{"*.a"});
    EXPECT_EQ(SectionValues("Reports"), storedBefore);
    // The two refused accounting calls must not have made the day file, which a valid call with
    // the same times would have written here.
    EXPECT_FALSE(fs::exists(env.Drive('D') / "Keep" / "Reports" / "Year.04" / "Month.Mar" / "Day.05" /
                            "Accounting040305.txt"));
}

// Adds what the naming tests share: a started manager with the root D:\Data, an existing day
// directory, and a chain of three host objects. The names depend on which files already stand in
// that directory, so the tests control the outcome by creating files there.
class CReportNames : public CInterface {
protected:
    // The base class has to run first, because Start and the root path call use the entry pointers
    // it fills.
    void SetUp() override {
        CInterface::SetUp();
        Start();
        ASSERT_EQ(api.repman_set_root_path("D:\\Data"), 0);
        fs::create_directories(DayDirectory());
    }
    // Where the temporary environment keeps the directory that the library knows as
    // D:\Data\Reports\Year.04\Month.Mar\Day.05\.
    fs::path DayDirectory() const {
        return env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.05";
    }
    void Touch(const std::string& name) const { WriteFile(DayDirectory() / name, "report"); }

    // Asks for a report name at the fixed date with the extension xml. With lastExisting 0 the
    // answer is the next free name, with 1 the last name already in use. The object, name, label
    // and extra text may each be null, which means something different from an empty text.
    std::string Name(const repman_host_object* object, const char* name, const char* label, const char* extra,
                     int32_t lastExisting) {
        char buffer[256];
        uint32_t needed = 0;
        EXPECT_EQ(api.repman_make_report_file_name(kMarch5th2004, object, name, label, extra, "xml", lastExisting,
                                                   buffer, sizeof buffer, &needed),
                  0);
        return buffer;
    }

    // Rover below the instrument North below the network.
    repman_host_object network{"Network", nullptr, nullptr};
    // The fields are name, label and parent. An object with a label counts as an instrument for
    // the objects below it, so rover finds "North" here, while network, whose label is null, gives
    // none.
    repman_host_object station{"Station", "North", &network};
    repman_host_object rover{"Rover", nullptr, &station};
};

// Each case lists the files present, the arguments, and the two answers expected: first for a new
// report, last for the most recent one. Both are asked for in the same directory state, which
// works because asking for a name creates no file.
TEST_F(CReportNames, WorkedExamples) {
    struct Case {
        const char* situation;
        std::vector<std::string> existing;
        const char* name;
        const char* label;
        const char* extra;
        const char* first;
        const char* last;
    };
    // Fills the whole alphabet, so that the next name has to go on with two letters: after $Z
    // comes $AA.
    std::vector<std::string> aToZ;
    for (char c = 'A'; c <= 'Z'; ++c) aToZ.push_back(std::string("Status [North] $") + c + ".xml");
    // The letter is found by counting up until a name is missing. With $A and $C present the next
    // name is $B and the last is $A, because the count stops at the gap and never sees $C. With no
    // file at all both answers are $A. A null text takes its default, an empty one is used as it
    // is: an empty label gives [], an empty extra text leaves two spaces, and an empty name leaves
    // the name out, where null takes it from the object.
    const Case cases[] = {
        {"none exists", {}, "Status", nullptr, nullptr, "Status [North] $A.xml", "Status [North] $A.xml"},
        {"$A and $B exist", {"Status [North] $A.xml", "Status [North] $B.xml"}, "Status", nullptr, nullptr,
         "Status [North] $C.xml", "Status [North] $B.xml"},
        {"$A to $Z exist", aToZ, "Status", nullptr, nullptr, "Status [North] $AA.xml", "Status [North] $Z.xml"},
        {"$A and $C exist", {"Status [North] $A.xml", "Status [North] $C.xml"}, "Status", nullptr, nullptr,
         "Status [North] $B.xml", "Status [North] $A.xml"},
        {"extra Daily", {}, "Status", nullptr, "Daily", "Status [North] Daily $A.xml",
         "Status [North] Daily $A.xml"},
        {"extra empty", {}, "Status", nullptr, "", "Status [North]  $A.xml", "Status [North]  $A.xml"},
        {"label L2", {}, "Status", "L2", nullptr, "Status [L2] $A.xml", "Status [L2] $A.xml"},
        {"label empty", {}, "Status", "", nullptr, "Status [] $A.xml", "Status [] $A.xml"},
        {"name from the object", {}, nullptr, nullptr, nullptr, "Rover [North] $A.xml", "Rover [North] $A.xml"},
        {"name empty", {}, "", nullptr, nullptr, " [North] $A.xml", " [North] $A.xml"},
    };
    for (const Case& c : cases) {
        // Files of the case before would change the letters, so the directory is emptied and made
        // anew.
        fs::remove_all(DayDirectory());
        fs::create_directories(DayDirectory());
        for (const auto& file : c.existing) Touch(file);
        EXPECT_EQ(Name(&rover, c.name, c.label, c.extra, 0), c.first) << c.situation;
        EXPECT_EQ(Name(&rover, c.name, c.label, c.extra, 1), c.last) << c.situation;
    }
}

// The text in brackets is looked up through the parents when no label is passed: the search starts
// at the parent, not at the object, and stops at the first one that has a label.
TEST_F(CReportNames, InstrumentComesFromTheNearestInstrumentAncestorOnly) {
    // No instrument above: empty brackets, also when the object itself has a label.
    repman_host_object alone{"Alone", "Self", nullptr};
    // The object's own label "Self" is not used; only objects above it count, and it has none.
    EXPECT_EQ(Name(&alone, "Status", nullptr, nullptr, 0), "Status [] $A.xml");
    repman_host_object plain{"Plain", nullptr, &network};
    EXPECT_EQ(Name(&plain, "Status", nullptr, nullptr, 0), "Status [] $A.xml");
    // The grandparent when the parent is no instrument; of two, the nearer.
    repman_host_object sensor{"Sensor", nullptr, &rover};
    // The search passes rover, which has no label, and finds station one step further up.
    EXPECT_EQ(Name(&sensor, "Status", nullptr, nullptr, 0), "Status [North] $A.xml");
    repman_host_object antenna{"Antenna", "South", &station};
    repman_host_object cable{"Cable", nullptr, &antenna};
    // antenna, labelled "South", stands between cable and station, so "North" is not reached.
    EXPECT_EQ(Name(&cable, "Status", nullptr, nullptr, 0), "Status [South] $A.xml");
    // No object at all, with a name: no instrument.
    EXPECT_EQ(Name(nullptr, "Status", nullptr, nullptr, 0), "Status [] $A.xml");
    // A null name in the object reads as empty.
    repman_host_object unnamed{nullptr, nullptr, &station};
    // Name and label are both null here. The name then comes from the object, whose own name is
    // null and reads as empty, so the result starts with the space before the bracket.
    EXPECT_EQ(Name(&unnamed, nullptr, nullptr, nullptr, 0), " [North] $A.xml");
}

// The parent pointers come from the host and may form a ring. The search must still end, and must
// not take the starting object for its own ancestor.
TEST_F(CReportNames, ParentChainThatLoopsEndsWhereItWouldRepeat) {
    repman_host_object a{"A", nullptr, nullptr};
    repman_host_object b{"B", "LabelB", &a};
    a.parent = &b;  // a -> b -> a
    EXPECT_EQ(Name(&a, nullptr, nullptr, nullptr, 0), "A [LabelB] $A.xml");
    repman_host_object self{"Self", "X", nullptr};
    // The only ancestor is the object itself, so the search ends at once. Its label "X" is not
    // used and the brackets stay empty.
    self.parent = &self;
    EXPECT_EQ(Name(&self, nullptr, nullptr, nullptr, 0), "Self [] $A.xml");
}

// Writes two records of one day and compares the file byte for byte, then one record of the year
// 2100 for the directory and file names.
TEST_F(CInterface, AccountingWorkedExampleAndEmptyFields) {
    Start();
    ASSERT_EQ(api.repman_set_root_path("D:\\Data"), 0);
    ASSERT_EQ(api.repman_set_accounting_info("S", "L", "M", "K"), 0);
    // The line shows this time as 10:20:30: the fraction .7 is dropped and not rounded up to 31.
    const double first = mTime::FromFields(2004, 3, 5, 10, 20, 30.7);
    ASSERT_EQ(api.repman_write_accounting_record("(XYZ)", "A", first, kMarch5th2004, 42, "B", "C", "D", "E", ""), 0);
    // Null texts are empty fields, the first one too: every record keeps its 17 fields; a prefix
    // goes before the comments.
    ASSERT_EQ(api.repman_write_accounting_record("A(B)", nullptr, first, kMarch5th2004, -7, "a;b", nullptr, nullptr,
                                                 nullptr, "X"),
              0);
    const fs::path file =
        env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.05" / "Accounting040305.txt";
    // What happens to the texts: "(XYZ)" loses both parentheses, while "A(B)" loses only the
    // closing one at its end and becomes "A(B". The semicolon in "a;b" turns into a comma, since
    // it would otherwise add a field. The prefix "X" is joined to the comments as "X, K"; an empty
    // prefix leaves "K" alone. The second record is added after the first, each on its own line.
    EXPECT_EQ(ReadText(file),
              "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n"
              ";05.03.2004;10:20:30;05.03.2004;11:00:00;;S;a,b;;;L;M;;-7;A(B;;X, K\n");
    // The year 2100 goes to its own file inside the year level Year.100.
    const double year2100 = mTime::FromFields(2100, 3, 5, 8, 0, 0);
    // The directory counts the years from 2000 and takes a third digit for 2100, while the file
    // name has room for two digits and shows 00. The year directory is therefore what keeps this
    // file apart from those of other centuries.
    ASSERT_EQ(api.repman_write_accounting_record("", "F", year2100, year2100, 0, "", "", "", "", ""), 0);
    EXPECT_TRUE(fs::exists(env.Drive('D') / "Data" / "Reports" / "Year.100" / "Month.Mar" / "Day.05" /
                           "Accounting000305.txt"));
}

TEST_F(CInterface, GenerateIndexWritesBothFilesAsTheSwitchesSay) {
    Start();
    const fs::path store = env.Drive('E') / "Store";
    fs::create_directories(store);
    WriteFile(store / "a.04o", "observations");
    ASSERT_EQ(api.repman_set_index_path("E:\\Store\\"), 0);
    // With both switches off the call is refused and not quietly skipped, and no page appears in
    // the directory.
    EXPECT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), -1) << "both switches are off";
    EXPECT_FALSE(fs::exists(store / "index.htm"));
    // Each switch stands for one file: the first for index.htm, the second for 00Index.
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX), 0);
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_STORAGE_00INDEX), 0);
    EXPECT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), 0);
    const std::string page = test_support::ReadFile(store / "index.htm");
    EXPECT_NE(page.find("a.04o"), std::string::npos);
    EXPECT_NE(page.find("C host"), std::string::npos);
    EXPECT_NE(test_support::ReadFile(store / "00Index").find("a.04o"), std::string::npos);
}

// The host's progress function, as a C host gives it: a plain function and its own context.
struct ProgressSeen {
    // Counts the calls and keeps the numbers of the latest one, since each call overwrites the
    // fields. After a run they show the final state.
    int calls = 0;
    uint64_t filesTotal = 0, bytesTotal = 0, lastFiles = 0, lastBytes = 0;
};
// The calling convention in REPMAN_C_CALL is part of the function's type and must match what the
// library expects. The context comes back as the untyped pointer given at registration, so the
// object behind it has to live as long as the function is registered.
void REPMAN_C_CALL RecordProgress(void* context, uint64_t filesDone, uint64_t filesTotal, uint64_t bytesDone,
                                  uint64_t bytesTotal) {
    auto* seen = static_cast<ProgressSeen*>(context);
    ++seen->calls;
    seen->filesTotal = filesTotal;
    seen->bytesTotal = bytesTotal;
    seen->lastFiles = filesDone;
    seen->lastBytes = bytesDone;
}

// Runs the index three times over one directory: with checksums and a progress function, without
// the function, and as a rehash. The file sizes, 3, 6 and later 1 byte, are what the expected byte
// totals are made of.
TEST_F(CInterface, TheListingAndChecksumFilesWithProgressAndRows) {
    Start();
    const fs::path store = env.Drive('E') / "Store";
    fs::create_directories(store);
    WriteFile(store / "a.04o", "abc");
    WriteFile(store / "b.04o", "abcdef");
    ASSERT_EQ(api.repman_set_index_path("E:\\Store\\"), 0);
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX), 0);
    ASSERT_EQ(api.repman_set_index_json(1), 0);
    int32_t on = 0;
    ASSERT_EQ(api.repman_get_index_json(&on), 0);
    EXPECT_EQ(on, 1);
    // One unknown kind refuses the whole list, even though sha1 is a valid one. The reason names
    // the kinds that are accepted.
    EXPECT_EQ(api.repman_set_index_checksums("sha1,bogus"), -1);
    EXPECT_NE(std::string(api.repman_last_error()).find("md5, sha1, sha256, sha512"), std::string::npos)
        << api.repman_last_error();
    // The kinds are taken in any case and order, and read back in lower case and in a fixed order.
    ASSERT_EQ(api.repman_set_index_checksums("SHA256,md5"), 0);
    EXPECT_EQ(GetText([&](char* b, uint32_t s, uint32_t* n) { return api.repman_get_index_checksums(b, s, n); }),
              "md5,sha256");

    ProgressSeen seen;
    ASSERT_EQ(api.repman_set_index_progress(&RecordProgress, &seen), 0);
    ASSERT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), 0);
    EXPECT_EQ(seen.calls, 3) << "once before the first file and once after each";
    // Two files hold 3 + 6 = 9 bytes. The last call reports the totals as done, so a host can show
    // a full bar at the end.
    EXPECT_EQ(seen.filesTotal, 2u);
    EXPECT_EQ(seen.bytesTotal, 9u);
    EXPECT_EQ(seen.lastFiles, 2u);
    EXPECT_EQ(seen.lastBytes, 9u);
    // The lines have the form of the md5sum tool: the digest in lower-case hex, two spaces and the
    // name. They are the well-known digests of "abc" and "abcdef".
    EXPECT_EQ(ReadText(store / "MD5SUMS"),
              "900150983cd24fb0d6963f7d28e17f72  a.04o\n"
              "e80b5017098950fc58aad83c8c14978e  b.04o\n");
    int64_t rows = 0;
    ASSERT_EQ(api.repman_last_index_rows("SHA256SUMS", &rows), 0);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(api.repman_last_index_rows("index.json", &rows), 0);
    EXPECT_EQ(rows, 2);
    // sha1 stood only in the refused list, so this run wrote no SHA1SUMS file. The call answers -1
    // instead of 0 rows, which keeps "not written" apart from "written but empty".
    EXPECT_EQ(api.repman_last_index_rows("SHA1SUMS", &rows), -1) << "not written by that run";
    int64_t files = 0, bytes = 0;
    ASSERT_EQ(api.repman_last_index_hashed(&files, &bytes), 0);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(bytes, 9);

    // Without a function nothing is called.
    ASSERT_EQ(api.repman_set_index_progress(nullptr, nullptr), 0);
    // The new file gives the next run something to hash. The unchanged count of 3 afterwards shows
    // that the function was really removed and that the run did not merely find nothing to do.
    WriteFile(store / "c.04o", "x");
    ASSERT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), 0);
    EXPECT_EQ(seen.calls, 3);

    // A rehash reads every file, whatever the cache holds.
    ASSERT_EQ(api.repman_generate_index_rehash(kMarch5th2004, "C host"), 0);
    // All three files are counted again, 3 + 6 + 1 = 10 bytes, although the first two were already
    // hashed in the first run.
    ASSERT_EQ(api.repman_last_index_hashed(&files, &bytes), 0);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, 10);
}

// The library's own files: each gzip copy unpacks to its file's bytes as they are on the disk (line
// ends and all), and the three files are UTF-8.
TEST_F(CInterface, CompressedCopiesOfTheIndexFiles) {
    // Turns on all three index files, compares each with its unpacked copy, then turns compression
    // off and runs again.
    Start();
    const fs::path store = env.Drive('E') / "Packed";
    fs::create_directories(store);
    for (int i = 0; i < 300; ++i) WriteFile(store / ("ST" + std::to_string(1000 + i) + ".04o"), "abc");
#if !defined(_WIN32)
    // The byte FF cannot occur in UTF-8, yet the check below demands valid UTF-8 from every index
    // file, so the library may not copy the name as it is. In the literal, the dot ends the hex
    // escape; a hex digit in its place would be read as part of the number.
    WriteFile(store / "bad\xFF.04o", "abc");
#endif
    ASSERT_EQ(api.repman_set_index_path("E:\\Packed\\"), 0);
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX), 0);
    ASSERT_EQ(api.repman_enable_reporting(REPMAN_REPORT_STORAGE_00INDEX), 0);
    ASSERT_EQ(api.repman_set_index_json(1), 0);
    // Starts at 1, so the 0 expected below can only come from the getter.
    int32_t on = 1;
    ASSERT_EQ(api.repman_get_index_compressed(&on), 0);
    EXPECT_EQ(on, 0) << "off by default";
    ASSERT_EQ(api.repman_set_index_compressed(1), 0);
    ASSERT_EQ(api.repman_get_index_compressed(&on), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), 0) << api.repman_last_error();
    for (const char* name : {"index.htm", "00Index", "index.json"}) {
        const std::string bytes = ReadFile(store / name);
        std::string unpacked;
        EXPECT_TRUE(platform::Gunzip(ReadFile(store / (std::string(name) + ".gz")), std::size_t{1} << 26, unpacked)) << name;
        // Compared inside EXPECT_TRUE so that a difference does not print both files, which hold
        // some 300 rows each.
        EXPECT_TRUE(unpacked == bytes) << name;
        EXPECT_TRUE(platform::IsValidUtf8(bytes)) << name;
    }
    ASSERT_EQ(api.repman_set_index_compressed(0), 0);
    // A run without compression must also remove the copies of the run before. Otherwise an old
    // index.htm.gz would stay beside a newer index.htm and give other contents.
    ASSERT_EQ(api.repman_generate_index(kMarch5th2004, "C host"), 0);
    EXPECT_FALSE(fs::exists(store / "index.htm.gz"));
}

TEST_F(CInterface, VersionIsTheLibrarysAndLeavesTheRecordAlone) {
    const auto version = library.Find<RepManVersionFunction>("RepManVersion");
    ASSERT_NE(version, nullptr);
    // The C entry and the C++ export must give the same text, and the C one answers before any
    // start.
    EXPECT_STREQ(api.repman_version(), version());
    EXPECT_NE(api.repman_version()[0], '\0');
    Start();
    // A failure on purpose, to have a record that the version call could wipe out. Its text is
    // copied into a string, because the library owns the memory behind the pointer.
    ASSERT_EQ(api.repman_enable_reporting(13), -1);
    const std::string reason = api.repman_last_error();
    EXPECT_FALSE(reason.empty());
    api.repman_version();
    EXPECT_EQ(api.repman_last_error(), reason) << "asking for the version is no call that clears the record";
}

// The version macros of the header a host compiles with and the library it loads agree, and the
// number is made from the parts as the header says.
TEST_F(CInterface, HeaderAndLibraryGiveTheSameVersion) {
    // The first macro comes from the header, the second from the build; they are kept in two
    // places and must be changed together.
    EXPECT_STREQ(REPMAN_VERSION, REPMAN_PROJECT_VERSION);
    EXPECT_STREQ(api.repman_version(), REPMAN_VERSION);
    EXPECT_EQ(api.repman_version_number(), REPMAN_VERSION_NUMBER);
    // Minor and patch get three decimal digits each, so a version 1.2.3 would give 1002003.
    // Numbers compare in the order of the versions as long as both parts stay below 1000.
    EXPECT_EQ(REPMAN_VERSION_NUMBER,
              REPMAN_VERSION_MAJOR * 1000000 + REPMAN_VERSION_MINOR * 1000 + REPMAN_VERSION_PATCH);
    EXPECT_EQ(std::to_string(REPMAN_VERSION_MAJOR) + "." + std::to_string(REPMAN_VERSION_MINOR) + "." +
                  std::to_string(REPMAN_VERSION_PATCH),
              REPMAN_VERSION);
    EXPECT_STREQ(api.repman_last_error(), "");
    // The null pointer is a fault of its own, but the code below shows that the check for a
    // started manager comes first: the answer is REPMAN_NOT_STARTED and not
    // REPMAN_INVALID_ARGUMENT.
    EXPECT_EQ(api.repman_get_index_update(nullptr), -1) << "the version entries started no manager";
    EXPECT_EQ(api.repman_last_error_code(), REPMAN_NOT_STARTED);
}

// Failures found below the C entries reach the host with their reason, and a call that succeeds
// leaves the record empty again.
TEST_F(CInterface, EveryFailureSaysWhyAndASuccessClearsIt) {
    // Prepares one obstacle for each kind of failure and then runs a table of calls. After each
    // failure a call that succeeds must empty the record again.
    Start();
    ASSERT_EQ(api.repman_set_root_path("D:\\Blocked"), 0);
    // A file where the directory "Reports" must be made.
    fs::create_directories(env.Drive('D') / "Blocked");
    WriteFile(env.Drive('D') / "Blocked" / "Reports", "not a directory");
    char small[4];
    char room[256];
    uint32_t needed = 0;
    int32_t value = 0;
    // The index directory of the cases below that get that far.
    fs::create_directories(env.Drive('D') / "Store" / "index.htm");
    WriteFile(env.Drive('D') / "Store" / "a.04o", "observations");
    WriteFile(env.Drive('D') / "Store" / "a.04n", "navigation");
    WriteFile(env.Drive('D') / "plain-file", "not a directory");
    int64_t rows = 0;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;        // what repman_last_error_code gives with the text
        std::string reason;  // the whole record, or its start when `prefixOnly`
        bool prefixOnly = false;
    };
    // Builds a call that sets up its own index directory and pattern before it runs. The path and
    // the pattern are captured by value, because the returned lambda is called long after these
    // parameters are gone. The results of the three setters are not looked at; the case stands on
    // the answer of the last call.
    const auto indexOf = [&](const char* path, const char* pattern) {
        return [&, path, pattern] {
            const char* patterns[] = {pattern};
            api.repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX);
            api.repman_set_index_path(path);
            api.repman_set_index_extensions(patterns, 1);
            return api.repman_generate_index(kMarch5th2004, "G");
        };
    };
    // The order of the cases matters. The calls made by indexOf turn on the storage index switch
    // and leave it on, so the case with both switches off has to run before them. The root set
    // above, "D:\Blocked\", has 11 characters, which gives the 12 bytes of the small buffer case.
    const std::vector<Case> cases = {
        {"report type 13", [&] { return api.repman_enable_reporting(13); }, REPMAN_INVALID_ARGUMENT,
         "enable reporting: report type 13 is not one of 0 to 12"},
        {"report type -1", [&] { return api.repman_disable_reporting(-1); }, REPMAN_INVALID_ARGUMENT,
         "disable reporting: report type -1 is not one of 0 to 12"},
        {"report type 99 read", [&] { return api.repman_get_reporting(99, &value); }, REPMAN_INVALID_ARGUMENT,
         "get reporting: report type 99 is not one of 0 to 12"},
        {"relative root", [&] { return api.repman_set_root_path("Data"); }, REPMAN_INVALID_ARGUMENT,
         "set root path: Data: not a path of drive form such as D:\\Reports"},
        {"a null text", [&] { return api.repman_set_index_checksums(nullptr); }, REPMAN_INVALID_ARGUMENT,
         "set index checksums: null pointer for kinds"},
        {"a time that is no number", [&] { return api.repman_generate_index(std::nan(""), "G"); },
         REPMAN_INVALID_ARGUMENT, "generate index: time: not a number (NaN), not a time"},
        {"small buffer", [&] { return api.repman_get_root_path(small, sizeof small, &needed); },
         REPMAN_BUFFER_TOO_SMALL, "get root path: buffer of 4 bytes too small: 12 bytes needed"},
        {"small list buffer", [&] { return api.repman_get_accounting_info(small, 3, &needed, &value); },
         REPMAN_BUFFER_TOO_SMALL, "get accounting info: buffer of 3 bytes too small: 4 bytes needed"},
        {"index with both switches off", [&] { return api.repman_generate_index(kMarch5th2004, "G"); },
         REPMAN_SWITCHED_OFF,
         "generate index: both index switches are off (REPMAN_REPORT_STORAGE_INDEX and "
         "REPMAN_REPORT_STORAGE_00INDEX)"},
        {"index of a missing directory", indexOf("D:\\missing\\", "*.*"), REPMAN_NOT_FOUND,
         "generate index: D:\\missing\\", true},
        {"index of a file", indexOf("D:\\plain-file\\", "*.*"), REPMAN_NOT_A_DIRECTORY,
         "generate index: D:\\plain-file\\", true},
        {"index with no file matching", indexOf("D:\\Store\\", "*.zip"), REPMAN_NOTHING_TO_INDEX,
         "generate index: D:\\Store\\", true},
#if defined(_WIN32)
        // Windows refuses to put a file in a directory's place as a denial of access.
        {"index page where a directory stands", indexOf("D:\\Store\\", "*.??o"), REPMAN_PERMISSION,
         "write index: D:\\Store\\index.htm", true},
#else
        {"index page where a directory stands", indexOf("D:\\Store\\", "*.??o"), REPMAN_IS_A_DIRECTORY,
         "write index: D:\\Store\\index.htm", true},
#endif
        {"rows of a file the last run did not write", [&] { return api.repman_last_index_rows("MD5SUMS", &rows); },
         REPMAN_NOT_FOUND, "last index rows: MD5SUMS: the last index run did not write it"},
        {"report directory behind a file",
         [&] { return api.repman_get_report_directory(kMarch5th2004, room, sizeof room, &needed); },
         REPMAN_NOT_A_DIRECTORY, "make report directory: D:\\Blocked\\Reports\\", true},
        {"report name behind a file",
         [&] {
             return api.repman_make_report_file_name(kMarch5th2004, nullptr, "S", "L", nullptr, "xml", 0, room,
                                                     sizeof room, &needed);
         },
         REPMAN_NOT_A_DIRECTORY, "make report directory: D:\\Blocked\\Reports\\", true},
        {"accounting line behind a file",
         [&] {
             return api.repman_write_accounting_record("X", "A", kMarch5th2004, kMarch5th2004, 1, "B", "C", "D",
                                                       "E", "");
         },
         REPMAN_NOT_A_DIRECTORY, "make report directory: D:\\Blocked\\Reports\\", true},
    };
    // Four empty texts need one byte each, which gives the 4 bytes that the small list buffer case
    // names in its reason. A buffer of 3 is one short.
    ASSERT_EQ(api.repman_set_accounting_info("", "", "", ""), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        const std::string record = api.repman_last_error();
        // Where the system's own message ends the record, its wording depends on the platform.
        // Only the start is compared, and more than two further characters must follow, so that a
        // bare separator is not enough.
        if (c.prefixOnly) {
            EXPECT_EQ(record.substr(0, c.reason.size()), c.reason) << c.what;
            EXPECT_GT(record.size(), c.reason.size() + 2) << c.what << ": the system's reason follows";
        } else {
            EXPECT_EQ(record, c.reason) << c.what;
        }
        EXPECT_EQ(api.repman_last_error_code(), c.code) << c.what << ": " << record;
        EXPECT_EQ(api.repman_last_error_code(), c.code) << "reading the code leaves the record as it is";
        // This success also keeps the cases apart: a later call that failed without recording a
        // reason would be found with an empty text, not with the text of the case before.
        EXPECT_EQ(api.repman_set_index_update(5), 0);
        EXPECT_STREQ(api.repman_last_error(), "") << "after a success, following " << c.what;
        EXPECT_EQ(api.repman_last_error_code(), REPMAN_OK) << "after a success, following " << c.what;
    }
}

// Every code has a fixed text of its own, and a number this version does not know says so.
TEST_F(CInterface, EveryCodeHasItsOwnFixedText) {
    std::set<std::string> texts;
    // The loop relies on the codes following one another without a gap from REPMAN_OK to
    // REPMAN_INTERNAL. A code added after REPMAN_INTERNAL would not be visited, and the check for
    // an unknown number below would then meet a real one.
    for (int32_t code = REPMAN_OK; code <= REPMAN_INTERNAL; ++code) {
        const char* text = api.repman_code_text(code);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text[0], '\0') << code;
        // insert reports false when the set already holds the text, which is how two codes with
        // the same wording are found.
        EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares its text: " << text;
    }
    for (int32_t code : {-1, REPMAN_INTERNAL + 1, 1000000}) EXPECT_STREQ(api.repman_code_text(code), "unknown code");
    EXPECT_STREQ(api.repman_code_text(REPMAN_BUSY), "busy: another process or writer held it for the whole wait");
}

// The record is one line of UTF-8 whatever bytes the caller gave, and a long input makes its echo
// shorter, never the explanation.
TEST_F(CInterface, TheReasonIsValidUtf8AndKeepsItsExplanationWhole) {
    Start();
    // The fixed end of the reason for a bad root path. The test follows it through two inputs: one
    // with bytes that are not UTF-8, and one too long for the record.
    const std::string explanation = ": not a path of drive form such as D:\\Reports";
#if !defined(_WIN32)
    // On Windows the texts are in the ANSI code page, where these bytes are characters.
    ASSERT_EQ(api.repman_set_root_path("rel\xff\xfe\xc3"), -1);
    // Each of the three bytes is replaced by one U+FFFD, written EF BF BD in UTF-8. FF and FE
    // never occur in UTF-8, and C3 opens a sequence of two bytes that never gets its second.
    EXPECT_EQ(std::string(api.repman_last_error()),
              "set root path: rel\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + explanation);
#endif
    // With the tail the input has 3017 bytes, more than the 2047 that the whole record may have,
    // so something must be left out. The distinct tail makes it visible whether the end of the
    // input survives.
    const std::string head(3000, 'h');
    const std::string tail = "tail-of-the-input";
    ASSERT_EQ(api.repman_set_root_path((head + tail).c_str()), -1);
    const std::string record = api.repman_last_error();
    EXPECT_LE(record.size(), 2047u);
    // rfind with position 0 looks only at the very start, so this is a test of the beginning and
    // not a search.
    EXPECT_EQ(record.rfind("set root path: hhhh", 0), 0u) << record.substr(0, 40);
    // Guards the subtraction in the next line, which would wrap around for a record shorter than
    // the explanation.
    ASSERT_GE(record.size(), explanation.size());
    EXPECT_EQ(record.substr(record.size() - explanation.size()), explanation) << "the explanation was cut";
    EXPECT_NE(record.find(tail + explanation), std::string::npos) << "the input's end is kept too";
    // The cut is marked by three dots between two pieces of the input.
    EXPECT_NE(record.find("h...h"), std::string::npos) << "the input is shortened in its middle";
    EXPECT_EQ(api.repman_last_error_code(), REPMAN_INVALID_ARGUMENT);
}

// The record belongs to the calling thread: threads failing for different reasons at once each
// read their own, and one that succeeds reads an empty text.
TEST_F(CInterface, EachThreadReadsTheReasonOfItsOwnLastCall) {
    Start();
    constexpr int kThreads = 6;
    std::atomic<int> arrived{0};
    std::atomic<int> wrong{0};
    // Has its full size before the threads start and each thread writes only its own element, so
    // no lock is needed. The texts are shown after the join, from the test's own thread.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each round ends in a meeting point: a thread counts itself in and waits until the
            // total reaches 6 for the first round, 12 for the second and so on. The counter is
            // never set back, so a fast thread that already counts for the next round cannot hold
            // up a slow one. Without the wait a thread could read its record before any other had
            // failed, and a record shared between threads might go unnoticed.
            for (int round = 0; round < 50; ++round) {
                std::string expected;
                if (t == 0) {
                    // Thread 0 is the one that succeeds, so expected stays empty for it: the
                    // failures of the others must not appear in its record.
                    if (api.repman_set_index_update(round) != 0) ++wrong;
                } else {
                    // Report types 13 and up, one per thread, so every reason is a different text.
                    if (api.repman_enable_reporting(12 + t) != -1) ++wrong;
                    // Threads 1 to 5 use the types 13 to 17, so a text read from another thread's
                    // record never matches by chance.
                    expected = "enable reporting: report type " + std::to_string(12 + t) + " is not one of 0 to 12";
                }
                // Every thread has made its call before any reads its record.
                ++arrived;
                while (arrived.load() < kThreads * (round + 1)) std::this_thread::yield();
                // Nothing may be called between the entry above and this read, since each further
                // call would replace the record of this thread.
                if (api.repman_last_error() != expected) {
                    ++wrong;
                    seen[static_cast<std::size_t>(t)] = api.repman_last_error();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], "") << "thread " << t;
}

// Several threads setting and reading the accounting texts: every read is one whole set.
TEST_F(CInterface, ConcurrentCallsSeeWholeGroups) {
    Start();
    ASSERT_EQ(api.repman_set_accounting_info("a0", "a1", "a2", "a3"), 0);
    std::atomic<bool> mixed{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread 0 writes "a0" to "a3", thread 3 writes "d0" to "d3". The letter tells which
            // set a text came from and the digit its place in the set.
            const std::string p(1, static_cast<char>('a' + t));
            const std::string texts[4] = {p + "0", p + "1", p + "2", p + "3"};
            for (int i = 0; i < 100; ++i) {
                if (api.repman_set_accounting_info(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                                   texts[3].c_str()) != 0) {
                    ++failures;
                }
                char buffer[64];
                int32_t count = 0;
                if (api.repman_get_accounting_info(buffer, sizeof buffer, nullptr, &count) != 0 || count != 4) {
                    ++failures;
                    // A failed read leaves no list to compare, so the check for mixed sets is
                    // skipped in this pass.
                    continue;
                }
                // Another thread may have set its texts since this one did, so the read need not
                // return this thread's own set. Only one thing is required: all four texts carry
                // the letter of the first.
                const char prefix = buffer[0];
                // Every text has two characters and a terminator, so the four start at 0, 3, 6 and
                // 9. Comparing 3 bytes includes the terminator.
                if (std::memcmp(buffer + 3, std::string{prefix, '1'}.c_str(), 3) != 0 ||
                    std::memcmp(buffer + 6, std::string{prefix, '2'}.c_str(), 3) != 0 ||
                    std::memcmp(buffer + 9, std::string{prefix, '3'}.c_str(), 3) != 0) {
                    mixed = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(mixed.load()) << "a read mixed the texts of two sets";
}

// A host written in C, with no C++ run-time of its own, loads the library and works through the
// C interface alone; what it did is in its report, on disk and in the store.
TEST(CHost, WorksThroughTheCInterfaceAlone) {
    // This test uses no fixture. The library is loaded by the separate program, and this process
    // only prepares the drives beforehand and reads the report, the files and the store once the
    // program has ended.
    TempEnvironment env;
    const fs::path store = env.Drive('E') / "Store";
    fs::create_directories(store);
    WriteFile(store / "a.04o", "observations");
    const fs::path report = env.Root() / "c-host-report.txt";
    const int status = test_support::RunProgram(test_support::BuildPath(REPMAN_C_HOST_PATH),
                                                {test_support::PluginPath(), test_support::BuildPath(report.string())});
    // The program answers 0 only when its session counted no failure. 1 stands for failures in the
    // session, 2 for wrong arguments or a report that cannot be opened, and 3 for a library or an
    // entry that was not found.
    EXPECT_EQ(status, 0);
    // What each call gave, and the library's reason for each call it refused.
    EXPECT_EQ(ReadText(report),
              "library version " REPMAN_PROJECT_VERSION "\n"
              "root path before the start refused: report manager: not started: call repman_start (or LoadApp) "
              "before any other entry\n"
              "started\n"
              "relative root path refused: set root path: Data: not a path of drive form such as D:\\Reports\n"
              "root D:\\Data\\ (9 bytes)\n"
              "report type 13 refused: enable reporting: report type 13 is not one of 0 to 12\n"
              "storage index switch 1\n"
              "report views 1\n"
              "gap 7\n"
              "update 25\n"
              "accounting: S|L|M|K\n"
              "headers: Network|Data|||Operator\n"
              "patterns: *.??o|*.??n\n"
              "directory D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\\n"
              "name Status [North] $A.xml\n"
              "name Rover [North] Daily $A.xml\n"
              "a report name into 5 bytes refused: make report file name: buffer of 5 bytes too small: 22 bytes "
              "needed\n"
              "accounting line written\n"
              "index path E:\\Store\\\n"
              "index written\n"
              "a client without a name refused: set client: null pointer for name\n"
              "failures 0\n");
    // Exactly one line, since the environment is new and the session writes one record. It is the
    // same line that the worked example gives through the entries in this process.
    EXPECT_EQ(ReadText(env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.05" /
                       "Accounting040305.txt"),
              "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n");
    EXPECT_TRUE(fs::exists(store / "index.htm"));
    EXPECT_NE(test_support::ReadFile(store / "00Index").find("a.04o"), std::string::npos);
    const auto reports = SectionValues("Reports");
    EXPECT_EQ(reports.at("Root path for directory"), "s:D:\\Data\\");
    // Patterns are numbered from 0 in the store, so this is the second of the two that the report
    // lists.
    EXPECT_EQ(reports.at("Index Ext1"), "s:*.??n");
    // The unload saved the client's section.
    EXPECT_EQ(SectionValues("Reports\\Station7").at("Index Update [min]"), "i:33");
}

}  // namespace
}  // namespace repman
