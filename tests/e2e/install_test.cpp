// `make install` with PREFIX and DESTDIR, as a sysop or a packager runs it, and the manual page
// it installs as man(1) renders it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "e2e/crashmail_node.h"
#include "support/node.h"
#include "support/temp_dir.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

bool have(const char* program) {
    return run_command({"sh", "-c", std::string("command -v ") + program}, "/").status == 0;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

#ifdef URNKEEP_SOURCE_DIR
TEST(Install, PrefixAndDestdir) {
    if (!have("make")) {
        std::fprintf(stderr,
                     "\n*** SKIPPED: make is not installed: 'make install' NOT tested ***\n");
        GTEST_SKIP() << "make is not installed";
    }
    TempDir stage;
    const std::string build = fs::path(urnkeep_binary()).parent_path().string();
    // A make of its own, not a part of the make that may be running the tests.
    CommandResult r =
        run_command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make",
                     "--no-print-directory", "-C", URNKEEP_SOURCE_DIR, "install",
                     "PREFIX=/opt/urnkeep", "DESTDIR=" + stage.path(), "BUILD=" + build},
                    stage.path());
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string root = stage.path() + "/opt/urnkeep";
    const std::string bin = root + "/bin/urnkeep";
    const std::string man = root + "/share/man/man1/urnkeep.1";
    const std::string doc = root + "/share/doc/urnkeep";
    EXPECT_EQ(mode_of(bin), 0755u);
    EXPECT_EQ(mode_of(man), 0644u);
    EXPECT_EQ(mode_of(doc + "/urnkeep.ctl.example"), 0644u);
    EXPECT_EQ(stage.read("opt/urnkeep/bin/urnkeep"), read_file(urnkeep_binary()))
        << "the installed binary is the one built";
    EXPECT_EQ(stage.read("opt/urnkeep/share/doc/urnkeep/urnkeep.ctl.example"),
              read_source("doc/urnkeep.ctl.example"));

    // The example units run the installed binary, wherever PREFIX put it.
    for (const char* unit : {"urnkeep-scan.service", "urnkeep-results.service"}) {
        std::string text = stage.read("opt/urnkeep/share/doc/urnkeep/systemd/" + std::string(unit));
        EXPECT_NE(text.find("ExecStart=/opt/urnkeep/bin/urnkeep --config "), std::string::npos)
            << unit;
        EXPECT_EQ(text.find("/usr/local/bin"), std::string::npos) << unit;
    }
    for (const char* unit : {"urnkeep-scan.timer", "urnkeep-results.timer"})
        EXPECT_EQ(mode_of(doc + "/systemd/" + unit), 0644u) << unit;

    // man -l renders the installed page without a warning.
    if (!have("man")) {
        std::fprintf(stderr, "\n*** SKIPPED: man is not installed: urnkeep(1) NOT rendered ***\n");
        GTEST_SKIP() << "man is not installed";
    }
    CommandResult page = run_command(
        {"sh", "-c", "MANWIDTH=80 man --warnings -l '" + man + "' 2>&1 >/dev/null"}, "/");
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.output, "") << "warnings while rendering urnkeep(1)";
    CommandResult text =
        run_command({"sh", "-c", "MANWIDTH=80 man -l '" + man + "' | col -b"}, "/");
    ASSERT_EQ(text.status, 0) << text.output;
    for (const char* heading : {"NAME", "SYNOPSIS", "OPTIONS", "CONTROL FILE", "FILES",
                                "ENVIRONMENT", "EXIT STATUS", "TIME", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(text.output.find("\n" + std::string(heading) + "\n"), std::string::npos)
            << heading;
    for (const char* word :
         {"--config", "--help", "--version", "PROCESSSENT", "ECHOSTATUS", "UNLISTEDOK",
          "urnkeep.tim", "TZ", "BUSYLOCK", "urnkeep.lck", "URNKEEP_LOCK_WAIT", "TAKING TURNS"})
        EXPECT_NE(text.output.find(word), std::string::npos) << word;
}

// The README's node section shows the shipped service units as they are, so that a sysop who
// types them from the README gets what `make install` ships.
TEST(Install, ReadmeShowsTheShippedServiceUnits) {
    const std::string readme = read_source("README.md");
    for (const char* unit : {"urnkeep-scan.service", "urnkeep-results.service"}) {
        std::string text = read_source(std::string("doc/systemd/") + unit);
        ASSERT_FALSE(text.empty()) << unit;
        std::string indented;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl - start);
            indented += line.empty() ? "\n" : "    " + line + "\n";
            start = nl == std::string::npos ? text.size() : nl + 1;
        }
        EXPECT_NE(readme.find(indented), std::string::npos) << unit << " differs in README.md";
    }
}

// Every tosser command that the README, the manual page and the shipped units show runs under
// the run lock of the shipped example's netmail directory, so that the tosser never writes into
// it while a run of urnkeep does.
TEST(Install, EveryShownTosserCommandTakesTheRunLock) {
    std::string example = read_source("doc/urnkeep.ctl.example");
    size_t at = example.find("\nNETMAIL ");
    ASSERT_NE(at, std::string::npos);
    size_t end = example.find('\n', at + 1);
    const std::string lock = example.substr(at + 9, end - at - 9) + "/urnkeep.lck";

    // The command lines: indented blocks of the README, .nf blocks of the page, ExecStart lines.
    std::vector<std::pair<std::string, std::string>> commands;
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    for (const std::string& line : lines_of(read_source("README.md")))
        if (line.rfind("    ", 0) == 0) commands.emplace_back("README.md", line);
    bool shown = false;
    for (const std::string& line : lines_of(read_source("doc/urnkeep.1"))) {
        if (line == ".nf" || line == ".fi") shown = line == ".nf";
        if (shown) commands.emplace_back("urnkeep.1", line);
    }
    for (const char* unit : {"urnkeep-scan.service", "urnkeep-results.service"})
        for (const std::string& line : lines_of(read_source(std::string("doc/systemd/") + unit)))
            if (line.rfind("ExecStart=", 0) == 0) commands.emplace_back(unit, line);

    int tosser_commands = 0;
    for (const auto& [where, line] : commands) {
        for (size_t pos = line.find("crashmail "); pos != std::string::npos;
             pos = line.find("crashmail ", pos + 1)) {
            // A command (TOSS, SCAN, SETTINGS ...) follows, not a package name.
            if (pos + 10 >= line.size() || line[pos + 10] < 'A' || line[pos + 10] > 'Z') continue;
            ++tosser_commands;
            std::string before = line.substr(0, pos);
            bool locked =
                before.size() >= lock.size() + 7 &&
                (before.rfind("flock " + lock + " ") == before.size() - lock.size() - 7 ||
                 before.rfind("flock " + lock + " /usr/bin/") == before.size() - lock.size() - 16);
            EXPECT_TRUE(locked) << where << ": " << line;
        }
    }
    EXPECT_GT(tosser_commands, 0);
}

// The manual page's example control file is the shipped one, comments aside.
TEST(Install, ManualShowsTheShippedExampleControlFile) {
    auto lines_without_comments = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != ';') out.push_back(line);
        return out;
    };
    const std::string page = read_source("doc/urnkeep.1");
    size_t intro = page.find("A control file for the node");
    ASSERT_NE(intro, std::string::npos);
    size_t start = page.find(".nf\n", intro);
    size_t end = page.find(".fi\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lines_without_comments(page.substr(start + 4, end - start - 4)),
              lines_without_comments(read_source("doc/urnkeep.ctl.example")));
}
#endif

}  // namespace
}  // namespace urnkeep::test
