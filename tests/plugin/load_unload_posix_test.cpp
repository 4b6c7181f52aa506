// Loading the real plug-in library as a host does: dlopen, LoadApp, dlclose.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/host_objects.h"
#include "repman/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreString;
using test_support::TempEnvironment;

// The library, loaded for the life of the object and unloaded when it ends.
class LoadedLibrary {
public:
    // RTLD_NOW resolves the functions at once, so a missing one makes the load fail here instead
    // of at a later call. RTLD_LOCAL keeps the library's symbols from serving other libraries
    // loaded later, so LoadApp has to be fetched through the handle.
    LoadedLibrary() : m_handle(dlopen(REPMAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() { Unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    // Needs a loaded library, and the pointer it gives must not be called after Unload. The result
    // is null if the plain name is not exported.
    LoadAppFunction LoadApp() const {
        return reinterpret_cast<LoadAppFunction>(dlsym(m_handle, "LoadApp"));
    }
    // Clearing the handle lets a test unload at a chosen point, with the destructor's later call
    // doing nothing.
    void Unload() {
        if (m_handle != nullptr) dlclose(m_handle);
        m_handle = nullptr;
    }

private:
    void* m_handle;
};

// The manager belongs to the library and is only borrowed here, so the pointer ends with Unload.
// Callers check it for null before use.
IXRepMan* RegisteredManager(host::Application& app) {
    return static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
}

// Loads the library into `library`, starts it on `app` and gives the manager it registered.
void StartManager(LoadedLibrary& library, host::Application& app, IXRepMan*& manager) {
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. ASSERT also needs a function returning void, which
    // is why the manager comes back through a reference.
    ASSERT_TRUE(library.Loaded()) << dlerror();
    ASSERT_EQ(library.LoadApp()(&app), 0);
    manager = RegisteredManager(app);
    ASSERT_NE(manager, nullptr);
}

TEST(LoadUnload, LoadingAndUnloadingWithoutAStartTouchNoStore) {
    TempEnvironment env;
    {
        LoadedLibrary library;
        ASSERT_TRUE(library.Loaded()) << dlerror();
        // Looked at while the library is loaded and again after the block has unloaded it, so a
        // failure tells which of the two steps made the file.
        EXPECT_FALSE(std::filesystem::exists(env.StoreFile())) << "loading opened the store";
    }
    EXPECT_FALSE(std::filesystem::exists(env.StoreFile())) << "unloading opened the store";
}

TEST(LoadUnload, UnloadAfterLoadAppWithoutStopSavesTheWholeKeyTable) {
    TempEnvironment env;
    {
        LoadedLibrary library;
        ASSERT_TRUE(library.Loaded()) << dlerror();
        host::Application app;
        ASSERT_EQ(library.LoadApp()(&app), 0);
        // LoadApp read the empty section and wrote the one value loading always writes.
        EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:1");
    }
    // The block's end destroyed the application first and the library after it, so the save at
    // unload had to work without the application object.
    const auto values = SectionValues("Reports");
    const char* switches[] = {"Reporting Alarm", "Reporting Satellite Status", "Reporting Analysis",
                              "Reporting Storage", "Reporting Storage Text", "Reporting Storage Index",
                              "Reporting Storage 00Index", "Reporting RTCM", "Reporting Accounting",
                              "Reporting Connection Status", "Reporting Network Processor",
                              "Reporting Coordinate Monitor", "Reporting Rover Integrity"};
    for (const char* name : switches) EXPECT_EQ(values.at(name), "b:0") << name;
    EXPECT_EQ(values.at("Root path for directory"), "s:C:\\");
    EXPECT_EQ(values.at("Show report views"), "b:0");
    EXPECT_EQ(values.at("Update XSL Scripts"), "b:1");
    for (const char* name : {"Accounting Service", "Accounting Location", "Accounting Medium",
                             "Accounting Comments", "Index Header 1", "Index Header 2", "Index Header 3",
                             "Index Header 4", "Index Header 5"}) {
        // An empty text is still stored as a value; a key that was left out would make at() throw.
        EXPECT_EQ(values.at(name), "s:") << name;
    }
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:5");
    EXPECT_EQ(values.at("Index Update [min]"), "i:11");
    EXPECT_EQ(values.at("Index Path"), "s:D:\\tmp\\");
    // This holds the number of patterns, and the patterns follow under "Index Ext0" to "Index
    // Ext10".
    EXPECT_EQ(values.at("Index Extensions"), "i:11");
    const char* patterns[] = {"*.*",   "*.??a", "*.??d", "*.??g", "*.??m", "*.??n",
                              "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(values.at("Index Ext" + std::to_string(i)), std::string("s:") + patterns[i]) << i;
    }
    // There are 13 switches and 11 patterns. The 16 others are the root, the report views, the XSL
    // switch, nine empty texts, the data gap, the index update, the index path and the pattern
    // count: 40 in all.
    EXPECT_EQ(values.size(), 13u + 16u + 11u) << "nothing beyond the key table";
}

TEST(LoadUnload, LoadReadsStoredSettingsAndUnloadKeepsThem) {
    TempEnvironment env;
    StoreString("Reports", "Root path for directory", "E:\\Net\\");
    LoadedLibrary library;
    host::Application app;
    IXRepMan* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartManager(library, app, manager));
    CString root;
    manager->GetRootPath(root);
    EXPECT_EQ(root, "E:\\Net\\");
    // 30 is neither stored beforehand nor the default 11, so finding it after the unload proves
    // that the change was kept.
    manager->SetIndexUpdate(30);
    library.Unload();
    EXPECT_EQ(SectionValues("Reports").at("Root path for directory"), "s:E:\\Net\\");
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:30");
}

TEST(LoadUnload, UnloadAfterSetClientSavesToTheClientSection) {
    TempEnvironment env;
    LoadedLibrary library;
    host::Application app;
    IXRepMan* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartManager(library, app, manager));
    host::HostNode client("Station7");
    ASSERT_EQ(manager->SetClient(&client), 0);
    manager->SetStorageDataGap(9);
    // Taken after the setter and right before the unload, so a difference found later can only
    // come from the unload itself.
    const auto reportsBefore = SectionValues("Reports");
    library.Unload();
    const auto clientValues = SectionValues("Reports\\Station7");
    EXPECT_EQ(clientValues.at("Storage Data Gap [sec]"), "i:9");
    // The client section receives unchanged settings too, not just the data gap set above.
    EXPECT_EQ(clientValues.at("Index Extensions"), "i:11");
    EXPECT_EQ(SectionValues("Reports"), reportsBefore) << "the unload wrote to the old section";
}

// An index run replaces a large old page, whose close the library leaves to a thread of its own
// after the call: unloading right after the run waits for that thread instead of pulling its code
// away under it.
TEST(LoadUnload, UnloadRightAfterAnIndexRunOverALargePageWaitsForTheOldPagesClose) {
    TempEnvironment env;
    const auto index = env.Drive('D') / "Index";
    std::filesystem::create_directories(index);
    test_support::WriteFile(index / "a.05o", "data");
    // Each round loads the library afresh and unloads it directly after its run, which gives a
    // badly timed unload three chances to show.
    for (int round = 0; round < 3; ++round) {
        // 48 << 20 is 50,331,648 bytes. The new page must stay under 10,000, so the size check
        // below cannot pass on the old page or on one only partly overwritten.
        test_support::WriteFile(index / "index.htm", std::string(std::size_t{48} << 20, 'o'));
        LoadedLibrary library;
        host::Application app;
        IXRepMan* manager = nullptr;
        ASSERT_NO_FATAL_FAILURE(StartManager(library, app, manager));
        ASSERT_EQ(manager->SetIndexPath("D:\\Index\\"), 0);
        manager->EnableReporting(ReportStorageIndex);
        ASSERT_EQ(manager->GenerateIndex(0.0, "test"), 0) << round;
        library.Unload();
        const std::string page = test_support::ReadFile(index / "index.htm");
        EXPECT_NE(page.find("a.05o"), std::string::npos) << round;
        EXPECT_LT(page.size(), 10000u) << round;
    }
}

TEST(LoadApp, RegistersTheManagerOnceAndReleasesTheRegistrar) {
    TempEnvironment env;
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    host::Application app;
    EXPECT_EQ(library.LoadApp()(&app), 0);
    // The application is asked for one interface, once; the registration itself goes through the
    // registrar.
    EXPECT_EQ(app.Requests(), std::vector<int32_t>{kRegistrarInterfaceId});
    EXPECT_EQ(app.GetRegistrar().Calls(), (std::vector<std::string>{"register 389", "release"}));
    IXRepMan* manager = RegisteredManager(app);
    ASSERT_NE(manager, nullptr);
    // The manager answers every identifier with what the application object answers.
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &app.GetRegistrar());
    EXPECT_EQ(manager->GetInterface(kRepManInterfaceId), manager);
    EXPECT_EQ(manager->GetInterface(7), nullptr);
    // Release answers 0 however often it is called and does not end the manager, whose life is
    // tied to the library and not to a count.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(manager->Release(), 0);
    EXPECT_EQ(manager->SetRootPath("D:\\R"), 0) << "usable after Release";
}

