// Whose node it is: a run as root leaves nothing behind that the node's user cannot use, and
// --check looks at the files a run reads and writes as the user who runs the check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/node.h"

namespace urnkeep::test {
namespace {

// The user and group of nobody on Debian; what a test as root makes a node's owner.
constexpr int NOBODY = 65534;

const std::map<std::string, std::string> CLOCK = {
    {"URNKEEP_CLOCK", std::to_string(utc_seconds(2027, 3, 10, 12))}};

const std::string ELECTION =
    "DEFINE ELECT1\n  AREA VOTES\n  FROM 2027.03.01\n  TO 2027.03.15\n  CHOICES\nYES\nNO\nEND\n"
    "  VALID 2:all/all.all\nenddef\n";

bool skip_unless_root(const char* what) {
    if (::geteuid() == 0) return false;
    std::fprintf(stderr, "\n*** SKIPPED: not run as root: %s NOT tested ***\n", what);
    return true;
}

void give(const std::string& path, int uid, int gid) {
    if (::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        ADD_FAILURE() << "cannot chown " << path;
}

TEST(RunAsRoot, RefusesANodeOfAnotherUserAndWritesNothing) {
    if (skip_unless_root("the refusal of a run as root")) GTEST_SKIP() << "not root";
    struct Case {
        const char* what;
        const char* dir;  // made the other user's, or shared with the other group
        bool shared;
        std::string reason;
    } cases[] = {
        {"the netmail directory is the user's", "netmail", false, "/netmail belongs to nobody"},
        {"the work directory is the user's", "work", false, "/work belongs to nobody"},
        {"the netmail directory is shared with a group", "netmail", true,
         "/netmail is shared with the group nogroup"},
    };
    for (const Case& c : cases) {
        TestNode node;
        node.write_standard_control("KILL\n" + ELECTION);
        const TestMessage help = request_message("John Smith", 5, "%HELP", "");
        node.put_message("1.MSG", help);
        const std::string request = help.bytes();
        const std::string dir = node.root() + "/" + c.dir;
        if (c.shared) {
            give(dir, 0, NOBODY);
            ::chmod(dir.c_str(), 02775);
        } else {
            give(dir, NOBODY, NOBODY);
        }
        RunResult r = node.run({"-scan"}, CLOCK);
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_EQ(r.out,
                  "urnkeep --- v1.23  Linux release, December 2026\nby the urnkeep developers\n"
                  "urnkeep Error: Refused to run as root.\n")
            << c.what;
        const std::string run_as = c.shared ? "a member of the group nogroup" : "nobody";
        EXPECT_EQ(r.err, "urnkeep: refused to run as root: " + node.root() + c.reason +
                             "; run it as " + run_as + "\n")
            << c.what;
        // Nothing was written: no log, no lock file, the request as it was.
        EXPECT_FALSE(node.exists("urnkeep.log")) << c.what;
        EXPECT_EQ(node.list("netmail"), std::vector<std::string>{"1.MSG"}) << c.what;
        EXPECT_EQ(node.read("netmail/1.MSG"), request) << c.what;
        EXPECT_EQ(node.list("work"), std::vector<std::string>{}) << c.what;
    }
}

// The check, run as root on such a node, says that it could not see what the node's user may
// do and that a run as root is refused.
TEST(RunAsRoot, CheckAsRootOnANodeOfAnotherUserSaysSo) {
    if (skip_unless_root("--check as root")) GTEST_SKIP() << "not root";
    TestNode node;
    node.write_standard_control(ELECTION);
    node.put_message("1.MSG", TestMessage{});
    give(node.root() + "/netmail", NOBODY, NOBODY);
    RunResult r = node.run({"--check"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, node.root() + "/urnkeep.CTL: warning: checked as root, but " + node.root() +
                         "/netmail belongs to nobody: what nobody may read and write was not "
                         "checked, and a run as root is refused; check as nobody\n");
    EXPECT_FALSE(node.exists("urnkeep.log"));
}

// Files a run writes that the checking user cannot write, each with its reason; the node is
// the checking user's own, as it is when the check runs as the user that runs the robot. The
// files in question are made someone else's (as root) or read-only (as anyone else).
TEST(CheckNodeFiles, FilesTheRunWritesThatTheUserCannot) {
    const bool root = ::geteuid() == 0;
    TestNode node;
    node.write_standard_control(ELECTION);
    node.put_message("1.MSG", TestMessage{});
    node.put_message("2.MSG", TestMessage{});
    node.dir().write("work/ELECT1.VOT", "YES John_Smith 2:280/5.0 pw\r\n");
    node.dir().write("urnkeep.log", "");
    node.dir().write("work/urnkeep.msgid", "6b2e7830\r\n");
    RunOptions as_checker;
    std::vector<std::string> locked = {"work/ELECT1.VOT", "urnkeep.log", "netmail/2.MSG"};
    if (root) {
        // The node is nobody's, the locked files stay root's.
        ::chmod(node.root().c_str(), 0755);
        for (const char* d : {"", "/netmail", "/work", "/move", "/inbound"})
            give(node.root() + d, NOBODY, NOBODY);
        for (const char* f : {"urnkeep.CTL", "netmail/1.MSG", "work/urnkeep.msgid"})
            give(node.root() + "/" + f, NOBODY, NOBODY);
        as_checker.uid = as_checker.gid = NOBODY;
        // nobody may not be able to reach the build directory: a copy of the program.
        std::filesystem::remove(node.root() + "/urnkeep");
        std::filesystem::copy_file(urnkeep_binary(), node.root() + "/urnkeep");
    } else {
        for (const std::string& f : locked) ::chmod((node.root() + "/" + f).c_str(), 0444);
    }
    // The serial file is read, never written in place: reading is all it needs.
    ::chmod((node.root() + "/work/urnkeep.msgid").c_str(), 0444);
    RunResult r = node.run({"--check"}, CLOCK, as_checker);
    EXPECT_EQ(r.status, 1);
    const std::string ctl = node.root() + "/urnkeep.CTL";
    EXPECT_EQ(r.err, ctl + ": error: the log " + node.root() + "/urnkeep.log: Permission denied\n" +
                         ctl + ": error: the ledger of ELECT1 " + node.root() +
                         "/work/ELECT1.VOT: Permission denied\n" + ctl +
                         ": error: 1 message(s) in the netmail directory cannot be written by "
                         "this user, so they cannot be marked (" +
                         node.root() + "/netmail/2.MSG: Permission denied)\n");
}

}  // namespace
}  // namespace urnkeep::test
