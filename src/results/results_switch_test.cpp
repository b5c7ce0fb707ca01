#include "results/results_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "log/log.h"
#include "results/report_test_support.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// The results switch in process: a Config made by hand with ELECT1 (voting 1993.01.01 to
// 1993.01.31), its ledger, an inbound directory and an open log, under a frozen clock.
class ResultsSwitch : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        dir.mkdir("inbound");
        cfg().inbound_dir = dir.path() + "/inbound\\";
        cfg().my_address = NodeAddress{2, 280, 1, 0};
        cfg().log_path = dir.path() + "/urnkeep.log";
        cfg().elections.push_back(elect1({"YES", "NO"}));
        write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple"});
        ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    }
    void TearDown() override {
        close_log(run().log);
        ::unsetenv("URNKEEP_CLOCK");
        ::unsetenv("TZ");
        ReportTest::TearDown();
    }
    static void today(int year, int month, int day) {
        ::setenv("URNKEEP_CLOCK", std::to_string(utc_seconds(year, month, day, 9, 5, 7)).c_str(),
                 1);
    }
    // Runs the switch; returns what it printed.
    std::string run_switch(const char* name) {
        testing::internal::CaptureStdout();
        results_switch(run(), name);
        return testing::internal::GetCapturedStdout();
    }
    // The log lines written so far, without the header line and the time stamps.
    std::vector<std::string> log_lines() const {
        std::string log = dir.read("urnkeep.log");
        std::vector<std::string> lines;
        size_t pos = log.find("\r\n") + 2;
        while (pos < log.size()) {
            size_t end = log.find("\r\n", pos);
            lines.push_back(log.substr(pos + 12, end - pos - 12));  // "  hh:mm:ss  "
            pos = end + 2;
        }
        return lines;
    }
    std::vector<std::string> inbound() const { return dir.list("inbound"); }
};

const std::string CREATING = "Creating results for ELECT1\n";
const std::string POSTING = "posting result PKTs for area VOTES (don't forget to toss!)\n";
const std::string BUILT = "ELECT1 : result files .RES .QUO created";
const std::string POSTED = "ELECT1 : result packets created in area VOTES";

TEST_F(ResultsSwitch, UnknownOrMissingName) {
    EXPECT_EQ(run_switch(nullptr), "");
    EXPECT_EQ(run_switch("ELECT1XYZ"), "");  // stored names are at most 8 characters
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"(null) : ERROR, not defined",
                                                     "ELECT1XYZ : ERROR, not defined"}));
    EXPECT_FALSE(has("ELECT1.RES"));
    // Work that was asked for and is never done: the run ends with status 3.
    EXPECT_EQ(run().log.failures, 2);
}

TEST_F(ResultsSwitch, PostsOnceOnTheDayAfterTheLastVotingDay) {
    today(1993, 1, 31);
    EXPECT_EQ(run_switch("elect1"), CREATING);  // found without regard to case
    EXPECT_TRUE(has("ELECT1.RES"));
    EXPECT_TRUE(has("ELECT1.QUO"));
    EXPECT_FALSE(has("ELECT1.FLG"));
    EXPECT_TRUE(inbound().empty());

    today(1993, 2, 1);
    EXPECT_EQ(run_switch("ELECT1"), CREATING + POSTING);
    EXPECT_EQ(inbound(), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
    EXPECT_TRUE(has("ELECT1.FLG"));
    std::string results = dir.read("inbound/00000000.PKT");
    std::string quorum = dir.read("inbound/00000001.PKT");
    EXPECT_NE(results.find(std::string("urnkeep result report\0AREA:VOTES\r\n", 34)),
              std::string::npos);
    EXPECT_NE(results.find("\r\n" + crlf({"*****  YES"})), std::string::npos);
    EXPECT_NE(quorum.find(std::string("urnkeep quorum report\0AREA:VOTES\r\n", 34)),
              std::string::npos);
    EXPECT_NE(quorum.find("\r\n" + work("ELECT1.QUO") + "\r\n--- urnkeep v1.23\r\n"),
              std::string::npos);

    // Later calls, in this run or another, only rebuild the reports.
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple", "NO Late 2:280/3.0 x"});
    EXPECT_EQ(run_switch("ELECT1"), CREATING);
    state().packet_counter = 0;
    EXPECT_EQ(run_switch("ELECT1"), CREATING);
    EXPECT_EQ(inbound().size(), 2u);
    EXPECT_NE(work("ELECT1.RES").find("Late"), std::string::npos);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{BUILT, BUILT, POSTED, BUILT, BUILT}));
}

