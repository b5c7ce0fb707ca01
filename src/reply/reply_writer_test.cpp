#include "reply/reply_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "e2e/file_checks.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/memory_file_system.h"
#include "platform/temp_file.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

using test::ScopedEnv;

// A reply as the handler and its batch make one: written whole under a temporary name in the
// netmail directory, then given its message name.
platform::Status reply_to(RunContext& run, ReplyKind kind, const ReplyItem& item,
                          const MsgHeader& request, const NodeAddress& sender) {
    const std::string dir = platform::host_path(run.env.fs, run.config.netmail_dir.value_or(""));
    const std::string temp = platform::new_temp_name(run.env, dir, 'r');
    platform::FileStream out;
    if (platform::Status s = out.open(run.env.fs, temp, platform::OpenMode::CREATE_TEMP, false);
        !s.ok())
        return s;
    platform::Result<PreparedReply> r =
        prepare_reply_at(run, out, temp, next_reply_path(run), kind, item, request, sender);
    if (!r.ok()) return r.status;
    return publish_reply(run, r.value);
}

class ReplyWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("netmail");
        cfg().netmail_dir = dir.path() + "/netmail\\";
        state().netmail_last = "5.MSG";
        cfg().work_dir = dir.path() + "/";  // where the MSGID serials are kept
        cfg().my_address = NodeAddress{2, 280, 1, 0};
        cfg().log_path = dir.path() + "/urnkeep.log";
        set_header_text(request.fromUserName, 36, "John Smith");
        ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    }
    void TearDown() override { close_log(run().log); }
    std::string reply(const std::string& name) const { return dir.read("netmail/" + name); }
    platform::Status reply_to(ReplyKind kind, const ReplyItem& item, const NodeAddress& sender) {
        return urnkeep::reply_to(run(), kind, item, request, sender);
    }
    // The kludge lines of a reply, each without its 0x01 and CR LF.
    std::vector<std::string> kludges(const std::string& msg) const {
        std::vector<std::string> out;
        size_t pos = MSG_HEADER_SIZE;
        while (pos < msg.size() && msg[pos] == '\x01') {
            size_t end = msg.find("\r\n", pos);
            out.push_back(msg.substr(pos + 1, end - pos - 1));
            pos = end + 2;
        }
        return out;
    }

    test::TempDir dir;
    ScopedEnv tz{"TZ", "UTC0"};
    ScopedEnv clock{"URNKEEP_CLOCK",
                    std::to_string(test::utc_seconds(1993, 3, 5, 14, 5, 9)).c_str()};
    MsgHeader request;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(ReplyWriter, HeaderKludgeAndTrailer) {
    cfg().reply_attr = ATTR_LOCAL | ATTR_PRIVATE;
    EXPECT_TRUE(reply_to(RECEIPT, {"ELECT1"}, {2, 280, 10, 0}).ok());
    EXPECT_EQ(state().netmail_last, "6.MSG");
    std::string msg = reply("6.MSG");
    ASSERT_GT(msg.size(), MSG_HEADER_SIZE);
    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(msg.data()));
    EXPECT_EQ(std::string(h.fromUserName, 36), "urnkeep v1.23" + std::string(23, '\0'));
    EXPECT_EQ(std::string(h.toUserName, 36), "John Smith" + std::string(26, '\0'));
    EXPECT_EQ(std::string(h.subject, 72), "return receipt (ELECT1)" + std::string(49, '\0'));
    EXPECT_EQ(std::string(h.DateTime, 20), std::string("05 Mar 93 14:05:09 \0", 20));
    EXPECT_EQ(h.destNode, 10);
    EXPECT_EQ(msg.substr(166, 2), std::string("\x0a\x00", 2));  // no CR before the 0x0A
    EXPECT_EQ(h.origNode, 1);
    EXPECT_EQ(h.cost, 50);
    EXPECT_EQ(h.origNet, 280);
    EXPECT_EQ(h.destNet, 280);
    EXPECT_EQ(h.destZone, 2);
    EXPECT_EQ(h.origZone, 2);
    EXPECT_EQ(h.Attribute, ATTR_LOCAL | ATTR_PRIVATE);
    EXPECT_EQ(h.timesRead | h.replyTo | h.nextReply | h.destPoint | h.origPoint, 0);
    // The first serial of a node is the clock's second.
    EXPECT_EQ(kludges(msg), std::vector<std::string>{"MSGID: 2:280/1 2b975e15"});
    const std::string tail = "\r\n\x01PID: urnkeep v1.23\r\n" + std::string(1, '\0');
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);
    EXPECT_EQ(msg.find('\0', MSG_HEADER_SIZE), msg.size() - 1);
    // Nothing else is left in the directory: no temporary file.
    EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"6.MSG"});
}

