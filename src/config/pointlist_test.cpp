/*
 * Feeds pointlists built in memory to read_pointlist and compares the entries, the check result
 * and the recorded problems with values written out by hand. The first test sends the same lines
 * through with a header, bare and behind a plain comment line, expecting equal entries each time,
 * and then gives input that must count as damage. The second puts readable and unreadable Boss
 * lines in one list and fixes which points survive and what is reported for which line.
 */
#include "config/pointlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nodelist_fixture.h"

namespace urnkeep {
namespace {

using test::list_entry;
using test::list_file;
using test::ListFile;
using S = NodeStatus;

// Only the title is set here; the other members keep the defaults that ListFile gives them.
const ListFile POINTLIST{.title = "Pointlist for Friday, July 3, 1987"};

// Point numbers 1 and 2 come back under different bosses, so a point credited to the wrong boss
// shows as a wrong address. One Boss line carries a domain, which leaves no trace in the expected
// address.
const std::vector<std::string> TWO_BOSSES = {
    "Boss,2:280/5",
    list_entry("", 1),
    list_entry("", 66),
    list_entry("Pvt", 2),
    list_entry("Hold", 3),
    list_entry("Down", 4),
    "Boss,2:280/6@fidonet",
    list_entry("", 1),
    "Point,7,Point_System,Somewhere,Sysop,-Unpublished-,300",  // a keyword some lists write
    "Boss,3:3/0",
    list_entry("", 2),
};

// The order is that of the list, not of the numbers: point 66 stands before point 2. The line with
// the keyword Point counts as an ordinary point, 2:280/6.7 with status NORMAL.
const std::vector<PointlistEntry> TWO_BOSSES_LIST = {
    {{2, 280, 5, 1}, S::NORMAL}, {{2, 280, 5, 66}, S::NORMAL}, {{2, 280, 5, 2}, S::PVT},
    {{2, 280, 5, 3}, S::HOLD},   {{2, 280, 5, 4}, S::DOWN},    {{2, 280, 6, 1}, S::NORMAL},
    {{2, 280, 6, 7}, S::NORMAL}, {{3, 3, 0, 2}, S::NORMAL},
};

// With a header the check value is checked; without one the points are taken unchecked.
TEST(Pointlist, PointsOfEachBossWithOrWithoutHeader) {
    Pointlist checked = read_pointlist(list_file(TWO_BOSSES, POINTLIST));
    EXPECT_FALSE(checked.check.damage);
    EXPECT_TRUE(checked.check.header);
    // The streamed text is evaluated only when the comparison fails, so kept[0] is not touched
    // while there are no problems.
    EXPECT_EQ(checked.check.problems.count, 0u) << checked.check.problems.kept[0].text;
    EXPECT_EQ(checked.entries, TWO_BOSSES_LIST);

    std::string bare;
    for (const std::string& l : TWO_BOSSES) bare += l + "\n";
    Pointlist unchecked = read_pointlist(bare);
    EXPECT_FALSE(unchecked.check.damage);
    EXPECT_FALSE(unchecked.check.header);
    EXPECT_EQ(unchecked.entries, TWO_BOSSES_LIST);
    // A first comment line that is no header is only a comment.
    Pointlist commented = read_pointlist("; the points of net 280\r\n" + bare);
    EXPECT_FALSE(commented.check.header);
    EXPECT_EQ(commented.entries, TWO_BOSSES_LIST);

    // Cutting the tail leaves the header whole, so its check value no longer fits the shortened
    // text. Only the start of the message is compared, since rfind from position 0 is a test for a
    // prefix.
    std::string file = list_file(TWO_BOSSES, POINTLIST);
    Pointlist cut = read_pointlist(file.substr(0, file.size() - 30));
    ASSERT_TRUE(cut.check.damage);
    EXPECT_EQ(cut.check.damage->text.rfind("the header's check value is ", 0), 0u);
    Pointlist empty = read_pointlist("");
    // ASSERT_TRUE ends the test when no damage is set, so the dereference after it is not reached
    // without a value.
    ASSERT_TRUE(empty.check.damage);
    EXPECT_EQ(empty.check.damage->text, "the file is empty");
    // A good header is not enough: a list whose Boss line has no point under it counts as damaged.
    Pointlist no_point = read_pointlist(list_file({"Boss,2:280/5"}, POINTLIST));
    ASSERT_TRUE(no_point.check.damage);
    EXPECT_EQ(no_point.check.damage->text, "the list names no point");
}

// Points whose Boss line cannot be read are nobody's: never the points of the boss before.
TEST(Pointlist, PointsOfAnUnreadableBossArePassedOver) {
    Pointlist p = read_pointlist(list_file(
        {
            list_entry("", 9),        // 2: before any Boss
            "Boss,2:280/5",           // 3
            list_entry("", 1),        // 4
            "Boss,280/6",             // 5: no zone
            list_entry("", 2),        // 6
            "Boss,2:280/5",           // 7
            list_entry("", 3),        // 8
            "Boss,2:280/all",         // 9: a wildcard
            list_entry("", 4),        // 10
            "Boss,2:280/5.3",         // 11: a point
            list_entry("", 5),        // 12
            "Boss,2:280/5",           // 13
            list_entry("Host", 281),  // 14: a list of another form
            list_entry("", 6),        // 15
            "Boss,2:280/7",           // 16
            list_entry("", 0),        // 17
            list_entry("", 1),        // 18
            list_entry("", 1),        // 19: listed again
        },
        POINTLIST));
    EXPECT_FALSE(p.check.damage);
    EXPECT_EQ(p.entries, (std::vector<PointlistEntry>{{{2, 280, 5, 1}, S::NORMAL},
                                                      {{2, 280, 5, 3}, S::NORMAL},
                                                      {{2, 280, 7, 1}, S::NORMAL}}));
    std::vector<ListProblem> want = {
        {2, "the points from here on have no Boss line that could be read and are passed over"},
        {5,
         "Boss \"280/6\": no node address zone:net/node; its points are passed over up to the "
         "next Boss line"},
        {6, "the points from here on have no Boss line that could be read and are passed over"},
        {9,
         "Boss \"2:280/all\": no node address zone:net/node; its points are passed over up to "
         "the next Boss line"},
        {10, "the points from here on have no Boss line that could be read and are passed over"},
        {11,
         "Boss \"2:280/5.3\": no node address zone:net/node; its points are passed over up to "
         "the next Boss line"},
        {12, "the points from here on have no Boss line that could be read and are passed over"},
        {14,
         "a Host line has no place in a list of Boss lines; the points up to the next Boss line "
         "are passed over"},
        {17, "\"0\": no point number (1 to 32767); passed over"},
        {19, "2:280/7.1 is listed again; the first entry holds"},
        {0, "5 points passed over: they have no Boss line that could be read"},
    };
    EXPECT_EQ(p.check.problems.kept, want);
}

}  // namespace
}  // namespace urnkeep
