/*
 * Runs mkresults on ledgers in a work directory and compares the .RES it writes with the expected
 * text, line ends included. Parsing, grouping and printing are thus checked together, through the
 * files alone. Expected reports are put together from HEADER, HEADING and ballot(), or read from
 * recorded fixtures. The failing cases check the return value along with what is left on disk,
 * since nothing may be posted after a 0.
 */
#include "results/results_report.h"

#include <gtest/gtest.h>

#include <optional>

#include "results/report_test_support.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

using ResultsReport = ReportTest;

// Follows the format in mkresults: the name padded to 8 columns, two spaces, five columns for
// (Pvt) or blanks, two spaces, then the dates. That puts 11 spaces after the six characters of
// ELECT1.
const std::string HEADER = "=== ELECT1           1993.01.01 -> 1993.01.31  [VOTES]\r\n\r\n";
// The last CR LF is the blank line that mkresults writes after the heading, whichever text was
// used; a test with its own heading text must add that line itself.
const std::string HEADING =
    "no information available for these results.\r\ncontact urnkeep coordinator\r\n\r\n";

// Builds the "%-37s %s (%s)" line of an election that is not private: John_Smith gets 27 blanks,
// then one space and the address. The size test is needed because resize() would cut a longer
// name, which the report prints whole.
std::string ballot(const std::string& name, const std::string& addr, const std::string& pw) {
    std::string padded = name;
    if (padded.size() < 37) padded.resize(37, ' ');
    return padded + " " + addr + " (" + pw + ")";
}

TEST_F(ResultsReport, WorkedExample) {
    Election e = elect1({"YES", "NO"}, ELECTION_NULL_OK);
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple", "no Jane_Doe 2:280/10.0 pear",
                            "MAYBE Bob_Brown 1:1/1.0 fig"});
    ASSERT_EQ(mkresults(run(), e), 1);
    // MAYBE is not a listed choice, so its ballot goes under (null). Each share is rounded on its
    // own, 1 of 3 to 33.33%, and nothing evens out the sum of 99.99%. The empty string after a
    // total is the blank line that ends a block.
    EXPECT_EQ(
        work("ELECT1.RES"),
        HEADER + HEADING +
            crlf({"*****  YES", ballot("John_Smith", "2:280/2.0", "apple"),
                  "==================== Total 1 (33.33%)", "", "*****  NO",
                  ballot("Jane_Doe", "2:280/10.0", "pear"), "==================== Total 1 (33.33%)",
                  "", "*****  (null)", ballot("Bob_Brown", "1:1/1.0", "fig"),
                  "==================== Total 1 (33.33%)", ""}));
    // The quorum report follows every results report.
    EXPECT_TRUE(has("ELECT1.QUO"));
    // Rebuilding from the same ledger gives the same file.
    std::string first = work("ELECT1.RES");
    ASSERT_EQ(mkresults(run(), e), 1);
    EXPECT_EQ(work("ELECT1.RES"), first);
}