TEST_F(ReplyWriter, KludgeLinesInTheirOrder) {
    struct Case {
        NodeAddress me, sender;
        uint16_t flags;
        std::vector<std::string> lines;
    };
    // The serials of the first six replies of a run, v = 347, 131, 10983, ...
    const Case cases[] = {
        {{2, 280, 1, 0}, {2, 280, 5, 0}, 0, {"MSGID: 2:280/1 2b6c2"}},
        {{2, 280, 1, 3}, {2, 280, 5, 0}, 0, {"FMPT 3", "MSGID: 2:280/1.3 10602"}},
        {{2, 280, 1, 3},
         {2, 280, 5, 7},
         FLAG_DIRECT,
         {"FMPT 3", "TOPT 7", "MSGID: 2:280/1.3 55d0ad5", "FLAGS DIR"}},
        {{2, 280, 1, 0}, {1, 100, 7, 3}, 0, {"TOPT 3", "INTL 1:100/7 2:280/1", "MSGID: 2:280/1 0"}},
        {{2, 280, 1, 0},
         {2, 280, 5, 0},
         FLAG_FORCE_INTL,
         {"INTL 2:280/5 2:280/1", "MSGID: 2:280/1 0"}},
        {{2, 280, 1, 0},
         {2, 280, 5, 0},
         FLAG_DIRECT | FLAG_FORCE_INTL,
         {"INTL 2:280/5 2:280/1", "MSGID: 2:280/1 0", "FLAGS DIR"}},
    };
    // The serials count up from the clock of the first reply.
    unsigned long serial = static_cast<unsigned long>(test::utc_seconds(1993, 3, 5, 14, 5, 9));
    int n = 6;
    for (const Case& c : cases) {
        cfg().my_address = c.me;
        cfg().flags = c.flags;
        std::vector<std::string> lines = c.lines;
        for (std::string& l : lines) {
            if (l.rfind("MSGID", 0) == 0) {
                l = l.substr(0, l.rfind(' ') + 1) + sformat("%lx", serial++);
            }
        }
        ASSERT_TRUE(reply_to(HELP, {"help"}, c.sender).ok());
        EXPECT_EQ(kludges(reply(std::to_string(n++) + ".MSG")), lines);
    }
}

TEST_F(ReplyWriter, LongNamesAndSubjectsAreCut) {
    std::memset(request.fromUserName, 'N', 36);  // no terminator in the field
    std::string word(80, 'w');
    ASSERT_TRUE(reply_to(NOT_DEFINED, {word}, {2, 280, 5, 0}).ok());
    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(reply("6.MSG").data()));
    EXPECT_EQ(std::string(h.toUserName, 36), std::string(35, 'N') + '\0');
    EXPECT_EQ(std::string(h.subject, 72), ("return receipt (" + word).substr(0, 71) + '\0');
}

// A confirmation request is answered by replying to it, so its subject begins with the
// election's name (kept after the reply's "Re:"); every other reply keeps the receipt's form.
TEST_F(ReplyWriter, AConfirmationRequestsSubjectBeginsWithTheElection) {
    Election e;
    e.name = "ELECT1";
    ASSERT_TRUE(reply_to(ENQUIRY, {"ELECT1", &e}, {2, 280, 5, 0}).ok());
    ASSERT_TRUE(reply_to(WRONG_CODE, {"ELECT1", &e}, {2, 280, 5, 0}).ok());
    MsgHeader enquiry = decode_header(reinterpret_cast<const uint8_t*>(reply("6.MSG").data()));
    MsgHeader wrong = decode_header(reinterpret_cast<const uint8_t*>(reply("7.MSG").data()));
    EXPECT_EQ(header_text(enquiry.subject, 72), "ELECT1 - confirm your ballot");
    EXPECT_EQ(header_text(wrong.subject, 72), "return receipt (ELECT1)");
}