TEST(LoadApp, RefusesAnApplicationWithoutRegistrarOrNone) {
    TempEnvironment env;
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    LoadAppFunction loadApp = library.LoadApp();
    // A null application is answered with -1 and leaves the library able to start properly later,
    // as the calls below show.
    EXPECT_EQ(loadApp(nullptr), -1);
    host::Application bare("Bare", /*offersRegistrar=*/false);
    EXPECT_EQ(loadApp(&bare), -1);
    EXPECT_TRUE(bare.GetRegistrar().Calls().empty());

    // A refused application object is not kept: the first good one is still answering.
    host::Application good;
    ASSERT_EQ(loadApp(&good), 0);
    IXRepMan* manager = RegisteredManager(good);
    ASSERT_NE(manager, nullptr);
    // The refusal comes after a good start this time: it must neither replace the application in
    // use nor clear it.
    EXPECT_EQ(loadApp(&bare), -1);
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &good.GetRegistrar());
}

// Both registrars end up holding the same manager pointer. Only the application behind it changes:
// interface requests go to the one passed to the latest successful LoadApp.
TEST(LoadApp, SecondApplicationGetsTheSameManagerAndAnswersFromThen) {
    TempEnvironment env;
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    host::Application first("First"), second("Second");
    ASSERT_EQ(library.LoadApp()(&first), 0);
    ASSERT_EQ(library.LoadApp()(&second), 0);
    IXRepMan* manager = RegisteredManager(first);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(RegisteredManager(second), manager);
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &second.GetRegistrar());
}

