// The two index files against names that other people chose: each file is one row of the
// listing and one row of the page whose links lead to it. Names Windows cannot hold are left out
// there, each with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::IndexRun;
using test_support::LinkTargets;
using test_support::Lines;
using test_support::ReadText;
using test_support::Shown;
using test_support::TempEnvironment;

// A UTF-8 name as the file system takes it.
fs::path HostName(const std::string& utf8) {
#if defined(_WIN32)
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
#else
    return fs::path(utf8);
#endif
}

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("TZ", "UTC0");
        for (const std::string& name : test_support::HostileNames()) {
#if defined(_WIN32)
            const std::string reason = test_support::WindowsRefuses(name, dir.Text());
            if (!reason.empty()) {
                std::cout << "left out on Windows: " << Shown(name) << ": " << reason << "\n";
                continue;
            }
#endif
            dir.Add(name);
            // As the index files hold it: UTF-8 (on Windows the name came in the code page).
            listable.push_back(platform::PageText(name));
        }
        ASSERT_FALSE(listable.empty());
    }

    TempEnvironment env;
    IndexDirectory dir{env};
    std::vector<std::string> listable;
};

TEST_F(HostileNames, EachFileIsOneRowOfTheListing) {
    ASSERT_TRUE(IndexRun(dir.Text()));
    const std::string listing = ReadText(dir.Host() / "00Index");
    const std::vector<std::string> lines = Lines(listing);
    EXPECT_EQ(lines.size(), listable.size()) << listing;
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("FAKE", 0), 0u) << "a name made a row of its own: " << line;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "a control byte in the line " << Shown(line);
        }
        EXPECT_NE(line.find(" UTC"), std::string::npos) << line;
    }
    for (const std::string& name : listable) {
        int rows = 0;
        for (const std::string& line : lines) rows += line.rfind(Shown(name) + " ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(rows, 1) << Shown(name);
    }
}

TEST_F(HostileNames, EveryLinkOfThePageNamesAFileThatIsListed) {
    ASSERT_TRUE(IndexRun(dir.Text()));
    const std::string page = ReadText(dir.Host() / "index.htm");
    const std::vector<std::string> targets = LinkTargets(page);
    ASSERT_EQ(targets.size(), 2 * listable.size());
    std::multiset<std::string> linked;
    for (std::size_t i = 0; i < targets.size(); i += 2) {
        EXPECT_EQ(targets[i], targets[i + 1]) << "both links of a row lead to the same file";
        EXPECT_TRUE(fs::is_regular_file(dir.Host() / HostName(targets[i]))) << Shown(targets[i]);
        linked.insert(targets[i]);
    }
    EXPECT_EQ(linked, std::multiset<std::string>(listable.begin(), listable.end()));
    // A client takes each link as it stands: no space, no entity, nothing reserved.
    for (const std::string& value : test_support::LinkValues(page)) {
        EXPECT_TRUE(test_support::IsPercentEncodedOnly(value)) << value;
    }
    EXPECT_NE(page.find("HREF=\"%20lead%20space.05o\""), std::string::npos);
#if !defined(_WIN32)
    EXPECT_NE(page.find("HREF=\"trail%20space.05o%20\""), std::string::npos);
    // The longest name a directory holds is linked whole, three bytes of link for each of its own.
    std::string longest;
    for (int i = 0; i < 85; ++i) longest += "%E6%97%A5";
    EXPECT_NE(page.find("<A HREF=\"" + longest + "\">"), std::string::npos);
#endif
    // Shown names carry their control bytes escaped, so no name breaks a line of the page.
    EXPECT_EQ(page.find("\nFAKE"), std::string::npos);
    EXPECT_EQ(page.find('\r'), std::string::npos);
#if !defined(_WIN32)
    EXPECT_NE(page.find(">a\\x0AFAKE.05o "), std::string::npos);
#endif
    EXPECT_NE(page.find("<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"),
              std::string::npos);
}

}  // namespace
}  // namespace repman
