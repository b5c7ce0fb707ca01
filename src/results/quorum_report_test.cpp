/*
 * Checks the quorum report by building it from small ledgers and comparing the finished file, line
 * ends included, with the text expected. Most tests set up an election, write its ledger, call
 * mkquorum and read ELECT1.QUO back; the failure tests look at standard error and the count of
 * logged failures instead. quorum_order is tested by itself, because mkquorum sorts by packed keys
 * of its own and doesn't call it. The two must keep the same order, so a change to one needs the
 * other changed too.
 */
#include "results/quorum_report.h"

#include <gtest/gtest.h>

#include "results/report_test_support.h"

namespace urnkeep::test {
namespace {

using QuorumReport = ReportTest;

// The name is padded to eight columns and two spaces follow, hence four spaces after ELECT1.
const std::string HEADER = "=== ELECT1    QUORUM 1993.01.01 -> 1993.01.31  [VOTES]\r\n";

TEST_F(QuorumReport, WorkedExample) {
    Election e = elect1({"YES", "NO"});
    // The ledger order is the reverse of the report's: as text, "2:280/10.0" comes before
    // "2:280/2.0", since '1' is below '2'.
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple", "NO Jane_Doe 2:280/10.0 pear"});
    ASSERT_EQ(mkquorum(run(), e), 1);
    EXPECT_EQ(work("ELECT1.QUO"),
              HEADER + crlf({"2:280/10.0       Jane_Doe", "2:280/2.0        John_Smith",
                             "============================== Total 2", ""}));
}

TEST_F(QuorumReport, OrderByAddressTextThenTwoLettersAndColumnCuts) {
    // Private or not, with odd choices and passwords: only addresses and names are shown.
    Election e = elect1({"YES"}, ELECTION_PRIVATE);
    const std::string name40 = "N" + std::string(39, 'x');
    // The leading space gives Zed an empty choice, and the trailing one an empty password. Al and
    // bob share an address, so the 18th character decides: 'A' before 'B', against their ledger
    // order.
    write_ledger("ELECT1", {
                               "YES bob 2:280/1.0 secret1",
                               " Zed 2:28/1.0 ",
                               "maybe Al 2:280/1.0 secret2",
                               "YES " + name40 + " 12345:12345/12345.12345 pw",
                               "YES ALice 1:1/1.0 pw",
                           });
    ASSERT_EQ(mkquorum(run(), e), 1);
    EXPECT_EQ(work("ELECT1.QUO"),
              HEADER + crlf({
                           "12345:12345/123  " + name40.substr(0, 35),  // '2' sorts before ':'
                           "1:1/1.0          ALice",
                           "2:28/1.0         Zed",
                           "2:280/1.0        Al",
                           "2:280/1.0        bob",
                           "============================== Total 5",
                           "",
                       }));
    EXPECT_EQ(work("ELECT1.QUO").find("secret"), std::string::npos);
}

TEST(QuorumOrder, ComparesNineteenCharactersIgnoringCase) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Padding the address to 15 puts the name at index 17, so the 19 characters compared end with
    // its second letter.
    auto rec = [](const char* addr, const char* name) {
        std::string r = addr;
        r.resize(15, ' ');
        return r + "  " + name + "\n";
    };
    // In the last case the line end (10) stands against 'B' (66), which is why each record must
    // keep its "\n".
    const Case cases[] = {
        {rec("2:280/10.0", "X"), rec("2:280/2.0", "A"), -1},  // 1 before 2: text, not numbers
        {rec("2:28/1.0", "X"), rec("2:280/1.0", "A"), -1},    // slash before digit
        {rec("2:280/1.0", "X"), rec("2:280/1.00", "A"), -1},  // padding spaces sort first
        {rec("1:1/1.0", "abc"), rec("1:1/1.0", "ABD"), 0},    // only two name letters count
        {rec("1:1/1.0", "al"), rec("1:1/1.0", "BO"), -1},     // letters compared as upper case
        {rec("1:1/1.0", "_a"), rec("1:1/1.0", "Za"), 1},      // '_' is above 'Z', below 'a'
        {rec("1:1/1.0", "A"), rec("1:1/1.0", "Ab"), -1},      // a one-letter name ends first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        int r = quorum_order(c.a, c.b);
        // Only the sign counts: quorum_order returns a difference of bytes, such as 95 - 90 = 5
        // for '_' against 'Z'.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        int back = quorum_order(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

// A ledger without lines still makes a report and returns 1, unlike a missing ledger.
TEST_F(QuorumReport, EmptyLedgerGivesATotalOfZero) {
    Election e = elect1();
    write_ledger("ELECT1", {});
    ASSERT_EQ(mkquorum(run(), e), 1);
    EXPECT_EQ(work("ELECT1.QUO"), HEADER + crlf({"============================== Total 0", ""}));
}

TEST_F(QuorumReport, MoreThanAThousandNinetyTwoBallots) {
    Election e = elect1({"Y"});
    std::vector<std::string> ledger;
    for (int i = 0; i < 1500; ++i)
        ledger.push_back("Y V" + std::to_string(i) + " 1:1/" + std::to_string(i) + ".0 p");
    write_ledger("ELECT1", ledger);
    ASSERT_EQ(mkquorum(run(), e), 1);
    std::string q = work("ELECT1.QUO");
    // The lines come to less than 65536 bytes, so it is the flush after the loop that must put
    // them ahead of the total.
    EXPECT_NE(q.find("\r\n============================== Total 1500\r\n\r\n"), std::string::npos);
    EXPECT_NE(q.find("\r\n1:1/1499.0       V1499\r\n"), std::string::npos);
}

TEST_F(QuorumReport, NoLedgerLeavesAnEmptyReport) {
    Election e = elect1();
    // The report is opened before the ledger is looked for, so mkquorum has to drop its temporary
    // file here.
    EXPECT_EQ(mkquorum(run(), e), 0);
    EXPECT_EQ(work("ELECT1.QUO"), "");
}

TEST_F(QuorumReport, ReportThatCannotBeCreatedIsReportedOnStandardError) {
    // The temporary file goes into the report's own directory, so opening fails before any ledger
    // is needed.
    cfg().work_dir = dir.path() + "/missing\\";
    Election e = elect1();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mkquorum(run(), e), 0);
    // The system's reason with the file, as for every failure, then the report's own line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "urnkeep: " + dir.path() +
                  "/missing\\ELECT1.QUO: No such file or directory\n"
                  "can't open .QUO file: No such file or directory\n");
    EXPECT_EQ(run().log.failures, 1);
}

// A report written whole that cannot take its name is no report either: said the same way.
TEST_F(QuorumReport, ReportThatCannotBeNamedIsReportedOnStandardError) {
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple"});
    // A directory under the report's name lets the writing succeed and makes the final rename
    // fail.
    dir.mkdir("work/ELECT1.QUO");
    Election e = elect1();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mkquorum(run(), e), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "urnkeep: " + dir.path() +
                                                          "/work\\ELECT1.QUO: Is a directory\n"
                                                          "can't open .QUO file: Is a directory\n");
    EXPECT_EQ(run().log.failures, 1);
}

}  // namespace
}  // namespace urnkeep::test
