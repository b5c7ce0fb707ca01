// The published pages in a real browser: headless Chromium opens each page and the test reads,
// from the rendered document, that the bars' lengths follow the counts, that the hostile
// write-ins of a fixture show as text and run nothing, that the page asks for nothing over the
// network, and that the JSON beside it agrees with the .RES of the same ledger. Skipped, loudly,
// where Chromium is not installed.
//
// The pages are made here by the renderers themselves, from the count of the results report,
// as -r makes them.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/browser.h"
#include "e2e/page_check.h"
#include "e2e/published_check.h"
#include "results/published_file.h"
#include "results/report_test_support.h"
#include "results/results_page.h"
#include "results/results_report.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

class PublishedPagesInBrowser : public ReportTest {
  protected:
    static void SetUpTestSuite() {
        std::string program = find_chromium();
        if (program.empty()) return;
        home = std::make_unique<TempDir>();
        browser = std::make_unique<HeadlessBrowser>(program, home->path());
    }
    static void TearDownTestSuite() {
        browser.reset();
        home.reset();
    }
    void SetUp() override {
        if (!browser) {
            announce_chromium_skip();
            GTEST_SKIP() << "SKIPPED LOUDLY: chromium is not installed: the published pages were "
                            "NOT opened in a browser (apt-get install chromium)";
        }
        ReportTest::SetUp();
        dir.mkdir("pub");
        pub = dir.path() + "/pub/";
    }

    // Counts the ledger as -r does and publishes the election from that count; then opens
    // its page and the index, and reads the JSON against the reports.
    void publish_and_check(const std::vector<Election>& all, size_t which, PublishedState state,
                           const std::vector<std::string>& index_links) {
        cfg().elections = all;
        const Election& e = cfg().elections[which];
        ElectionTally tally;
        ASSERT_EQ(mkresults(run(), e, nullptr, &tally), 1);
        PublishedResults r{e, tally, state, 1781524800, {}};
        ASSERT_EQ(publish_results(run(), pub, r, cfg().elections, {2026, 6, 15}),
                  std::vector<std::string>{});
        std::string res = work(e.name + ".RES"), quo = work(e.name + ".QUO");
        std::string base = published_base(e.name);
        EXPECT_EQ(page_faults(*browser, pub + base + ".html", res), std::vector<std::string>{});
        EXPECT_EQ(json_faults(dir.read("pub/" + base + ".json"), res, quo),
                  std::vector<std::string>{});
        EXPECT_EQ(index_faults(*browser, pub + "index.html", index_links),
                  std::vector<std::string>{});
    }

    static std::unique_ptr<TempDir> home;
    static std::unique_ptr<HeadlessBrowser> browser;
    std::string pub;
};

std::unique_ptr<TempDir> PublishedPagesInBrowser::home;
std::unique_ptr<HeadlessBrowser> PublishedPagesInBrowser::browser;

TEST_F(PublishedPagesInBrowser, HostileWriteInsShowAsTextAndRunNothing) {
    dir.write("work/ELECT1.VOT", fixture("results/hostile.VOT"));
    Election other = elect1();
    other.name = "<b>OTHER";
    publish_and_check({elect1({"YES", "NO"}, ELECTION_UNLISTED_OK), other}, 0, PublishedState::OPEN,
                      {"elect1.html"});
}

TEST_F(PublishedPagesInBrowser, EveryShapeOfBlockListAgreesWithTheReport) {
    struct Case {
        const char* what;
        std::vector<std::string> choices;
        uint16_t flags;
    };
    const Case cases[] = {
        {"choices only", {"Yes", "No", "yes"}, 0},
        {"null votes", {"Yes", "No"}, ELECTION_NULL_OK},
        {"private write-ins", {"Yes"}, ELECTION_UNLISTED_OK | ELECTION_PRIVATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("work/ELECT1.VOT", fixture("results/mixed.VOT"));
        publish_and_check({elect1(c.choices, c.flags)}, 0, PublishedState::FINAL, {"elect1.html"});
    }
}

// More write-ins than the chart has bars and than a part of the page has rows: the chart sums
// the rest, the table and the lists have them all, split into parts.
TEST_F(PublishedPagesInBrowser, ManyWriteIns) {
    std::string ledger;
    for (int k = 0; k < 2500; ++k) {
        for (int v = 0; v <= k % 5; ++v)
            ledger += "W" + std::to_string(k) + " V" + std::to_string(v) +
                      " 2:" + std::to_string(k) + "/" + std::to_string(v) + ".0 p\r\n";
    }
    dir.write("work/ELECT1.VOT", ledger);
    publish_and_check({elect1({"Yes"}, ELECTION_UNLISTED_OK)}, 0, PublishedState::OPEN,
                      {"elect1.html"});
    browser->open("file://" + pub + "elect1.html", {});
    Json bars = browser->evaluate("document.querySelectorAll('svg.chart g.bar').length");
    EXPECT_EQ(bars.as_int(), static_cast<long long>(CHART_BARS));
}

}  // namespace
}  // namespace urnkeep::test
