#include "ballot/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/scan_switch.h"
#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/run_state.h"
#include "support/node.h"
#include "support/one_request.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// The handler on message files, for what a run cannot easily show.
class HandleRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("netmail");
        dir.mkdir("work");
        cfg().my_address = NodeAddress{2, 280, 1, 0};
        cfg().netmail_dir = dir.path() + "/netmail\\";
        cfg().work_dir = dir.path() + "/work\\";
        cfg().log_path = dir.path() + "/urnkeep.log";
        ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    }
    void TearDown() override { close_log(run().log); }
    std::string put(const std::string& name, const std::string& bytes) {
        dir.write("netmail/" + name, bytes);
        return dir.path() + "/netmail/" + name;
    }
    test::TempDir dir;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // Lists the netmail directory as the control file reader does.
    void list() {
        state().netmail_list = build_msg_list(run().env, *cfg().netmail_dir + "*.MSG");
        state().netmail_count = msg_list_count(*state().netmail_list);
    }
};

TEST_F(HandleRequest, ShortFileIsNoMessage) {
    put("1.MSG", std::string(100, 'x'));
    put("2.MSG", test::TestMessage{}.bytes());
    list();
    // 2.MSG goes before its turn: nothing is made in its place.
    ASSERT_EQ(::unlink((dir.path() + "/netmail/2.MSG").c_str()), 0);
    scan_switch(run());
    EXPECT_EQ(dir.read("netmail/1.MSG"), std::string(100, 'x'));
    EXPECT_FALSE(dir.exists("netmail/2.MSG"));
    EXPECT_EQ(dir.list("netmail"), (std::vector<std::string>{"1.MSG", "urnkeep.tim"}));
}

// A message whose Recd mark cannot be written is not handled, and the log says so once; it is
// left for a later scan, which tries again.
TEST_F(HandleRequest, ReadOnlyMessageIsNotHandled) {
    test::TestMessage m;
    m.subject = "%HELP";
    std::string path = put("1.MSG", m.bytes());
    ::chmod(path.c_str(), 0444);
    RequestOutcome result = RequestOutcome::LEFT_FOR_LATER;
    if (::geteuid() != 0) {
        result = test::answer_one(run(), path);
    } else {
        // Root writes read-only files: run the handler as an ordinary user.
        ::chmod(dir.path().c_str(), 0755);
        ::chmod((dir.path() + "/netmail").c_str(), 0777);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            ::_exit(static_cast<int>(test::answer_one(run(), path)));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        result = static_cast<RequestOutcome>(WEXITSTATUS(status));
    }
    EXPECT_EQ(result, RequestOutcome::LEFT_FOR_LATER);
    EXPECT_EQ(dir.read("netmail/1.MSG"), m.bytes());
    EXPECT_FALSE(dir.exists("netmail/2.MSG"));
    close_log(run().log);
    std::string log = dir.read("urnkeep.log");
    std::string line = "  can't mark " + path + " received. message not handled\r\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("help request"), std::string::npos) << log;
}

}  // namespace
}  // namespace urnkeep
