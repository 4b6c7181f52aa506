// The settings of the outputs beside the two index files, "Index JSON", "Index Checksums" and
// "Index Compressed": kept in the store like every other value, and written only when they hold
// something other than off.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreBool;
using test_support::StoreString;
using test_support::TempEnvironment;

// Sets and reads the three outputs through CRepMan and looks into the store beside it to see what
// was really saved. A manager loads when it is constructed and saves when it is destroyed, so
// inner blocks decide when a save happens and when the next start begins. The small helpers also
// check that each getter reports success with 0.
std::string Checksums(CRepMan& manager) {
    CString kinds;
    EXPECT_EQ(manager.GetIndexChecksums(kinds), 0);
    return kinds;
}

bool Json(CRepMan& manager) {
    // Starts as true so that a getter which leaves its argument alone cannot pass for off.
    bool on = true;
    EXPECT_EQ(manager.GetIndexJson(on), 0);
    return on;
}

bool Compressed(CRepMan& manager) {
    bool on = true;
    EXPECT_EQ(manager.GetIndexCompressed(on), 0);
    return on;
}

TEST(IndexOutputSettings, SetValuesReachTheStoreAndTheNextStart) {
    TempEnvironment env;
    {
        CRepMan manager;
        EXPECT_FALSE(Json(manager));
        EXPECT_EQ(Checksums(manager), "");
        EXPECT_FALSE(Compressed(manager));
        ASSERT_EQ(manager.SetIndexCompressed(true), 0);
        ASSERT_EQ(manager.SetIndexJson(true), 0);
        // Blanks, capitals and order are all evened out: " SHA512, md5 " is held as "md5,sha512".
        ASSERT_EQ(manager.SetIndexChecksums(" SHA512, md5 "), 0);
        EXPECT_EQ(Checksums(manager), "md5,sha512") << "kept in one form";
        // The manager is still alive here, so the setters themselves must have written the values,
        // not the save at its end.
        const auto values = SectionValues("Reports");
        EXPECT_EQ(values.at("Index JSON"), "b:1");
        EXPECT_EQ(values.at("Index Checksums"), "s:md5,sha512");
        EXPECT_EQ(values.at("Index Compressed"), "b:1");
    }
    CRepMan again;
    EXPECT_TRUE(Compressed(again));
    EXPECT_TRUE(Json(again));
    EXPECT_EQ(Checksums(again), "md5,sha512");
}

TEST(IndexOutputSettings, AnUnknownKindIsRefusedAndChangesNothing) {
    TempEnvironment env;
    CRepMan manager;
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    const auto before = SectionValues("Reports");
    // One wrong entry refuses the whole list, even beside a good one as in "md5,crc32". The
    // trailing comma of "md5," leaves an empty entry, which is refused too, and "all" is no
    // shorthand.
    for (const char* bad : {"sha3", "md5,crc32", "md5,", "all"}) {
        EXPECT_EQ(manager.SetIndexChecksums(bad), -1) << bad;
        // Read directly after the refused call, and expected to list the kinds that are accepted.
        const std::string failure = platform::LastFailure();
        EXPECT_NE(failure.find("md5, sha1, sha256, sha512"), std::string::npos) << failure;
        EXPECT_EQ(Checksums(manager), "sha256") << bad;
    }
    EXPECT_EQ(SectionValues("Reports"), before);
    // "none" is accepted as a word for off. Because "sha256" is already stored, the empty text has
    // to be written over it; otherwise the next start would load "sha256" again.
    ASSERT_EQ(manager.SetIndexChecksums("none"), 0);
    EXPECT_EQ(Checksums(manager), "");
    EXPECT_EQ(SectionValues("Reports").at("Index Checksums"), "s:");
}

TEST(IndexOutputSettings, OffIsNeverWrittenIntoASectionThatLacksTheValues) {
    TempEnvironment env;
    // A store that a version without these outputs wrote: a start and an end add nothing to it.
    { CRepMan first; }
    const auto written = SectionValues("Reports");
    EXPECT_EQ(written.count("Index JSON"), 0u);
    EXPECT_EQ(written.count("Index Checksums"), 0u);
    EXPECT_EQ(written.count("Index Compressed"), 0u);
    { CRepMan second; }
    // Comparing the whole section shows that a second start and end change nothing at all.
    EXPECT_EQ(SectionValues("Reports"), written);
}

TEST(IndexOutputSettings, AClientSectionTakesOverWhatIsOnUnlessRestricted) {
    TempEnvironment env;
    StoreBool("Reports", "Index JSON", true);
    StoreString("Reports", "Index Checksums", "sha1");
    StoreBool("Reports", "Index Compressed", true);
    // Neither client section holds anything yet, so the values come from "Reports". "Ravelink"
    // runs restricted: its manager still works with the values taken over but does not write them.
    for (const char* name : {"Rover", "Ravelink"}) {
        {
            CRepMan manager;
            host::HostNode client(name);
            ASSERT_EQ(manager.SetClient(&client), 0);
            EXPECT_TRUE(Json(manager)) << name;
            EXPECT_EQ(Checksums(manager), "sha1") << name;
            EXPECT_TRUE(Compressed(manager)) << name;
        }
        // Read after the block, so the save at the manager's end is included.
        const auto values = SectionValues(std::string("Reports\\") + name);
        const bool restricted = std::string(name) == "Ravelink";
        EXPECT_EQ(values.count("Index JSON"), restricted ? 0u : 1u) << name;
        EXPECT_EQ(values.count("Index Checksums"), restricted ? 0u : 1u) << name;
        EXPECT_EQ(values.count("Index Compressed"), restricted ? 0u : 1u) << name;
    }
}

}  // namespace
}  // namespace repman
