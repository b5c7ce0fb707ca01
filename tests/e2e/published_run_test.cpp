// The published results as the real binary writes them: `urnkeep -r` on a node whose control
// file names a GAZETTE directory, with hostile write-ins in the ledger. The JSON must say what
// the .RES and .QUO of the same run say, the pages must hold no markup of the voters', a file of
// the sysop's own must stay and be named, and `--check` must name the directory and its files.
// (The pages in a real browser: published_pages_test.cpp.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/published_check.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// 2026-06-15 12:00 UTC, inside the voting period; and the day after it.
const std::map<std::string, std::string> DURING = {{"URNKEEP_CLOCK", "1781524800"}};
const std::map<std::string, std::string> AFTER = {
    {"URNKEEP_CLOCK", std::to_string(utc_seconds(2026, 7, 1))}};

const char* const ELECTIONS =
    "DEFINE ELECT1\n"
    "  AREA VOTES\n"
    "  FROM 2026.06.01\n"
    "  TO 2026.06.30\n"
    "  UNLISTEDOK\n"
    "  CHOICES\n"
    "YES\n"
    "NO\n"
    "END\n"
    "  VALID 2:280/all.all\n"
    "enddef\n"
    "DEFINE <b>OTHER\n"
    "  AREA VOTES\n"
    "  FROM 2026.06.01\n"
    "  TO 2026.06.30\n"
    "  NULLOK\n"
    "  VALID 2:280/all.all\n"
    "enddef\n";

class PublishedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        node.dir().mkdir("pub");
        node.write_standard_control(std::string(ELECTIONS) + "GAZETTE " + node.dos_dir("pub") +
                                    "\n");
        node.dir().write("work/ELECT1.VOT", fixture("results/hostile.VOT"));
    }
    std::string pub(const std::string& name) const { return node.root() + "/pub/" + name; }
    TestNode node;
};

TEST_F(PublishedRun, PagesAndJsonAgreeWithTheReportsOfTheSameRun) {
    RunResult r = node.run({"-r", "ELECT1"}, DURING);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Creating results for ELECT1\n"), std::string::npos);
    // The three files and nothing else: no temporary file is left behind.
    EXPECT_EQ(node.list("pub"),
              (std::vector<std::string>{"elect1.html", "elect1.json", "index.html"}));
    const std::string json = node.read("pub/elect1.json");
    EXPECT_EQ(json_faults(json, node.read("work/ELECT1.RES"), node.read("work/ELECT1.QUO")),
              std::vector<std::string>{});
    EXPECT_NE(json.find("\"state\":\"open\",\"final\":false"), std::string::npos);
    EXPECT_EQ(foreign_markup(node.read("pub/elect1.html")), std::vector<std::string>{});
    EXPECT_EQ(foreign_markup(node.read("pub/index.html")), std::vector<std::string>{});
    // The index lists the other election by its name as text, and links no page it lacks.
    const std::string index = node.read("pub/index.html");
    EXPECT_NE(index.find("&lt;b&gt;OTHER"), std::string::npos);
    EXPECT_EQ(index.find("~3cb~3eother.html"), std::string::npos);
    EXPECT_NE(node.read("urnkeep.log")
                  .find("  ELECT1 : results published: " + pub("elect1.html") + "\r\n"),
              std::string::npos);

    // After the last voting day the run that posts calls the results final, and the index
    // links the other election's page once it has one.
    node.dir().write("work/<b>OTHER.VOT", "MAYBE Ann 2:280/3.0 pw\r\n");
    r = node.run({"-r", "ELECT1", "-r", "<b>OTHER"}, AFTER);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(node.list("inbound").size(), 4u);
    EXPECT_NE(node.read("pub/elect1.json").find("\"state\":\"final\",\"final\":true"),
              std::string::npos);
    EXPECT_EQ(json_faults(node.read("pub/~3cb~3eother.json"), node.read("work/<b>OTHER.RES"),
                          node.read("work/<b>OTHER.QUO")),
              std::vector<std::string>{});
    EXPECT_NE(node.read("pub/index.html").find("<a href=\"~3cb~3eother.html\">"),
              std::string::npos);
}

TEST_F(PublishedRun, AFileOfTheSysopsStaysAndTheRunNamesIt) {
    const std::string own = "<html><body>the node's own home page</body></html>\n";
    node.dir().write("pub/index.html", own);
    RunResult r = node.run({"-r", "ELECT1"}, DURING);
    EXPECT_EQ(node.read("pub/index.html"), own);
    EXPECT_TRUE(node.exists("pub/elect1.html"));
    EXPECT_TRUE(node.exists("work/ELECT1.RES"));
    const std::string why =
        pub("index.html") + ": not replaced: it is not a file that urnkeep wrote";
    EXPECT_EQ(r.err, "urnkeep: " + why + "\n");
    EXPECT_EQ(r.status, 3);  // work that could not be done
    const std::string log = node.read("urnkeep.log");
    EXPECT_NE(log.find("  " + why + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("  ELECT1 : ERROR, results not all published\r\n"), std::string::npos);
}

TEST_F(PublishedRun, CheckNamesTheDirectoryAndWhatEveryRunWouldWrite) {
    const std::string ctl = node.root() + "/urnkeep.CTL";
    node.put_message("1.MSG", TestMessage{});
    RunResult r = node.run({"--check"}, DURING);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("gazette  " + node.root() +
                         "/pub (8-bit text in CP437 where it is not UTF-8): index.html\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  pages    elect1.html elect1.json\n"), std::string::npos);
    EXPECT_NE(r.out.find("  pages    ~3cb~3eother.html ~3cb~3eother.json\n"), std::string::npos);
    EXPECT_TRUE(node.list("pub").empty());  // a check writes nothing

    // A file of the sysop's own where a run would write, and then no directory at all.
    node.dir().write("pub/elect1.json", "{\"mine\":true}\n");
    r = node.run({"--check"}, DURING);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ctl + ":24: error: GAZETTE " + node.root() +
                         "/pub: elect1.json: not replaced: it is not a file that urnkeep wrote\n");
    node.write_standard_control(std::string(ELECTIONS) + "GAZETTE " + node.root() +
                                "/nowhere CP866\n");
    r = node.run({"--check"}, DURING);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(ctl + ":24: error: GAZETTE " + node.root() + "/nowhere: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("(8-bit text in CP866 where it is not UTF-8)"), std::string::npos);
}

}  // namespace
}  // namespace urnkeep::test
