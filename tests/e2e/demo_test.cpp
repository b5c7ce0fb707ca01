// The demonstration of `make demo` runs to its end and shows what it promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/node.h"

namespace urnkeep::test {
namespace {

// One run of the script feeds all the checks below: its exit status, the text it printed and the
// pages it left behind.
TEST(Demo, RunsAWholeElection) {
    TempDir pages;
    // The single quotes keep a path with spaces as one word for the shell that popen starts, and
    // 2>&1 sends standard error into the same pipe, so the searches below see complaints as well.
    std::string cmd = "sh '" + std::string(URNKEEP_SOURCE_DIR) + "/demo/run-demo.sh' '" +
                      urnkeep_binary() + "' '" + pages.path() + "/pages' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Closed only after fread has returned 0, so the script is not cut off while it still writes.
    int status = ::pclose(p);
    ASSERT_EQ(status, 0) << out;
    // Each text is searched from the start of the output, so their order is not checked. A text
    // with a line break inside does tie neighbouring lines together.
    for (const char* expected : {
             "    10 messages processed out of 10\n",
             "BOARD : ERROR, 2:280/666.0 not validated\n",
             "LOGO : ERROR, 2:280/30.0 voted too late\n",
             "ALICE John_Smith 2:280/5.0 kestrel\nbob First_Middle_Last 1:234/56.0 lark\n",
             "    posting result PKTs for area DEMO.VOTES (don't forget to toss!)\n",
             "*****  Purple\nlark\n[missing_password]\n==================== Total 2 (33.33%)\n",
             "--- 00000001.PKT",
             "LOGO : result packets created in area DEMO.VOTES\n",
             // What a newcomer would not know is said where it shows.
             "So in the log below the lines of the\naccepted ballots come after",
             "marks with (*) those whose\nVALID list includes the sender",
             "===== The inbound directory still holds the two packets of the first posting "
             "only\n",
             // The published pages, and where they stay.
             "    [\"RED\",3,50.00,[[\"kestrel\"],[\"osprey\"],[\"wren\"]]],\n",
             "Open file://",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_NE(out.find("===== The published pages are in " + pages.path() + "/pages\n"),
              std::string::npos);
    // The whole list is compared, so a stray file in the directory fails the test as a missing one
    // does.
    EXPECT_EQ(pages.list("pages"),
              (std::vector<std::string>{"board.html", "board.json", "index.html", "logo.html",
                                        "logo.json"}));
    EXPECT_NE(pages.read("pages/logo.json").find("\"state\":\"final\""), std::string::npos);
    EXPECT_NE(pages.read("pages/board.json").find("\"state\":\"open\""), std::string::npos);
    // The second -r LOGO posts nothing more.
    EXPECT_EQ(out.find("00000002.PKT"), std::string::npos);
    EXPECT_EQ(out.find("Illegal"), std::string::npos);
}

}  // namespace
}  // namespace urnkeep::test
