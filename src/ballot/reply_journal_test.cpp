#include "ballot/reply_journal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ballot/ballot_batch.h"
#include "ballot/journal_recovery.h"
#include "ballot/request.h"
#include "log/log.h"
#include "msgbase/open_message.h"
#include "msgbase/run_state.h"
#include "support/node.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

using namespace std::string_literals;

namespace urnkeep {
namespace {

TEST(JournalLine, EveryFieldComesBackWhateverItHolds) {
    JournalEntry ballot;
    ballot.kind = JournalKind::BALLOT;
    ballot.message = "/n\tet%mail/1\n.MSG";
    ballot.identity = 0x0123456789abcdefULL;
    ballot.received_as = 0xffff;
    ballot.temp = "/n/urnkeep.r\r1";
    ballot.election = "EL%41";
    ballot.offset = 123456789;
    ballot.line = "YES John_Smith 2:280/5.0 pass word%";
    ballot.name = "/n/1\t2.MSG";
    JournalEntry other;
    other.message = "/n/2.MSG";
    other.temp = "/n/urnkeep.r2";
    other.name = "/n/12.MSG";
    JournalEntry move;
    move.kind = JournalKind::MOVE;
    move.message = "/n/3.MSG";
    move.identity = 42;
    move.temp = "/m/urnkeep.m\t3";
    move.destination = "/m/7.MSG";
    JournalEntry pending = ballot;
    pending.kind = JournalKind::PENDING;
    pending.line.clear();  // named by its length and check value only
    pending.length = 77;
    pending.check = 0xfedcba9876543210ULL;
    for (const JournalEntry& e : {ballot, other, move, pending}) {
        std::string line = journal_line(e);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        std::optional<JournalEntry> back = parse_journal_line(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->kind, e.kind);
        EXPECT_EQ(back->message, e.message);
        EXPECT_EQ(back->identity, e.identity);
        EXPECT_EQ(back->received_as, e.received_as);
        EXPECT_EQ(back->temp, e.temp);
        EXPECT_EQ(back->election, e.election);
        EXPECT_EQ(back->offset, e.offset);
        EXPECT_EQ(back->line, e.line);
        EXPECT_EQ(back->destination, e.destination);
        EXPECT_EQ(back->name, e.name);
        EXPECT_EQ(back->length, e.length);
        EXPECT_EQ(back->check, e.check);
        // Any byte changed, and the line is no entry.
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            std::string damaged = line.substr(0, line.size() - 1);
            damaged[i] = damaged[i] == 'x' ? 'y' : 'x';
            EXPECT_FALSE(parse_journal_line(damaged)) << damaged;
        }
    }
}

TEST(JournalLine, LinesOfTheLayoutBeforeAreReadAndOthersRefused) {
    const std::string good = "B\t/n/1.MSG\t0123456789abcdef\t4\t/n/t\tE\t10\tYES a 1:1/1.0 pw";
    ASSERT_TRUE(parse_old_journal_line(good));
    EXPECT_EQ(parse_old_journal_line(good)->line, "YES a 1:1/1.0 pw");
    ASSERT_TRUE(parse_old_journal_line("R\t/n/1.MSG\t0123456789abcdef\t4\t/n/t"));
    // Without its checksum it is no entry of this layout.
    EXPECT_FALSE(parse_journal_line(good));
    const char* bad[] = {
        "",
        "B\t/n/1.MSG\t0123456789abcdef\t4\t/n/t",              // a ballot without its line
        "R\t/n/1.MSG\t0123456789abcdef\t4\t/n/t\tE\t10\tx",    // another request with one
        "X\t/n/1.MSG\t0123456789abcdef\t4\t/n/t",              // no such kind
        "M\t/n/1.MSG\t0123456789abcdef\t/m/t\t/m/1.MSG",       // no moves in that layout
        "R\t/n/1.MSG\t0123456789abcde\t4\t/n/t",               // identity cut short
        "R\t/n/1.MSG\t0123456789abcdeg\t4\t/n/t",              // not hexadecimal
        "R\t/n/1.MSG\t0123456789abcdef\t65536\t/n/t",          // no attribute word
        "R\t/n/1.MSG\t0123456789abcdef\t-1\t/n/t",             //
        "B\t/n/1.MSG\t0123456789abcdef\t4\t/n/t\tE\t-3\tYES",  // no offset
        "R\t/n/1%4.MSG\t0123456789abcdef\t4\t/n/t",            // an escape cut short
        "R\t/n/1%.MSG\t0123456789abcdef\t4\t/n/t%",            //
    };
    for (const char* line : bad) EXPECT_FALSE(parse_old_journal_line(line)) << line;
}

// What a journal's text is taken for: this layout's entries, the layout before, the end a power
// failure cut, and what is no journal at all or is damaged before its end.
TEST(JournalText, EntriesCutEndsDamageAndOtherLayouts) {
    JournalEntry a, b;
    a.message = "/n/1.MSG";
    a.temp = "/n/urnkeep.r0000000001";
    b = a;
    b.message = "/n/2.MSG";
    const std::string header = std::string(JOURNAL_HEADER) + "\n";
    const std::string la = journal_line(a), lb = journal_line(b);
    const std::string old = "R\t/n/1.MSG\t0123456789abcdef\t4\t/n/t\n";
    // Entries of the two layouts before, with their checksums: layout 3 names no message
    // names, layout 2 has no PENDING entries either.
    auto checked = [](const std::string& text) {
        uint32_t sum = 2166136261u;
        for (char ch : text) sum = (sum ^ static_cast<unsigned char>(ch)) * 16777619u;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", sum);
        return text + "\t" + hex + "\n";
    };
    const std::string two = std::string(JOURNAL_HEADER_2) + "\n";
    const std::string three = std::string(JOURNAL_HEADER_3) + "\n";
    const std::string l2 = checked("R\t/n/1.MSG\t0123456789abcdef\t4\t/n/urnkeep.r0000000001");
    const std::string p3 = checked(
        "P\t/n/2.MSG\t0123456789abcdef\t4\t/n/urnkeep.r0000000002\tE\t0\t61:00000000000000ff");
    std::string flipped = lb;
    flipped[3] ^= 1;
    struct Case {
        const char* what;
        std::string text;
        size_t entries;
        int cut;
        int bad_line;  // 0: a journal this version reads
    } cases[] = {
        {"empty", "", 0, 0, 0},
        {"a header cut short", header.substr(0, 5), 0, 0, 0},
        {"a header only", header, 0, 0, 0},
        {"two entries", header + la + lb, 2, 0, 0},
        {"the last one cut short", header + la + lb.substr(0, 20), 1, 1, 0},
        {"the last one damaged", header + la + flipped, 1, 1, 0},
        {"garbage after the last", header + la + "\x93\x01zz\n\xff\xfe\n", 1, 2, 0},
        {"damaged before a whole entry", header + flipped + la, 0, 0, 2},
        {"the layout before", old + old, 2, 0, 0},
        {"the layout before, its last line cut", old + old.substr(0, 9), 1, 0, 0},
        {"garbage", "\x7f\x45LF\x02\x01\n\x00\x00", 0, 0, 1},
        {"garbage without a line end", "GIF89a", 0, 0, 1},
        {"layout 2: entries without names", two + l2 + l2, 2, 0, 0},
        {"layout 3: a pending entry without its name", three + p3 + l2, 2, 0, 0},
        {"a pending entry under the header of layout 2", two + p3 + l2, 0, 0, 2},
        {"this layout's entry after an earlier header", two + la, 0, 1, 0},
        {"a later layout", "urnkeep journal 5\n" + la, 0, 0, 1},
        {"another layout's entries after the layout before", old + la, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JournalText t = read_journal_text(c.text);
        EXPECT_EQ(t.entries.size(), c.entries);
        EXPECT_EQ(t.cut_lines, c.cut);
        EXPECT_EQ(t.bad_line, c.bad_line);
        EXPECT_EQ(t.problem.empty(), c.bad_line == 0) << t.problem;
    }
}

// A node with one open election and a journal in its work directory, as a stopped run leaves
// them.
class StoppedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("netmail");
        dir.mkdir("work");
        cfg().my_address = NodeAddress{2, 280, 1, 0};
        cfg().netmail_dir = dir.path() + "/netmail/";
        cfg().work_dir = dir.path() + "/work/";
        cfg().log_path = dir.path() + "/urnkeep.log";
        for (const char* name : {"ELECT1", "ELECT2"}) {
            Election e;
            e.name = name;
            e.choices = {"YES", "NO"};
            e.start_date = {2000, 1, 1};
            e.end_date = {2099, 12, 31};
            e.valid = {NodeAddress{-1, -1, -1, -1}};
            cfg().elections.push_back(e);
        }
        ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    }
    void TearDown() override { close_log(run().log); }
    test::TestMessage ballot_from(int16_t node, const std::string& election = "ELECT1") {
        test::TestMessage m;
        m.subject = election;
        m.orig_node = node;
        m.body = "YES !pw\r"s + '\0';
        return m;
    }
    // The reply file a run makes for the request in netmail/<name>.
    std::string temp_for(const std::string& name) {
        return dir.path() + "/netmail/urnkeep.r00000000" + name.substr(0, name.find('.'));
    }
    std::string temp_name(const std::string& name) {
        return temp_for(name).substr(dir.path().size() + 1);
    }
    // The request as the stopped run left it, and its journal entry.
    JournalEntry stored(const std::string& name, test::TestMessage m, bool marked) {
        std::string bytes = m.bytes();
        JournalEntry e;
        e.message = dir.path() + "/netmail/" + name;
        e.identity = header_identity(bytes.substr(0, 190));
        e.received_as = m.attr;
        e.temp = temp_for(name);
        if (marked) bytes[186] = static_cast<char>(bytes[186] | 0x04);
        dir.write("netmail/" + name, bytes);
        return e;
    }
    void write_journal(const std::vector<JournalEntry>& entries, const std::string& tail = "") {
        std::string text = std::string(JOURNAL_HEADER) + "\n";
        for (const JournalEntry& e : entries) text += journal_line(e);
        dir.write("work/urnkeep.jnl", text + tail);
    }
    bool marked(const std::string& name) { return dir.read("netmail/" + name)[186] & 0x04; }
    std::vector<std::string> netmail() { return dir.list("netmail"); }
    RequestOutcome handle(const std::string& name, RequestRun& requests) {
        OpenMessage m;
        if (!open_message(runs->fs(), cfg().netmail_dir.value_or("") + name, m).ok() ||
            !read_message_start(m))
            return RequestOutcome::PASSED_OVER;
        return handle_request(run(), requests, m);
    }
    test::TempDir dir;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

// Whatever moment the run was stopped at, the next one names each reply that is whole and
// due, removes every other with its request's mark, and cuts off a ballot line written in
// part; then the journal is gone.
TEST_F(StoppedRun, EachStateOfARequestIsCompleted) {
    const std::string earlier = "NO Someone 2:280/9.0 x\r\n";
    const std::string line = "YES John_Smith 2:280/5.0 pw";
    struct Case {
        const char* name;
        bool ballot;
        bool marked;        // the request carries Recd
        bool temp;          // the reply's temporary file is there
        std::string added;  // what of the ballot line reached the ledger
        bool named;         // a reply is named now
        bool still_marked;
        bool line_stays;
    };
    const Case cases[] = {
        {"ballot recorded, receipt not named", true, true, true, line + "\r\n", true, true, true},
        {"ballot recorded, receipt named", true, true, false, line + "\r\n", false, true, true},
        {"ballot line cut short", true, true, true, line.substr(0, 9), false, false, false},
        {"ballot line cut before its CR LF", true, true, true, line, false, false, false},
        {"ballot not written", true, true, true, "", false, false, false},
        {"ballot not written, receipt removed", true, true, false, "", false, false, false},
        {"ballot, request not marked yet", true, false, true, "", false, false, false},
        {"help, reply written", false, true, true, "", false, false, false},
        {"help, reply named", false, true, false, "", false, true, false},
        {"help, request not marked yet", false, false, true, "", false, false, false},
        {"help, nothing done yet", false, false, false, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : netmail()) std::remove((dir.path() + "/netmail/" + f).c_str());
        test::TestMessage m = ballot_from(5);
        if (!c.ballot) m.subject = "%HELP";
        JournalEntry e = stored("1.MSG", m, c.marked);
        if (c.temp) dir.write(temp_name("1.MSG"), "a reply, perhaps cut short");
        if (c.ballot) {
            e.kind = JournalKind::BALLOT;
            e.election = "ELECT1";
            e.offset = static_cast<long>(earlier.size());
            e.line = line;
        }
        dir.write("work/ELECT1.VOT", earlier + c.added);
        write_journal({e});

        JournalRecovery r = complete_journal(run());
        EXPECT_TRUE(r.complete) << r.problem;
        EXPECT_EQ(r.named, c.named ? 1 : 0);
        std::vector<std::string> want = {"1.MSG"};
        if (c.named) want.push_back("2.MSG");
        EXPECT_EQ(netmail(), want);
        if (c.named) {
            EXPECT_EQ(dir.read("netmail/2.MSG"), "a reply, perhaps cut short");
        }
        EXPECT_EQ(marked("1.MSG"), c.still_marked);
        EXPECT_EQ(dir.read("work/ELECT1.VOT"), c.line_stays ? earlier + c.added : earlier);
        EXPECT_FALSE(dir.exists("work/urnkeep.jnl"));
    }
}

// A reply that speaks of a line of a pending store (a confirmation request, the answer to a
// wrong code) is named when that line is whole in the store, and only then; a piece of the line
// at the store's end is cut off, anything else there is left as it is. The journal never holds
// the line itself, which may hold a code.
TEST_F(StoppedRun, EachStateOfAPendingStoreLineIsCompleted) {
    const std::string earlier = "W 2:280/9.0\r\n";
    const std::string line = "P 1 2:280/5.0 7KQ2M9XD4HTR0WPA YES John_Smith 2:280/5.0 pw\r\n";
    struct Case {
        const char* name;
        std::string added;  // what of the line reached the store
        bool named;
        std::string left;  // what the store holds after
    };
    const Case cases[] = {
        {"line whole", line, true, earlier + line},
        {"line cut short", line.substr(0, 20), false, earlier},
        {"line cut before its line end", line.substr(0, line.size() - 1), false, earlier},
        {"line not written", "", false, earlier},
        {"another line in its place", "C 3\r\n", false, earlier + "C 3\r\n"},
        {"another line, shorter, with a line end", "C\r\n", false, earlier + "C\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : netmail()) std::remove((dir.path() + "/netmail/" + f).c_str());
        JournalEntry e = stored("1.MSG", ballot_from(5), true);
        dir.write(temp_name("1.MSG"), "a confirmation request");
        e.kind = JournalKind::PENDING;
        e.election = "ELECT1";
        e.offset = static_cast<long>(earlier.size());
        e.length = static_cast<long>(line.size());
        e.check = store_line_check(line);
        dir.write("work/ELECT1.PND", earlier + c.added);
        write_journal({e});
        EXPECT_EQ(dir.read("work/urnkeep.jnl").find("7KQ2"), std::string::npos);

        JournalRecovery r = complete_journal(run());
        EXPECT_TRUE(r.complete) << r.problem;
        EXPECT_EQ(r.named, c.named ? 1 : 0);
        std::vector<std::string> want = {"1.MSG"};
        if (c.named) want.push_back("2.MSG");
        EXPECT_EQ(netmail(), want);
        EXPECT_EQ(marked("1.MSG"), c.named);
        EXPECT_EQ(dir.read("work/ELECT1.PND"), c.left);
        EXPECT_FALSE(dir.exists("work/urnkeep.jnl"));
    }
}

// A journal that the version before left (layout 3: no message names), or the one before it
// (layout 2: no pending entries either), is completed as that version would have completed it:
// a recorded ballot's whole receipt is named, so is a reply whose pending-store line is whole,
// a reply already named keeps its request's mark, one not yet due is removed with the mark.
// Nothing of the work it holds is lost to the change of layout.
class EarlierLayout : public StoppedRun {
  protected:
    void completed(const std::string& header) {
        // An entry as an earlier layout writes it: without the message name, with its checksum.
        auto earlier_line = [](const JournalEntry& e) {
            std::string line = journal_line(e);
            std::string text = line.substr(0, line.rfind('\t'));
            text = text.substr(0, text.rfind('\t'));  // the name field, empty here
            uint32_t sum = 2166136261u;
            for (char ch : text) sum = (sum ^ static_cast<unsigned char>(ch)) * 16777619u;
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", sum);
            return text + "\t" + hex + "\n";
        };
        const std::string earlier = "NO Someone 2:280/9.0 x\r\n";
        const std::string line = "YES John_Smith 2:280/5.0 pw";
        const std::string pending = "P 1 2:280/7.0 7KQ2M9XD4HTR0WPA YES Jim_Beam 2:280/7.0 pw\r\n";
        const bool with_pending = header == JOURNAL_HEADER_3;
        // 1: a recorded ballot whose receipt waits under its temporary name.
        JournalEntry ballot = stored("1.MSG", ballot_from(5), true);
        ballot.kind = JournalKind::BALLOT;
        ballot.election = "ELECT1";
        ballot.offset = static_cast<long>(earlier.size());
        ballot.line = line;
        dir.write(temp_name("1.MSG"), "receipt");
        dir.write("work/ELECT1.VOT", earlier + line + "\r\n");
        // 2: a help request whose reply was named.
        test::TestMessage help = ballot_from(6);
        help.subject = "%HELP";
        JournalEntry named = stored("2.MSG", help, true);
        // 3: a help request marked, its reply not named: written afresh.
        help.orig_node = 8;
        JournalEntry unnamed = stored("3.MSG", help, true);
        dir.write(temp_name("3.MSG"), "help, perhaps cut short");
        std::string text =
            header + "\n" + earlier_line(ballot) + earlier_line(named) + earlier_line(unnamed);
        if (with_pending) {
            // 4: a confirmation request whose pending line is whole in the store.
            JournalEntry p = stored("4.MSG", ballot_from(7), true);
            p.kind = JournalKind::PENDING;
            p.election = "ELECT1";
            p.offset = 0;
            p.length = static_cast<long>(pending.size());
            p.check = store_line_check(pending);
            dir.write(temp_name("4.MSG"), "confirmation request");
            dir.write("work/ELECT1.PND", pending);
            text += earlier_line(p);
        }
        dir.write("work/urnkeep.jnl", text);

        JournalRecovery r = complete_journal(run());
        EXPECT_TRUE(r.complete) << r.problem;
        EXPECT_EQ(r.named, with_pending ? 2 : 1);
        EXPECT_TRUE(marked("1.MSG"));
        EXPECT_TRUE(marked("2.MSG"));
        EXPECT_FALSE(marked("3.MSG"));
        EXPECT_FALSE(dir.exists(temp_name("3.MSG")));
        std::vector<std::string> want = {"1.MSG", "2.MSG", "3.MSG"};
        if (with_pending) {
            EXPECT_TRUE(marked("4.MSG"));
            want.insert(want.end(), {"4.MSG", "5.MSG", "6.MSG"});
            EXPECT_EQ(dir.read("netmail/6.MSG"), "confirmation request");
        } else {
            want.push_back("4.MSG");
        }
        EXPECT_EQ(netmail(), want);
        EXPECT_EQ(dir.read("netmail/" + want[with_pending ? 4 : 3]), "receipt");
        EXPECT_EQ(dir.read("work/ELECT1.VOT"), earlier + line + "\r\n");
        EXPECT_FALSE(dir.exists("work/urnkeep.jnl"));
    }
};

TEST_F(EarlierLayout, ThreeWithItsPendingEntries) {
    completed(JOURNAL_HEADER_3);
}
TEST_F(EarlierLayout, Two) {
    completed(JOURNAL_HEADER_2);
}

// A message that took the name of a request the stopped run had handled (a KILL, then the
// tosser) is not that request: it is neither unmarked nor disposed of.
TEST_F(StoppedRun, AnotherMessageUnderTheNameIsLeftAlone) {
    JournalEntry e = stored("1.MSG", ballot_from(5), true);
    test::TestMessage newer = ballot_from(6);
    newer.attr = 0x04;
    dir.write("netmail/1.MSG", newer.bytes());
    dir.write(temp_name("1.MSG"), "reply");
    write_journal({e});
    EXPECT_TRUE(complete_journal(run()).complete);
    EXPECT_EQ(dir.read("netmail/1.MSG"), newer.bytes());
    EXPECT_EQ(netmail(), std::vector<std::string>{"1.MSG"});
}

// An entry cut short was never written whole, so nothing was done for it; the entries before
// it are completed all the same.
TEST_F(StoppedRun, AnEntryCutShortIsPassedOver) {
    JournalEntry help = stored("1.MSG", ballot_from(5), true);
    help.kind = JournalKind::REPLY;
    JournalEntry cut = stored("2.MSG", ballot_from(6), false);
    std::string partial = journal_line(cut);
    write_journal({help}, partial.substr(0, partial.size() / 2));
    dir.write(temp_name("1.MSG"), "reply");
    EXPECT_TRUE(complete_journal(run()).complete);
    EXPECT_FALSE(marked("1.MSG"));  // its reply may have been cut short: written afresh
    EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_FALSE(dir.exists("work/urnkeep.jnl"));
}

// A ballot of an election the control file no longer defines is finished by its ledger: the
// receipt of a recorded ballot is named. Only the last entry of a request decides its mark: a
// request left for later and answered again in the same run keeps its mark.
TEST_F(StoppedRun, EntriesOfAnElectionGoneAndEarlierEntriesOfARequest) {
    const std::string line = "YES John_Smith 2:280/5.0 pw";
    JournalEntry gone = stored("1.MSG", ballot_from(5, "GONE"), true);
    gone.kind = JournalKind::BALLOT;
    gone.election = "GONE";
    gone.offset = 0;
    gone.line = line;
    dir.write("work/GONE.VOT", line + "\r\n");
    dir.write(temp_name("1.MSG"), "the receipt");

    test::TestMessage help = ballot_from(6);
    help.subject = "%HELP";
    JournalEntry earlier = stored("2.MSG", help, true);
    earlier.kind = JournalKind::BALLOT;  // taken for a ballot once, then answered otherwise
    earlier.election = "ELECT1";
    earlier.offset = 0;
    earlier.line = "YES Nobody 2:280/6.0 x";
    earlier.temp = temp_for("2x.MSG");
    JournalEntry later = earlier;
    later.kind = JournalKind::REPLY;
    later.temp = temp_for("2.MSG");  // named: no longer there
    write_journal({gone, earlier, later});

    JournalRecovery r = complete_journal(run());
    EXPECT_TRUE(r.complete) << r.problem;
    EXPECT_EQ(r.named, 1);
    EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    EXPECT_EQ(dir.read("netmail/3.MSG"), "the receipt");
    EXPECT_TRUE(marked("1.MSG"));
    EXPECT_TRUE(marked("2.MSG"));
}

// A move to another file system cut short, at each point: the original goes once its copy has
// the message name; a copy that had not is removed and the message moved afresh; a file of
// someone else's at the name is left alone. The message ends in one place.
TEST_F(StoppedRun, AMoveCutShortEndsWithTheMessageInOnePlace) {
    dir.mkdir("move");
    cfg().move_dir = dir.path() + "/move\\";
    struct Case {
        const char* what;
        bool noted = true;        // the journal notes the move
        bool copy_named = false;  // the copy is under its message name
        bool temp = false;        // the copy's temporary file is there
        bool stranger = false;    // another file has the message name
        std::vector<std::string> netmail, move;
    } cases[] = {
        {"copy named, original not removed", true, true, false, false, {}, {"1.MSG"}},
        {"copy written, not named", true, false, true, false, {}, {"1.MSG"}},
        {"copy not begun", true, false, false, false, {}, {"1.MSG"}},
        {"another file under the name", true, false, true, true, {}, {"1.MSG", "2.MSG"}},
        {"answered, the move not begun", false, false, false, false, {}, {"1.MSG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : netmail()) std::remove((dir.path() + "/netmail/" + f).c_str());
        for (const std::string& f : dir.list("move"))
            std::remove((dir.path() + "/move/" + f).c_str());
        state().move_last.clear();
        test::TestMessage m = ballot_from(5);
        m.subject = "%HELP";
        JournalEntry reply = stored("5.MSG", m, true);  // answered: its reply is named
        const std::string original = dir.read("netmail/5.MSG");
        JournalEntry move;
        move.kind = JournalKind::MOVE;
        move.message = reply.message;
        move.identity = reply.identity;
        move.temp = dir.path() + "/move/urnkeep.m0000000005";
        move.destination = dir.path() + "/move/1.MSG";
        if (c.copy_named) dir.write("move/1.MSG", original);
        if (c.stranger) dir.write("move/1.MSG", "someone else's");
        if (c.temp) dir.write("move/urnkeep.m0000000005", original.substr(0, 100));
        if (c.noted) {
            write_journal({reply, move});
        } else {
            write_journal({reply});
        }

        JournalRecovery r = complete_journal(run());
        EXPECT_TRUE(r.complete) << r.problem;
        EXPECT_EQ(netmail(), c.netmail);
        EXPECT_EQ(dir.list("move"), c.move);
        const std::string mine = c.stranger ? "move/2.MSG" : "move/1.MSG";
        EXPECT_EQ(dir.read(mine), original);
        if (c.stranger) {
            EXPECT_EQ(dir.read("move/1.MSG"), "someone else's");
        }
        EXPECT_FALSE(dir.exists("work/urnkeep.jnl"));
    }
}

// A batch whose lines cannot all be written is taken back whole: the ledger already written
// is cut back to where the batch began, every message of the batch loses its mark, no receipt
// is named and none is left under its temporary name; a later run answers each once.
TEST_F(StoppedRun, ABatchThatCannotBeWrittenIsTakenBackWhole) {
    const std::string earlier = "NO Someone 2:280/9.0 x\r\n";
    dir.write("work/ELECT1.VOT", earlier);
    // ELECT2's ledger exists, so the batch takes its offsets in that file.
    dir.write("work/ELECT2.VOT", "NO Other 2:280/8.0 y\r\n");
    dir.write("netmail/1.MSG", ballot_from(5).bytes());
    dir.write("netmail/2.MSG", ballot_from(6, "ELECT2").bytes());
    dir.write("netmail/3.MSG", ballot_from(7).bytes());
    {
        RequestRun requests;
        for (const char* name : {"1.MSG", "2.MSG", "3.MSG"})
            ASSERT_EQ(handle(name, requests), RequestOutcome::HANDLED);
        ASSERT_EQ(requests.pending.size(), 3u);
        // The second ledger's file goes away before the batch is written: its lines have no
        // place that the journal's offsets describe.
        std::remove((dir.path() + "/work/ELECT2.VOT").c_str());
        EXPECT_EQ(write_batch(run(), requests), 3);
        EXPECT_EQ(finish_requests(run(), requests), 3);
    }
    EXPECT_EQ(dir.read("work/ELECT1.VOT"), earlier);
    EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) EXPECT_FALSE(marked(name)) << name;
    close_log(run().log);
    std::string log = dir.read("urnkeep.log");
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG"})
        EXPECT_NE(log.find(name + " not answered, left for a later run"s), std::string::npos)
            << log;
    EXPECT_EQ(log.find("ballot received"), std::string::npos) << log;
    ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());

    RequestRun later;
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG"})
        ASSERT_EQ(handle(name, later), RequestOutcome::HANDLED);
    EXPECT_EQ(finish_requests(run(), later), 0);
    EXPECT_EQ(dir.read("work/ELECT1.VOT"),
              earlier + "YES John_Smith 2:280/5.0 pw\r\nYES John_Smith 2:280/7.0 pw\r\n");
    EXPECT_EQ(dir.read("work/ELECT2.VOT"), "YES John_Smith 2:280/6.0 pw\r\n");
    EXPECT_EQ(netmail().size(), 6u);
}

// A voter's second ballot in the same batch finds the first, whose line is not written yet,
// also when the election had no ledger before.
TEST_F(StoppedRun, ASecondBallotInTheSameBatchIsRefused) {
    dir.write("netmail/1.MSG", ballot_from(5).bytes());
    dir.write("netmail/2.MSG", ballot_from(5).bytes());
    RequestRun requests;
    ASSERT_EQ(handle("1.MSG", requests), RequestOutcome::HANDLED);
    ASSERT_EQ(handle("2.MSG", requests), RequestOutcome::HANDLED);
    // Both wait for the batch: "already voted" speaks of a ballot that is not on disk yet.
    ASSERT_EQ(requests.pending.size(), 2u);
    EXPECT_TRUE(requests.pending[0].election);
    EXPECT_FALSE(requests.pending[1].election);
    finish_requests(run(), requests);
    EXPECT_EQ(dir.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
    close_log(run().log);
    EXPECT_NE(dir.read("urnkeep.log").find("already voted"), std::string::npos);
}

}  // namespace
}  // namespace urnkeep
