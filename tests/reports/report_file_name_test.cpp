// Report file names: the pieces, the letter sequence and the probe of the day directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "reports/report_file_name.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using host::HostNode;
using host::Instrument;
using test_support::TempEnvironment;
using test_support::WriteFile;

const double kMarch7th2005 = mTime::FromFields(2005, 3, 7, 9, 30, 0);

TEST(NextSequence, SuccessorTable) {
    const std::pair<const char*, const char*> table[] = {
        {"A", "B"},   {"Y", "Z"},     {"Z", "AA"},     {"AZ", "BA"},   {"BZ", "CA"},
        {"ZZ", "AAA"}, {"AZZ", "BAA"}, {"ZAZ", "ZBA"}, {"AA", "AB"},   {"ZZZ", "AAAA"},
    };
    for (const auto& [sequence, successor] : table) {
        EXPECT_EQ(reports::NextSequence(sequence), successor) << sequence;
    }
}

TEST(NextSequence, RunsInColumnOrder) {
    CString s = "A";
    for (int i = 1; i < 26 + 26 * 26; ++i) s = reports::NextSequence(s);
    EXPECT_EQ(s, "ZZ");
    EXPECT_EQ(reports::NextSequence(s), "AAA");
}

TEST(AncestorWalk, NearestFirstWithoutTheObjectItself) {
    HostNode top("Network");
    Instrument station("Station", "North", &top);
    HostNode sensor("Sensor", &station);
    const std::vector<IXApp*> ancestors = reports::AncestorWalk(&sensor);
    ASSERT_EQ(ancestors.size(), 2u);
    EXPECT_EQ(ancestors[0], static_cast<IXApp*>(&station));
    EXPECT_EQ(ancestors[1], static_cast<IXApp*>(&top));
    EXPECT_TRUE(reports::AncestorWalk(&top).empty());
    EXPECT_TRUE(reports::AncestorWalk(nullptr).empty());
}

// A parent link that leads back into the walk (a fault of the host's tree) ends the walk where it
// would repeat itself, instead of growing the list without end.
TEST(AncestorWalk, ParentLinkLoopEndsWhereItWouldRepeat) {
    HostNode self("Self");
    self.SetParent(&self);
    EXPECT_TRUE(reports::AncestorWalk(&self).empty());

    HostNode a("A");
    HostNode b("B", &a);
    a.SetParent(&b);
    const std::vector<IXApp*> fromB = reports::AncestorWalk(&b);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(fromB[0], static_cast<IXApp*>(&a));

    // x -> y -> z -> y: the loop does not start at the object itself.
    HostNode y("Y");
    HostNode z("Z", &y);
    y.SetParent(&z);
    HostNode x("X", &y);
    const std::vector<IXApp*> fromX = reports::AncestorWalk(&x);
    ASSERT_EQ(fromX.size(), 2u);
    EXPECT_EQ(fromX[0], static_cast<IXApp*>(&y));
    EXPECT_EQ(fromX[1], static_cast<IXApp*>(&z));
}

// A host object of another class than the host's object class: it has no parent link.
class ForeignObject final : public IXApp {
public:
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    const char* GetName() override { return "Foreign"; }
};

TEST(AncestorWalk, ObjectOfAnotherClassEndsTheWalk) {
    ForeignObject foreign;
    HostNode child("Child", &foreign);
    const std::vector<IXApp*> ancestors = reports::AncestorWalk(&child);
    ASSERT_EQ(ancestors.size(), 1u);
    EXPECT_EQ(ancestors[0], static_cast<IXApp*>(&foreign));
    EXPECT_TRUE(reports::AncestorWalk(&foreign).empty());
}

// A manager on a root of drive D:, and the host tree Network > Station (instrument "North") > Status.
class ReportFileName : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
        fs::create_directories(DayDirectory());
    }

    fs::path DayDirectory(const char* day = "Day.07") const {
        return env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / day;
    }
    void Touch(const std::string& name, const char* day = "Day.07") const {
        WriteFile(DayDirectory(day) / name, "report");
    }

    CString Make(bool lastExisting, const char* name = "Status", const char* labelText = nullptr,
                 const char* extraText = nullptr, IXApp* object = nullptr, double time = kMarch7th2005) {
        CString fileName = "untouched";
        EXPECT_EQ(manager.MakeReportFileName(fileName, time, object ? object : &status, name, labelText,
                                             extraText, "xml", lastExisting),
                  0);
        return fileName;
    }

    TempEnvironment env;
    CRepMan manager;
    HostNode network{"Network"};
    Instrument station{"Station", "North", &network};
    HostNode status{"Rover", &station};
};

