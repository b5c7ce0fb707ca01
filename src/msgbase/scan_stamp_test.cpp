#include "msgbase/scan_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace urnkeep {
namespace {

const std::string ONE_ROBOT =
    "urnkeep scan stamp\n"
    "robot 2:280/1.0 2\n"
    "1234 1767225600\n"
    "1240 1767225614\n"
    "check b08ba437b060cacd\n";

// Another robot's record first, with a time before 1970 that the disk in memory may give.
const std::string TWO_ROBOTS =
    "urnkeep scan stamp\n"
    "robot 1:100/1.0 1\n"
    "77 -5\n"
    "robot 2:280/1.0 2\n"
    "1234 1767225600\n"
    "1240 1767225614\n"
    "check 99196cb8b5c2b9dc\n";

platform::ListedFile listed(uint64_t inode, std::time_t mtime, bool described = true) {
    return {"1.MSG", inode, mtime, described};
}

TEST(ScanStamp, WrittenInItsFixedFormSortedAndReadBack) {
    // Given out of order and once twice, written in order and once.
    SeenFiles seen{{{1240, 1767225614}, {1234, 1767225600}, {1240, 1767225614}}};
    std::string text = scan_stamp_text(ScanStamp{}, "2:280/1.0", seen);
    EXPECT_EQ(text, ONE_ROBOT);

    std::optional<ScanStamp> back = parse_scan_stamp(text);
    ASSERT_TRUE(back);
    std::optional<SeenFiles> mine = seen_files_of(*back, "2:280/1.0");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->files, (std::vector<SeenFile>{{1234, 1767225600}, {1240, 1767225614}}));
    EXPECT_FALSE(seen_files_of(*back, "2:280/2.0"));

    // An empty record is a record: every message of an empty listing was judged.
    back = parse_scan_stamp(scan_stamp_text(ScanStamp{}, "2:280/1.0", SeenFiles{}));
    ASSERT_TRUE(back);
    mine = seen_files_of(*back, "2:280/1.0");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->files.empty());
    EXPECT_EQ(robot_key(NodeAddress{2, 280, 1, 0}), "2:280/1.0");
    EXPECT_EQ(robot_key(std::nullopt), "-");
}

TEST(ScanStamp, ARobotRenewsItsOwnRecordAndKeepsTheOthersAsTheyWere) {
    std::optional<ScanStamp> two = parse_scan_stamp(TWO_ROBOTS);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->records.size(), 2u);
    std::optional<SeenFiles> other = seen_files_of(*two, "1:100/1.0");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->files, (std::vector<SeenFile>{{77, -5}}));

    // 2:280/1.0 renews its record in its place; the other robot's comes back byte for byte.
    std::string renewed = scan_stamp_text(*two, "2:280/1.0", SeenFiles{{{9, 10}}});
    EXPECT_EQ(renewed.substr(0, renewed.find("robot 2:280/1.0")),
              "urnkeep scan stamp\nrobot 1:100/1.0 1\n77 -5\n");
    std::optional<ScanStamp> back = parse_scan_stamp(renewed);
    ASSERT_TRUE(back);
    EXPECT_EQ(seen_files_of(*back, "2:280/1.0")->files, (std::vector<SeenFile>{{9, 10}}));
    EXPECT_EQ(seen_files_of(*back, "1:100/1.0")->files, other->files);

    // A robot new to the directory adds its record after the others.
    std::string added = scan_stamp_text(*two, "2:280/2.0", SeenFiles{});
    const size_t body = TWO_ROBOTS.rfind("check");
    EXPECT_EQ(added.substr(0, body), TWO_ROBOTS.substr(0, body));
    EXPECT_NE(added.find("robot 2:280/2.0 0\ncheck "), std::string::npos) << added;
}

TEST(ScanStamp, AnythingButAWholeStampHoldsNoRecord) {
    auto changed = [](size_t at, char c) {
        std::string s = ONE_ROBOT;
        s[at] = c;
        return s;
    };
    std::string no_check = ONE_ROBOT.substr(0, ONE_ROBOT.find("check"));
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty, as an earlier version and a power failure leave it", ""},
        {"cut short", ONE_ROBOT.substr(0, ONE_ROBOT.size() - 1)},
        {"cut at a line end", ONE_ROBOT.substr(0, ONE_ROBOT.find("1240"))},
        {"one digit changed", changed(ONE_ROBOT.find("1234"), '9')},
        {"its check changed", changed(ONE_ROBOT.size() - 2, 'e')},
        {"zeros in place of its last sector", std::string(ONE_ROBOT.size(), '\0')},
        {"no check line", no_check},
        {"more after the check line", ONE_ROBOT + "1 2\n"},
        {"another first line",
         scan_stamp_text(ScanStamp{}, "x", SeenFiles{}).replace(0, 7, "URNKEEP")},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse_scan_stamp(c.text)) << c.what;

    // Whole and checked, but with a record whose lines are no record (another robot wrote
    // them back as it found them), or whose count claims the lines after it.
    auto with_record = [](StampRecord r) {
        return scan_stamp_text(ScanStamp{{std::move(r)}}, "1:100/1.0", SeenFiles{});
    };
    std::optional<ScanStamp> bad_lines = parse_scan_stamp(with_record({"2:280/1.0", 1, "x 5\n"}));
    ASSERT_TRUE(bad_lines);
    EXPECT_FALSE(seen_files_of(*bad_lines, "2:280/1.0"));
    EXPECT_TRUE(seen_files_of(*bad_lines, "1:100/1.0"));
    EXPECT_FALSE(parse_scan_stamp(with_record({"2:280/1.0", 3, "1 5\n"})));
}

TEST(ScanStamp, SeenAndSettled) {
    SeenFiles seen{{{1234, 1000}, {1240, 2000}}};
    EXPECT_TRUE(seen_before(seen, listed(1234, 1000)));
    EXPECT_FALSE(seen_before(seen, listed(1234, 1001)));         // changed in place since
    EXPECT_FALSE(seen_before(seen, listed(1235, 1000)));         // another file under the old time
    EXPECT_FALSE(seen_before(seen, listed(1234, 1000, false)));  // not looked at: not known

    const std::time_t at = 5000;
    EXPECT_TRUE(settled(listed(1, at - 2), at));
    EXPECT_TRUE(settled(listed(1, at - 3600), at));
    EXPECT_FALSE(settled(listed(1, at - 1), at));     // may change again within its second
    EXPECT_FALSE(settled(listed(1, at + 3600), at));  // stamped by a clock ahead of this one
    EXPECT_FALSE(settled(listed(1, at - 3600, false), at));
}

}  // namespace
}  // namespace urnkeep
