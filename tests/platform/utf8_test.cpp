// Bytes made valid UTF-8 for people and scripts: each maximal ill-formed subpart one U+FFFD, as
// browsers and Python's decoder show them, and valid text unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace repman {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(ValidUtf8, MaximalSubpartsTable) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain.24o", "plain.24o"},
        {"Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x98\x80 " + R, "Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x98\x80 " + R},
        {"bad\xFF.24o", "bad" + R + ".24o"},
        // A sequence cut short is one replacement however many of its bytes were there.
        {"\xE6\x97.24o", R + ".24o"},
        {"\xF0\x9F\x98", R},
        {"\xE6\x97\xE6\x97\xA5", R + "\xE6\x97\xA5"},
        // A second byte out of its lead's range ends the subpart at the lead.
        {"\xE0\x80\x80", R + R + R},     // overlong
        {"\xED\xA0\x80", R + R + R},     // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xC0\xAF", R + R},
        {"\xF5\xFF\x80", R + R + R},
        // The example of the Unicode standard's chapter 3.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        std::string out = "kept:";
        platform::AppendValidUtf8(out, c.bytes);
        EXPECT_EQ(out, "kept:" + c.shown) << c.bytes;
        EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.bytes == c.shown) << c.bytes;
    }
}

}  // namespace
}  // namespace repman
