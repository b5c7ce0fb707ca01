// The control file reader's problems: each slip a sysop makes, found with its line number,
// while the Config stays what a run has always made of the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/control_file.h"
#include "platform/format.h"

namespace urnkeep {
namespace {

// A control file without a problem. Lines: 1 ADDRESS ... 13 VALID, 14 enddef.
const std::string GOOD =
    "ADDRESS 2:280/1\n"
    "NETMAIL /srv/netmail\n"
    "WORKDIR /srv/work\n"
    "INBOUND /srv/inbound\n"
    "DEFINE ELECT1\n"
    "  AREA VOTES\n"
    "  FROM 2027.03.01\n"
    "  TO 2027.03.15\n"
    "  CHOICES\n"
    "YES\n"
    "NO\n"
    "END\n"
    "  VALID 2:280/*\n"
    "enddef\n";

// GOOD with line `line` (1-based) replaced by `text`, which may hold several lines; an empty
// `line` of 0 appends the text.
std::string with_line(int line, const std::string& text) {
    // Later lines keep their numbers when `text` is a single line, and "\n" blanks a line without
    // moving the rest. With two lines at 13, enddef moves from 14 to 15.
    std::string out;
    size_t pos = 0;
    // Counting starts at 1, so a `line` of 0 matches nothing here and GOOD is copied whole.
    for (int n = 1; pos < GOOD.size(); ++n) {
        // GOOD has to end with a newline. Without one, find gives npos, the + 1 wraps it to 0, and
        // the loop would start again from the top without end.
        size_t end = GOOD.find('\n', pos) + 1;
        // `text` brings its own "\n"; without it, the next line of GOOD would be joined to it.
        out += n == line ? text : GOOD.substr(pos, end - pos);
        pos = end;
    }
    if (line == 0) out += text;
    return out;
}

std::vector<std::string> problems_of(const std::string& text) {
    std::vector<std::string> out;
    for (const ControlProblem& p : read_control_text("/etc/u.ctl", text).problems)
        out.push_back(sformat("%d %s %s", p.line, p.error ? "error" : "warning", p.text.c_str()));
    return out;
}

// Guards the base text of the other cases: if GOOD had a problem of its own, it would turn up in
// the cases built on it and spoil their counts.
TEST(ControlProblems, AGoodFileHasNone) {
    // An empty vector as the expected value makes a failure print the problems that were found.
    EXPECT_EQ(problems_of(GOOD), std::vector<std::string>{});
    // Comments, blank lines, abbreviations, lower case and CR LF line ends are no problems.
    EXPECT_EQ(problems_of("; robot\r\n\r\n" + with_line(3, "work /srv/work\n") + "  ; indented\n"),
              std::vector<std::string>{});
}

TEST(ControlProblems, EverySlipWithItsLine) {
    // One slip: a whole control file and the full list of problems it must give, in the reader's
    // order. A side effect of the slip has to be listed too, as with NBOUND, which is no keyword
    // and also leaves the file without an INBOUND line.
    struct Case {
        // Printed when a check fails, to tell which row of the table it was.
        const char* what;
        // Usually made by with_line. The case without an enddef cuts 7 characters off GOOD
        // instead, the length of "enddef" and its newline.
        std::string text;
        // Being a start is enough, which keeps long texts short here. In the last case the line
        // has 253 characters with its newline: the first piece of 199 begins with ";" and is
        // skipped as a comment, and the other 54 are read as a line of their own, hence a problem
        // that begins with dashes before the one about the length.
        std::vector<std::string> problems;  // "LINE KIND start of the text"
    } cases[] = {
        {"two-digit year",
         with_line(8, "  TO 27.03.15\n"),
         {"8 error TO 27.03.15: the year has two digits"}},
        {"two-digit year, the hint in full",
         with_line(8, "  TO 27.3.15\n"),
         {"8 error TO 27.3.15: the year has two digits; write the date as yyyy.mm.dd "
          "(2027.03.15)"}},
        // The hint shows the form and the date as meant, not the numbers in the order read.
        {"day first",
         with_line(8, "  TO 15.03.2027\n"),
         {"8 error TO 15.03.2027: the year comes first; write the date as yyyy.mm.dd "
          "(2027.03.15)"}},
        {"day first, end of the year",
         with_line(8, "  TO 31.12.2027\n"),
         {"8 error TO 31.12.2027: the year comes first; write the date as yyyy.mm.dd "
          "(2027.12.31)"}},
        {"month 13",
         with_line(8, "  TO 2027.13.15\n"),
         {"8 error TO 2027.13.15: no calendar date"}},
        {"30 February",
         with_line(7, "  FROM 2027.02.30\n"),
         {"7 error FROM 2027.02.30: no calendar date"}},
        {"FROM after TO",
         with_line(7, "  FROM 2027.03.16\n"),
         {"8 error ELECT1: FROM 2027.03.16 is after TO 2027.03.15"}},
        {"no TO", with_line(8, "\n"), {"5 error ELECT1 has no TO date"}},
        {"bad address",
         with_line(13, "  VALID 2:280/* 2:280/x 280\n"),
         {"13 error VALID: \"2:280/x\" is no address", "13 error VALID: \"280\" is no address"}},
        {"robot address",
         with_line(1, "ADDRESS 280/1\n"),
         {"1 error ADDRESS 280/1: the robot's address needs its zone"}},
        {"VALID before ADDRESS",
         "DEFINE X\n  AREA A\n  TO 2027.1.1\n  VALID 280/5 2:280/6\n"
         "  NULLOK\nenddef\n" +
             GOOD,
         {"4 error VALID 280/5 before ADDRESS: its zone is taken as 0"}},
        {"ORIGIN with its text",
         with_line(0, "ORIGIN My Node\nDEFINE E2\n"),
         {"15 error text on the ORIGIN line is ignored"}},
        {"text after a keyword without a word",
         with_line(0, "KILL ; handled mail goes\n"),
         {"15 warning KILL takes no word; \"; handled mail goes\" is ignored"}},
        {"ORIGIN at the end",
         with_line(0, "ORIGIN\n"),
         {"15 error ORIGIN without a line of text after it"}},
        {"origin too long",
         with_line(0, "ORIGIN\n" + std::string(81, 'o') + "\n"),
         {"16 warning the origin is cut to its first 80 characters"}},
        {"robot address with a wildcard",
         with_line(1, "ADDRESS 2:280/*\n"),
         {"1 error ADDRESS: \"2:280/*\" is no node address"}},
        {"comment after STATUS",
         with_line(0, "STATUS K ; kill once sent\n"),
         {"15 error a comment after STATUS is read as attribute letters"}},
        {"unknown attribute letter",
         with_line(0, "ECHOSTATUS PX\n"),
         {"15 warning ECHOSTATUS: \"X\" are no attribute letters"}},
        {"text after the word",
         with_line(0, "HELPTEXT help.txt ; the help\n"),
         {"15 warning text after the word of HELPTEXT is ignored: \"; the help\""}},
        {"outer keyword in a block",
         with_line(13, "  PROCESSSENT\n  VALID 2:280/*\n"),
         {"13 error PROCESSSENT is an outer keyword; inside a definition block it acts as "
          "PRIVATE"}},
        {"NETMAIL in a block",
         with_line(13, "  NETMAIL /x\n  VALID 2:280/*\n"),
         {"13 error NETMAIL is an outer keyword; inside a definition block it acts as NULLOK"}},
        {"KILL in a block",
         with_line(13, "  KILL\n  VALID 2:280/*\n"),
         {"13 error KILL is an outer keyword and does nothing inside a definition block"}},
        {"definition keyword outside",
         with_line(0, "FROM 2027.1.1\nINFO i.txt\n"),
         {"15 error FROM is a definition keyword; outside a definition block it acts as "
          "FORCEINTL",
          "16 error INFO is a definition keyword; outside a definition block it acts as "
          "INBOUND"}},
        {"GAZETTE without its directory",
         with_line(0, "GAZETTE\n"),
         {"15 error GAZETTE without its directory: no results are published"}},
        {"GAZETTE with a code page it cannot read",
         with_line(0, "GAZETTE /srv/www koi8-r\n"),
         {"15 error GAZETTE: \"koi8-r\" is no code page that urnkeep reads (CP437, CP850, CP866, "
          "LATIN-1): CP437 is used"}},
        {"text after the code page",
         with_line(0, "GAZETTE /srv/www CP850 ; the web site\n"),
         {"15 warning text after the code page of GAZETTE is ignored: \"; the web site\""}},
        {"GAZETTE in a block",
         with_line(13, "  GAZETTE /srv/www\n  VALID 2:280/*\n"),
         {"13 error GAZETTE is an outer keyword and does nothing inside a definition block"}},
        {"indented enddef",
         with_line(14, "  enddef\n") + "DEFINE E2\n  AREA B\n  TO 2027.1.1\n"
                                       "  NULLOK\nenddef\n",
         {"14 error an indented enddef does not end the definition block",
          "15 error DEFINE is an outer keyword and does nothing inside a definition block",
          // the next election's lines went into this one
          "17 error ELECT1: FROM 2027.03.01 is after TO 2027.01.01"}},
        {"indented END",
         with_line(12, "  END\nEND\n"),
         {"12 error an indented END does not end the choice block: it is a choice"}},
        {"long name",
         with_line(5, "DEFINE ELECTION1\n"),
         {"5 error the election name ELECTION1 is longer than 8 characters: it is cut to "
          "ELECTION"}},
        {"same name twice",
         GOOD + "DEFINE elect1\n  AREA B\n  TO 2027.1.1\n  NULLOK\nenddef\n",
         {"15 error the election elect1 is defined twice (also on line 5)"}},
        {"no AREA", with_line(6, "\n"), {"5 error ELECT1 has no AREA"}},
        {"no INBOUND", with_line(4, "\n"), {"0 error no INBOUND line"}},
        {"no NETMAIL", with_line(2, "\n"), {"0 error no NETMAIL line"}},
        {"no ADDRESS", with_line(1, "\n"), {"0 error no ADDRESS line"}},
        {"NULLOK and UNLISTEDOK",
         with_line(13, "  NULLOK\n  UNLISTEDOK\n"),
         {"14 warning UNLISTEDOK after NULLOK: NULLOK no longer holds"}},
        {"no choice",
         "ADDRESS 2:280/1\nNETMAIL /n\nINBOUND /i\nDEFINE ELECT1\n  AREA VOTES\n  TO 2027.3.15\n"
         "  CHOICES\nEND\nenddef\n",
         {"4 error ELECT1 has no choice and neither NULLOK nor UNLISTEDOK"}},
        {"no keyword",
         with_line(4, "NBOUND /srv/inbound\n"),
         {"4 warning \"NBOUND\" is no keyword", "0 error no INBOUND line"}},
        {"other word, same letters",
         with_line(0, "LOGFILE /var/log/u.log\n"),
         {"15 warning \"LOGFILE\" is read as LOG"}},
        {"enddef outside",
         with_line(0, "enddef\n"),
         {"15 warning enddef outside a definition block does nothing"}},
        {"a word missing", with_line(0, "HELPTEXT\n"), {"15 warning HELPTEXT without its word"}},
        {"no enddef",
         GOOD.substr(0, GOOD.size() - 7),
         {"5 warning the definition of ELECT1 has no enddef line"}},
        {"NODELIST for ELECTORATE",
         with_line(0, "NODELIST /var/lib/ftn/NODELIST\n"),
         {"15 error NODELIST is no keyword: the nodelist and the pointlist are named by "
          "ELECTORATE <nodelist> [<pointlist>] outside a definition block; this line acts as "
          "NOSTAMP"}},
        {"POINTLIST for ELECTORATE",
         with_line(0, "pointlist /var/lib/ftn/POINTS\n"),
         {"15 error POINTLIST is no keyword: the nodelist and the pointlist are named by "
          "ELECTORATE <nodelist> [<pointlist>] outside a definition block; this line acts as "
          "PROCESSSENT"}},
        {"NODELIST in a block",
         with_line(13, "  NODELIST\n  VALID 2:280/*\n"),
         {"13 error NODELIST is no keyword: the nodelist and the pointlist are named by "
          "ELECTORATE <nodelist> [<pointlist>] outside a definition block; this line acts as "
          "NULLOK"}},
        {"ELECTORATE without its nodelist",
         with_line(0, "ELECTORATE\n"),
         {"15 error ELECTORATE without its nodelist",
          "15 warning ELECTORATE names a nodelist, but no election takes its voters from it"}},
        {"a list age out of bounds",
         with_line(13, "  VALID 2:280/*\n  ELECTORATE\n") + "ELECTORATE /l/NODELIST 400\n",
         {"16 error ELECTORATE: a list may be 1 to 365 days old, not 400"}},
        {"the option without the setting",
         with_line(13, "  ELECTORATE\n"),
         {"5 error ELECT1 takes its voters from the nodelist, but no ELECTORATE line names one"}},
        {"the setting without the option",
         with_line(0, "ELECTORATE /var/lib/ftn/NODELIST\n"),
         {"15 warning ELECTORATE names a nodelist, but no election takes its voters from it"}},
        {"the option outside a block",
         with_line(0, "ENQUIRE\n"),
         {"15 error ENQUIRE is a definition keyword; outside a definition block it acts as "
          "ENQUIRY"}},
        {"a line too long",
         with_line(0, "; " + std::string(250, '-') + "\n"),
         {"15 warning \"-----", "15 warning the line is longer than 198 characters"}},
    };
    // The checks are EXPECT, not ASSERT, so one failing case does not keep the later ones from
    // running.
    for (const Case& c : cases) {
        std::vector<std::string> got = problems_of(c.text);
        // The comparison below stops at the shorter list, so a missing or surplus problem is
        // caught by this count alone. The found problems are printed with it.
        EXPECT_EQ(got.size(), c.problems.size()) << c.what << "\n" << ::testing::PrintToString(got);
        // The smaller size keeps both indexes in range when the counts differ. A found text
        // shorter than the expected one is compared whole by substr and fails as it should.
        for (size_t i = 0; i < std::min(got.size(), c.problems.size()); ++i)
            EXPECT_EQ(got[i].substr(0, c.problems[i].size()), c.problems[i]) << c.what;
    }
}

// Crosses the limit of 600 in the middle of a file and checks both results of the reading: the
// effects stop at the line that went over, while the problems and the Config cover what follows.
TEST(ControlProblems, MoreThan600AddressesEndTheRunAfterTheWarningLine) {
    std::string lines;
    // 41 lines of 15 addresses make 615. The first 40 lines give exactly 600, so the last one goes
    // over the limit.
    for (int l = 0; l < 41; ++l) {
        lines += "  REJECT";
        // The number runs on from line to line, 0 to 14 on the first and 600 to 614 on the last,
        // so no address occurs twice.
        for (int i = 0; i < 15; ++i) lines += sformat(" 2:280/%d", l * 15 + i);
        lines += "\n";
    }
    ControlFileRead r = read_control_text("/etc/u.ctl", with_line(13, lines + "  LOG /x\n"));
    // Nothing after line 53 is carried out: the LOG line after it gives no effect.
    ASSERT_EQ(r.effects.size(), 3u);
    // This one comes from the NETMAIL line, read before the block. The size was checked with
    // ASSERT, which leaves the test on a wrong count, so the indexes used here are in range.
    EXPECT_EQ(r.effects[0].kind, EffectKind::LIST_NETMAIL);
    // The warning stands before END_RUN in the list, so carrying out the effects in order writes
    // it before the run ends.
    EXPECT_EQ(r.effects[1].kind, EffectKind::LOG_TEXT);
    EXPECT_EQ(r.effects[1].text, "WARNING! Too many rejected addresses defined in ELECT1\n");
    EXPECT_EQ(r.effects[2].kind, EffectKind::END_RUN);
    EXPECT_EQ(r.effects[2].status, 10);
    EXPECT_EQ(r.effects[2].line, 53);
    ASSERT_EQ(r.problems.size(), 2u);
    // The limit is reported once, on the line that crosses it, although that line goes over by 15
    // addresses.
    EXPECT_EQ(r.problems[0].line, 53);
    EXPECT_EQ(r.problems[1].line, 54);  // LOG inside the block
    // The reading goes on, for the check: the rest of the file is in the Config.
    EXPECT_EQ(r.config.elections[0].rejected.size(), 615u);
}

// Checks that effects keep the order of the file, with an outer MOVE, a MOVE inside a block and
// two LOG lines between them. The text lacks ADDRESS and INBOUND, and its definition is
// incomplete, but the problems are not looked at here.
TEST(ControlProblems, EffectsInTheOrderOfTheirLines) {
    ControlFileRead r = read_control_text(
        "/etc/u.ctl", "LOG /l1\nNETMAIL /n\nMOVE /m\nDEFINE E\n  MOVE /em\nenddef\nLOG /l2\n");
    // Each effect becomes "LINE KIND PATH ELECTION", so that one comparison covers number, order
    // and content.
    std::vector<std::string> got;
    // The kind is printed as its number, so a change to the order of EffectKind changes the
    // expected strings too.
    for (const ControlEffect& e : r.effects)
        got.push_back(
            sformat("%d %d %s %d", e.line, static_cast<int>(e.kind), e.path.c_str(), e.election));
    EXPECT_EQ(got, (std::vector<std::string>{"1 0 /l1 -1", "2 1 /n/ -1", "3 2 /m/ -1", "5 2 /em/ 0",
                                             "7 0 /l2 -1"}));
    // Both LOG lines give an effect, but the Config holds one path, and the later line wins.
    EXPECT_EQ(r.config.log_path, "/l2");
}

}  // namespace
}  // namespace urnkeep