TEST_F(ResultsSwitch, NowhereToPostStillMarksTheElectionPosted) {
    today(1993, 2, 1);
    cfg().elections[0].area.reset();
    EXPECT_EQ(run_switch("ELECT1"), CREATING);
    EXPECT_TRUE(has("ELECT1.FLG"));
    cfg().elections[0].area = "VOTES";
    EXPECT_EQ(run_switch("ELECT1"), CREATING);
    EXPECT_TRUE(inbound().empty());

    cfg().elections.push_back(elect1());
    cfg().elections[1].name = "OTHER";
    write_ledger("OTHER", {"A B 1:1/1.0 p"});
    cfg().inbound_dir.reset();
    EXPECT_EQ(run_switch("OTHER"), "Creating results for OTHER\n");
    EXPECT_TRUE(has("OTHER.FLG"));
    EXPECT_TRUE(inbound().empty());
}

TEST_F(ResultsSwitch, NoBallotsYetPostsNothingAndLeavesNoMarker) {
    today(1993, 2, 1);
    std::filesystem::remove(dir.path() + "/work/ELECT1.VOT");
    EXPECT_EQ(run_switch("ELECT1"), "");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ELECT1 : ERROR, report not created"});
    EXPECT_FALSE(has("ELECT1.FLG"));
    EXPECT_TRUE(inbound().empty());
}

TEST_F(ResultsSwitch, WithoutALastVotingDayTheElectionIsOver) {
    today(1993, 1, 15);
    cfg().elections[0].end_date = {};
    EXPECT_EQ(run_switch("ELECT1"), CREATING + POSTING);
    EXPECT_EQ(inbound().size(), 2u);
}

TEST_F(ResultsSwitch, MarkerThatCannotBeCreatedPostsNothing) {
    // Posting without a marker would post again on every later run.
    today(1993, 2, 1);
    dir.mkdir("work/ELECT1.FLG");  // a directory in the marker's place
    EXPECT_EQ(run_switch("ELECT1"), CREATING);
    EXPECT_TRUE(inbound().empty());
    // The system's reason follows: O_EXCL refuses any name that is taken.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{BUILT,
                                        "ELECT1 : ERROR, can't create " + *cfg().work_dir +
                                            "ELECT1.FLG, result packets not created",
                                        *cfg().work_dir + "ELECT1.FLG: File exists"}));
}

TEST_F(ResultsSwitch, PacketThatCannotBeWrittenIsLoggedAndTriedAgainLater) {
    today(1993, 2, 1);
    cfg().inbound_dir = dir.path() + "/gone\\";
    std::string out = run_switch("ELECT1");
    EXPECT_EQ(out, CREATING + POSTING + "Error opening " + dir.path() +
                       "/gone\\00000000.PKT in function mkpacket\n" + "Error opening " +
                       dir.path() + "/gone\\00000001.PKT in function mkpacket\n");
    const std::string again =
        "ELECT1 : result packets not posted, the next run after the end tries again";
    // Each packet that cannot be created is logged with the system's reason.
    const std::string gone = dir.path() + "/gone\\";
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               BUILT, gone + "00000000.PKT: No such file or directory",
                               gone + "00000001.PKT: No such file or directory",
                               "ELECT1 : ERROR, result report packet not created",
                               "ELECT1 : ERROR, quorum report packet not created", again}));
    // Nothing counts as posted, so the next run (here the inbound directory is back) posts.
    EXPECT_FALSE(has("ELECT1.FLG"));
    cfg().inbound_dir = dir.path() + "/inbound\\";
    EXPECT_EQ(run_switch("ELECT1"), CREATING + POSTING);
    EXPECT_EQ(inbound(), (std::vector<std::string>{"00000002.PKT", "00000003.PKT"}));
    EXPECT_TRUE(has("ELECT1.FLG"));
}

// With a publish directory, every -r writes the page, the JSON and the index there, after the
// posting, so that the run that posts already calls the results final.
class PublishingSwitch : public ResultsSwitch {
  protected:
    void SetUp() override {
        ResultsSwitch::SetUp();
        dir.mkdir("pub");
        pub = dir.path() + "/pub/";
        cfg().gazette_dir = pub;
    }
    // The "state" of the election's JSON, "" when there is none.
    std::string json_state() const {
        if (!dir.exists("pub/elect1.json")) return "";
        std::string json = dir.read("pub/elect1.json");
        size_t at = json.find("\"state\":\"");
        return at == std::string::npos ? "?" : json.substr(at + 9, json.find('"', at + 9) - at - 9);
    }
    std::string run_capturing_errors(const char* name, std::string& err) {
        testing::internal::CaptureStderr();
        std::string out = run_switch(name);
        err = testing::internal::GetCapturedStderr();
        return out;
    }
    std::string pub;
};

