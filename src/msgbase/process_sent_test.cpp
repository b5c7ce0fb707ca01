// PROCESSSENT: the control-file keyword that lets the scan take the messages a tosser imported
// and marked Sent, and nothing the robot or the node wrote itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/control_file.h"
#include "driver/load_control.h"
#include "msgbase/msg_list.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace urnkeep {
namespace {

using test::TestMessage;

class ProcessSentTest : public ::testing::Test {
  protected:
    // Reads a control file made of `text`.
    void load(const std::string& text) {
        fresh_run();
        dir.write("urnkeep.CTL", text);
        load_control_file_at(run(), dir.path() + "/urnkeep.CTL");
    }
    // Lists the netmail directory and scans it with a handler that records the names.
    std::vector<std::string> scan() {
        Config& c = cfg();
        c.netmail_dir = dir.path() + "/netmail\\";
        c.my_address = NodeAddress{2, 280, 1, 0};
        state().netmail_list = build_msg_list(run().env, *c.netmail_dir + "*.MSG");
        state().netmail_count = msg_list_count(*state().netmail_list);
        std::vector<std::string> handled;
        ScanCount count = scan_netmail(run(), [&handled](OpenMessage& m) {
            const std::string& p = m.path;
            handled.push_back(p.substr(p.find_last_of("\\/") + 1));
            return RequestOutcome::HANDLED;
        });
        sent_passed_over = count.sent_passed_over;
        return handled;
    }
    int sent_passed_over = 0;  // of the last scan

    test::ScopedEnv tz{"TZ", "UTC0"};
    test::TempDir dir;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(ProcessSentTest, OuterKeywordByItsFirstLetter) {
    struct Case {
        const char* text;
        bool process_sent;
        bool private_vote;
    } cases[] = {
        {"", false, false},
        {"PROCESSSENT\n", true, false},
        {"  processsent\n", true, false},
        {"P\n", true, false},
        {"Pick up what crashmail marked\n", true, false},
        {"; PROCESSSENT\n", false, false},
        // Inside a definition block the same letters select PRIVATE, and the option stays off.
        {"DEFINE E1\nPROCESSSENT\nenddef\n", false, true},
        {"DEFINE E1\nenddef\nPROCESSSENT\n", true, false},
    };
    for (const Case& c : cases) {
        load(std::string("ADDRESS 2:280/1\n") + c.text);
        EXPECT_EQ((cfg().flags & FLAG_PROCESS_SENT) != 0, c.process_sent) << c.text;
        bool priv = !cfg().elections.empty() && (cfg().elections[0].flags & ELECTION_PRIVATE) != 0;
        EXPECT_EQ(priv, c.private_vote) << c.text;
        // No other option comes with it.
        EXPECT_EQ(cfg().flags & ~FLAG_PROCESS_SENT, 0) << c.text;
    }
}

TEST_F(ProcessSentTest, WhichAttributesAreTaken) {
    dir.mkdir("netmail");
    struct Case {
        const char* name;
        uint16_t attr;
        bool without, with;  // taken without and with PROCESSSENT
    } cases[] = {
        {"1.msg", 0, true, true},
        {"2.msg", ATTR_SENT, false, true},
        {"3.msg", ATTR_SENT | ATTR_PRIVATE, false, true},  // what crashmail leaves
        {"4.msg", ATTR_SENT | ATTR_LOCAL, false, false},   // written here and sent
        {"5.msg", ATTR_LOCAL, true, true},                 // written here for the robot
        {"6.msg", ATTR_SENT | ATTR_RECD, false, false},    // already handled
        {"7.msg", ATTR_SENT | ATTR_LOCAL | ATTR_KILL_SENT, false, false},
    };
    for (const Case& c : cases)
        dir.write(std::string("netmail/") + c.name, TestMessage{.attr = c.attr}.bytes());
    // With the option, the other tests still apply to a Sent message.
    dir.write("netmail/8.msg", TestMessage{.to = "Sysop", .attr = ATTR_SENT}.bytes());
    dir.write("netmail/9.msg", TestMessage{.dest_node = 2, .attr = ATTR_SENT}.bytes());
    dir.write("netmail/10.msg", TestMessage{.dest_net = 281, .attr = ATTR_SENT}.bytes());

    for (bool with : {false, true}) {
        fresh_run();
        if (with) cfg().flags |= FLAG_PROCESS_SENT;
        std::vector<std::string> want;
        for (const Case& c : cases)
            if (with ? c.with : c.without) want.push_back(c.name);
        // Without a stamp file the scan takes every listed message, whatever its time.
        std::remove((dir.path() + "/netmail/urnkeep.tim").c_str());
        EXPECT_EQ(scan(), want) << (with ? "with" : "without") << " PROCESSSENT";
        // 2.msg and 3.msg, and nothing that is no request or written here.
        EXPECT_EQ(sent_passed_over, with ? 0 : 2);
    }
}

// Requests passed over for their Sent mark are counted and stay out of the stamp's record, so
// that once the keyword is added the next scan answers them, with the stamp left in place; what
// the first scan judged for good (mail for someone else) is still not looked at.
TEST_F(ProcessSentTest, PassedOverRequestsAreAnsweredOnceTheKeywordIsAdded) {
    dir.mkdir("netmail");
    dir.write("netmail/2.msg", test::fixture("crashmail/2.msg"));
    dir.write("netmail/3.msg", test::fixture("crashmail/3.msg"));
    dir.write("netmail/4.msg", TestMessage{.to = "Sysop", .attr = ATTR_SENT}.bytes());
    // An hour old: settled, so that a scan may judge them for good.
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    struct timespec old[2] = {{hour_ago, 0}, {hour_ago, 0}};
    for (const char* name : {"2.msg", "3.msg", "4.msg"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() + "/netmail/" + name).c_str(), old, 0), 0);
    EXPECT_EQ(scan(), std::vector<std::string>{});
    EXPECT_EQ(sent_passed_over, 2);
    // A scan later still has them, and says so again.
    fresh_run();
    EXPECT_EQ(scan(), std::vector<std::string>{});
    EXPECT_EQ(sent_passed_over, 2);

    fresh_run();
    cfg().flags |= FLAG_PROCESS_SENT;
    EXPECT_EQ(scan(), (std::vector<std::string>{"2.msg", "3.msg"}));
    EXPECT_EQ(sent_passed_over, 0);
}

TEST_F(ProcessSentTest, CrashmailImportsAreTaken) {
    // Two messages exactly as Debian's crashmail tossed them: Private | Sent, Local clear.
    dir.mkdir("netmail");
    dir.write("netmail/2.msg", test::fixture("crashmail/2.msg"));
    dir.write("netmail/3.msg", test::fixture("crashmail/3.msg"));
    EXPECT_EQ(scan(), std::vector<std::string>{});
    std::remove((dir.path() + "/netmail/urnkeep.tim").c_str());
    fresh_run();
    cfg().flags |= FLAG_PROCESS_SENT;
    EXPECT_EQ(scan(), (std::vector<std::string>{"2.msg", "3.msg"}));
}

}  // namespace
}  // namespace urnkeep
