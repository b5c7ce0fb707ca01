#include "config/nodelist_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/nodelist_fixture.h"

namespace urnkeep {
namespace {

using test::reference_crc;

TEST(ListCheckValue, AgreesWithTheCheckValueComputedBitByBit) {
    EXPECT_EQ(crc16_xmodem("123456789"), 0x31C3);
    EXPECT_EQ(crc16_xmodem(""), 0);
    std::string all;
    for (int c = 0; c < 256; ++c) {
        std::string one(1, static_cast<char>(c));
        EXPECT_EQ(crc16_xmodem(one), reference_crc(one)) << c;
        all += one;
    }
    EXPECT_EQ(crc16_xmodem(all + all), reference_crc(all + all));
    // Every length and every start, so that every way of cutting a text into pieces of eight
    // and a rest is met.
    std::string mixed;
    for (int i = 0; i < 64; ++i) mixed += static_cast<char>((i * 37 + 11) & 0xff);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len = 0; start + len <= mixed.size(); ++len) {
            std::string_view piece = std::string_view(mixed).substr(start, len);
            ASSERT_EQ(crc16_xmodem(piece), reference_crc(piece)) << start << " " << len;
        }
    }
    // Continued from an earlier value, as the reader does line by line.
    EXPECT_EQ(crc16_xmodem(all, crc16_xmodem("1234")), reference_crc("1234" + all));
}

