// A host's view of repman.dll: load it, register the manager through LoadApp, use it through
// IXRepMan, unload it, and find the settings in the registry.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host/host_objects.h"
#include "repman/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreString;
using test_support::TempEnvironment;

// The build names the DLL by its POSIX path when it cross-builds; under Wine that is drive Z:.
std::string PluginPath() {
    std::string path = REPMAN_PLUGIN_PATH;
    // The drive has to be added while the leading '/' is still there to be seen:
    // "/build/repman.dll" becomes "Z:/build/repman.dll", and the loop then gives
    // "Z:\build\repman.dll". A path that already starts with a drive only has its slashes turned.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Owns one load of the DLL. It cannot be copied, because two owners would each free the same
// module. The tests declare it after the TempEnvironment, so even a test that stops early unloads
// the DLL, which saves its settings, before the environment is taken down.
class LoadedPlugin {
public:
    LoadedPlugin() : m_module(::LoadLibraryA(PluginPath().c_str())) {}
    ~LoadedPlugin() { Unload(); }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    // Looks the function up by its undecorated name and gives null if the DLL does not export it
    // so. The pointer is good only until Unload. Going through void* keeps compilers from warning
    // about a cast between unlike function types.
    LoadAppFunction FindLoadApp() const {
        return reinterpret_cast<LoadAppFunction>(reinterpret_cast<void*>(::GetProcAddress(m_module, "LoadApp")));
    }
    // The handle is cleared even when FreeLibrary fails, so the destructor never frees it a second
    // time. With nothing loaded the answer is true.
    bool Unload() {
        if (m_module == nullptr) return true;
        const bool ok = ::FreeLibrary(m_module) != 0;
        m_module = nullptr;
        return ok;
    }

private:
    HMODULE m_module;
};

TEST(PluginDll, HostRegistersManagerUsesItAndFindsSettingsInRegistryAfterUnload) {
    TempEnvironment env;
    // Differs from the default "C:\", so reading it back through the manager shows that the stored
    // value was used.
    StoreString("Reports", "Root path for directory", "D:\\Data\\");

    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << PluginPath() << " error " << ::GetLastError();
    const LoadAppFunction loadApp = plugin.FindLoadApp();
    ASSERT_NE(loadApp, nullptr) << "LoadApp is not exported under its plain name";

    host::Application app("Host");
    ASSERT_EQ(loadApp(&app), 0);
    // The manager is registered first and the registrar released after it, with no other call
    // between or behind.
    EXPECT_EQ(app.GetRegistrar().Calls(), (std::vector<std::string>{"register 389", "release"}));
    auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
    ASSERT_NE(manager, nullptr);

    // The settings were read when the library attached.
    CString root;
    EXPECT_EQ(manager->GetRootPath(root), 0);
    EXPECT_EQ(root, "D:\\Data\\");
    // The manager forwards interface requests to the application object.
    EXPECT_EQ(manager->GetInterface(kRegistrarInterfaceId), &app.GetRegistrar());

    EXPECT_EQ(manager->SetIndexUpdate(42), 0);
    manager->EnableReporting(ReportRtcm);
    EXPECT_EQ(manager->SetIndexPath("E:\\Store\\"), 0);

    // Setters write through at once.
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:42");

    // From here on the manager pointer is dead, because its code went with the DLL. In the values
    // below, the prefix tells the stored kind: "s:" for text, "b:" for a switch and "i:" for a
    // number.
    ASSERT_TRUE(plugin.Unload());
    const auto saved = SectionValues("Reports");
    EXPECT_EQ(saved.at("Root path for directory"), "s:D:\\Data\\");
    EXPECT_EQ(saved.at("Reporting RTCM"), "b:1");
    // This switch was not touched by the test; its presence shows that unloading writes unchanged
    // settings too.
    EXPECT_EQ(saved.at("Reporting Alarm"), "b:0");
    EXPECT_EQ(saved.at("Index Path"), "s:E:\\Store\\");
    EXPECT_EQ(saved.at("Index Update [min]"), "i:42");
}

TEST(PluginDll, ClientSectionIsSavedAsSubkeyAtUnload) {
    TempEnvironment env;
    {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        host::Application app("Host");
        ASSERT_EQ(plugin.FindLoadApp()(&app), 0);
        auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
        ASSERT_NE(manager, nullptr);
        host::HostNode client("Station7", &app);
        ASSERT_EQ(manager->SetClient(&client), 0);
        manager->ShowReportViewsOn();
        // Unloaded by hand while the client and the application still exist. Left to the
        // destructors, both would be gone before the DLL, as they were declared after it.
        ASSERT_TRUE(plugin.Unload());
    }
    const auto client = SectionValues("Reports\\Station7");
    EXPECT_EQ(client.at("Show report views"), "b:1");
    // The test never sets this value: 5 is the default, saved along with the changed switch.
    EXPECT_EQ(client.at("Storage Data Gap [sec]"), "i:5");
    EXPECT_EQ(SectionValues("Reports").count("Show report views"), 0u)
        << "the client's settings belong to its own subkey";
}

// Here attaching and detaching alone are enough to fill an empty section with the defaults. The
// POSIX library differs: it leaves the store alone until LoadApp is called.
TEST(PluginDll, LoadAndUnloadWithoutLoadAppStillLoadsAndSavesSettings) {
    TempEnvironment env;
    ASSERT_TRUE(SectionValues("Reports").empty());
    {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        ASSERT_TRUE(plugin.Unload());
    }
    const auto saved = SectionValues("Reports");
    EXPECT_EQ(saved.at("Root path for directory"), "s:C:\\");
    EXPECT_EQ(saved.at("Index Update [min]"), "i:11");
    EXPECT_EQ(saved.at("Index Path"), "s:D:\\tmp\\") << "the default index path is the temporary directory";
}

TEST(PluginDll, LoadAppWithoutRegistrarAnswersMinusOne) {
    TempEnvironment env;
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    host::Application app("Host", /*offersRegistrar=*/false);
    EXPECT_EQ(plugin.FindLoadApp()(&app), -1);
    // The host object still owns a registrar that the test can look at, although it does not offer
    // it; an empty call list shows that nothing reached it.
    EXPECT_TRUE(app.GetRegistrar().Calls().empty());
}

// The index that the DLL writes for names beyond the code page and names with characters that a
// link reserves: each link is the name's UTF-8 bytes, percent-encoded, and nothing else.
TEST(PluginDll, IndexLinksAreThePercentEncodedUtf8BytesOfTheNames) {
    TempEnvironment env;
    ::CreateDirectoryW(L"D:\\links", nullptr);
    // Letters, digits, '.' and '~' stay as they are and the other bytes become %XX. U+00F6, for
    // instance, is the UTF-8 pair C3 B6 and is written "%C3%B6".
    const std::pair<std::wstring, std::string> names[] = {
        {L"\u65E5\u672C.24o", "%E6%97%A5%E6%9C%AC.24o"},
        {L"Gr\u00F6\u00DFe.24o", "Gr%C3%B6%C3%9Fe.24o"},
        {L" two words&more;.24o", "%20two%20words%26more%3B.24o"},
        {L"[1]{2}~3@!$',+=^`#%.crx", "%5B1%5D%7B2%7D~3%40%21%24%27%2C%2B%3D%5E%60%23%25.crx"},
        {L"ABCD0010.24o", "ABCD0010.24o"},
    };
    for (const auto& [wide, link] : names) {
        // The wide call is needed, since some of these names cannot be expressed in an ANSI code
        // page.
        const HANDLE file = ::CreateFileW((L"D:\\links\\" + wide).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }

    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << PluginPath() << " error " << ::GetLastError();
    host::Application app("Host");
    ASSERT_EQ(plugin.FindLoadApp()(&app), 0);
    auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->SetIndexPath("D:\\links\\"), 0);
    ASSERT_EQ(manager->SetIndexExtensions({"*.*"}), 0);
    manager->EnableReporting(ReportStorageIndex);
    ASSERT_EQ(manager->GenerateIndex(0.0, "test"), 0);

    const std::string page = test_support::ReadFile("D:\\links\\index.htm");
    for (const auto& [wide, link] : names) {
        const std::string anchor = "<A HREF=\"" + link + "\">";
        const std::size_t first = page.find(anchor);
        EXPECT_NE(first, std::string::npos) << link;
        // Without this check a missing anchor would make the second search start at npos + 1,
        // which is 0, and so search the whole page again. Starting one past the first hit makes
        // sure that a second, separate link is found.
        if (first != std::string::npos) {
            EXPECT_NE(page.find(anchor, first + 1), std::string::npos) << "both links of the row";
        }
    }
    ASSERT_TRUE(plugin.Unload());
}

}  // namespace
}  // namespace repman
