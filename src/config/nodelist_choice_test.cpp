/*
 * Covers the way from a file name to a verdict: recognising base and numbered names, choosing the
 * newest across a year's end, and judging a list by damage, header and age. Today is passed in as
 * a fixed date, so the results do not depend on the day the tests run.
 */
#include "config/nodelist_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/nodelist.h"
#include "support/nodelist_fixture.h"

namespace urnkeep {
namespace {

TEST(NodelistChoice, BaseNamesAndNumberedNames) {
    for (const char* base :
         {"nodelist", "/var/lib/ftn/NODELIST", "ftn/z2list", "C:\\FIDO\\NODELIST"})
        EXPECT_TRUE(names_base(base)) << base;
    // A trailing dot counts as an extension, even an empty one. A path that ends in a slash has an
    // empty last component and so names no base.
    for (const char* file :
         {"NODELIST.184", "/var/lib/ftn/points.txt", "./nodelist.", "", "dir/", "/var/lib/ftn.d/"})
        EXPECT_FALSE(names_base(file)) << file;
    // Each rejected name breaks one rule: 000 and 367 the range, Z84 the digits, 18 and 1840 the
    // length. NODEDIFF.184 and NODELIST_184 have the right length and fail only on the base and on
    // the dot.
    struct Case {
        const char* name;
        int day;
    } cases[] = {
        {"NODELIST.184", 184}, {"nodelist.004", 4}, {"NodeList.366", 366}, {"NODELIST.001", 1},
        {"NODELIST.000", 0},   {"NODELIST.367", 0}, {"NODELIST.Z84", 0},   {"NODELIST.18", 0},
        {"NODELIST.1840", 0},  {"NODEDIFF.184", 0}, {"XNODELIST.184", 0},  {"NODELIST", 0},
        {"NODELIST_184", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(list_name_day(c.name, "NODELIST"), c.day) << c.name;
}

// The newest by the day in the name, each day dated as the last such day on or before a week
// from today: across the end of the year the small number is the newer one only once the new
// year has come near.
TEST(NodelistChoice, NewestNumberedAcrossTheYearsEnd) {
    // NODEDIFF.011 and NODELIST.Z11 are decoys: taken for day 11, either would win on 5 January,
    // because 11 January is within the week ahead.
    std::vector<std::string> around_new_year = {"NODELIST.362", "NODELIST.004", "NODEDIFF.011",
                                                "NODELIST.Z11", "nodelist"};
    // On 29 December 2025, day 4 is six days ahead and is dated 4 January 2026, after day 362 (28
    // December 2025). Two days earlier it is eight days ahead, so it falls back to January 2025
    // and loses. Likewise, on 2 January 2025 day 10 is dated 2024, before day 366, which is 31
    // December 2024.
    struct Case {
        std::vector<std::string> names;
        CalendarDate today;
        const char* newest;  // nullptr: none
    } cases[] = {
        {around_new_year, {2026, 1, 5}, "NODELIST.004"},
        {around_new_year, {2025, 12, 29}, "NODELIST.004"},  // it came a week early
        {around_new_year, {2025, 12, 27}, "NODELIST.362"},  // the other is last January's
        {around_new_year, {2026, 6, 1}, "NODELIST.004"},
        {{"NODELIST.100", "NODELIST.114", "NODELIST.107"}, {2026, 4, 30}, "NODELIST.114"},
        {{"NODELIST.366", "NODELIST.001"}, {2025, 1, 3}, "NODELIST.001"},
        {{"NODELIST.366", "NODELIST.003"}, {2025, 1, 2}, "NODELIST.003"},
        {{"NODELIST.366", "NODELIST.010"}, {2025, 1, 2}, "NODELIST.366"},
        {{"nodelist.184", "NODELIST.184"}, {2026, 7, 3}, "NODELIST.184"},
        {{"NODEDIFF.184", "NODELIST.Z84", "NODELIST"}, {2026, 7, 3}, nullptr},
        {{}, {2026, 7, 3}, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = newest_numbered_list(c.names, "NODELIST", c.today);
        SCOPED_TRACE(std::to_string(c.today.year) + "-" + std::to_string(c.today.month) + "-" +
                     std::to_string(c.today.day));
        if (!c.newest) {
            EXPECT_FALSE(got) << *got;
        } else {
            // The fallback text makes a missing result fail as a plain mismatch instead of reading
            // an empty optional.
            EXPECT_EQ(got.value_or("(none)"), c.newest);
        }
    }
}

// A list may decide who votes when it is sound and at most three weeks old.
TEST(NodelistChoice, VerdictByDamageAndAge) {
    // Day 184 of 2026 is 3 July, in agreement with the title. The single Zone entry is needed
    // because a list without entries would be damaged.
    test::ListFile form{.day = 184, .title = "FidoNet Nodelist for Friday, July 3, 2026"};
    Nodelist n = read_nodelist(test::list_file({test::list_entry("Zone", 2)}, form));
    struct Case {
        CalendarDate today;
        ListState state;
        int age;
    } cases[] = {
        {{2026, 7, 3}, ListState::CURRENT, 0},   {{2026, 6, 30}, ListState::CURRENT, -3},
        {{2026, 7, 24}, ListState::CURRENT, 21}, {{2026, 7, 25}, ListState::TOO_OLD, 22},
        {{2027, 7, 5}, ListState::TOO_OLD, 367},  // a year on: the header's year tells
    };
    // The list's date must stay the same whatever today is. On 5 July 2027 the age is 365 + 2 =
    // 367 days; day 184 taken in that year would look only two days old.
    for (const Case& c : cases) {
        ListVerdict v = judge_list(n.check, c.today);
        EXPECT_EQ(v.state, c.state) << c.age;
        EXPECT_EQ(v.age_days, c.age);
        EXPECT_EQ(v.date, (CalendarDate{2026, 7, 3}));
    }
    EXPECT_EQ(judge_list(n.check, {2026, 7, 25}).reason,
              "dated 2026.07.03 (day 184), 22 days ago: older than the 21 days a list may be");
    // The same 22 days pass once the caller raises the bound to 30.
    EXPECT_EQ(judge_list(n.check, {2026, 7, 25}, 30).state, ListState::CURRENT);
    EXPECT_TRUE(judge_list(n.check, {2026, 7, 3}).reason.empty());

    // The copy keeps a header that is current on this day, so only the damage can change the
    // state.
    ListCheck damaged = n.check;
    damaged.damage = ListProblem{1, "the header's check value is 00001, the text's is 00002"};
    ListVerdict v = judge_list(damaged, {2026, 7, 3});
    EXPECT_EQ(v.state, ListState::DAMAGED);
    EXPECT_EQ(v.reason, "line 1: the header's check value is 00001, the text's is 00002");

    ListCheck headerless;  // a pointlist without a header
    v = judge_list(headerless, {2026, 7, 3});
    EXPECT_EQ(v.state, ListState::CURRENT);
    EXPECT_EQ(v.reason, "no header: its date and check value could not be checked");

    // The matching day must add nothing, so the list compared at the end holds just the problem
    // from day 191.
    ListCheck named = n.check;
    check_name_day(named, 184);
    EXPECT_EQ(named.problems.count, 0u);
    check_name_day(named, 191);
    EXPECT_EQ(named.problems.kept,
              (std::vector<ListProblem>{{1, "the file's name says day 191, its header day 184"}}));
}

}  // namespace
}  // namespace urnkeep
