#include "config/lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep {
namespace {

using test::ScopedEnv;
using test::utc_seconds;

class LookupTest : public ::testing::Test {
  protected:
    // Today by the system clock, which URNKEEP_CLOCK stops.
    static CalendarDate day() { return today(platform::SystemClock().now()); }
};

TEST_F(LookupTest, FindElectionInControlFileOrderWithoutCase) {
    std::vector<Election> elections;
    for (const char* name : {"ELECT1", "board", "elect1"}) {
        Election e;
        e.name = name;
        elections.push_back(e);
    }
    ASSERT_NE(find_election("elect1", elections), nullptr);
    EXPECT_EQ(find_election("elect1", elections), &elections[0]);
    EXPECT_EQ(find_election("BOARD", elections), &elections[1]);
    EXPECT_EQ(find_election("ELECT1X", elections), nullptr);
    EXPECT_EQ(find_election("ELECT", elections), nullptr);
    EXPECT_EQ(find_election("", elections), nullptr);
}

TEST_F(LookupTest, FindChoice) {
    std::vector<std::string> choices = {"Yes", "", "No", "yes"};
    EXPECT_EQ(find_choice("YES", choices), &choices[0]);
    EXPECT_EQ(find_choice("no", choices), &choices[2]);
    EXPECT_EQ(find_choice("", choices), &choices[1]);  // an empty choice line is a choice
    EXPECT_EQ(find_choice("Maybe", choices), nullptr);
    EXPECT_EQ(find_choice("Yes", {}), nullptr);
}

TEST_F(LookupTest, DateString) {
    EXPECT_EQ(date_string(CalendarDate{1993, 3, 1}), "1993.03.01");
    EXPECT_EQ(date_string(CalendarDate{2026, 12, 31}), "2026.12.31");
    EXPECT_EQ(date_string(CalendarDate{}), "0.00.00");
}

// The voting period 1993.03.01 to 1993.03.15 on several days, all in UTC.
TEST_F(LookupTest, VotingPeriodDays) {
    const CalendarDate start{1993, 3, 1}, end{1993, 3, 15};
    ScopedEnv tz("TZ", "UTC0");
    struct Case {
        int month, day;
        bool too_soon;  // after_today(start)
        bool open;      // on_or_after_today(end)
    } cases[] = {
        {2, 28, true, true},   {3, 1, false, true},  {3, 15, false, true},
        {3, 16, false, false}, {4, 1, false, false},
    };
    for (const Case& c : cases) {
        for (int hour : {0, 23}) {
            ScopedEnv clock("URNKEEP_CLOCK",
                            std::to_string(utc_seconds(1993, c.month, c.day, hour, 30)).c_str());
            EXPECT_EQ(after_today(start, day()), c.too_soon)
                << c.month << "/" << c.day << " " << hour;
            EXPECT_EQ(on_or_after_today(end, day()), c.open)
                << c.month << "/" << c.day << " " << hour;
        }
    }
}

TEST_F(LookupTest, ComparesYearThenMonthThenDayAsStored) {
    ScopedEnv clock("URNKEEP_CLOCK", std::to_string(utc_seconds(1993, 3, 10)).c_str());
    // Numbers are not normalised: month 13 of 1992 is still before March 1993, day 40 of
    // March 1993 after it.
    EXPECT_FALSE(on_or_after_today(CalendarDate{1992, 13, 1}, day()));
    EXPECT_TRUE(on_or_after_today(CalendarDate{1993, 3, 40}, day()));
    EXPECT_TRUE(after_today(CalendarDate{1993, 4, 0}, day()));
    EXPECT_TRUE(on_or_after_today(CalendarDate{1993, 3, 10}, day()));
    EXPECT_FALSE(after_today(CalendarDate{1993, 3, 10}, day()));
    // A date never set is earlier than every day.
    EXPECT_FALSE(on_or_after_today(CalendarDate{}, day()));
    EXPECT_FALSE(after_today(CalendarDate{}, day()));
}

// In the hours in which local time and UTC fall on different days, a voting day begins and
// ends by UTC.
TEST_F(LookupTest, DateTestsUseUtcNotLocalTime) {
    const CalendarDate start{1993, 3, 1}, end{1993, 3, 15};
    {
        // 03:00 UTC on 16 March is still 22:00 on 15 March in New York: the election is over.
        ScopedEnv tz("TZ", "EST5EDT");
        ScopedEnv clock("URNKEEP_CLOCK", std::to_string(utc_seconds(1993, 3, 16, 3, 0)).c_str());
        EXPECT_FALSE(on_or_after_today(end, day()));
    }
    {
        // 23:30 UTC on 28 February is already 00:30 on 1 March in Berlin: still too soon.
        ScopedEnv tz("TZ", "CET-1CEST");
        ScopedEnv clock("URNKEEP_CLOCK", std::to_string(utc_seconds(1993, 2, 28, 23, 30)).c_str());
        EXPECT_TRUE(after_today(start, day()));
    }
    {
        // 23:30 UTC on 15 March is 00:30 on 16 March in Berlin: the last day still counts.
        ScopedEnv tz("TZ", "CET-1CEST");
        ScopedEnv clock("URNKEEP_CLOCK", std::to_string(utc_seconds(1993, 3, 15, 23, 30)).c_str());
        EXPECT_TRUE(on_or_after_today(end, day()));
    }
}

}  // namespace
}  // namespace urnkeep