// What a host sees of the library's dynamic symbols: LoadApp and RepManVersion under their plain
// names, the two exported records, and none of the manager's inner workings.
TEST(Exports, LoadAppIsUnmangledAndTheCoreStaysHidden) {
    const std::string command = std::string("nm -D --defined-only '") + REPMAN_PLUGIN_PATH + "'";
    // pclose serves as the deleter, so the pipe is closed even when an ASSERT leaves the test
    // early; unique_ptr does not call it for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) symbols += line;
    // popen starts a shell, so the pipe is valid even if nm is not installed. Only the empty
    // output gives that away.
    ASSERT_FALSE(symbols.empty()) << "nm printed nothing";
    // The " T " before the name and the line end after it demand the exact name of an exported
    // function; a mangled form, which starts with "_Z", would not match.
    EXPECT_NE(symbols.find(" T LoadApp\n"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find(" T RepManVersion\n"), std::string::npos) << symbols;
    // Mangled C++ names put a name's length before it: DirEntry has 8 letters and PathMan 7. In
    // the same way "repman8settings" below would match anything from the namespace
    // repman::settings.
    EXPECT_NE(symbols.find("8DirEntry"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("7PathMan"), std::string::npos) << symbols;
    EXPECT_EQ(symbols.find("CRepMan"), std::string::npos) << symbols;
    EXPECT_EQ(symbols.find("sqlite3_"), std::string::npos) << symbols;
    EXPECT_EQ(symbols.find("repman8settings"), std::string::npos) << symbols;
}

}  // namespace
}  // namespace repman