// A reply written whole whose name cannot be given (the directory it is to go to is gone).
TEST_F(ReplyWriter, ReplyThatCannotBeNamedSkipsItsNumber) {
    const std::string temp = platform::new_temp_name(run().env, dir.path() + "/netmail/", 'r');
    platform::FileStream out;
    ASSERT_TRUE(out.open(runs->fs(), temp, platform::OpenMode::CREATE_TEMP, false).ok());
    std::string good_dir = *cfg().netmail_dir;
    cfg().netmail_dir = dir.path() + "/nosuch\\";
    testing::internal::CaptureStdout();
    platform::Result<PreparedReply> r = prepare_reply_at(run(), out, temp, next_reply_path(run()),
                                                         HELP, {"help"}, request, {2, 280, 5, 0});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(publish_reply(run(), r.value).ok());
    std::string said = testing::internal::GetCapturedStdout();
    std::string path = dir.path() + "/nosuch\\6.MSG";
    EXPECT_EQ(said, "Error opening " + path + ".\n");
    cfg().netmail_dir = good_dir;
    EXPECT_TRUE(reply_to(HELP, {"help"}, {2, 280, 5, 0}).ok());
    // The temporary file went with the failure.
    EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"7.MSG"});
    close_log(run().log);
    std::string log = dir.read("urnkeep.log");
    EXPECT_NE(log.find("  can't open " + path + ". receipt not sent\r\n  14:05:09  " + path +
                       ": No such file or directory\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ReplyWriter, ExistingNameIsNeverReplaced) {
    // Files that arrived after the directory was listed, in either letter case.
    dir.write("netmail/6.msg", "tosser's");
    dir.write("netmail/7.MSG", "editor's");
    // A leftover temporary file of a run that was stopped.
    dir.write("netmail/urnkeep.r00", "leftover");
    EXPECT_TRUE(reply_to(HELP, {"help"}, {2, 280, 5, 0}).ok());
    EXPECT_EQ(dir.read("netmail/6.msg"), "tosser's");
    EXPECT_EQ(dir.read("netmail/7.MSG"), "editor's");
    EXPECT_EQ(dir.read("netmail/urnkeep.r00"), "leftover");
    EXPECT_EQ(state().netmail_last, "8.MSG");
    EXPECT_GT(dir.read("netmail/8.MSG").size(), MSG_HEADER_SIZE);
    EXPECT_EQ(dir.list("netmail"),
              (std::vector<std::string>{"6.msg", "7.MSG", "8.MSG", "urnkeep.r00"}));
}

// The same on the disk in memory, which every machine runs. A reply that cannot be written
// whole (no room, or its name cannot be given) leaves nothing under a message name and no file
// of its own behind, and the log gives the reason it failed for, not that of the clean-up
// after it.
TEST(ReplyWriterInMemory, ExistingNameIsNeverReplacedAndOnlyAWholeReplyIsNamed) {
    struct Case {
        const char* name;
        std::optional<platform::MemoryFileSystem::Fault> fault;
        const char* reason = "";
    };
    const Case cases[] = {
        {"written", std::nullopt},
        {"no room after 100 bytes",
         platform::MemoryFileSystem::Fault{.ops = platform::MemoryFileSystem::WRITE,
                                           .path = "/n/netmail",
                                           .lasting = true,
                                           .written = 100},
         "No space left on device"},
        {"the name cannot be given",
         platform::MemoryFileSystem::Fault{
             .ops = platform::MemoryFileSystem::RENAME, .error = EIO, .lasting = true},
         "Input/output error"},
    };
    const std::vector<std::string> others{"6.msg", "7.MSG", "urnkeep.r00"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock(test::utc_seconds(1993, 3, 5, 14, 5, 9));
        platform::MemoryFileSystem disk(clock);
        platform::Env env{disk, clock};
        disk.make_dir("/n");
        disk.make_dir("/n/netmail");
        // Files that arrived after the directory was listed, in either letter case, and a
        // leftover temporary file of a run that was stopped.
        disk.put_file("/n/netmail/6.msg", "tosser's");
        disk.put_file("/n/netmail/7.MSG", "editor's");
        disk.put_file("/n/netmail/urnkeep.r00", "leftover");
        RunContext run(env);
        run.config.netmail_dir = "/n/netmail\\";
        run.state.netmail_last = "5.MSG";
        run.config.work_dir = "/n/";
        run.config.my_address = NodeAddress{2, 280, 1, 0};
        MsgHeader request{};
        set_header_text(request.fromUserName, 36, "John Smith");
        ASSERT_TRUE(open_log_at(run.log, "/n/urnkeep.log").ok());
        if (c.fault) disk.add_fault(*c.fault);

        testing::internal::CaptureStdout();
        bool written = reply_to(run, HELP, {"help"}, request, {2, 280, 5, 0}).ok();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(disk.file("/n/netmail/6.msg"), "tosser's");
        EXPECT_EQ(disk.file("/n/netmail/7.MSG"), "editor's");
        EXPECT_EQ(disk.file("/n/netmail/urnkeep.r00"), "leftover");
        std::vector<std::string> expected = others;
        if (!c.fault) expected.push_back("8.MSG");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(disk.names("/n/netmail"), expected);
        EXPECT_EQ(written, !c.fault);
        if (!c.fault) {
            EXPECT_EQ(run.state.netmail_last, "8.MSG");
            EXPECT_EQ(test::reply_fault(disk.file("/n/netmail/8.MSG").value_or("")), "");
        }
        close_log(run.log);
        const std::string log = disk.file("/n/urnkeep.log").value_or("");
        if (c.fault) {
            EXPECT_NE(log.find(std::string(": ") + c.reason + "\r\n"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Success"), std::string::npos) << log;
        EXPECT_EQ(disk.open_files(), 0);
    }
}

}  // namespace
}  // namespace urnkeep
