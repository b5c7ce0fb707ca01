// The report lines are put together by hand and the quorum is sorted by keys; both must give
// the bytes that the printf formats and a stable sort by quorum_order give.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ballot/ledger.h"
#include "platform/format.h"
#include "results/quorum_report.h"
#include "results/report_ledger.h"
#include "results/report_test_support.h"
#include "results/results_report.h"

namespace urnkeep::test {
namespace {

using ReportLines = ReportTest;

// Each text is padded twice, once by sformat and once by printf_text followed by append_padded,
// and the two must agree byte for byte. A max of npos stands for a format without a precision;
// another max also cuts the text.
TEST(ReportText, AsPrintfPrintsIt) {
    struct Case {
        std::string text;
        size_t max, width;
    };
    // Width 37 is the name column and 15 the address column. Forty n's must come out whole, as a
    // width alone cuts nothing, while 12345:12345/12345.12345 is cut to 12345:12345/123. The last
    // two hold a NUL, where %s stops: the name becomes Jo and 35 spaces.
    for (const Case& c : std::vector<Case>{
             {"", std::string::npos, 37},
             {"Jane_Doe", std::string::npos, 37},
             {std::string(37, 'n'), std::string::npos, 37},
             {std::string(40, 'n'), std::string::npos, 37},
             {"2:280/1.0", 15, 15},
             {"12345:12345/12345.12345", 15, 15},
             {std::string("Jo\0hn", 5), std::string::npos, 37},
             {std::string("2:1\0/2.0", 8), 15, 15},
         }) {
        const int w = static_cast<int>(c.width);
        std::string want = c.max == std::string::npos
                               ? sformat("%-*s", w, c.text.c_str())
                               : sformat("%-*.*s", w, static_cast<int>(c.max), c.text.c_str());
        std::string got;
        append_padded(got, printf_text(c.text, c.max), c.width);
        EXPECT_EQ(got, want) << c.width << " " << testing::PrintToString(c.text);
    }
}

// The reports as the printf formats and a stable sort make them, line by line.
std::string reference_quorum(const std::vector<LedgerLine>& ballots) {
    // Records are formatted before they are sorted, so the order is decided by the padded and cut
    // text, not by the ledger's fields.
    std::vector<std::string> records;
    for (const LedgerLine& b : ballots)
        records.push_back(sformat("%-15.15s  %.35s\n", b.address.c_str(), b.name.c_str()));
    // Records that quorum_order calls equal stay in ledger order; with std::sort their order would
    // be unspecified and the reference no longer one fixed text.
    std::stable_sort(
        records.begin(), records.end(),
        [](const std::string& a, const std::string& b) { return quorum_order(a, b) < 0; });
    std::string out;
    for (const std::string& r : records) out += r;
    return out;
}

std::string reference_block(const std::vector<LedgerLine>& ballots, const std::string& block,
                            bool is_private) {
    std::string out;
    for (const LedgerLine& b : ballots) {
        // The sizes are compared first because std::equal reads as many characters of block as the
        // choice has. Letter case is ignored, so a ballot for yes belongs to YES.
        if (b.choice.size() != block.size() ||
            !std::equal(b.choice.begin(), b.choice.end(), block.begin(), [](char x, char y) {
                // std::toupper takes unsigned char values and EOF, so a negative char has to be
                // cast first.
                return std::toupper(static_cast<unsigned char>(x)) ==
                       std::toupper(static_cast<unsigned char>(y));
            }))
            continue;
        out += is_private ? sformat("%s\n", b.password.c_str())
                          : sformat("%-37s %s (%s)\n", b.name.c_str(), b.address.c_str(),
                                    b.password.c_str());
    }
    return out;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The references are built with bare line feeds while the files hold CR LF, so each line
        // feed gets its CR here.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One ledger goes through a public and a private election. The parsed fields are checked before
// the reports, so a wrong split shows up as such and not as a difference in the output.
TEST_F(ReportLines, ManyBallotsGiveThePrintfBytes) {
    // Addresses that tie in the quorum's 19 characters, names of every length and case,
    // empty and odd fields, a NUL inside a field (a ledger from elsewhere).
    std::mt19937 rng(7);
    // The fixed seed gives the same draws on each run, so a failure can be repeated.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> choices = {"YES", "yes", "No", "NO", "maybe"};
    const std::vector<std::string> names = {"Al",
                                            "al",
                                            "ALan",
                                            "Bob_Smith",
                                            std::string(36, 'z'),
                                            std::string(41, 'Q'),
                                            "_",
                                            "Jo",
                                            "jO",
                                            std::string("Nu\0ll", 5)};
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) {
        // There are 3 * 12 * 2 = 72 such addresses for 600 ballots, so many ballots share one.
        std::string address = "2:" + std::to_string(280 + pick(3)) + "/" +
                              std::to_string(pick(12)) + "." + std::to_string(pick(2));
        // Longer than the 15 characters of the address column: these are cut to 12345:12345/123
        // and tie there, whatever i is.
        if (pick(20) == 0) address = "12345:12345/12345." + std::to_string(i);
        std::string password = pick(10) == 0 ? "" : "pw" + std::to_string(i);
        if (pick(30) == 0) password = std::string("p\0w", 3);
        lines.push_back(choices[pick(5)] + " " + names[pick(10)] + " " + address + " " + password);
    }
    // Lines that lack fields, or have more spaces than fields.
    for (const char* odd : {"", "YES", "no Name_Only", "yes Name 2:280/1.0", " ", "   ",
                            "maybe N 2:280/2.0 pass with  spaces "})
        lines.push_back(odd);
    for (bool is_private : {false, true}) {
        Election e = elect1({"YES", "NO", "MAYBE"}, is_private ? ELECTION_PRIVATE : 0);
        write_ledger("ELECT1", lines);
        // The reports' own reading of the ledger cuts every line as the ledger's reader does.
        ReportBallots loaded;
        ASSERT_TRUE(load_ballots(fs(), work_file(cfg(), e, ".VOT"), loaded).ok());
        // The loop below uses one index for loaded and lines, so a difference in size must stop
        // the test here.
        ASSERT_EQ(loaded.size(), lines.size());
        std::vector<LedgerLine> ballots;
        for (size_t i = 0; i < lines.size(); ++i) {
            ballots.push_back(split_ledger_line(lines[i]));
            BallotFields f = loaded.fields(i);
            ASSERT_EQ(f.choice, ballots[i].choice) << i;
            ASSERT_EQ(f.name, ballots[i].name) << i;
            ASSERT_EQ(f.address, ballots[i].address) << i;
            ASSERT_EQ(f.password, ballots[i].password) << i;
        }
        ASSERT_EQ(mkresults(run(), e), 1);

        const std::string quorum = work("ELECT1.QUO");
        const std::string head = "=== ELECT1    QUORUM 1993.01.01 -> 1993.01.31  [VOTES]\r\n";
        // The total counts 600 drawn lines and 7 odd ones, the empty line included.
        EXPECT_EQ(quorum, head + with_crlf(reference_quorum(ballots)) +
                              "============================== Total 607\r\n\r\n");

        const std::string results = work("ELECT1.RES");
        for (const std::string& block : e.choices) {
            const std::string title = "*****  " + block + "\r\n";
            size_t at = results.find(title);
            ASSERT_NE(at, std::string::npos) << block;
            at += title.size();
            const std::string want = with_crlf(reference_block(ballots, block, is_private));
            EXPECT_EQ(results.substr(at, want.size()), want) << block;
            // The row of equals signs must follow at once. Comparing want.size() bytes alone would
            // miss a surplus ballot at the end of the block.
            EXPECT_EQ(results.compare(at + want.size(), 20, "===================="), 0);
        }
    }
}

}  // namespace
}  // namespace urnkeep::test
