/*
 * Checks path translation, text and binary streams, directory search, renaming, time conversion
 * and program look-up through a real `PosixFileSystem`. Tests that need files make them in a
 * temporary directory of their own, often reading the raw bytes back through `dir` so that the
 * stream under test does not check itself. The time tests and the last one change `TZ` or `PATH`,
 * which belong to the whole process, so they set the value before the call and undo it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/clock.h"
#include "platform/dir_search.h"
#include "platform/dos_time.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/host_path.h"
#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep::platform {
namespace {

TEST(HostPath, BackslashesAndDrive) {
    // The drive letter and its colon are dropped, which leaves a path from the root.
    EXPECT_EQ(slash_path("C:\\FIDO\\NETMAIL\\"), "/FIDO/NETMAIL/");
    EXPECT_EQ(slash_path("/var/spool/ftn/netmail\\"), "/var/spool/ftn/netmail/");
    EXPECT_EQ(slash_path("MAIL\\12.MSG"), "MAIL/12.MSG");
}

TEST(HostPath, FindsComponentsWithoutRegardToCase) {
    PosixFileSystem posix;
    test::TempDir dir;
    dir.mkdir("fido/netmail");
    dir.write("fido/netmail/12.msg", "x");
    std::string root = dir.path();
    EXPECT_EQ(host_path(posix, root + "\\FIDO\\NETMAIL\\12.MSG"), root + "/fido/netmail/12.msg");
    // A new file keeps its name as written, inside the directory found.
    EXPECT_EQ(host_path(posix, root + "\\FIDO\\NETMAIL\\13.MSG"), root + "/fido/netmail/13.MSG");
    EXPECT_EQ(host_path(posix, root + "\\FIDO\\NETMAIL\\"), root + "/fido/netmail/");
}

TEST(FileStream, TextModeTranslatesLineEndsAndStopsAtCtrlZ) {
    PosixFileSystem posix;
    test::TempDir dir;
    std::string p = dir.path() + "/t.txt";
    FileStream out;
    ASSERT_TRUE(out.open(posix, p, OpenMode::WRITE, true).ok());
    out.write("one\ntwo\n");
    ASSERT_TRUE(out.close().ok());
    EXPECT_EQ(dir.read("t.txt"), "one\r\ntwo\r\n");

    // The length 15 takes in the literal's closing zero byte; it lies behind the Ctrl-Z, so
    // reading ends before it.
    dir.write("u.txt", std::string("a\r\nb\rc\x1ahidden\n", 15));
    FileStream in;
    ASSERT_TRUE(in.open(posix, dir.path() + "/u.txt", OpenMode::READ, true).ok());
    std::string line;
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(line, "a");
    ASSERT_TRUE(in.read_line(line));
    // The lone carriage return is dropped, and Ctrl-Z ends both this line and the file, although
    // no newline came before it.
    EXPECT_EQ(line, "bc");
    EXPECT_FALSE(in.read_line(line));
}

TEST(FileStream, BinaryHeaderThenText) {
    PosixFileSystem posix;
    test::TempDir dir;
    std::string p = dir.path() + "/m.msg";
    FileStream out;
    ASSERT_TRUE(out.open(posix, p, OpenMode::WRITE, false).ok());
    out.write("\n\x0a");
    // The mode changes in mid-stream: newlines written before this call must stay single bytes,
    // and only the later one becomes a CR LF pair.
    out.set_text(true);
    out.write("x\n");
    out.set_text(false);
    out.put('\0');
    ASSERT_TRUE(out.close().ok());
    EXPECT_EQ(dir.read("m.msg"), std::string("\n\nx\r\n\0", 6));
}

TEST(FileStream, CreateNeverReplaces) {
    PosixFileSystem posix;
    test::TempDir dir;
    dir.write("a", "keep");
    FileStream f;
    EXPECT_FALSE(f.open(posix, dir.path() + "/a", OpenMode::CREATE, false).ok());
    EXPECT_EQ(dir.read("a"), "keep");
}

TEST(DirSearch, MatchesWithoutCaseInNumberOrderShortNamesOnly) {
    PosixFileSystem posix;
    test::TempDir dir;
    for (const char* n : {"12.msg", "3.MSG", "100.MSG", "007.MSG", "README.MSG", ".5.MSG",
                          "123456789.MSG", "x.msg.tmp", "4.TXT"})
        dir.write(n, "");
    dir.mkdir("9.MSG");
    // A name without a number comes first, then 3, 7, 12, 100 by value, not by text. Left out are
    // the directory, the name with a leading dot, the nine-character stem and the other
    // extensions.
    std::vector<std::string> want = {"README.MSG", "3.MSG", "007.MSG", "12.msg", "100.MSG"};
    EXPECT_EQ(dir_search(posix, dir.path() + "\\*.MSG"), want);
    EXPECT_TRUE(dir_search(posix, dir.path() + "\\nothere\\*.MSG").empty());
}

TEST(RenameFile, NeverReplacesAnExistingFile) {
    PosixFileSystem posix;
    test::TempDir dir;
    dir.write("a", "A");
    dir.write("b", "B");
    EXPECT_TRUE(name_taken(rename_file(posix, dir.path() + "/a", dir.path() + "/b")));
    EXPECT_EQ(dir.read("b"), "B");
    // This also shows that the refused rename left its source in place.
    EXPECT_TRUE(rename_file(posix, dir.path() + "/a", dir.path() + "/c").ok());
    EXPECT_EQ(dir.read("c"), "A");
}

TEST(DosTime, LocalWithTwoSecondUnits) {
    setenv("TZ", "UTC0", 1);
    // 1993-01-05 14:03:07 UTC
    DosTime t = dos_time_of(726242587);
    // The year counts from 1980, so 1993 is stored as 13.
    EXPECT_EQ(t.date, (13 << 9) | (1 << 5) | 5);
    // Seconds are halved and rounded down: 7 becomes 3.
    EXPECT_EQ(t.time, (14 << 11) | (3 << 5) | 3);
    unsetenv("TZ");
}

TEST(Clock, TextIsLocalWithZeroPaddedDay) {
    setenv("TZ", "CET-1CEST", 1);
    // In `TZ` a minus sign means east of UTC, so 14:03 UTC reads 15:03.
    EXPECT_EQ(clock_text(726242587), "Tue Jan 05 15:03:07 1993\n");
    unsetenv("TZ");
}

TEST(ProgramPath, RelativeAndOnPath) {
    PosixFileSystem posix;
    std::string cwd = current_dir(posix);
    EXPECT_EQ(program_path(posix, "./bin/urnkeep"), cwd + "/bin/urnkeep");
    EXPECT_EQ(program_path(posix, "/usr/bin/urnkeep"), "/usr/bin/urnkeep");
    test::TempDir dir;
    dir.mkdir("bin");
    dir.write("bin/urnkeep", "#!/bin/sh\n");
    ::chmod((dir.path() + "/bin/urnkeep").c_str(), 0755);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The first entry does not exist, so the search has to go on to the second.
    setenv("PATH", ("/nonexistent:" + dir.path() + "/bin").c_str(), 1);
    EXPECT_EQ(program_path(posix, "urnkeep"), dir.path() + "/bin/urnkeep");
    setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace urnkeep::platform