TEST_F(ReportFileName, WorkedExamples) {
    struct Example {
        const char* situation;
        std::vector<std::string> existing;
        const char* name;
        std::optional<const char*> labelText;
        std::optional<const char*> extraText;
        bool withInstrument;
        const char* first;
        const char* last;
    };
    const Example examples[] = {
        {"none exists", {}, "Status", {}, {}, true, "Status [North] $A.xml", "Status [North] $A.xml"},
        {"A and B exist", {"A", "B"}, "Status", {}, {}, true, "Status [North] $C.xml", "Status [North] $B.xml"},
        {"A to Z exist", {}, "Status", {}, {}, true, "Status [North] $AA.xml", "Status [North] $Z.xml"},
        {"A and C exist", {"A", "C"}, "Status", {}, {}, true, "Status [North] $B.xml", "Status [North] $A.xml"},
        {"extra Daily", {}, "Status", {}, "Daily", true, "Status [North] Daily $A.xml",
         "Status [North] Daily $A.xml"},
        {"extra empty", {}, "Status", {}, "", true, "Status [North]  $A.xml", "Status [North]  $A.xml"},
        {"label L2", {}, "Status", "L2", {}, true, "Status [L2] $A.xml", "Status [L2] $A.xml"},
        {"label empty", {}, "Status", "", {}, true, "Status [] $A.xml", "Status [] $A.xml"},
        {"no instrument", {}, "Status", {}, {}, false, "Status [] $A.xml", "Status [] $A.xml"},
        {"name absent", {}, nullptr, {}, {}, true, "Rover [North] $A.xml", "Rover [North] $A.xml"},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.situation);
        fs::remove_all(DayDirectory());
        fs::create_directories(DayDirectory());
        std::vector<std::string> existing = e.existing;
        if (std::string(e.situation) == "A to Z exist") {
            for (char c = 'A'; c <= 'Z'; ++c) existing.push_back(std::string(1, c));
        }
        const std::string stem = std::string(e.name ? e.name : "Rover") + " [" +
                                 (e.labelText ? *e.labelText : "North") + "] ";
        for (const auto& letters : existing) Touch(stem + "$" + letters + ".xml");
        HostNode loose("Rover");
        IXApp* object = e.withInstrument ? static_cast<IXApp*>(&status) : &loose;
        const int labelsBefore = station.GetLabelCalls();
        EXPECT_EQ(Make(false, e.name, e.labelText.value_or(nullptr), e.extraText.value_or(nullptr), object),
                  e.first);
        EXPECT_EQ(Make(true, e.name, e.labelText.value_or(nullptr), e.extraText.value_or(nullptr), object),
                  e.last);
        if (e.labelText) {
            EXPECT_EQ(station.GetLabelCalls(), labelsBefore) << "GetLabel is not called";
        }
    }
}

TEST_F(ReportFileName, HostObjectIsAskedOnlyForWhatIsAbsent) {
    Make(false);
    EXPECT_EQ(status.GetNameCalls(), 0);
    EXPECT_EQ(station.GetLabelCalls(), 1) << "at most once per call";
    EXPECT_EQ(Make(false, ""), " [North] $A.xml") << "an empty name stays empty";
    EXPECT_EQ(status.GetNameCalls(), 0);
}

TEST_F(ReportFileName, OnlyAncestorsAreSearchedAndTheNearerInstrumentWins) {
    Instrument lonely("Lonely", "Self");
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, &lonely), "Status [] $A.xml");

    HostNode receiver("Receiver", &station);
    HostNode port("Port", &receiver);
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, &port), "Status [North] $A.xml") << "grandparent";

    Instrument inner("Inner", "South", &station);
    HostNode leaf("Leaf", &inner);
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, &leaf), "Status [South] $A.xml");
}

TEST_F(ReportFileName, LoopInTheHostTreeStillGivesAName) {
    Instrument looped("Looped", "East");
    HostNode child("Child", &looped);
    looped.SetParent(&child);
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, &child), "Status [East] $A.xml");
    HostNode p("P");
    HostNode q("Q", &p);
    p.SetParent(&q);
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, &q), "Status [] $A.xml");
}

