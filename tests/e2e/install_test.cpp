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
    // The units and the logrotate file go under the prefix, unless the build names absolute
    // directories for them, as the Debian package's build does.
    auto placed = [&](const std::string& dir) {
        return fs::exists(root + dir) ? root + dir : stage.path() + dir;
    };
    const std::string units = placed("/lib/systemd/system");
    const std::string logrotate = placed("/etc/logrotate.d") + "/urnkeep";
    EXPECT_EQ(mode_of(bin), 0755u);
    EXPECT_EQ(mode_of(man), 0644u);
    EXPECT_EQ(mode_of(doc + "/urnkeep.ctl.example"), 0644u);
    EXPECT_EQ(mode_of(logrotate), 0644u);
    EXPECT_EQ(stage.read("opt/urnkeep/share/doc/urnkeep/urnkeep.ctl.example"),
              read_source("doc/urnkeep.ctl.example"));
    // The texts the example names, and the shell completion.
    for (const char* text : {"active.txt", "ELECT1.txt"}) {
        EXPECT_EQ(mode_of(doc + "/" + text), 0644u) << text;
        EXPECT_EQ(read_file(doc + "/" + text), read_source(std::string("doc/") + text));
    }
    const std::string completion = root + "/share/bash-completion/completions/urnkeep";
    EXPECT_EQ(mode_of(completion), 0644u);
    EXPECT_EQ(read_file(completion), read_source("doc/bash-completion/urnkeep"));
    EXPECT_EQ(read_file(logrotate), read_source("doc/logrotate/urnkeep"));

    // The installed binary is stripped: no symbol table, no debugging sections, and it runs.
    const std::string installed = read_file(bin);
    EXPECT_EQ(installed.find(".symtab"), std::string::npos) << "the installed binary is stripped";
    EXPECT_EQ(installed.find(".debug_info"), std::string::npos);
    EXPECT_LT(installed.size(), read_file(urnkeep_binary()).size());
    CommandResult version = run_command({bin, "--version"}, stage.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("urnkeep 1.23", 0), 0u) << version.output;

    // The units go into the systemd unit directory under the prefix, run the installed binary
    // wherever PREFIX put it, and are enabled by nobody.
    for (const char* unit : {"urnkeep-scan.service", "urnkeep-results.service"}) {
        std::string text = read_file(units + "/" + unit);
        EXPECT_NE(text.find("ExecStart=/opt/urnkeep/bin/urnkeep --config "), std::string::npos)
            << unit;
        EXPECT_EQ(text.find("/usr/bin/urnkeep"), std::string::npos) << unit;
        EXPECT_EQ(text.find("/usr/local/bin"), std::string::npos) << unit;
    }
    for (const char* unit : {"urnkeep-scan.timer", "urnkeep-results.timer"}) {
        EXPECT_EQ(mode_of(units + "/" + unit), 0644u) << unit;
        EXPECT_EQ(read_file(units + "/" + unit), read_source(std::string("doc/systemd/") + unit));
    }
    EXPECT_FALSE(fs::exists(root + "/etc/systemd")) << "nothing is enabled";

    // `make uninstall` takes away what `make install` put there.
    CommandResult u = run_command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL",
                                   "make", "--no-print-directory", "-C", URNKEEP_SOURCE_DIR,
                                   "uninstall", "DESTDIR=" + stage.path(), "BUILD=" + build},
                                  stage.path());
    EXPECT_EQ(u.status, 0) << u.output;
    for (const std::string& gone : {bin, man, logrotate, units + "/urnkeep-scan.service"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // Put back for the manual page checks below.
    r = run_command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make",
                     "--no-print-directory", "-C", URNKEEP_SOURCE_DIR, "install",
                     "PREFIX=/opt/urnkeep", "DESTDIR=" + stage.path(), "BUILD=" + build},
                    stage.path());
    ASSERT_EQ(r.status, 0) << r.output;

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
    for (const char* word : {"--config",
                             "--help",
                             "--version",
                             "--empty-ok",
                             "PROCESSSENT",
                             "ECHOSTATUS",
                             "UNLISTEDOK",
                             "urnkeep.tim",
                             "TZ",
                             "BUSYLOCK",
                             "urnkeep.lck",
                             "URNKEEP_LOCK_WAIT",
                             "URNKEEP_SYSTEM_DIR",
                             "TAKING TURNS",
                             "/var/lib/urnkeep/",
                             "/var/log/urnkeep/urnkeep.log",
                             "/etc/urnkeep/active.txt",
                             "/etc/logrotate.d/urnkeep",
                             "bash-completion",
                             "GAZETTE",
                             "PUBLISHED RESULTS",
                             "block_fields"})
        EXPECT_NE(text.output.find(word), std::string::npos) << word;
    // Every line fits a terminal of 80 columns, the examples too.
    std::istringstream rendered(text.output);
    for (std::string line; std::getline(rendered, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The program builds on a machine without GoogleTest: a plain configuration asks for nothing
// beyond the compiler (the tests are built only when asked for).
TEST(Install, PlainConfigurationNeedsNoGoogleTest) {
    if (!have("cmake")) {
        std::fprintf(stderr,
                     "\n*** SKIPPED: cmake is not installed: configuration NOT tested ***\n");
        GTEST_SKIP() << "cmake is not installed";
    }
    TempDir build;
    CommandResult r = run_command({"cmake", "-S", URNKEEP_SOURCE_DIR, "-B", build.path(),
                                   "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
                                  build.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("CMake Error"), std::string::npos) << r.output;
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

    // The command lines: indented blocks of the README, .nf blocks of the page, the units'
    // Exec lines.
    std::vector<std::pair<std::string, std::string>> commands;
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    // A command continued on the next line ("\\" at the end, "\\e" in the page) is one line.
    auto add = [&](const char* where, std::string& pending, const std::string& line,
                   const std::string& continued) {
        // The pieces are joined with one blank, as the shell joins them.
        std::string piece = pending.empty() ? line : line.substr(line.find_first_not_of(' '));
        if (piece.size() >= continued.size() &&
            piece.compare(piece.size() - continued.size(), continued.size(), continued) == 0) {
            piece.erase(piece.size() - continued.size());
            pending += piece.substr(0, piece.find_last_not_of(' ') + 1) + " ";
            return;
        }
        commands.emplace_back(where, pending + piece);
        pending.clear();
    };
    std::string pending;
    for (const std::string& line : lines_of(read_source("README.md")))
        if (line.rfind("    ", 0) == 0) add("README.md", pending, line, "\\");
    bool shown = false;
    for (const std::string& line : lines_of(read_source("doc/urnkeep.1"))) {
        if (line == ".nf" || line == ".fi") shown = line == ".nf";
        if (shown) add("urnkeep.1", pending, line, "\\e");
    }
    for (const char* unit : {"urnkeep-scan.service", "urnkeep-results.service"})
        for (const std::string& line : lines_of(read_source(std::string("doc/systemd/") + unit)))
            if (line.rfind("Exec", 0) == 0) commands.emplace_back(unit, line);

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

// crashmail reads ./crashmail.prefs unless told otherwise, and a unit or a cron job runs
// elsewhere: every crashmail command that the README, the units and the manual page give
// names its settings file.
TEST(Install, EveryCrashmailCommandNamesItsSettings) {
    for (const char* file :
         {"README.md", "doc/urnkeep.1", "doc/urnkeep.ctl.example",
          "doc/systemd/urnkeep-scan.service", "doc/systemd/urnkeep-results.service"}) {
        std::istringstream in(read_source(file));
        for (std::string line; std::getline(in, line);) {
            for (const char* verb : {"crashmail SCAN", "crashmail TOSS", "crashmail PACK"}) {
                size_t at = line.find(verb);
                // Text that names the command (`crashmail SCAN` in backquotes, or set in bold in
                // the manual page) is not a command line.
                bool named = at != std::string::npos && at > 0 &&
                             (line[at - 1] == '`' || line[at - 1] == '"' ||
                              line.rfind(".B", 0) == 0 || line.rfind(".BR", 0) == 0);
                EXPECT_TRUE(at == std::string::npos || named) << file << ": " << line;
            }
        }
    }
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
    size_t intro = page.find("The control file of the Debian package");
    ASSERT_NE(intro, std::string::npos);
    size_t start = page.find(".nf\n", intro);
    size_t end = page.find(".fi\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lines_without_comments(page.substr(start + 4, end - start - 4)),
              lines_without_comments(read_source("doc/urnkeep.ctl.example")));
}
// The control file that the package installs as /etc/urnkeep/urnkeep.ctl, with the texts
// it names beside it, passes the check on a fresh node, laid out as the package's postinst lays
// it out (here below a temporary root): nothing but the note that the netmail directory holds
// no message yet; and nothing at all once crashmail has tossed the first netmail.
TEST(Install, ShippedControlFilePassesTheCheckOnAFreshNode) {
    TestNode node;
    const std::string root = node.root() + "/node";
    // Every directory the postinst makes.
    const std::string postinst = read_source("debian/urnkeep.postinst");
    std::vector<std::string> made;
    for (size_t at = postinst.find(" /var/"); at != std::string::npos;
         at = postinst.find(" /var/", at + 1)) {
        std::string dir = postinst.substr(at + 1, postinst.find_first_of(" ;\n", at + 1) - at - 1);
        if (dir != "/var/spool/ftn") made.push_back(dir);
        fs::create_directories(root + dir);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"/var/spool/ftn/msg", "/var/spool/ftn/msg/netmail",
                                              "/var/spool/ftn/urnkeep", "/var/lib/urnkeep",
                                              "/var/log/urnkeep"}));
    // The paths of its lines moved below the root; its comments stay as they are (they would
    // grow past the length of a line).
    std::string ctl;
    std::istringstream example(read_source("doc/urnkeep.ctl.example"));
    for (std::string line; std::getline(example, line);) {
        for (const char* from : {"/var/", "/etc/urnkeep/"}) {
            for (size_t at = 0; line[0] != ';' && (at = line.find(from, at)) != std::string::npos;
                 at += root.size() + 2)
                line.replace(at, std::string(from).size(), root + from);
        }
        ctl += line + "\n";
    }
    // What debian/rules installs into /etc/urnkeep.
    const std::string rules = read_source("debian/rules");
    EXPECT_NE(rules.find("doc/urnkeep.ctl.example debian/urnkeep/etc/urnkeep/urnkeep.ctl"),
              std::string::npos);
    EXPECT_NE(rules.find("doc/active.txt doc/ELECT1.txt debian/urnkeep/etc/urnkeep/"),
              std::string::npos);
    fs::create_directories(root + "/etc/urnkeep");
    node.dir().write("node/etc/urnkeep/urnkeep.ctl", ctl);
    for (const char* text : {"active.txt", "ELECT1.txt"})
        node.dir().write(std::string("node/etc/urnkeep/") + text,
                         read_source(std::string("doc/") + text));
    const std::string netmail = root + "/var/spool/ftn/msg/netmail";
    RunResult r = node.run({"--config", root + "/etc/urnkeep/urnkeep.ctl", "--check"});
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_EQ(r.err, root +
                         "/etc/urnkeep/urnkeep.ctl:12: warning: no message in the netmail "
                         "directory " +
                         netmail + ": a run that scans ends with status 1\n");
    EXPECT_NE(r.out.find("ELECT1"), std::string::npos) << r.out;

    node.dir().write("node/var/spool/ftn/msg/netmail/1.msg",
                     request_message("John Smith", 5, "%HELP", "").bytes());
    r = node.run({"--config", root + "/etc/urnkeep/urnkeep.ctl", "--check"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
}

// The bash completion: the switches and options, and the elections of the control file that
// the command line names after -r.
TEST(Install, BashCompletion) {
    if (!have("bash")) {
        std::fprintf(stderr, "\n*** SKIPPED: bash is not installed: completion NOT tested ***\n");
        GTEST_SKIP() << "bash is not installed";
    }
    TempDir dir;
    dir.write("u.ctl",
              "ADDRESS 2:280/1\r\n; DEFINE COMMENT\r\nDEFINE ELECT1\r\nenddef\r\n"
              "  de LONGERNAME\r\nenddef\r\nDEFINE board\r\nenddef\r\n");
    auto complete = [&](const std::string& words, int cword) {
        CommandResult r = run_command({"bash", "-c",
                                       ". '" + std::string(URNKEEP_SOURCE_DIR) +
                                           "/doc/bash-completion/urnkeep' && COMP_WORDS=(" + words +
                                           ") && COMP_CWORD=" + std::to_string(cword) +
                                           " && _urnkeep && echo \"${COMPREPLY[*]}\""},
                                      dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    EXPECT_EQ(complete("urnkeep --c", 1), "--config --check\n");
    EXPECT_EQ(complete("urnkeep -", 1), "-scan -r --config --check --empty-ok --help --version\n");
    EXPECT_EQ(complete("urnkeep --config u.ctl -r ''", 4), "ELECT1 LONGERNA board\n");
    EXPECT_EQ(complete("urnkeep --config = u.ctl -scan -r E", 6), "ELECT1\n");
    EXPECT_EQ(complete("urnkeep --config u.", 2), "u.ctl\n");
}
#endif

}  // namespace
}  // namespace urnkeep::test
