/*
 * Checks the way from a message file name to its number and on to the next name, first on plain
 * strings and then on scratch directories. The string tests need no files, as the next name
 * follows from the last one alone. The directory tests scan for the highest name, feed it to
 * next_message_name, and finally try the search for a gap once the top number is reached. One
 * string carries the state throughout: each call reads the last name from it and leaves the new
 * one there.
 */
#include "msgbase/msg_number.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

TEST(MessageNumber, LeadingDigits) {
    struct Case {
        const char* name;
        long number;
    } cases[] = {
        {"12.MSG", 12},
        {"0012.MSG", 12},
        {"007.MSG", 7},
        {"ABC.MSG", 0},
        {"3A.MSG", 3},
        {"", 0},
        {"12.msg", 12},
        {"32767.MSG", 32767},
        {"32768.MSG", 32768},  // never negative past 32767
        {"65536.MSG", 65536},
        {"99999999.MSG", 99999999},
        {"123456789012", MAX_MESSAGE_NUMBER},  // too long for a name: no overflow
        {".MSG", 0},
        {"-5.MSG", 0},
    };
    // Reading stops at the first character that is not a digit, so 3A gives 3 and -5 gives 0. The
    // twelve-digit name is cut off at its ninth digit, where 123456789 passes the maximum.
    for (const Case& c : cases) EXPECT_EQ(message_number(c.name), c.number) << c.name;
}

TEST(NextMessageName, AdvancesTheBufferInPlace) {
    std::string last;
    // An empty buffer counts as number 0 without an extension, hence 1 and the default .MSG.
    EXPECT_EQ(next_message_name(last), "1.MSG");
    EXPECT_EQ(last, "1.MSG");

    last = "9.MSG";
    std::string& same = next_message_name(last);
    EXPECT_EQ(&same, &last);
    EXPECT_EQ(last, "10.MSG");
    EXPECT_EQ(next_message_name(last), "11.MSG");
}

TEST(NextMessageName, Table) {
    struct Case {
        const char* last;
        const char* next;
    } cases[] = {
        {"ABC.MSG", "1.MSG"},        {"README.MSG", "1.MSG"}, {"007.MSG", "8.MSG"},
        {"12.msg", "13.msg"},  // a Linux tosser's lower-case names keep their case
        {"12.Msg", "13.Msg"},        {"12", "13.MSG"},        {"12.TXT", "13.MSG"},
        {"32767.MSG", "32768.MSG"},  // never negative
        {"99999.msg", "100000.msg"},
    };
    // The extension is kept only when it is .MSG in some letter case; 12.TXT and 12 both fall back
    // to .MSG.
    for (const Case& c : cases) {
        std::string last = c.last;
        EXPECT_EQ(next_message_name(last), c.next) << c.last;
    }
}

TEST(ScanHighestMessage, TakesTheHighestNumber) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    // Compared as text, 7.MSG would win over 12.MSG. 40.PKT has a higher number but does not match
    // the pattern.
    for (const char* n : {"3.MSG", "12.MSG", "7.MSG", "notes.txt", "40.PKT"}) dir.write(n, "x");
    dir.mkdir("99.MSG");  // a directory is not a message
    std::string last;
    // The result is the number of files matched, not the highest message number.
    EXPECT_EQ(scan_highest_message(posix, last, dir.path() + "/"), 3);
    EXPECT_EQ(last, "12.MSG");
}

TEST(ScanHighestMessage, NamesWithoutNumbersAndCase) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    dir.write("README.MSG", "x");
    std::string last;
    EXPECT_EQ(scan_highest_message(posix, last, dir.path() + "\\"), 1);
    // The first name found is taken before any comparison, so a name that counts as 0 can still be
    // the highest.
    EXPECT_EQ(last, "README.MSG");
    EXPECT_EQ(next_message_name(last), "1.MSG");

    // A tosser's lower-case names are found, and the next name follows their spelling.
    test::TempDir lower;
    lower.write("2.msg", "x");
    lower.write("12.msg", "x");
    last.clear();
    EXPECT_EQ(scan_highest_message(posix, last, lower.path() + "/"), 2);
    EXPECT_EQ(last, "12.msg");
    EXPECT_EQ(next_message_name(last), "13.msg");
}

TEST(ScanHighestMessage, NothingMatchesLeavesTheBuffer) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    dir.write("1.TXT", "x");
    std::string last = "5.MSG";
    EXPECT_EQ(scan_highest_message(posix, last, dir.path() + "/"), -1);
    EXPECT_EQ(last, "5.MSG");
    // A missing directory gives the same -1 as one without matches, and the buffer survives both.
    EXPECT_EQ(scan_highest_message(posix, last, dir.path() + "/missing/"), -1);
    EXPECT_EQ(last, "5.MSG");
}

TEST(NextFreeMessageName, PastTheTopTakesTheLowestNumberNoNameHas) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    // Every kind of entry holds its number: a link, a FIFO or a directory is a name taken.
    dir.write("99999999.MSG", "x");
    dir.write("1.MSG", "x");
    dir.write("2.msg", "x");
    dir.mkdir("3.MSG");
    // The link's target does not exist, so a check that followed links would take number 4 for
    // free.
    ASSERT_EQ(::symlink("nowhere", (dir.path() + "/4.MSG").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/5.MSG").c_str(), 0644), 0);
    dir.write("7.MSG", "x");
    struct Case {
        const char* last;
        const char* next;
    } cases[] = {
        {"41.MSG", "42.MSG"},  // below the top, the next number as ever
        {"99999998.MSG", "99999999.MSG"},
        {"99999999.MSG", "6.MSG"},
        {"99999999.msg", "6.msg"},  // the spelling of the names goes on
    };
    // In the last two cases the numbers in use are 1 to 5, 7 and 99999999: the candidate climbs
    // from 1 to 6 and stops there, as 7 is already above it. The first two only add one and do not
    // read the directory.
    for (const Case& c : cases) {
        std::string last = c.last;
        EXPECT_EQ(next_free_message_name(posix, last, dir.path() + "/"), c.next) << c.last;
        EXPECT_EQ(last, c.next);
    }
}

}  // namespace
}  // namespace urnkeep