TEST_F(ReportFileName, EachDayNumbersOnItsOwn) {
    Touch("Status [North] $A.xml");
    EXPECT_EQ(Make(false), "Status [North] $B.xml");
    const double nextDay = kMarch7th2005 + 86400;
    EXPECT_EQ(Make(false, "Status", nullptr, nullptr, nullptr, nextDay), "Status [North] $A.xml");
    EXPECT_TRUE(fs::is_directory(DayDirectory("Day.08"))) << "the directory is made before the name";
}

TEST_F(ReportFileName, NameThatCannotBeOpenedCountsAsFree) {
    // A directory is no report file; a dangling link exists as a name but cannot be opened.
    fs::create_directory(DayDirectory() / "Status [North] $A.xml");
    EXPECT_EQ(Make(false), "Status [North] $A.xml");
    fs::remove(DayDirectory() / "Status [North] $A.xml");
    std::error_code error;
    fs::create_symlink(DayDirectory() / "gone", DayDirectory() / "Status [North] $A.xml", error);
    if (error) GTEST_SKIP() << "this system cannot make links: " << error.message();
    EXPECT_EQ(Make(false), "Status [North] $A.xml");
}

// The answer from one pass over the day directory is the answer of opening each name in turn,
// for gaps, entries that cannot be opened and names that differ in letter case only. Each case
// also states its answer, so that both ways cannot be wrong together.
TEST_F(ReportFileName, ListingGivesTheAnswerOfOpeningEachNameInTurn) {
    const std::string stem = "Status [North] $";
    const std::string suffix = ".xml";
#if defined(_WIN32)
    const bool foldsCase = true;  // Windows opens a name in any letter case
#else
    const bool foldsCase = false;
#endif
    struct Case {
        const char* situation;
        std::vector<std::string> files;        // sequences of report files, or whole names with '/'
        std::vector<std::string> directories;  // sequences that are directories
        std::vector<std::string> danglingLinks;
        const char* first;
        const char* last;
        const char* firstWhereCaseFolds;  // where it differs, nullptr otherwise
        const char* lastWhereCaseFolds;
        bool needsBothSpellings = false;  // two entries that differ in case only: not on Windows
    };
    const Case cases[] = {
        {"empty", {}, {}, {}, "A", "A", nullptr, nullptr},
        {"A B", {"A", "B"}, {}, {}, "C", "B", nullptr, nullptr},
        {"gap after A", {"A", "C", "D"}, {}, {}, "B", "A", nullptr, nullptr},
        {"A to Z and AB", {}, {}, {}, "AA", "Z", nullptr, nullptr},
        {"directory B", {"A", "C"}, {"B"}, {}, "B", "A", nullptr, nullptr},
        {"directory A", {"B"}, {"A"}, {}, "A", "A", nullptr, nullptr},
        {"dangling link B", {"A", "C"}, {}, {"B"}, "B", "A", nullptr, nullptr},
        {"lower-case sequence", {"A", "/Status [North] $b.xml", "C"}, {}, {}, "B", "A", "D", "C"},
        {"lower-case stem", {"A", "/status [north] $B.xml"}, {}, {}, "B", "A", "C", "B"},
        {"upper-case extension", {"A", "/Status [North] $B.XML"}, {}, {}, "B", "A", "C", "B"},
        {"both spellings, exact one a directory", {"A", "/status [North] $B.xml"}, {"B"}, {}, "B", "A",
         nullptr, nullptr, true},
        {"look-alikes only",
         {"A", "/Status [North] $B.xml.bak", "/Status [North] $1.xml", "/XStatus [North] $B.xml",
          "/Status [North] $B.xmlx", "/Status [North] $.xml", "/Status [North]$B.xml"},
         {},
         {},
         "B",
         "A",
         nullptr,
         nullptr},
    };
    const CString day = "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        if (c.needsBothSpellings && foldsCase) continue;
        fs::remove_all(DayDirectory());
        fs::create_directories(DayDirectory());
        std::vector<std::string> files = c.files;
        if (std::string(c.situation) == "A to Z and AB") {
            for (char letter = 'A'; letter <= 'Z'; ++letter) files.push_back(std::string(1, letter));
            files.push_back("AB");
        }
        for (const auto& f : files) Touch(f[0] == '/' ? f.substr(1) : stem + f + suffix);
        for (const auto& d : c.directories) fs::create_directory(DayDirectory() / (stem + d + suffix));
        for (const auto& l : c.danglingLinks) {
            std::error_code error;
            fs::create_symlink(DayDirectory() / "gone", DayDirectory() / (stem + l + suffix), error);
            if (error) {
                std::cout << "skipped (no links here: " << error.message() << ")\n";
                goto next;
            }
        }
        {
            CString slowFirst, slowLast, fastFirst, fastLast;
            reports::ProbeSequenceOneByOne(day, stem, suffix, slowFirst, slowLast);
            ASSERT_TRUE(reports::ProbeSequenceFromListing(day, stem, suffix, fastFirst, fastLast));
            const bool differs = foldsCase && c.firstWhereCaseFolds != nullptr;
            EXPECT_EQ(slowFirst, differs ? c.firstWhereCaseFolds : c.first);
            EXPECT_EQ(slowLast, differs ? c.lastWhereCaseFolds : c.last);
            EXPECT_EQ(fastFirst, slowFirst);
            EXPECT_EQ(fastLast, slowLast);
        }
    next:;
    }
}

