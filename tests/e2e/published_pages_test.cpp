// The published pages in a real browser: headless Chromium opens each page that `urnkeep -r`
// wrote and the test reads, from the rendered document, that the bars' lengths follow the
// counts, that the hostile write-ins of a fixture show as text and run nothing, that the page
// asks for nothing over the network, and that the JSON beside it agrees with the .RES of the
// same run. Skipped, loudly, where Chromium is not installed.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "e2e/browser.h"
#include "e2e/page_check.h"
#include "e2e/published_check.h"
#include "results/results_page.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// 2026-06-15 12:00 UTC, inside the voting period; and the day after it.
const std::map<std::string, std::string> DURING = {{"URNKEEP_CLOCK", "1781524800"}};
const std::map<std::string, std::string> AFTER = {
    {"URNKEEP_CLOCK", std::to_string(utc_seconds(2026, 7, 1))}};

// The definition block of an election voting in June 2026, with `options` (NULLOK, ...).
std::string election(const std::string& name, const std::vector<std::string>& choices,
                     const std::string& options) {
    std::string text = "DEFINE " + name + "\n  AREA VOTES\n  FROM 2026.06.01\n  TO 2026.06.30\n";
    text += options + "  CHOICES\n";
    for (const std::string& c : choices) text += c + "\n";
    return text + "END\n  VALID 2:280/all.all\nenddef\n";
}

class PublishedPagesInBrowser : public ::testing::Test {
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
    }

    // A node with `elections`, publishing into pub/, and ELECT1's ledger.
    void make_node(const std::string& elections, const std::string& ledger) {
        node = std::make_unique<TestNode>();
        node->dir().mkdir("pub");
        node->write_standard_control(elections + "GAZETTE " + node->dos_dir("pub") + "\n");
        node->dir().write("work/ELECT1.VOT", ledger);
    }
    // Runs -r ELECT1 as a node would; then opens its page and the index, and reads the JSON
    // against the reports of the same run.
    void publish_and_check(const std::map<std::string, std::string>& clock,
                           const std::vector<std::string>& index_links) {
        RunResult r = node->run({"-r", "ELECT1"}, clock);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(r.err, "");
        const std::string pub = node->root() + "/pub/";
        const std::string res = node->read("work/ELECT1.RES"), quo = node->read("work/ELECT1.QUO");
        EXPECT_EQ(page_faults(*browser, pub + "elect1.html", res), std::vector<std::string>{});
        EXPECT_EQ(json_faults(node->read("pub/elect1.json"), res, quo), std::vector<std::string>{});
        EXPECT_EQ(index_faults(*browser, pub + "index.html", index_links),
                  std::vector<std::string>{});
    }

    static std::unique_ptr<TempDir> home;
    static std::unique_ptr<HeadlessBrowser> browser;
    std::unique_ptr<TestNode> node;
};

std::unique_ptr<TempDir> PublishedPagesInBrowser::home;
std::unique_ptr<HeadlessBrowser> PublishedPagesInBrowser::browser;

TEST_F(PublishedPagesInBrowser, HostileWriteInsShowAsTextAndRunNothing) {
    // The other election, whose name is markup too, has no ballots and so no page to link.
    make_node(
        election("ELECT1", {"YES", "NO"}, "  UNLISTEDOK\n") + election("<b>OTHER", {"YES"}, ""),
        fixture("results/hostile.VOT"));
    publish_and_check(DURING, {"elect1.html"});
}

TEST_F(PublishedPagesInBrowser, EveryShapeOfBlockListAgreesWithTheReport) {
    struct Case {
        const char* what;
        std::vector<std::string> choices;
        const char* options;
    };
    const Case cases[] = {
        {"choices only", {"Yes", "No", "yes"}, ""},
        {"null votes", {"Yes", "No"}, "  NULLOK\n"},
        {"private write-ins", {"Yes"}, "  UNLISTEDOK\n  PRIVATE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After the last voting day: the run posts the reports, and calls its pages final.
        make_node(election("ELECT1", c.choices, c.options), fixture("results/mixed.VOT"));
        publish_and_check(AFTER, {"elect1.html"});
        EXPECT_NE(node->read("pub/elect1.json").find("\"state\":\"final\",\"final\":true"),
                  std::string::npos);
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
    make_node(election("ELECT1", {"Yes"}, "  UNLISTEDOK\n"), ledger);
    publish_and_check(DURING, {"elect1.html"});
    browser->open("file://" + node->root() + "/pub/elect1.html", {});
    Json bars = browser->evaluate("document.querySelectorAll('svg.chart g.bar').length");
    EXPECT_EQ(bars.as_int(), static_cast<long long>(CHART_BARS));
    Json parts = browser->evaluate("document.querySelectorAll('#ballots .part').length");
    EXPECT_GT(parts.as_int(), 7);
}

}  // namespace
}  // namespace urnkeep::test
