#include "config/nodelist.h"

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

// Every tier and every kind of member: the addresses follow from the order of the lines.
const std::vector<std::string> EVERY_TIER = {
    list_entry("Zone", 2, "Zone_2"),
    list_entry("", 3, "Zone_Node"),
    list_entry("Region", 24, "Region_24"),
    list_entry("", 1),
    list_entry("Host", 280, "Net_280"),
    list_entry("", 1),
    list_entry("Hub", 100, "Hub_100"),
    list_entry("", 5),
    list_entry("Pvt", 6),
    list_entry("Hold", 7),
    list_entry("Down", 8),
    ";S a comment between the entries",
    list_entry("Host", 281, "Net_281"),
    list_entry("", 5),
    list_entry("Zone", 3, "Zone_3"),
    list_entry("", 7),
};

const std::vector<NodelistEntry> EVERY_TIER_LISTS = {
    {{2, 2, 0, 0}, S::ZONE},     {{2, 2, 3, 0}, S::NORMAL},   {{2, 24, 0, 0}, S::REGION},
    {{2, 24, 1, 0}, S::NORMAL},  {{2, 280, 0, 0}, S::HOST},   {{2, 280, 1, 0}, S::NORMAL},
    {{2, 280, 100, 0}, S::HUB},  {{2, 280, 5, 0}, S::NORMAL}, {{2, 280, 6, 0}, S::PVT},
    {{2, 280, 7, 0}, S::HOLD},   {{2, 280, 8, 0}, S::DOWN},   {{2, 281, 0, 0}, S::HOST},
    {{2, 281, 5, 0}, S::NORMAL}, {{3, 3, 0, 0}, S::ZONE},     {{3, 3, 7, 0}, S::NORMAL},
};

std::vector<int> problem_lines(const Nodelist& n) {
    std::vector<int> lines;
    for (const ListProblem& p : n.check.problems.kept) lines.push_back(p.line);
    return lines;
}

// The same list as published, stored with LF line ends, and without its Ctrl-Z: the same
// addresses, the same check value, nothing wrong.
TEST(Nodelist, ListsEveryTierInEveryStoredForm) {
    struct Form {
        const char* what;
        ListFile form;
    } forms[] = {
        {"as published", {}},
        {"LF line ends", {.line_end = "\n"}},
        {"no Ctrl-Z", {.ctrl_z = false}},
        {"LF, no Ctrl-Z", {.line_end = "\n", .ctrl_z = false}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        Nodelist n = read_nodelist(list_file(EVERY_TIER, f.form));
        EXPECT_FALSE(n.check.damage) << n.check.damage->text;
        EXPECT_EQ(n.check.problems.count, 0u) << n.check.problems.kept[0].text;
        EXPECT_EQ(n.entries, EVERY_TIER_LISTS);
        ASSERT_TRUE(n.check.header);
        EXPECT_EQ(n.check.header->day_number, 184);
        EXPECT_EQ(n.check.header->year, 1987);
        EXPECT_EQ(n.check.header->check_value, n.check.computed_check);
    }
}

// A list that was cut short, edited, or has lost its header cannot be trusted; what it lists
// is still given, for the sysop to look at.
TEST(Nodelist, DamagedWhenItsCheckValueOrHeaderIsWrong) {
    std::string good = list_file(EVERY_TIER);
    std::string edited = good;
    edited.replace(edited.find("Net_280"), 7, "Net_28O");
    std::string header_only = list_file({});
    struct Case {
        const char* what;
        std::string file;
        int line;
        const char* text;  // the beginning of the damage's text
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 60), 1, "the header's check value is "},
        {"cut short by a line", good.substr(0, good.rfind("\r\n", good.size() - 4) + 2), 1,
         "the header's check value is "},
        {"edited", edited, 1, "the header's check value is "},
        {"extended", good.substr(0, good.size() - 1) + list_entry("", 9) + "\r\n\x1a", 1,
         "the header's check value is "},
        {"no header", good.substr(good.find('\n') + 1), 1, "no nodelist header"},
        {"empty", "", 0, "the file is empty"},
        {"only a Ctrl-Z", "\x1a", 0, "the file is empty"},
        {"only its header", header_only, 0, "the list names no node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nodelist n = read_nodelist(c.file);
        ASSERT_TRUE(n.check.damage);
        EXPECT_EQ(n.check.damage->line, c.line);
        EXPECT_EQ(n.check.damage->text.rfind(c.text, 0), 0u) << n.check.damage->text;
    }
    Nodelist edited_list = read_nodelist(edited);
    EXPECT_EQ(edited_list.entries.size(), EVERY_TIER_LISTS.size());
}

