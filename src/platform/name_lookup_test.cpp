// The quick paths of the file services: a name is used as written when it is there, looked up
// by its spellings or by reading the directory when it is not, and lines are read in pieces.
// Each must give what the plain rules give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/host_path.h"
#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep::platform {
namespace {

TEST(NameLookup, AnotherSpellingOfTheLastName) {
    PosixFileSystem posix;
    test::TempDir dir;
    // Few letters (looked up by spelling) and many (looked up by reading the directory); two
    // spellings of one name give the alphabetically first, whichever way it is looked up.
    for (const char* n : {"12.msg", "ReadMe.Txt", "ab.MSG", "AB.msg", "urnkeep.LOG", "URNKEEP.log"})
        dir.write(n, n);
    const std::string d = dir.path() + "/";
    struct Case {
        std::string asked, found;
    };
    for (const Case& c : std::vector<Case>{
             {"12.MSG", "12.msg"},
             {"12.msg", "12.msg"},
             {"README.TXT", "ReadMe.Txt"},
             {"Ab.Msg", "AB.msg"},
             {"Urnkeep.Log", "URNKEEP.log"},
             {"13.MSG", "13.MSG"},  // not there: kept as written
             {"NOTTHERE.TXT", "NOTTHERE.TXT"},
         }) {
        EXPECT_EQ(host_path(posix, d + c.asked), d + c.found) << c.asked;
    }
    // The directory as written is found in another spelling too.
    dir.mkdir("Net/Mail");
    dir.write("Net/Mail/7.msg", "");
    EXPECT_EQ(host_path(posix, d + "NET\\MAIL\\7.MSG"), d + "Net/Mail/7.msg");
    EXPECT_EQ(host_path(posix, d + "NET\\MAIL\\8.MSG"), d + "Net/Mail/8.MSG");
}

TEST(NameLookup, EveryOpenModeFindsAFileInAnotherSpelling) {
    PosixFileSystem posix;
    test::TempDir dir;
    const std::string asked = dir.path() + "/LEDGER.VOT";
    auto only_the_lower_case_file = [&] {
        EXPECT_FALSE(dir.exists("LEDGER.VOT"));
        EXPECT_TRUE(dir.exists("ledger.vot"));
    };
    dir.write("ledger.vot", "one\r\n");
    FileStream f;
    ASSERT_TRUE(f.open(posix, asked, OpenMode::APPEND, true).ok());
    f.write("two\n");
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ(dir.read("ledger.vot"), "one\r\ntwo\r\n");
    only_the_lower_case_file();

    ASSERT_TRUE(f.open(posix, asked, OpenMode::UPDATE, false).ok());
    f.write_bytes("ONE", 3);
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ(dir.read("ledger.vot"), "ONE\r\ntwo\r\n");

    ASSERT_TRUE(f.open(posix, asked, OpenMode::READ, true).ok());
    std::string line;
    ASSERT_TRUE(f.read_line(line));
    EXPECT_EQ(line, "ONE");
    (void)f.close();

    EXPECT_FALSE(
        f.open(posix, asked, OpenMode::CREATE, false).ok());  // it exists, in another spelling
    ASSERT_TRUE(f.open(posix, asked, OpenMode::WRITE, true).ok());
    f.write("new\n");
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ(dir.read("ledger.vot"), "new\r\n");
    only_the_lower_case_file();
    EXPECT_TRUE(file_exists(posix, asked));
}

TEST(NameLookup, TemporaryFilesAreCreatedUnderTheirExactName) {
    PosixFileSystem posix;
    test::TempDir dir;
    dir.write("URNKEEP.R00", "someone else's");
    FileStream f;
    ASSERT_TRUE(f.open(posix, dir.path() + "/urnkeep.r00", OpenMode::CREATE_TEMP, false).ok());
    f.write("mine");
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ(dir.read("urnkeep.r00"), "mine");
    EXPECT_EQ(dir.read("URNKEEP.R00"), "someone else's");
    // The exact name is never opened again.
    EXPECT_FALSE(f.open(posix, dir.path() + "/urnkeep.r00", OpenMode::CREATE_TEMP, false).ok());
    EXPECT_EQ(dir.read("urnkeep.r00"), "mine");
}

TEST(NameLookup, RenameFindsTheSourceAndTheTargetInAnySpelling) {
    PosixFileSystem posix;
    test::TempDir dir;
    dir.write("12.msg", "twelve");
    dir.write("13.Msg", "thirteen");
    const std::string d = dir.path() + "/";
    EXPECT_TRUE(name_taken(rename_file(posix, d + "12.MSG", d + "13.MSG")));
    EXPECT_TRUE(rename_file(posix, d + "12.MSG", d + "14.MSG").ok());
    EXPECT_EQ(dir.read("14.MSG"), "twelve");
    EXPECT_FALSE(dir.exists("12.msg"));
    EXPECT_TRUE(name_missing(rename_file(posix, d + "12.MSG", d + "15.MSG")));
}

TEST(ReadLine, TextAndBinaryRules) {
    PosixFileSystem posix;
    struct Case {
        std::string bytes;
        bool text;
        std::vector<std::string> lines;
    };
    const std::string long_line(100000, 'x');
    for (const Case& c : std::vector<Case>{
             {"a\r\nb", true, {"a", "b"}},
             {"\r\n\r\n", true, {"", ""}},
             {"\n", true, {""}},
             {"\r", true, {}},
             {"x\r\ry\r\n", true, {"xy"}},
             {std::string("x\x1ay\nz\n"), true, {"x"}},
             {std::string("\x1a"), true, {}},
             {std::string("\r\x1a\n"), true, {}},
             {std::string("a\0b\n", 4), true, {std::string("a\0b", 3)}},
             {long_line + "\r\nend", true, {long_line, "end"}},
             {std::string("a\r\x1a"
                          "b\n\r\n"),
              false,
              {std::string("a\r\x1a"
                           "b"),
               "\r"}},
         }) {
        test::TempDir dir;
        dir.write("f", c.bytes);
        FileStream in;
        ASSERT_TRUE(in.open(posix, dir.path() + "/f", OpenMode::READ, c.text).ok());
        std::vector<std::string> got;
        std::string line;
        while (in.read_line(line)) got.push_back(line);
        EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes.substr(0, 20));
        EXPECT_FALSE(in.read_line(line));
    }
}

TEST(LocalTime, FollowsAChangeOfTheZoneWithinARun) {
    // TZ is changed behind the clock's back (setenv alone, no tzset), as a test or a caller may.
    const std::time_t t = 726242587;  // 1993-01-05 14:03:07 UTC
    std::optional<std::string> old;
    if (const char* v = std::getenv("TZ")) old = v;
    struct Case {
        const char* tz;
        int hour;
    };
    for (const Case& c :
         std::vector<Case>{{"UTC0", 14}, {"EST5", 9}, {"CET-1CEST", 15}, {"UTC0", 14}}) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(local_time(t).tm_hour, c.hour) << c.tz;
    }
    ::setenv("TZ", "CET-1CEST", 1);
    EXPECT_EQ(clock_text(t), "Tue Jan 05 15:03:07 1993\n");
    if (old) {
        ::setenv("TZ", old->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace urnkeep::platform