// The check value is that of the list as published, with CR LF line ends, however the
// system stores it.
TEST(ListCheckValue, CountsEveryLineAsEndedByCrLf) {
    struct Case {
        std::string text;
        std::string as_published;
    } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\n", "a\r\nb\r\n"},
        {"a\nb", "a\r\nb"},      // a last line without its line end has none
        {"a\r\r\n", "a\r\r\n"},  // a CR inside a line is a byte of the line
        {"\n\n", "\r\n\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list_check_value(c.text), reference_crc(c.as_published)) << c.text;
}

TEST(ListText, EndsAtTheFirstCtrlZ) {
    struct Case {
        std::string file;
        std::string text;
        bool more_after_end;
    } cases[] = {
        {"a\r\nb\r\n\x1a", "a\r\nb\r\n", false},
        {"a\r\nb\r\n", "a\r\nb\r\n", false},
        {"a\r\n\x1a\r\n\x1a", "a\r\n", false},
        {"a\r\n\x1a,5,x\r\n", "a\r\n", true},
        {"\x1a", "", false},
    };
    for (const Case& c : cases) {
        ListText t = list_text(c.file);
        EXPECT_EQ(t.text, c.text) << c.file;
        EXPECT_EQ(t.more_after_end, c.more_after_end) << c.file;
    }
}

TEST(ListText, LinesWithEitherLineEnd) {
    LineCursor cursor{"one\r\ntwo\n\nthree\r\r\nfour"};
    ListLine line;
    std::vector<std::pair<int, std::string>> got;
    while (next_line(cursor, line)) got.emplace_back(line.number, std::string(line.text));
    std::vector<std::pair<int, std::string>> want = {
        {1, "one"}, {2, "two"}, {3, ""}, {4, "three\r"}, {5, "four"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(count_lines("one\r\ntwo\n\nthree\r\r\nfour"), 5u);
    EXPECT_EQ(count_lines("one\n"), 1u);
    EXPECT_EQ(count_lines(""), 0u);
    LineCursor empty{""};
    EXPECT_FALSE(next_line(empty, line));
}

TEST(ListHeader, DayNumberCheckValueAndYear) {
    struct Case {
        std::string line;
        bool ok;
        int day = 0;
        int check = 0;
        int year = 0;
    } cases[] = {
        {";A FidoNet Nodelist for Friday, July 3, 1987 -- Day number 184 : 15943", true, 184, 15943,
         1987},
        {";A FidoNet Nodelist for Friday, January 2, 2026 -- Day number 002 : 00042", true, 2, 42,
         2026},
        {";S Day number 366 : 65535  \r", true, 366, 65535},
        {";A Nodelist at 12:30 -- Day number 7:1", true, 7, 1},        // the last colon counts
        {";A Nodelist of 1979 -- Day number 7 : 1", true, 7, 1, 0},    // no year of FidoNet
        {";A Nodelist no. 20260 -- Day number 7 : 1", true, 7, 1, 0},  // five digits: no year
        {";A 2025 then 2026 -- Day number 7 : 1", true, 7, 1, 2026},
        {"; Day number 367 : 1", false},
        {"; Day number 0 : 1", false},
        {"; Day number 1842 : 1", false},
        {"; Day number 184 : 65536", false},
        {"; Day number 184 : 123456", false},
        {"; Day number 184 :", false},
        {"; Day number 184 : 12a45", false},
        {"; Day number : 15943", false},
        {"A FidoNet Nodelist -- Day number 184 : 15943", false},  // no comment
        {"", false},
    };
    for (const Case& c : cases) {
        std::optional<ListHeader> h = read_list_header(c.line);
        ASSERT_EQ(h.has_value(), c.ok) << c.line;
        if (!h) continue;
        EXPECT_EQ(h->day_number, c.day) << c.line;
        EXPECT_EQ(h->check_value, c.check) << c.line;
        EXPECT_EQ(h->year, c.year) << c.line;
    }
}

TEST(ListFields, DataLineAndNumbers) {
    DataLine d = split_data_line("Host,280,Net_280,Somewhere,The_Sysop,-Unpublished-,300,CM  \r");
    EXPECT_EQ(d.keyword, "Host");
    EXPECT_EQ(d.number, "280");
    EXPECT_EQ(d.fields, 8u);
    EXPECT_EQ(d.longest_field, 13u);
    d = split_data_line(",5");
    EXPECT_EQ(d.keyword, "");
    EXPECT_EQ(d.number, "5");
    EXPECT_EQ(d.fields, 2u);
    d = split_data_line("   ");
    EXPECT_EQ(d.keyword, "");
    EXPECT_EQ(d.fields, 1u);

    struct Case {
        const char* field;
        int value;
    } numbers[] = {{"1", 1},      {"32767", 32767}, {"007", 7}, {"0", 0},
                   {"32768", -1}, {"123456", -1},   {"", -1},   {"-5", -1},
                   {"+5", -1},    {"5 ", -1},       {"5a", -1}};
    for (const Case& c : numbers) EXPECT_EQ(list_number(c.field), c.value) << c.field;
}

TEST(ListFields, Keywords) {
    EXPECT_EQ(list_keyword(""), NodeStatus::NORMAL);
    EXPECT_EQ(list_keyword("Zone"), NodeStatus::ZONE);
    EXPECT_EQ(list_keyword("ZONE"), NodeStatus::ZONE);
    EXPECT_EQ(list_keyword("region"), NodeStatus::REGION);
    EXPECT_EQ(list_keyword("Host"), NodeStatus::HOST);
    EXPECT_EQ(list_keyword("Hub"), NodeStatus::HUB);
    EXPECT_EQ(list_keyword("Pvt"), NodeStatus::PVT);
    EXPECT_EQ(list_keyword("Hold"), NodeStatus::HOLD);
    EXPECT_EQ(list_keyword("Down"), NodeStatus::DOWN);
    for (const char* other : {"Point", "Boss", "Zon", "Zones", " ", "Pvt "})
        EXPECT_FALSE(list_keyword(other).has_value()) << other;
    for (NodeStatus s : {NodeStatus::NORMAL, NodeStatus::ZONE, NodeStatus::REGION, NodeStatus::HOST,
                         NodeStatus::HUB, NodeStatus::PVT, NodeStatus::HOLD, NodeStatus::DOWN})
        EXPECT_EQ(list_keyword(status_keyword(s)), s);
}

TEST(ListProblems, KeepsTheFirstHundredAndCountsTheRest) {
    ListProblems p;
    for (int i = 1; i <= 250; ++i) note(p, i, "x");
    EXPECT_EQ(p.count, 250u);
    ASSERT_EQ(p.kept.size(), LIST_PROBLEMS_KEPT);
    EXPECT_EQ(p.kept.back().line, 100);
    EXPECT_EQ(quoted_field("28\x01\xe4x"), "\"28??x\"");
    EXPECT_EQ(quoted_field(std::string(40, 'a')), "\"" + std::string(32, 'a') + "...\"");
}

// A list is dated by its day number in the year that puts it last on or before a week from
// today: across the end of a year, and on day 366.
TEST(ListDate, DayNumberInTheLatestYearThatFits) {
    struct Case {
        CalendarDate today;
        int day;
        CalendarDate date;
    } cases[] = {
        {{2026, 7, 10}, 184, {2026, 7, 3}},
        {{2026, 7, 3}, 184, {2026, 7, 3}},
        {{2026, 6, 26}, 184, {2026, 7, 3}},  // a week early
        {{2026, 6, 25}, 184, {2025, 7, 3}},  // more than a week early: last year's
        {{2026, 1, 2}, 362, {2025, 12, 28}},
        {{2026, 1, 2}, 4, {2026, 1, 4}},
        {{2026, 12, 30}, 4, {2027, 1, 4}},
        {{2026, 3, 1}, 60, {2026, 3, 1}},   // not a leap year: day 60 is 1 March
        {{2028, 3, 1}, 60, {2028, 2, 29}},  // a leap year
        {{2024, 12, 31}, 366, {2024, 12, 31}},
        {{2028, 3, 1}, 366, {2024, 12, 31}},  // the last year that had a day 366
        {{2101, 1, 1}, 366, {2096, 12, 31}},  // 2100 is no leap year
    };
    for (const Case& c : cases) {
        CalendarDate d = list_day_date(c.day, c.today);
        EXPECT_EQ(d, c.date) << c.day << " on " << c.today.year << "-" << c.today.month << "-"
                             << c.today.day;
    }
}

// The year a header names may make a list older than its day number alone, never newer.
TEST(ListDate, HeaderYearOnlyEverMakesTheListOlder) {
    CalendarDate today{2026, 7, 10};
    ListHeader h{184, 0, 0};
    EXPECT_EQ(list_header_date(h, today), (CalendarDate{2026, 7, 3}));
    h.year = 2025;
    EXPECT_EQ(list_header_date(h, today), (CalendarDate{2025, 7, 3}));
    h.year = 1987;
    EXPECT_EQ(list_header_date(h, today), (CalendarDate{1987, 7, 3}));
    h.year = 2027;
    EXPECT_EQ(list_header_date(h, today), (CalendarDate{2026, 7, 3}));
    h = {366, 2025, 0};  // 2025 has no day 366: the year is no help
    EXPECT_EQ(list_header_date(h, today), (CalendarDate{2024, 12, 31}));
    EXPECT_EQ(days_between({2025, 12, 28}, {2026, 1, 2}), 5);
    EXPECT_EQ(days_between({2026, 1, 4}, {2026, 1, 2}), -2);
}

}  // namespace
}  // namespace urnkeep