// A branch whose opening line cannot be read lists nobody: its members are never listed
// under the net or zone that was open before it.
TEST(Nodelist, UnreadableBranchListsNoneOfItsMembers) {
    Nodelist n = read_nodelist(list_file({
        list_entry("Zone", 2),                              // 2
        list_entry("Host", 280),                            // 3
        list_entry("", 1),                                  // 4
        "Host,28x0,Net,Somewhere,Sysop,-Unpublished-,300",  // 5
        list_entry("", 2),                                  // 6: not 2:280/2
        list_entry("Hub", 3),                               // 7: not 2:280/3
        list_entry("Host", 281),                            // 8
        list_entry("", 2),                                  // 9
        "Zone,0,Zone,Somewhere,Sysop,-Unpublished-,300",    // 10
        list_entry("Host", 5),                              // 11: not in zone 2
        list_entry("", 1),                                  // 12
        list_entry("Zone", 3),                              // 13
        list_entry("", 1),                                  // 14
    }));
    EXPECT_FALSE(n.check.damage);
    std::vector<NodelistEntry> want = {
        {{2, 2, 0, 0}, S::ZONE},   {{2, 280, 0, 0}, S::HOST},   {{2, 280, 1, 0}, S::NORMAL},
        {{2, 281, 0, 0}, S::HOST}, {{2, 281, 2, 0}, S::NORMAL}, {{3, 3, 0, 0}, S::ZONE},
        {{3, 3, 1, 0}, S::NORMAL},
    };
    EXPECT_EQ(n.entries, want);
    EXPECT_EQ(problem_lines(n), (std::vector<int>{5, 6, 10, 11, 12, 0}));
    EXPECT_EQ(n.check.problems.kept[0].text,
              "Host \"28x0\": no net number (1 to 32767); its nodes are passed over up to the "
              "next Zone, Region or Host line");
    EXPECT_EQ(n.check.problems.kept[2].text,
              "Zone \"0\": no zone number (1 to 32767); its nodes are passed over up to the next "
              "Zone line");
    EXPECT_EQ(n.check.problems.kept[3].text,
              "Host 5 stands in no zone that could be read; its nodes are passed over");
    EXPECT_EQ(n.check.problems.kept.back().text,
              "3 nodes passed over: they stand in no zone or net that could be read");
}

// A segment of a list that begins below the Zone line (a region's or a net's) belongs to the
// zone it is given; without one, it lists nobody.
TEST(Nodelist, SegmentWithoutZoneLine) {
    std::string segment = list_file({list_entry("Host", 280), list_entry("", 1)});
    Nodelist in_zone = read_nodelist(segment, 2);
    EXPECT_FALSE(in_zone.check.damage);
    EXPECT_EQ(in_zone.entries,
              (std::vector<NodelistEntry>{{{2, 280, 0, 0}, S::HOST}, {{2, 280, 1, 0}, S::NORMAL}}));
    Nodelist nowhere = read_nodelist(segment);
    EXPECT_TRUE(nowhere.entries.empty());
    ASSERT_TRUE(nowhere.check.damage);
    EXPECT_EQ(nowhere.check.damage->text, "the list names no node");
    EXPECT_EQ(problem_lines(nowhere), (std::vector<int>{2, 3, 0}));
    // Members before the first Host line of a segment stand in no net.
    Nodelist members_first = read_nodelist(list_file({list_entry("", 1)}), 2);
    EXPECT_TRUE(members_first.entries.empty());
}

// What is wrong with a single line is said with its line number and costs only that line.
TEST(Nodelist, LineProblems) {
    Nodelist n = read_nodelist(list_file({
        list_entry("Zone", 2),                                     // 2
        list_entry("Host", 280),                                   // 3
        list_entry("", 0),                                         // 4: no node 0
        list_entry("", 32768),                                     // 5
        ",abc,Name,Somewhere,Sysop,-Unpublished-,300",             // 6
        list_entry("Down", 1),                                     // 7
        list_entry("", 1),                                         // 8: listed again
        ",2,Name",                                                 // 9: too few fields
        list_entry("", 3, std::string(300, 'x')),                  // 10: a long field
        list_entry("", 4, std::string(1100, 'x')),                 // 11: a long line
        "Point,1,Point_System,Somewhere,Sysop,-Unpublished-,300",  // 12: passed over
        "",                                                        // 13
        "   ",                                                     // 14
        list_entry("", 5),                                         // 15: still in net 280
    }));
    EXPECT_FALSE(n.check.damage);
    std::vector<NodelistEntry> want = {
        {{2, 2, 0, 0}, S::ZONE},     {{2, 280, 0, 0}, S::HOST},   {{2, 280, 1, 0}, S::DOWN},
        {{2, 280, 2, 0}, S::NORMAL}, {{2, 280, 3, 0}, S::NORMAL}, {{2, 280, 4, 0}, S::NORMAL},
        {{2, 280, 5, 0}, S::NORMAL},
    };
    EXPECT_EQ(n.entries, want);
    std::vector<ListProblem> problems = {
        {4, "\"0\": no node number (1 to 32767); passed over"},
        {5, "\"32768\": no node number (1 to 32767); passed over"},
        {6, "\"abc\": no node number (1 to 32767); passed over"},
        {8, "2:280/1 is listed again; the first entry holds"},
        {9, "3 fields where a data line has at least 7"},
        {10, "a field of 300 characters, longer than 255"},
        {11, "a line of 1148 characters, longer than 1024"},
    };
    EXPECT_EQ(n.check.problems.kept, problems);
}

TEST(Nodelist, TextAfterTheEndOfFileMarkIsPassedOver) {
    std::string file = list_file({list_entry("Zone", 2), list_entry("", 1)});
    Nodelist n = read_nodelist(file + list_entry("", 2) + "\r\n");
    EXPECT_FALSE(n.check.damage);
    EXPECT_EQ(n.entries.size(), 2u);
    EXPECT_EQ(
        n.check.problems.kept,
        (std::vector<ListProblem>{{0, "text after the end-of-file mark (Ctrl-Z) is passed over"}}));
}

// A file that is no nodelist at all costs a bounded number of problems.
TEST(Nodelist, ProblemsOfALongFileAreCounted) {
    std::vector<std::string> lines = {list_entry("Zone", 2)};
    for (int i = 0; i < 5000; ++i) lines.push_back(list_entry("", 0));
    Nodelist n = read_nodelist(list_file(lines));
    EXPECT_EQ(n.check.problems.count, 5000u);
    EXPECT_EQ(n.check.problems.kept.size(), LIST_PROBLEMS_KEPT);
}

}  // namespace
}  // namespace urnkeep
