// Fuzz target: the handling of one message, from raw bytes to the reply it writes. The first
// input byte picks the node's options; the rest is the stored message file. The target checks
// what must hold whatever the message says:
// - a message that is not handled leaves no reply, no ledger line and no change on disk;
// - a handled message gets exactly one reply, well formed, and is kept, moved or (KILL only)
//   deleted, never lost;
// - the ledger grows by at most one whole line, which names the sender, and a second copy
//   of the same message is not counted again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ballot/ledger.h"
#include "ballot/message_text.h"
#include "config/address.h"
#include "config/config.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "support/one_request.h"

using namespace urnkeep;

namespace {

// Option bits of the first input byte.
constexpr uint8_t OPT_KILL = 0x01;
constexpr uint8_t OPT_MOVE = 0x02;
constexpr uint8_t OPT_FORCE_INTL = 0x04;
constexpr uint8_t OPT_POINT = 0x08;   // the robot is 2:280/1.5 instead of 2:280/1
constexpr uint8_t OPT_CANNED = 0x10;  // canned texts configured (one of them missing)
constexpr uint8_t OPT_ELECTION_MOVE = 0x20;

struct Dirs {
    std::string netmail, work, move, emove, texts;
};

const Dirs& dirs() {
    static const Dirs d = [] {
        Dirs x{fuzz::scratch("netmail"), fuzz::scratch("work"), fuzz::scratch("move"),
               fuzz::scratch("emove"), fuzz::scratch("texts")};
        for (const auto* p : {&x.netmail, &x.work, &x.move, &x.emove, &x.texts}) fuzz::make_dir(*p);
        fuzz::write_file(x.texts + "/receipt.txt", "Thank you.\r\nYour ballot counts.\r\n");
        fuzz::write_file(x.texts + "/help.txt", "Help text\nwith LF line ends\n");
        fuzz::write_file(x.texts + "/info.txt", "About this election.\r\n");
        // Voting days are judged against a fixed day, 2026-06-15.
        ::setenv("URNKEEP_CLOCK", "1781524800", 1);
        ::setenv("TZ", "UTC0", 1);
        return x;
    }();
    return d;
}

NodeAddress addr(int16_t z, int16_t n, int16_t f, int16_t p) {
    return NodeAddress{z, n, f, p};
}

Election election(const char* name, CalendarDate from, CalendarDate to) {
    Election e;
    e.name = name;
    e.area = "VOTES";
    e.start_date = from;
    e.end_date = to;
    e.choices = {"YES", "NO", "Maybe"};
    e.valid = {addr(-1, -1, -1, -1)};
    return e;
}

void setup_run(RunContext& run, uint8_t opts) {
    const Dirs& d = dirs();
    Config& cfg = run.config;
    cfg.my_address = (opts & OPT_POINT) ? addr(2, 280, 1, 5) : addr(2, 280, 1, 0);
    cfg.netmail_dir = d.netmail + "\\";
    cfg.work_dir = d.work + "\\";
    run.state.netmail_last = "1.MSG";
    if (opts & OPT_KILL) cfg.flags |= FLAG_KILL_HANDLED;
    if (opts & OPT_FORCE_INTL) cfg.flags |= FLAG_FORCE_INTL;
    if (opts & OPT_MOVE) cfg.move_dir = d.move + "\\";
    if (opts & OPT_CANNED) {
        cfg.text_receipt = d.texts + "/receipt.txt";
        cfg.text_help = d.texts + "/help.txt";
        cfg.text_bad_choice = d.texts + "/missing.txt";
    }

    Election open = election("ELECT1", {2000, 1, 1}, {2099, 12, 31});
    open.valid = {addr(2, -1, -1, -1), addr(1, 100, -1, -1)};
    open.rejected = {addr(2, 281, -1, -1)};
    if (opts & OPT_CANNED) open.info_text = d.texts + "/info.txt";
    if (opts & OPT_ELECTION_MOVE) open.move_dir = d.emove + "\\";
    Election nulls = election("NULLS", {2000, 1, 1}, {2099, 12, 31});
    nulls.flags = ELECTION_NULL_OK | ELECTION_PRIVATE;
    Election free_choice = election("FREE", {2000, 1, 1}, {2099, 12, 31});
    free_choice.flags = ELECTION_UNLISTED_OK;
    Election over = election("OVER", {2000, 1, 1}, {2001, 1, 1});
    Election later = election("LATER", {2090, 1, 1}, {2099, 1, 1});
    Election undated;
    undated.name = "UNDATED";
    cfg.elections = {open, nulls, free_choice, over, later, undated};
}

// A ledger for ELECT1 that already holds two voters.
const char* const SEED_LEDGER =
    "YES Old_Voter 2:280/7.0 pw\r\n"
    "NO Point_Voter 2:280/7.1 [missing_password]\r\n";

// The ledger that grew between `before` and now, with its new line; empty when none did.
struct Growth {
    std::string file;
    std::string line;
};

Growth ledger_growth(const std::vector<std::pair<std::string, std::string>>& before) {
    Growth g;
    for (const auto& n : fuzz::list_dir(dirs().work)) {
        // The work directory also keeps the MSGID serials; only ledgers count here.
        if (n.size() < 4 || n.substr(n.size() - 4) != ".VOT") continue;
        std::string now = fuzz::read_file(dirs().work + "/" + n);
        std::string old;
        for (const auto& [bn, bb] : before)
            if (bn == n) old = bb;
        if (now == old) continue;
        fuzz::check(g.file.empty(), "two ledgers changed for one message");
        fuzz::check(now.size() > old.size() && now.compare(0, old.size(), old) == 0,
                    "a ledger was changed, not appended to");
        std::string added = now.substr(old.size());
        fuzz::check_text_file(added, "ledger " + n);
        fuzz::check(added.find("\r\n") == added.size() - 2, "more than one ledger line added");
        for (char c : added) {
            fuzz::check(c != '\0', "a NUL in a ledger line");
            fuzz::check(c != '\x1a', "a Ctrl-Z in a ledger line hides the lines after it");
            fuzz::check(c != '\t', "a tab in a ledger line moves its fields");
        }
        g.file = n;
        g.line = added.substr(0, added.size() - 2);
    }
    return g;
}

std::vector<std::pair<std::string, std::string>> snapshot_ledgers() {
    std::vector<std::pair<std::string, std::string>> s;
    for (const auto& n : fuzz::list_dir(dirs().work))
        s.emplace_back(n, fuzz::read_file(dirs().work + "/" + n));
    return s;
}

const Election* election_of_ledger(const Config& cfg, const std::string& file) {
    for (const Election& e : cfg.elections)
        if (e.name + ".VOT" == file) return &e;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Dirs& d = dirs();
    uint8_t opts = data[0];
    std::string msg(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const auto* p : {&d.netmail, &d.work, &d.move, &d.emove}) fuzz::clear_dir(*p);
    RunContext run(fuzz::env());
    setup_run(run, opts);
    run.config.log_path = fuzz::scratch_log_path();
    fuzz::check(open_log_at(run.log, *run.config.log_path).ok(),
                "the scratch log cannot be opened");
    fuzz::write_file(d.work + "/ELECT1.VOT", SEED_LEDGER);
    fuzz::write_file(d.netmail + "/1.MSG", msg);

    auto before = snapshot_ledgers();
    RequestOutcome outcome = test::answer_one(run, d.netmail + "\\1.MSG");
    fuzz::check(outcome != RequestOutcome::LEFT_FOR_LATER,
                "handle_request left a message for later with room on the disk");
    const bool handled = outcome == RequestOutcome::HANDLED;

    std::vector<std::string> replies;
    for (const auto& n : fuzz::list_dir(d.netmail))
        if (n != "1.MSG") replies.push_back(n);

    if (!handled) {
        fuzz::check(replies.empty(), "a reply to a message that was not handled");
        fuzz::check(fuzz::read_file(d.netmail + "/1.MSG") == msg,
                    "a message that was not handled was changed");
        fuzz::check(snapshot_ledgers() == before, "a ledger line for a message not handled");
        fuzz::reset_log(run.log);
        return 0;
    }

    fuzz::check(replies.size() == 1, "a handled message did not get exactly one reply file");
    fuzz::check_reply(fuzz::read_file(d.netmail + "/" + replies[0]), replies[0]);

    // The message is kept (marked), moved (marked) or, with KILL and no move directory, gone.
    std::vector<std::string> places;
    if (fuzz::file_present(d.netmail + "/1.MSG")) places.push_back(d.netmail + "/1.MSG");
    for (const auto* dir : {&d.move, &d.emove})
        for (const auto& n : fuzz::list_dir(*dir)) places.push_back(*dir + "/" + n);
    if (places.empty()) {
        fuzz::check((opts & OPT_KILL) && !(opts & OPT_MOVE), "a handled message vanished");
    } else {
        fuzz::check(places.size() == 1, "a handled message exists twice");
        std::string now = fuzz::read_file(places[0]);
        fuzz::check(now.size() == msg.size(), "a handled message changed its length");
        if (msg.size() >= MSG_HEADER_SIZE) {
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(now.data()));
            fuzz::check(h.Attribute & ATTR_RECD, "a handled message is not marked Recd");
            fuzz::check(now.compare(MSG_HEADER_SIZE, std::string::npos, msg, MSG_HEADER_SIZE) == 0,
                        "the text of a handled message changed");
        }
    }

    Growth g = ledger_growth(before);
    if (!g.file.empty() && msg.size() >= MSG_HEADER_SIZE) {
        const Election* e = election_of_ledger(run.config, g.file);
        fuzz::check(e != nullptr, "a ledger for no election");
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(msg.data()));
        NodeAddress sender, dest;
        derive_addresses(h, msg.substr(MSG_HEADER_SIZE), run.config.my_address->zone, sender, dest);
        LedgerLine l = split_ledger_line(g.line);
        fuzz::check(l.address == address_text(sender), "the ledger line names another address");

        // The same message once more, as a new unmarked file: the voter is already recorded.
        std::string again = d.netmail + "/100.MSG";
        fuzz::write_file(again, msg);
        // The ledger is read afresh for this message, as a later run would read it.
        auto before2 = snapshot_ledgers();
        (void)test::answer_one(run, d.netmail + "\\100.MSG");
        fuzz::check(snapshot_ledgers() == before2, "the same ballot was counted twice");
    }
    fuzz::reset_log(run.log);
    return 0;
}
