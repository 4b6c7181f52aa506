// The thread's last-failure record: the one replacement rule for ill-formed UTF-8, the code beside
// the text, and a long record that keeps its explanation.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace repman::platform {
namespace {

// Exercises the text repair and the per-thread failure record that rely on each other: a record
// must remain well-formed UTF-8 even after it is shortened. The repair is compared with a table of
// byte strings, then the record is set, logged over and cleared while its text and code are read
// back. The last test passes a shortened record through the repair, which must change nothing.
std::string Valid(std::string_view bytes) {
    // The leading character shows that AppendValidUtf8 adds to what the string holds and does not
    // overwrite it.
    std::string out = "<";
    AppendValidUtf8(out, bytes);
    return out;
}

TEST(AppendValidUtf8, EachMaximalIllFormedPartIsOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    // The count of replacements depends on how far a sequence could still have been valid. E2 82
    // is a proper start of three bytes, so when z follows, both bytes become one U+FFFD. After E0
    // the byte 80 is not allowed, so E0 80 AF gives three.
    const Case cases[] = {
        {"ASCII", "abc", "abc"},
        {"well-formed sequences of every length", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"a stray continuation byte", "a\x80z", "a" + r + "z"},
        {"two stray continuation bytes", "\x80\xBF", r + r},
        {"bytes never in UTF-8", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"an overlong two-byte form", "\xC0\xAF", r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a sequence cut short is one part", "\xE2\x82z", r + "z"},
        {"a four-byte sequence cut short at its end", "a\xF0\x9F\x98", "a" + r},
        // The example of the Unicode standard (its table of U+FFFD for maximal subparts).
        {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"echoed caller bytes", "rel\xff\xfe", "rel" + r + r},
    };
    for (const Case& c : cases) EXPECT_EQ(Valid(c.bytes), "<" + c.shown) << c.what;
}

TEST(FailureRecord, CodeAndTextAreSetAndClearedTogetherPerThread) {
    // The record outlives a single test on the same thread, so the starting state is set here.
    ClearLastFailure();
    EXPECT_EQ(LastFailureCode(), FailureCode::Ok);
    SetLastFailure(FailureCode::Busy, "settings store", "x.sqlite", "it is busy");
    EXPECT_STREQ(LastFailure(), "settings store: x.sqlite: it is busy");
    EXPECT_EQ(LastFailureCode(), FailureCode::Busy);
    // Starts while this thread's record says Busy, so finding Ok there shows that a new thread
    // begins with an empty record.
    std::thread other([] {
        EXPECT_EQ(LastFailureCode(), FailureCode::Ok);
        SetLastFailure("set root path", "Data", "not a path of drive form");
        EXPECT_EQ(LastFailureCode(), FailureCode::InvalidArgument) << "a refusal without a code is of an argument";
    });
    // Joined before the next check, so the other thread has surely written its failure by then.
    other.join();
    EXPECT_EQ(LastFailureCode(), FailureCode::Busy) << "another thread's failure is its own";
    // Logging also sets the record: the code is derived from ENOSPC and replaces Busy without a
    // clear in between.
    LogPathFailure("write index", "D:\\x\\index.htm", SystemError{ENOSPC, 0});
    EXPECT_EQ(LastFailureCode(), FailureCode::NoSpace);
    LogFailure("generate index", "D:\\x\\", "no data file matches", FailureCode::NothingToIndex);
    EXPECT_EQ(LastFailureCode(), FailureCode::NothingToIndex);
    ClearLastFailure();
    EXPECT_STREQ(LastFailure(), "");
    EXPECT_EQ(LastFailureCode(), FailureCode::Ok);
}

TEST(FailureRecord, SystemErrorsGiveTheirCodes) {
    // Only the errno half is filled; the second field is 0 in every row, so the code must come
    // from the first.
    const std::pair<int, FailureCode> cases[] = {
        {ENOENT, FailureCode::NotFound},   {ENOTDIR, FailureCode::NotADirectory}, {EACCES, FailureCode::Permission},
        {EROFS, FailureCode::ReadOnly},    {ENOSPC, FailureCode::NoSpace},        {EFBIG, FailureCode::FileTooLarge},
        {EISDIR, FailureCode::IsADirectory}, {ENAMETOOLONG, FailureCode::NameTooLong}, {EIO, FailureCode::Io},
    };
    for (const auto& [number, code] : cases) {
        EXPECT_EQ(CodeOfSystemError(SystemError{number, 0}), code) << number;
    }
}

// A long subject (a path, the caller's text) is shortened in its middle; the operation and the
// reason stay whole, and the cut never falls inside a UTF-8 sequence.
TEST(FailureRecord, ALongSubjectIsShortenedNotTheReason) {
    std::string subject;
    for (int i = 0; i < 800; ++i) subject += "\xC3\xBC";  // 1,600 bytes of 'ü'
    // The subject is now 1,600 + 3 + 900 + 7 = 2,510 bytes, more than the 2,047 allowed below for
    // the whole record, so a cut is certain.
    subject += "\xE2\x82\xAC" + std::string(900, 'x') + "end.txt";
    const std::string reason = "it cannot be written here, and this explanation must stay whole";
    SetLastFailure(FailureCode::Io, "write index", subject, reason);
    const std::string record = LastFailure();
    EXPECT_LE(record.size(), 2047u);
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix.
    EXPECT_EQ(record.rfind("write index: \xC3\xBC", 0), 0u);
    EXPECT_EQ(record.substr(record.size() - reason.size() - 2), ": " + reason);
    // Finding ü on both sides places the cut inside the run of ü, where a cut at an odd byte would
    // split a character.
    EXPECT_NE(record.find("\xC3\xBC...\xC3\xBC"), std::string::npos) << "cut in the middle, between characters";
    EXPECT_NE(record.find("\xE2\x82\xAC" + std::string(900, 'x') + "end.txt: "), std::string::npos)
        << "the subject's end is kept";
    // Well-formed text passes through unchanged, whereas a lone C3 or BC left by the cut would
    // turn into U+FFFD and make the strings differ.
    std::string valid;
    AppendValidUtf8(valid, record);
    EXPECT_EQ(valid, record) << "the cut split a character";
}

}  // namespace
}  // namespace repman::platform