// Names the file system may read otherwise than they are spelled, and directories that cannot be
// listed, are probed one by one; the name handed out is the same.
TEST_F(ReportFileName, PiecesThatCannotBeComparedAsListedAreProbedOneByOne) {
    const CString day = "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\";
    CString first, last;
    EXPECT_FALSE(reports::ProbeSequenceFromListing(day, "Status [N\xC3\xB6rd] $", ".xml", first, last));
    EXPECT_FALSE(reports::ProbeSequenceFromListing(day, "Status [N] $", ".xml.", first, last));
    EXPECT_FALSE(reports::ProbeSequenceFromListing(day, "Status [N] $", ".xml ", first, last));
    EXPECT_FALSE(reports::ProbeSequenceFromListing(day, "Status [N] $", ".xml:s", first, last));
    EXPECT_FALSE(reports::ProbeSequenceFromListing(day + "Missing\\", "Status [N] $", ".xml", first, last));
    EXPECT_TRUE(reports::ProbeSequenceFromListing(day, "Status [N] $", ".xml", first, last));

    Touch("Status [N\xC3\xB6rd] $A.xml");
    Touch("Status [N\xC3\xB6rd] $B.xml");
    EXPECT_EQ(Make(false, "Status", "N\xC3\xB6rd"), "Status [N\xC3\xB6rd] $C.xml");
    EXPECT_EQ(Make(true, "Status", "N\xC3\xB6rd"), "Status [N\xC3\xB6rd] $B.xml");
}

// Many names of one run: the answer moves on by one with each file the caller makes.
TEST_F(ReportFileName, LongRunCountsOnWithEachFileMade) {
    CString expected = "A";
    for (int i = 0; i < 60; ++i) {
        const CString name = Make(false);
        ASSERT_EQ(name, "Status [North] $" + expected + ".xml");
        Touch(name);
        expected = reports::NextSequence(expected);
    }
    EXPECT_EQ(Make(true), "Status [North] $BH.xml");
}

