// The run driver end to end: banner, exit statuses with their console bytes and log lines,
// the Linux options and the rules by which the program finds its control file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/crashmail_node.h"
#include "platform/format.h"
#include "support/mount_namespace.h"
#include "support/node.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

using test::RunResult;
using test::TestMessage;
using test::TestNode;

const std::string BANNER =
    "urnkeep --- v1.23  Linux release, December 2026\nby the urnkeep developers\n";
const std::string USAGE = "\nUsage:\n        urnkeep  [-scan] { [-r <elect_name>] ... }\n\n";
const std::string HEADER = "----------  Tue 22 Dec 26, urnkeep 1.23\r\n";

// Tue 22 Dec 2026 09:44:01 UTC; the node runs with TZ=UTC0.
const std::map<std::string, std::string> CLOCK = {
    {"URNKEEP_CLOCK", std::to_string(test::utc_seconds(2026, 12, 22, 9, 44, 1))}};

// Runs the binary at `file` with `argv0` as argument 0, in `cwd`, with TZ=UTC0 and the frozen
// clock; `env` adds to the environment.
RunResult run_as(const std::string& file, const std::string& argv0,
                 const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> overrides = CLOCK;
    for (const auto& [k, v] : env) overrides[k] = v;
    std::vector<std::string> env_s = test::child_environment(overrides);
    std::vector<std::string> argv_s = {argv0};
    argv_s.insert(argv_s.end(), args.begin(), args.end());

    std::string out_path = cwd + "/.run-out";
    std::string err_path = cwd + "/.run-err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : env_s) envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(file.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::FILE* f = std::fopen(out_path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    if (f) std::fclose(f);
    ::unlink(out_path.c_str());
    r.err = test::read_file(err_path);
    ::unlink(err_path.c_str());
    return r;
}

std::string too_many_valid_lines() {
    std::string text;
    for (int line = 0; line < 41; ++line) {  // 41 lines of 15: 615 addresses
        text += "  VALID";
        for (int i = 0; i < 15; ++i) text += sformat(" 2:280/%d", line * 15 + i);
        text += "\n";
    }
    return text;
}

TEST(RunStatus, NoControlFileIsStatus1) {
    TestNode node;
    RunResult r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: While opening/reading .CTL file.\n");
    // Standard error names the file and the reason.
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/urnkeep.CTL: No such file or directory\n");
}

