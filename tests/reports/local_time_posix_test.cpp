// Local times of a machine with daylight saving, taken to UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "repman/time.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

class CentralEuropeanTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) m_savedZone = zone;
        m_env.SetVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    void TearDown() override {
        m_env.SetVariable("TZ", m_savedZone);
        tzset();
    }

    test_support::TempEnvironment m_env;
    std::optional<std::string> m_savedZone;
};

TEST_F(CentralEuropeanTime, WinterAndSummerOffsets) {
    struct Case {
        double local;
        double utc;
    };
    for (const Case& c : {Case{mTime::FromFields(2005, 1, 15, 12, 0, 0), mTime::FromFields(2005, 1, 15, 11, 0, 0)},
                          Case{mTime::FromFields(2005, 7, 15, 12, 0, 0), mTime::FromFields(2005, 7, 15, 10, 0, 0)},
                          // just after midnight in winter: the day before in UTC
                          Case{mTime::FromFields(2005, 3, 1, 0, 30, 0), mTime::FromFields(2005, 2, 28, 23, 30, 0)},
                          // fractions of a second are kept
                          Case{mTime::FromFields(2005, 1, 15, 12, 0, 0.75), mTime::FromFields(2005, 1, 15, 11, 0, 0.75)}}) {
        EXPECT_DOUBLE_EQ(mTime::LocalTimeToUTC(mTime(c.local)).get_roguetime(), c.utc);
    }
}

}  // namespace
}  // namespace repman