TEST_F(PublishingSwitch, EveryRunPublishesAndThePostingRunCallsTheResultsFinal) {
    const std::string published = "ELECT1 : results published: " + pub + "elect1.html";
    today(1993, 1, 31);
    std::string err;
    EXPECT_EQ(run_capturing_errors("ELECT1", err), CREATING);
    EXPECT_EQ(err, "");
    EXPECT_EQ(dir.list("pub"),
              (std::vector<std::string>{"elect1.html", "elect1.json", "index.html"}));
    EXPECT_EQ(json_state(), "open");

    // Posting fails (the inbound directory is gone): over, not final; the next run posts.
    today(1993, 2, 1);
    cfg().inbound_dir = dir.path() + "/gone\\";
    run_switch("ELECT1");
    EXPECT_EQ(json_state(), "over");
    cfg().inbound_dir = dir.path() + "/inbound\\";
    EXPECT_EQ(run_switch("ELECT1"), CREATING + POSTING);
    EXPECT_EQ(json_state(), "final");
    EXPECT_NE(dir.read("pub/elect1.json").find("\"final\":true"), std::string::npos);
    EXPECT_NE(dir.read("pub/elect1.html").find("Final results"), std::string::npos);

    std::vector<std::string> log = log_lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), published), 3);
    EXPECT_EQ(log.back(), published);  // after the posting's own line
    EXPECT_EQ(log[log.size() - 2], POSTED);
}

TEST_F(PublishingSwitch, TheControlFilesCodePageReadsTheVoterText) {
    write_ledger("ELECT1", {"YES \x8f\xe0\xa8\xa2\xa5\xe2 2:280/2.0 apple"});
    cfg().gazette_code_page = CodePage::CP866;
    run_switch("ELECT1");
    std::string json = dir.read("pub/elect1.json");
    EXPECT_NE(json.find("\"charset\":\"CP866\""), std::string::npos);
    // "Привет", with its bytes after the ballot's texts.
    EXPECT_NE(json.find("[\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442\",\"2:280/2.0\","
                        "\"apple\",{\"name\":\"8fe0a8a2a5e2\"}]"),
              std::string::npos)
        << json;
    EXPECT_NE(dir.read("pub/elect1.html").find("\u041f\u0440\u0438\u0432\u0435\u0442"),
              std::string::npos);
}

TEST_F(PublishingSwitch, FilesNotWrittenAreNamedOnStandardErrorAndTheReportsStillGoOut) {
    // A page of the sysop's own stays; the election's files are written all the same.
    dir.write("pub/index.html", "<html>the node's own home page</html>\n");
    today(1993, 2, 1);
    std::string err;
    EXPECT_EQ(run_capturing_errors("ELECT1", err), CREATING + POSTING);
    EXPECT_EQ(inbound().size(), 2u);
    EXPECT_EQ(dir.read("pub/index.html"), "<html>the node's own home page</html>\n");
    EXPECT_TRUE(dir.exists("pub/elect1.html"));
    const std::string refused =
        pub + "index.html: not replaced: it is not a file that urnkeep wrote";
    EXPECT_EQ(err, "urnkeep: " + refused + "\n");
    EXPECT_EQ(run().log.failures, 1);  // the run ends with status 3
    std::vector<std::string> log = log_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], refused);
    EXPECT_EQ(log.back(), "ELECT1 : ERROR, results not all published");

    // No directory at all: each file is named with the system's reason.
    cfg().gazette_dir = dir.path() + "/nowhere/";
    run_capturing_errors("ELECT1", err);
    const std::string nowhere = "urnkeep: " + dir.path() + "/nowhere/";
    EXPECT_EQ(err, nowhere + "elect1.json: No such file or directory\n" + nowhere +
                       "elect1.html: No such file or directory\n" + nowhere +
                       "index.html: No such file or directory\n");
}

TEST_F(PublishingSwitch, NoReportNoPages) {
    std::filesystem::remove(dir.path() + "/work/ELECT1.VOT");
    EXPECT_EQ(run_switch("ELECT1"), "");
    EXPECT_TRUE(dir.list("pub").empty());
}

}  // namespace
}  // namespace urnkeep::test