// The same run on a machine that has a node's control file in /etc/urnkeep, as a node with
// the package installed has: the test still finds no control file, and the node is left as it
// was. The node is made in a private mount namespace, so that this machine's /etc is not
// touched.
TEST(RunStatus, NoControlFileIsStatus1EvenWhereANodeHasOne) {
    std::string why;
    std::unique_ptr<test::MountNamespace> ns = test::MountNamespace::create(why);
    if (!ns) {
        std::fprintf(stderr,
                     "\n*** SKIPPED: no private mount namespace here (%s): the test run on a "
                     "machine with a node's /etc/urnkeep did NOT run ***\n",
                     why.c_str());
        GTEST_SKIP() << why;
    }
    TestNode node;
    test::TempDir machine;
    machine.mkdir("etc/urnkeep");
    machine.mkdir("node/netmail");
    const std::string live = machine.path() + "/node";
    machine.mkdir("node/work");
    machine.write("etc/urnkeep/urnkeep.ctl", "ADDRESS 2:280/1\nNETMAIL " + live +
                                                 "/netmail\nWORKDIR " + live + "/work\nLOG " +
                                                 live + "/urnkeep.log\n");
    const std::string request = TestMessage{}.bytes();
    machine.write("node/netmail/1.MSG", request);
    ASSERT_TRUE(ns->overlay("/etc", {machine.path() + "/etc", "/etc"}, "", why)) << why;
    ASSERT_EQ(test::read_file(ns->outside("/etc/urnkeep/urnkeep.ctl")).substr(0, 8), "ADDRESS ");

    test::RunOptions inside;
    inside.mount_namespace = ns->pid();
    RunResult r = node.run({"-scan"}, CLOCK, inside);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/urnkeep.CTL: No such file or directory\n");
    EXPECT_EQ(machine.list("node"), (std::vector<std::string>{"netmail", "work"}));
    EXPECT_EQ(machine.list("node/work"), std::vector<std::string>{});
    EXPECT_EQ(machine.list("node/netmail"), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(machine.read("node/netmail/1.MSG"), request);
}

TEST(RunStatus, EmptyNetmailDirectoryIsStatus1AndTheLogGetsNoClosingLine) {
    TestNode node;
    node.write_standard_control("");
    RunResult r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: While opening/reading .CTL file.\n");
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/netmail: no message in the netmail directory\n");
    EXPECT_EQ(node.read("urnkeep.log"), HEADER);

    // A netmail directory that is not there says so.
    node.write_control("NETMAIL " + node.root() + "/nosuch\n");
    r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/nosuch: No such file or directory\n");
    node.write_control("KILL\n");
    r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/urnkeep.CTL: no NETMAIL line\n");
}

// With --empty-ok (the scheduler of a new node) an empty netmail directory is no failure; a
// missing one, or a control file without NETMAIL, still is.
TEST(RunStatus, EmptyOkTakesAnEmptyNetmailDirectoryAsNothingToDo) {
    TestNode node;
    node.write_standard_control("");
    RunResult r = node.run({"--empty-ok", "-scan"}, CLOCK);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + "0 messages processed out of 0\nurnkeep successful.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(node.read("urnkeep.log"),
              HEADER + "  09:44:01  scanned 0 messages, 0 processed\r\n\r\n");
    node.write_control("NETMAIL " + node.root() + "/nosuch\n");
    r = node.run({"-scan", "--empty-ok"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/nosuch: No such file or directory\n");
    node.write_control("KILL\n");
    EXPECT_EQ(node.run({"-scan", "--empty-ok"}, CLOCK).status, 1);
}

TEST(RunStatus, ALogThatCannotBeOpenedIsStatus8) {
    TestNode node;
    // The lines after the failing LOG line are not read: their too long list would be 10.
    node.write_control("LOG " + node.root() + "/first.log\n" + "LOG " + node.root() +
                       "/missing/urnkeep.log\nDEFINE E1\n" + too_many_valid_lines() + "enddef\n");
    RunResult r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: undocumented error :-( .\n");
    EXPECT_EQ(r.err, "urnkeep: cannot open log " + node.root() +
                         "/missing/urnkeep.log: No such file or directory\n");
    EXPECT_FALSE(node.exists("missing"));
    // The earlier log is left as a later LOG line leaves it: header, no closing line.
    EXPECT_EQ(node.read("first.log"), HEADER);
}

TEST(RunStatus, TooManyAddressesIsStatus10) {
    TestNode node;
    node.write_standard_control("DEFINE ELECT1\n" + too_many_valid_lines() + "enddef\n");
    RunResult r = node.run({"-scan"}, CLOCK);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: Too many addresses.\n");
    // The standard control file has five lines; the block's 41st list line is the 47th.
    EXPECT_EQ(r.err, "urnkeep: " + node.root() +
                         "/urnkeep.CTL:47: more than 600 valid addresses in ELECT1\n");
    EXPECT_EQ(node.read("urnkeep.log"),
              HEADER +
                  "  09:44:01  WARNING! Too many valid addresses defined in ELECT1\r\n"
                  "  09:44:01  urnkeep Error: Too many addresses  (errlev 10)\r\n"
                  "\r\n");
}

// A run with nothing to do shows the usage, whatever the state of the node: it reads no
// control file, so it neither fails on one nor opens (or creates) the node's log.
TEST(RunStatus, NoArgumentIsStatus5WhateverTheNode) {
    struct Case {
        const char* node;
        std::function<void(const TestNode&)> make;
    } cases[] = {
        {"a working node",
         [](const TestNode& n) {
             n.write_standard_control("");
             n.put_message("1.MSG", TestMessage{});
         }},
        {"no control file", [](const TestNode&) {}},
        {"an empty netmail directory", [](const TestNode& n) { n.write_standard_control(""); }},
        {"a log that cannot be opened",
         [](const TestNode& n) { n.write_control("LOG " + n.root() + "/missing/u.log\n"); }},
        {"too many addresses",
         [](const TestNode& n) {
             n.write_standard_control("DEFINE ELECT1\n" + too_many_valid_lines() + "enddef\n");
         }},
    };
    for (const Case& c : cases) {
        TestNode node;
        c.make(node);
        // The Linux options are taken out before the count is made.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, {"--config", node.root() + "/urnkeep.CTL"}}) {
            RunResult r = node.run(args, CLOCK);
            EXPECT_EQ(r.status, 5) << c.node;
            EXPECT_EQ(r.out, BANNER + USAGE + "urnkeep Error: Too few arguments.\n") << c.node;
            EXPECT_EQ(r.err, "") << c.node;
            EXPECT_FALSE(node.exists("urnkeep.log")) << c.node;
            EXPECT_FALSE(node.exists("netmail/urnkeep.lck")) << c.node;
        }
    }
}

TEST(RunStatus, ArgumentsThatAreNoSwitchesEndWithStatus0) {
    TestNode node;
    node.write_standard_control("");
    node.put_message("1.MSG", TestMessage{});
    RunResult r = node.run({"foo", "x-r", "-x", "/?", "-"}, CLOCK);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + "urnkeep successful.\n");
    // A single-dash switch that selects nothing is likely a slip (-h for --help): one line
    // says so. "/?" may be a path.
    EXPECT_EQ(r.err,
              "urnkeep: -x: unknown switch, ignored (see urnkeep --help)\n"
              "urnkeep: -: unknown switch, ignored (see urnkeep --help)\n");
    // The word after -r is a name, never a switch: an election that does not exist, which
    // leaves the run's work undone (status 3).
    r = node.run({"-r", "-h"}, CLOCK);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: Some work could not be done.\n");
    EXPECT_EQ(r.err, "urnkeep: -r -h: no such election\n");
}

TEST(LinuxOptions, HelpAndVersionReadNoControlFile) {
    TestNode node;
    node.write_standard_control("");
    RunResult help = node.run({"-scan", "--help"}, CLOCK);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, test::fixture("driver/help.txt"));
    // It fits a terminal of 80 columns, and says what the manual says of the statuses and the
    // environment: every status of the README's table, every variable of the manual.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    const std::string readme = test::read_source("README.md");
    size_t table = readme.find("| Status | Meaning |");
    ASSERT_NE(table, std::string::npos);
    const std::string statuses = help.out.substr(help.out.find("Exit status:"));
    std::istringstream rows(readme.substr(table));
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);  // the heading and its rule
    while (std::getline(rows, row) && row.rfind("| ", 0) == 0) {
        std::string status = row.substr(2, row.find(' ', 2) - 2);
        EXPECT_NE(statuses.find("\n  " + status + " "), std::string::npos) << status;
    }
    const std::string page = test::read_source("doc/urnkeep.1");
    const std::string environment = page.substr(page.find(".SH ENVIRONMENT"));
    for (size_t at = environment.find(".TP\n.B ");
         at != std::string::npos && at < environment.find(".SH ", 4);
         at = environment.find(".TP\n.B ", at + 1)) {
        std::string name = environment.substr(at + 7, environment.find('\n', at + 7) - at - 7);
        EXPECT_NE(help.out.find("  " + name + " "), std::string::npos) << name;
    }
    RunResult version = node.run({"--version"}, CLOCK);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out,
              "urnkeep 1.23\n"
              "Copyright (C) 2026 the urnkeep developers\n"
              "License MIT: <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_FALSE(node.exists("urnkeep.log"));
}

