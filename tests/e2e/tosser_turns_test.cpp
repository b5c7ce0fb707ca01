// A crashmail toss during a scan, and the shared lock that makes the two take turns.
//
// crashmail lists the netmail directory once per run; for each message it tosses it looks
// whether the next number after the highest it knows is free, and then creates that file with
// O_TRUNC. A reply that urnkeep names there between the look and the open is overwritten: the
// ballot is in the ledger, the voter never gets the receipt. The test holds the tosser still
// (under ptrace) right before it creates its first message, lets urnkeep scan, then lets the
// tosser go on. Run bare, the tosser overwrites a reply; run as the README says, under
// `flock <lock file> crashmail ...`, urnkeep waits for the tosser and answers every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/crashmail_node.h"
#include "e2e/file_checks.h"
#include "e2e/kill_runner.h"
#include "msgbase/msg_header.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// The tosser is about to create a message file in the netmail directory.
bool creates_netmail_message(const std::string& change) {
    const std::string open = "open (create) ";
    return change.rfind(open, 0) == 0 && change.find("/netmail/") != std::string::npos &&
           change.size() > 4 && change.substr(change.size() - 4) == ".msg";
}

constexpr int WAITING = 30;  // requests in the netmail directory before the toss
constexpr int TOSSED = 100;  // requests the tosser brings in during the scan

const char* const ELECT1 =
    "DEFINE ELECT1\n  AREA VOTES\n  FROM 2027.03.01\n  TO 2027.03.15\n  CHOICES\nYES\nNO\nEND\n"
    "  VALID 2:all/all.all\nenddef\n";
const std::string DURING_VOTE = std::to_string(utc_seconds(2027, 3, 10, 12));

struct TossDuringScan {
    bool held = false;         // the tosser was held before it created its first message
    bool scan_waited = false;  // urnkeep said it was waiting for the lock
    int processed = 0;         // requests urnkeep said it answered
    int replies = 0;           // urnkeep's replies in the netmail directory at the end
    int ballots = 0;           // lines in the ledger at the end
    std::string transcript;    // what the programs printed, for failure messages
};

TossDuringScan toss_during_scan(bool shared_lock) {
    TossDuringScan t;
    TestNode node;
    CrashmailNode cm(node);
    node.write_standard_control("PROCESSSENT\nKILL\n" + std::string(ELECT1));
    for (int i = 0; i < WAITING; ++i) {
        node.put_message(
            std::to_string(2 + i) + ".msg",
            request_message("Early " + std::to_string(i), static_cast<int16_t>(100 + i), "ELECT1",
                            "YES !e" + std::to_string(i)));
    }
    for (int i = 0; i < TOSSED; ++i) {
        CommandResult w =
            cm.write_netmail("Late " + std::to_string(i), "2:281/" + std::to_string(100 + i),
                             "urnkeep", "2:280/1", "ELECT1", "NO !l" + std::to_string(i) + "\n");
        if (w.status != 0) {
            t.transcript = "crashwrite failed: " + w.output;
            return t;
        }
    }

    std::vector<std::string> argv = cm.command({"TOSSDIR", cm.path("pktin"), "NOSECURITY"});
    if (shared_lock) argv.insert(argv.begin(), {"flock", node.root() + "/netmail/urnkeep.lck"});
    HeldProgram tosser(argv, cm.path(""), cm.path("toss.out"), creates_netmail_message);
    t.held = tosser.wait_until_held(60);
    t.transcript = "tosser held before: " + tosser.held_at() + "\n";

    const std::map<std::string, std::string> env = {{"URNKEEP_CLOCK", DURING_VOTE},
                                                    {"URNKEEP_LOCK_WAIT", "120"}};
    StartedRun scan = node.start({"-scan"}, env);
    if (shared_lock) {
        t.scan_waited = scan.wait_for_output("waiting for the run lock", 30);
    } else {
        RunResult r = node.finish(scan);
        t.transcript += r.out + r.err;
    }
    if (t.held) tosser.let_go();
    int tosser_status = tosser.wait();
    if (shared_lock) {
        RunResult r = node.finish(scan);
        t.transcript += r.out + r.err;
    }
    t.transcript += "tosser status " + std::to_string(tosser_status) + ": " +
                    read_file(cm.path("toss.out")) + cm.log();

    size_t at = t.transcript.find(" messages processed out of ");
    if (at != std::string::npos) {
        size_t line = t.transcript.rfind('\n', at);
        t.processed = std::atoi(t.transcript.c_str() + (line == std::string::npos ? 0 : line + 1));
    }
    for (const StoredMessage& m : cm.area_messages("netmail"))
        if (header_text(m.header.fromUserName, 36) == "urnkeep v1.23") ++t.replies;
    t.ballots = static_cast<int>(crlf_lines(node.read("work/ELECT1.VOT")).size());
    return t;
}

#define SKIP_WITHOUT_TRACING()                                                        \
    do {                                                                              \
        if (!tracing_available())                                                     \
            GTEST_SKIP() << "SKIPPED LOUDLY: this machine cannot trace a child; the " \
                            "toss during a scan did NOT run";                         \
    } while (0)

// The hazard the lock is there for. On a node it happens now and then, when a reply is named
// between the tosser's look at a name and its open; here the tosser is held at that moment.
TEST(TosserTurns, WithoutTheSharedLockTheTosserOverwritesAReply) {
    SKIP_WITHOUT_CRASHMAIL();
    SKIP_WITHOUT_TRACING();
    TossDuringScan t = toss_during_scan(false);
    ASSERT_TRUE(t.held) << t.transcript;
    EXPECT_EQ(t.processed, WAITING) << t.transcript;
    EXPECT_EQ(t.ballots, WAITING) << "every answered ballot is in the ledger";
    EXPECT_LT(t.replies, t.processed) << "no reply was overwritten\n" << t.transcript;
}

TEST(TosserTurns, UnderTheSharedLockNoReplyIsLost) {
    SKIP_WITHOUT_CRASHMAIL();
    SKIP_WITHOUT_TRACING();
    TossDuringScan t = toss_during_scan(true);
    ASSERT_TRUE(t.held) << t.transcript;
    EXPECT_TRUE(t.scan_waited) << "the scan did not wait for the tosser\n" << t.transcript;
    EXPECT_EQ(t.processed, WAITING + TOSSED) << t.transcript;
    EXPECT_EQ(t.replies, WAITING + TOSSED) << t.transcript;
    EXPECT_EQ(t.ballots, WAITING + TOSSED) << t.transcript;
}

}  // namespace
}  // namespace urnkeep::test
