// The reserved form of the index writers' temporary names, and which leftovers a writer removes.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace repman::platform {
namespace {

// A reserved name is read from its end: the last ".~" part before ".tmp" carries the host and the
// numbers, so "a.~b.~h~2-3.tmp" keeps "a.~b" as its target. The process id is decimal. The number
// after the dash is hexadecimal, so "1f" passes and "3G" does not. An id too large for 32 bits
// reads as 0, yet the name stays reserved.
TEST(TemporaryName, ReadsBothFormsAndNothingElse) {
    const struct {
        std::string name;
        bool reserved;
        std::string target, host;
        unsigned long processId;
    } cases[] = {
        {"index.htm.~station-1~4711-1f.tmp", true, "index.htm", "station-1", 4711},
        {"index.htm.~st_a~1-0.tmp", true, "index.htm", "st_a", 1},
        {"00Index.~4711-1f.tmp", true, "00Index", "", 4711},  // the older form, without a host
        {"a.~b.~h~2-3.tmp", true, "a.~b", "h", 2},
        {"index.htm.~h~99999999999-1.tmp", true, "index.htm", "h", 0},  // no process has that id
        {"index.htm.tmp", false, "", "", 0},
        {"index.htm.~x-1.tmp", false, "", "", 0},
        {"index.htm.~h~x-1.tmp", false, "", "", 0},
        {"index.htm.~h.1~2-3.tmp", false, "", "", 0},  // a host never holds '.'
        {"index.htm~h~2-3.tmp", false, "", "", 0},
        {"index.htm.~~2-3.tmp", false, "", "", 0},
        {".~h~2-3.tmp", false, "", "", 0},
        {"index.htm.~h~2-3G.tmp", false, "", "", 0},
        {"index.htm.~h~2-3.txt", false, "", "", 0},
        {"index.htm.1234.tmp", false, "", "", 0},
    };
    for (const auto& c : cases) {
        TemporaryNameParts parts;
        ASSERT_EQ(ParseReplacementTemporaryName(c.name, parts), c.reserved) << c.name;
        EXPECT_EQ(IsReplacementTemporaryName(c.name), c.reserved) << c.name;
        // For a refused name the test asks nothing about what the parser leaves in the parts.
        if (!c.reserved) continue;
        EXPECT_EQ(parts.targetName, c.target) << c.name;
        EXPECT_EQ(parts.host, c.host) << c.name;
        EXPECT_EQ(parts.processId, c.processId) << c.name;
    }
}

// Characters that would upset the reading of the name turn into '_', and an empty host becomes "_"
// because a name with an empty host between its tildes, as in "index.htm.~~2-3.tmp", is refused.
// An 80-letter host is cut to 63. The id 4294967295 is the largest that fits 32 bits and must come
// back whole, not as 0.
TEST(TemporaryName, AWrittenNameReadsBackWithItsHost) {
    const struct {
        std::string hostName, carried;
    } cases[] = {
        {"station1", "station1"},
        {"Station-North", "Station-North"},
        {"node.example.org", "node_example_org"},
        {"with~tilde and space", "with_tilde_and_space"},
        {"", "_"},
        {std::string(80, 'h'), std::string(63, 'h')},
    };
    for (const auto& c : cases) {
        const std::string name = ReplacementTemporaryName("index.htm", c.hostName, 4294967295ul, 0xabcdefull);
        TemporaryNameParts parts;
        ASSERT_TRUE(ParseReplacementTemporaryName(name, parts)) << name;
        EXPECT_EQ(parts.targetName, "index.htm") << name;
        EXPECT_EQ(parts.host, c.carried) << name;
        EXPECT_EQ(parts.processId, 4294967295ul) << name;
    }
}

bool Gone(unsigned long) { return true; }
bool Running(unsigned long) { return false; }

TEST(TemporaryName, OnlyOwnOrOldOrOlderFormLeftoversAreRemoved) {
    // This has to stay below kStaleTemporarySeconds, or the rows that expect a file to be kept
    // would meet the age rule instead.
    const int64_t fresh = 60;
    const int64_t stale = kStaleTemporarySeconds + 1;
    const struct {
        const char* what;
        std::string host;
        int64_t age;
        bool (*processIsGone)(unsigned long);
        bool removed;
    } cases[] = {
        {"own host, process gone", "here", fresh, Gone, true},
        {"own host, process running", "here", fresh, Running, false},
        {"own host, stale", "here", stale, Running, true},
        {"another host, its id names no process here", "there", fresh, Gone, false},
        {"another host, stale", "there", stale, Running, true},
        {"older form, process gone", "", fresh, Gone, true},
        {"older form, process running", "", fresh, Running, false},
    };
    for (const auto& c : cases) {
        const TemporaryNameParts parts{"index.htm", c.host, 42};
        // Age decides for a foreign host, since its process ids mean nothing on this machine:
        // "there" at 60 seconds stays even with Gone. An empty host is treated like the own one.
        EXPECT_EQ(TemporaryIsLeftOver(parts, "here", c.age, c.processIsGone), c.removed) << c.what;
    }
}

}  // namespace
}  // namespace repman::platform