TEST(LinuxOptions, ConfigNamesTheControlFile) {
    TestNode node;  // no urnkeep.CTL next to the program
    std::filesystem::create_directories(node.root() + "/etc");
    node.dir().write("etc/other.ctl", "LOG " + node.root() + "/other.log\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--config", node.root() + "/etc/other.ctl", "-scan"},
          std::vector<std::string>{"-scan", "--config=" + node.root() + "/etc/other.ctl"},
          // DOS texts work as everywhere else: backslashes, and no regard to case.
          std::vector<std::string>{"--config", node.root() + "\\ETC\\OTHER.CTL", "-S"}}) {
        std::filesystem::remove(node.root() + "/other.log");
        RunResult r = node.run(args, CLOCK);
        EXPECT_EQ(r.status, 1) << args[0];  // the netmail directory is missing
        EXPECT_EQ(node.read("other.log"), HEADER) << args[0];
    }
    // --config without a file names no control file that could be read.
    RunResult r = node.run({"-scan", "--config"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "urnkeep Error: While opening/reading .CTL file.\n");
    r = node.run({"--config=", "-scan"}, CLOCK);
    EXPECT_EQ(r.status, 1);
}

// Which control file a program reads is seen from the log that the file opens.
std::string ctl_opening(const std::string& log) {
    return "LOG " + log + "\n";
}