// A run long enough that its names are checked on worker threads while the directory is still
// read: a free name anywhere in it, even among entries checked before the end of the run was
// known, gives the answer of a walk from A.
TEST_F(ReportFileName, LongListedRunGivesTheAnswerOfOpeningEachNameInTurn) {
    const std::string stem = "Status [North] $";
    const std::string suffix = ".xml";
#if defined(_WIN32)
    const bool foldsCase = true;
#else
    const bool foldsCase = false;
#endif
    constexpr int kRun = 1200;
    enum class Odd { None, Missing, Directory, DanglingLink, LowerCase };
    struct Case {
        const char* situation;
        int place;  // the place of the odd entry in the run, A at 0
        Odd odd;
        int first;  // the place of the first free name
        int firstWhereCaseFolds;
    };
    const Case cases[] = {
        {"every name a file", 0, Odd::None, kRun, kRun},
        {"missing near the start", 3, Odd::Missing, 3, 3},
        {"missing in the middle", 641, Odd::Missing, 641, 641},
        {"directory in the middle", 700, Odd::Directory, 700, 700},
        {"directory last", kRun - 1, Odd::Directory, kRun - 1, kRun - 1},
        {"dangling link late", 1100, Odd::DanglingLink, 1100, 1100},
        {"other letter case in the middle", 500, Odd::LowerCase, 500, kRun},
    };
    std::vector<std::string> sequences;
    for (CString s = "A"; sequences.size() < kRun + 1; s = reports::NextSequence(s)) sequences.push_back(s);
    const CString day = "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(DayDirectory());
        fs::create_directories(DayDirectory());
        bool made = true;
        for (int i = 0; i < kRun && made; ++i) {
            const std::string name = stem + sequences[i] + suffix;
            if (c.odd == Odd::None || i != c.place) {
                Touch(name);
            } else if (c.odd == Odd::Directory) {
                fs::create_directory(DayDirectory() / name);
            } else if (c.odd == Odd::DanglingLink) {
                std::error_code error;
                fs::create_symlink(DayDirectory() / "gone", DayDirectory() / name, error);
                if (error) {
                    std::cout << "skipped (no links here: " << error.message() << ")\n";
                    made = false;
                }
            } else if (c.odd == Odd::LowerCase) {
                std::string lower = sequences[i];
                for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
                Touch(stem + lower + suffix);
            }
        }
        if (!made) continue;
        const int expected = foldsCase ? c.firstWhereCaseFolds : c.first;
        CString slowFirst, slowLast, fastFirst, fastLast;
        reports::ProbeSequenceOneByOne(day, stem, suffix, slowFirst, slowLast);
        ASSERT_TRUE(reports::ProbeSequenceFromListing(day, stem, suffix, fastFirst, fastLast));
        EXPECT_EQ(slowFirst, sequences[expected]);
        EXPECT_EQ(slowLast, expected == 0 ? "A" : sequences[expected - 1]);
        EXPECT_EQ(fastFirst, slowFirst);
        EXPECT_EQ(fastLast, slowLast);
    }
}

TEST_F(ReportFileName, SeparatorsInPiecesStayInsideTheDayDirectory) {
    // Were the separators kept, the probe would look one level up, find this file there and
    // hand out $B, a name that points out of the day directory.
    WriteFile(DayDirectory().parent_path() / "Status [L] $A.xml", "report of another day level");
    EXPECT_EQ(Make(false, "..\\Status", "L"), ".._Status [L] $A.xml");
    EXPECT_EQ(Make(false, "../Status", "L"), ".._Status [L] $A.xml");

    CString fileName;
    ASSERT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "a/b", "c\\d", "e/f", "x/ml", false),
              0);
    EXPECT_EQ(fileName, "a_b [c_d] e_f $A.x_ml");
    Touch("a_b [c_d] e_f $A.x_ml");
    ASSERT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "a/b", "c\\d", "e/f", "x/ml", false),
              0);
    EXPECT_EQ(fileName, "a_b [c_d] e_f $B.x_ml") << "the probe uses the same pieces as the name";
}

// Every name handed out is a Windows file name, so no piece may carry a character that such a
// name cannot hold: "?" and "*" would even be taken as wildcards by the probe and by a search.
TEST_F(ReportFileName, CharactersNoWindowsFileNameHoldsAreWrittenAsUnderscores) {
    CString fileName;
    ASSERT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "a<b>c:d", "e\"f|g", "h?i*j", "x?ml",
                                         false),
              0);
    EXPECT_EQ(fileName, "a_b_c_d [e_f_g] h_i_j $A.x_ml");
    ASSERT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "tab\tline\nend\x01\x1f", nullptr,
                                         nullptr, "xml", false),
              0);
    EXPECT_EQ(fileName, "tab_line_end__ [North] $A.xml") << "control characters too";
    // Everything else a Windows name may hold stays as it is.
    ASSERT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "a.b,c;d'e(f)g&h%i#j~k\x7f\xfc", "L",
                                         nullptr, "xml", false),
              0);
    EXPECT_EQ(fileName, "a.b,c;d'e(f)g&h%i#j~k\x7f\xfc [L] $A.xml");
    EXPECT_EQ(reports::FileNamePiece(std::string("a\0b", 3)), std::string("a_b"));
}

TEST_F(ReportFileName, MissingExtensionOrNameSourceAnswersFailureAndKeepsTheText) {
    CString fileName = "kept";
    EXPECT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, &status, "Status", nullptr, nullptr, nullptr,
                                         false),
              -1);
    EXPECT_EQ(fileName, "kept");
    EXPECT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, nullptr, nullptr, nullptr, nullptr, "xml", false),
              -1);
    EXPECT_EQ(fileName, "kept");
    EXPECT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, nullptr, "Status", "L", nullptr, "xml", false), 0);
    EXPECT_EQ(fileName, "Status [L] $A.xml");
}

}  // namespace
}  // namespace repman