// The block list and what each block lists, for the options and ledgers that shape them.
TEST_F(ResultsReport, BlocksAndTheirBallots) {
    struct Case {
        const char* what;
        std::vector<std::string> choices;
        uint16_t flags;
        std::vector<std::string> ledger;
        std::string blocks;  // the report after the heading
    };
    const std::string long_name(40, 'x');
    // Shares are taken of all ballots in the ledger, listed or not: in the first case Yes has 1 of
    // 2, 50.00%, though the other ballot appears in no block. Two choices that match the same
    // ballots each count them in full, so shares can add up to 200%. A ledger line that starts
    // with a space has an empty choice.
    const Case cases[] = {
        {"no null_ok, no unlisted_ok: an unknown choice is counted but listed nowhere",
         {"Yes", "No"},
         0,
         {"yes A 1:1/1.0 p1", "Maybe B 1:1/2.0 p2"},
         crlf({"*****  Yes", ballot("A", "1:1/1.0", "p1"), "==================== Total 1 (50.00%)",
               "", "*****  No", "==================== Total 0 (0.00%)", ""})},
        {"unlisted_ok: new choices join by case and keep their first spelling",
         {"Yes"},
         ELECTION_UNLISTED_OK,
         {"Maybe A 1:1/1.0 p1", "YES B 1:1/2.0 p2", "MAYBE C 1:1/3.0 p3", "later D 1:1/4.0 p4"},
         crlf({"*****  Yes", ballot("B", "1:1/2.0", "p2"), "==================== Total 1 (25.00%)",
               "", "*****  Maybe", ballot("A", "1:1/1.0", "p1"), ballot("C", "1:1/3.0", "p3"),
               "==================== Total 2 (50.00%)", "", "*****  later",
               ballot("D", "1:1/4.0", "p4"), "==================== Total 1 (25.00%)", ""})},
        {"unlisted_ok: an empty choice gets a block with an empty name",
         {"Yes"},
         ELECTION_UNLISTED_OK,
         {" A 1:1/1.0 p1"},
         crlf({"*****  Yes", "==================== Total 0 (0.00%)", "", "*****  ",
               ballot("A", "1:1/1.0", "p1"), "==================== Total 1 (100.00%)", ""})},
        {"null_ok: an empty choice and an empty password are listed under (null)",
         {"Yes"},
         ELECTION_NULL_OK,
         {" A 1:1/1.0 ", "Yes B 1:1/2.0 p"},
         crlf({"*****  Yes", ballot("B", "1:1/2.0", "p"), "==================== Total 1 (50.00%)",
               "", "*****  (null)", ballot("A", "1:1/1.0", ""),
               "==================== Total 1 (50.00%)", ""})},
        {"two choices equal ignoring case both list the same ballots",
         {"Yes", "YES"},
         0,
         {"yes A 1:1/1.0 p1"},
         crlf({"*****  Yes", ballot("A", "1:1/1.0", "p1"), "==================== Total 1 (100.00%)",
               "", "*****  YES", ballot("A", "1:1/1.0", "p1"),
               "==================== Total 1 (100.00%)", ""})},
        {"private: each ballot shows its password alone",
         {"Yes", "No"},
         ELECTION_PRIVATE,
         {"Yes A 1:1/1.0 p1", "no B 1:1/2.0 p2", "yes C 1:1/3.0 [missing_password]"},
         crlf({"*****  Yes", "p1", "[missing_password]", "==================== Total 2 (66.67%)",
               "", "*****  No", "p2", "==================== Total 1 (33.33%)", ""})},
        {"a name longer than 37 columns pushes the address right, uncut",
         {"Yes"},
         0,
         {"Yes " + long_name + " 1:1/1.0 pw with spaces"},
         crlf({"*****  Yes", long_name + " 1:1/1.0 (pw with spaces)",
               "==================== Total 1 (100.00%)", ""})},
        {"a ledger without lines gives shares of 0.00%",
         {"Yes"},
         ELECTION_NULL_OK,
         {},
         crlf({"*****  Yes", "==================== Total 0 (0.00%)", "", "*****  (null)",
               "==================== Total 0 (0.00%)", ""})},
        {"no choices and no options: no blocks at all", {}, 0, {"Yes A 1:1/1.0 p1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Election e = elect1(c.choices, c.flags);
        write_ledger("ELECT1", c.ledger);
        ASSERT_EQ(mkresults(run(), e), 1);
        std::string header = HEADER;
        // The columns for the privacy mark start at offset 14: 4 for the equals signs and their
        // space, 8 for the padded name and 2 spaces.
        if (c.flags & ELECTION_PRIVATE) header.replace(14, 5, "(Pvt)");
        EXPECT_EQ(work("ELECT1.RES"), header + HEADING + c.blocks);
        EXPECT_TRUE(has("ELECT1.QUO"));
    }
}

// Reports recorded from ledgers that shape the block list in every way: write-ins that differ
// only in case (from each other and from a listed choice), empty choices, ballots for
// "(null)" in both spellings, a listed choice spelled "(Null)", bytes outside a to z that a
// careless case fold would merge ([ and {, @ and `, accented letters), lines that lack fields
// or a line end, and a few hundred ballots of mixed spelling. Each report, results and quorum,
// must stay byte for byte what it was when recorded.
TEST_F(ResultsReport, RecordedLedgersGiveTheRecordedReports) {
    struct Case {
        const char* report;  // tests/fixtures/results/<report>.RES and .QUO
        const char* ledger;  // tests/fixtures/results/<ledger>.VOT
        std::vector<std::string> choices;
        uint16_t flags;
    };
    const uint16_t NULL_OK = ELECTION_NULL_OK, UNLISTED = ELECTION_UNLISTED_OK;
    const Case cases[] = {
        {"mixed-unlisted", "mixed", {"Yes", "No"}, UNLISTED},
        {"mixed-null-unlisted", "mixed", {"Yes", "No"}, static_cast<uint16_t>(NULL_OK | UNLISTED)},
        {"mixed-null", "mixed", {"Yes", "No"}, NULL_OK},
        {"mixed-plain", "mixed", {"Yes", "No"}, 0},
        {"mixed-private-unlisted",
         "mixed",
         {"Yes", "No"},
         static_cast<uint16_t>(ELECTION_PRIVATE | UNLISTED)},
        {"mixed-listed-null", "mixed", {"Yes", "YES", "(Null)"}, 0},
        {"mixed-listed-null-unlisted",
         "mixed",
         {"yes", "(Null)"},
         static_cast<uint16_t>(NULL_OK | UNLISTED)},
        {"mixed-writeins-only", "mixed", {}, UNLISTED},
        {"many-null-unlisted",
         "many",
         {"Alpha", "beta", "GAMMA", "alpha"},
         static_cast<uint16_t>(NULL_OK | UNLISTED)},
        {"many-unlisted", "many", {"Alpha", "beta", "GAMMA"}, UNLISTED},
        {"many-null", "many", {"Alpha", "beta", "GAMMA"}, NULL_OK},
        {"odd-null-unlisted", "odd", {"Yes"}, static_cast<uint16_t>(NULL_OK | UNLISTED)},
        {"odd-null", "odd", {"Yes", "No"}, NULL_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Whichever fixture is used, it is written under the name ELECT1, because mkresults finds
        // the ledger by the election's name. The write also replaces the ledger of the case
        // before.
        dir.write("work/ELECT1.VOT", fixture(std::string("results/") + c.ledger + ".VOT"));
        Election e = elect1(c.choices, c.flags);
        ASSERT_EQ(mkresults(run(), e), 1);
        std::string base = std::string("results/") + c.report;
        EXPECT_EQ(work("ELECT1.RES"), fixture(base + ".RES"));
        EXPECT_EQ(work("ELECT1.QUO"), fixture(base + ".QUO"));
    }
}

TEST_F(ResultsReport, HeaderWithoutAreaAndWithAShortName) {
    Election e = elect1({"Y"});
    e.name = "E";
    e.area.reset();
    e.start_date = {2024, 2, 5};
    e.end_date = {2024, 12, 31};
    write_ledger("E", {"Y A 1:1/1.0 p"});
    ASSERT_EQ(mkresults(run(), e), 1);
    // 57 is the length of the header line: 21 columns before the dates, 24 for the two dates and
    // the arrow, 2 spaces, 8 for [(null)] and 2 for the line end.
    EXPECT_EQ(work("E.RES").substr(0, 57),
              "=== E                2024.02.05 -> 2024.12.31  [(null)]\r\n");
}

TEST_F(ResultsReport, HeadingTextFallsBackFromResultsToInfoToTheBuiltInText) {
    dir.write("work/results.txt", "Results of ELECT1\nline two\r\n");
    dir.write("work/info.txt", "About ELECT1\n");
    const std::string res = *cfg().work_dir + "results.txt";
    const std::string info = *cfg().work_dir + "info.txt";
    const std::string gone = *cfg().work_dir + "gone.txt";
    struct Case {
        std::optional<std::string> results, info;
        std::string heading;
    };
    // A text that is not set is passed over silently, while one that is set but cannot be opened
    // leaves a note line before the next is tried; with both gone, two notes stand above the
    // built-in text. Lines end in CR LF whether the text file had that or a bare line feed.
    const Case cases[] = {
        {res, info, "Results of ELECT1\r\nline two\r\n\r\n"},
        {std::nullopt, info, "About ELECT1\r\n\r\n"},
        {gone, info, "(cannot find or open " + gone + ")\r\nAbout ELECT1\r\n\r\n"},
        {gone, gone,
         "(cannot find or open " + gone + ")\r\n(cannot find or open " + gone + ")\r\n" + HEADING},
    };
    write_ledger("ELECT1", {"YES A 1:1/1.0 p"});
    for (const Case& c : cases) {
        Election e = elect1();
        e.results_text = c.results;
        e.info_text = c.info;
        ASSERT_EQ(mkresults(run(), e), 1);
        EXPECT_EQ(work("ELECT1.RES"), HEADER + c.heading);
    }
}

TEST_F(ResultsReport, NoLedgerLeavesNoReportAndNoQuorum) {
    // A report that cannot be completed never appears under its name: an earlier report stays
    // as it was, and without one there is none.
    Election e = elect1({"YES"});
    // mkresults opens the report before it reads the ledger, so when the ledger turns out to be
    // missing there is a started report that has to be dropped.
    EXPECT_EQ(mkresults(run(), e), 0);
    EXPECT_FALSE(has("ELECT1.RES"));
    EXPECT_FALSE(has("ELECT1.QUO"));
    dir.write("work/ELECT1.RES", "the report of an earlier run");
    EXPECT_EQ(mkresults(run(), e), 0);
    EXPECT_EQ(work("ELECT1.RES"), "the report of an earlier run");
    // The whole directory is listed to show that the dropped report left nothing behind under its
    // temporary name either.
    EXPECT_EQ(dir.list("work"), std::vector<std::string>{"ELECT1.RES"});
}

TEST_F(ResultsReport, QuorumReportThatFailsFailsTheResults) {
    // Posting would otherwise send the results with an empty or cut quorum report.
    Election e = elect1({"YES"});
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple"});
    dir.mkdir("work/ELECT1.QUO");  // a directory: the quorum report cannot be created
    // Keeps whatever the failure prints to stderr out of the test output. The capture has to be
    // ended with GetCapturedStderr() before another one can start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mkresults(run(), e), 0);
    testing::internal::GetCapturedStderr();
    // The .RES is finished and in place before mkquorum runs, so it exists despite the 0: the
    // return value, not a missing file, tells the caller not to post.
    EXPECT_NE(work("ELECT1.RES").find("*****  YES"), std::string::npos);
}

TEST_F(ResultsReport, ReportThatCannotBeCreated) {
    // work_file joins the directory and the file name without adding a separator, so the value has
    // to end in one.
    cfg().work_dir = dir.path() + "/missing\\";
    Election e = elect1({"YES"});
    EXPECT_EQ(mkresults(run(), e), 0);
    EXPECT_FALSE(dir.exists("missing"));
}

TEST_F(ResultsReport, LongLinesAreOneBallot) {
    // A password far beyond any line buffer stays one ballot with its whole text.
    Election e = elect1({"Yes"});
    std::string pw(500, 'p');
    // The short ballot after the long one shows where the line ended: if the password were split,
    // its remainder would count as another ballot and the total would not be 2.
    write_ledger("ELECT1", {"Yes A 1:1/1.0 " + pw, "Yes B 1:1/2.0 q"});
    ASSERT_EQ(mkresults(run(), e), 1);
    EXPECT_EQ(work("ELECT1.RES"),
              HEADER + HEADING +
                  crlf({"*****  Yes", ballot("A", "1:1/1.0", pw), ballot("B", "1:1/2.0", "q"),
                        "==================== Total 2 (100.00%)", ""}));
}

}  // namespace
}  // namespace urnkeep::test