TEST(ControlFilePath, FoundNextToTheProgramByItsBaseName) {
    TestNode node;
    const std::string root = node.root();
    const std::string bin = test::urnkeep_binary();

    // Lower case is found too.
    node.dir().write("urnkeep.ctl", ctl_opening(root + "/lower.log"));
    EXPECT_EQ(node.run({"-scan"}, CLOCK).status, 1);
    EXPECT_TRUE(node.exists("lower.log"));

    // A "." in a directory is no extension: .local/bin/urnkeep reads .local/bin/urnkeep.CTL.
    std::filesystem::create_directories(root + "/.local/bin");
    std::filesystem::create_symlink(bin, root + "/.local/bin/urnkeep");
    node.dir().write(".local/bin/urnkeep.CTL", ctl_opening(root + "/dotted.log"));
    node.dir().write(".local/.CTL", ctl_opening(root + "/wrong.log"));
    run_as(root + "/.local/bin/urnkeep", root + "/.local/bin/urnkeep", {"-scan"}, root);
    EXPECT_TRUE(node.exists("dotted.log"));
    EXPECT_FALSE(node.exists("wrong.log"));

    // A copy under another name with an extension: everything from its first "." is replaced.
    std::filesystem::create_symlink(bin, root + "/vote.v2.bin");
    node.dir().write("vote.CTL", ctl_opening(root + "/vote.log"));
    run_as(root + "/vote.v2.bin", root + "/vote.v2.bin", {"-scan"}, root);
    EXPECT_TRUE(node.exists("vote.log"));

    // Started by a relative path, and found on PATH from elsewhere.
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/elsewhere");
    std::filesystem::create_symlink(bin, root + "/bin/urnkeep");
    node.dir().write("bin/urnkeep.CTL", ctl_opening(root + "/relative.log"));
    run_as(root + "/bin/urnkeep", "bin/urnkeep", {"-scan"}, root);
    EXPECT_TRUE(node.exists("relative.log"));
    node.dir().write("bin/urnkeep.CTL", ctl_opening(root + "/onpath.log"));
    RunResult r = run_as(root + "/bin/urnkeep", "urnkeep", {"-scan"}, root + "/elsewhere",
                         {{"PATH", root + "/bin:/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(node.exists("onpath.log"));
}

// Without one beside it, the program reads the control file of its name in the system's
// directory: here one of the test's own making, named by URNKEEP_SYSTEM_DIR as every test names
// it (empty: none at all).
TEST(ControlFilePath, TheSystemDirectoryWhenThereIsNoneBeside) {
    TestNode node;
    const std::string root = node.root();
    node.dir().mkdir("etc/urnkeep");
    node.dir().mkdir("bin");
    std::filesystem::create_symlink(test::urnkeep_binary(), root + "/bin/urnkeep");
    node.dir().write("etc/urnkeep/urnkeep.ctl", ctl_opening(root + "/system.log"));
    for (const char* dir : {"/etc/urnkeep", "/etc/urnkeep/"}) {
        std::filesystem::remove(root + "/system.log");
        RunResult r = run_as(root + "/bin/urnkeep", root + "/bin/urnkeep", {"-scan"}, root,
                             {{"URNKEEP_SYSTEM_DIR", root + dir}});
        EXPECT_EQ(r.status, 1) << dir;  // no NETMAIL line
        EXPECT_TRUE(node.exists("system.log")) << dir;
    }
    // The one beside the program comes first.
    node.dir().write("bin/urnkeep.CTL", ctl_opening(root + "/beside.log"));
    run_as(root + "/bin/urnkeep", root + "/bin/urnkeep", {"-scan"}, root,
           {{"URNKEEP_SYSTEM_DIR", root + "/etc/urnkeep"}});
    EXPECT_TRUE(node.exists("beside.log"));
    // As the tests run it: no system directory, so the missing file beside it is named.
    std::filesystem::remove(root + "/bin/urnkeep.CTL");
    std::filesystem::remove(root + "/system.log");
    RunResult r = run_as(root + "/bin/urnkeep", root + "/bin/urnkeep", {"-scan"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + root + "/bin/urnkeep.CTL: No such file or directory\n");
    EXPECT_FALSE(node.exists("system.log"));
}

}  // namespace
}  // namespace urnkeep
