#include "config/control_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/address.h"
#include "config/lookup.h"
#include "driver/load_control.h"
#include "driver/run.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/format.h"
#include "platform/posix_file_system.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

using namespace std::string_literals;

// Every field of the records, and what the run learnt from the directories they name, as
// text, so that a whole Config can be compared at once.
// Absent texts show as "-", present ones in brackets.
std::string text_of(const std::optional<std::string>& t) {
    return t ? "[" + *t + "]" : "-";
}

std::string describe(const Config& c, const RunState& r) {
    std::string s;
    s += "work_dir " + text_of(c.work_dir) + "\n";
    s += "netmail_dir " + text_of(c.netmail_dir) + "\n";
    s += sformat("netmail_count %d last [%s]\n", r.netmail_count, r.netmail_last.c_str());
    s += "move_last [" + r.move_last + "]\n";
    s += "netmail_list " + (r.netmail_list ? "[" + r.netmail_list->pattern + "]" : "-") + "\n";
    s += "inbound_dir " + text_of(c.inbound_dir) + "\n";
    s += "origin [" + c.origin + "]\n";
    s += "move_dir " + text_of(c.move_dir) + "\n";
    s += "log_path " + text_of(c.log_path) + "\n";
    s += "lock_path " + text_of(c.lock_path) + "\n";
    if (c.gazette_dir || c.gazette_code_page != CodePage::CP437)
        s += "gazette_dir " + text_of(c.gazette_dir) +
             sformat(" code page %d\n", static_cast<int>(c.gazette_code_page));
    s += "my_address " + (c.my_address ? address_text(*c.my_address) : "-") + "\n";
    s += sformat("flags %04x reply_attr %04x echo_attr %04x\n", c.flags, c.reply_attr, c.echo_attr);
    s += "texts " + text_of(c.text_active) + " " + text_of(c.text_choices) + " " +
         text_of(c.text_receipt) + " " + text_of(c.text_duplicate) + " " +
         text_of(c.text_not_validated) + " " + text_of(c.text_bad_choice) + " " +
         text_of(c.text_not_defined) + " " + text_of(c.text_too_late) + " " +
         text_of(c.text_too_soon) + " " + text_of(c.text_help) + " " + text_of(c.text_enquiry) +
         " " + text_of(c.text_wrong_code) + "\n";
    s += "lists " + text_of(c.nodelist_path) + " " + text_of(c.pointlist_path) + " " +
         (c.list_max_age ? std::to_string(*c.list_max_age) : "-") + "\n";
    for (const Election& e : c.elections) {
        auto last = r.election_move_last.find(e.name);
        std::string move_last = last == r.election_move_last.end() ? "" : last->second;
        s += "election [" + e.name + "] area " + text_of(e.area) + " move_dir " +
             text_of(e.move_dir) + " move_last [" + move_last + "]" +
             sformat(" flags %04x", e.flags) + "\n";
        s += "  from " + date_string(e.start_date) + " to " + date_string(e.end_date) + " info " +
             text_of(e.info_text) + " results " + text_of(e.results_text) + "\n";
        s += "  choices";
        for (const std::string& ch : e.choices) s += " [" + ch + "]";
        s += "\n  valid";
        for (const NodeAddress& a : e.valid) s += " " + address_text(a);
        s += "\n  rejected";
        for (const NodeAddress& a : e.rejected) s += " " + address_text(a);
        s += "\n";
    }
    return s;
}

class ControlFileTest : public ::testing::Test {
  protected:
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own for the next control file, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
    // True when the control file at `path` was read, no effect ended the run and the netmail
    // directory holds a message.
    bool load_at(const std::string& path) {
        return !load_control_file_at(run(), path) && state().netmail_count != 0;
    }
    std::string ctl() const { return dir.path() + "/urnkeep.CTL"; }
    bool load(const std::string& text) {
        dir.write("urnkeep.CTL", text);
        return load_at(ctl());
    }
    // The description of a Config read from a control file without any keyword.
    std::string defaults() const {
        Config c;
        c.work_dir = dir.path() + "/";
        return describe(c, RunState{});
    }

    test::TempDir dir;
    test::ScopedEnv tz{"TZ", "UTC0"};
    test::ScopedEnv clock{"URNKEEP_CLOCK", "726242587"};  // Tue 05 Jan 1993 14:03:07 UTC
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
};

TEST_F(ControlFileTest, WorkedExampleIntoExactRecords) {
    // The example names drive C:; here the drive is the temporary directory, and the
    // directories exist in lower case, as a Linux node would have them.
    std::string text = test::fixture("control/worked_example.CTL");
    std::string root = dir.path();
    for (size_t at; (at = text.find("C:\\")) != std::string::npos;) text.replace(at, 2, root);
    dir.mkdir("fido/netmail");
    dir.mkdir("fido/inbound");
    dir.mkdir("urnkeep");
    dir.write("fido/netmail/1.msg", "");
    dir.write("fido/netmail/7.MSG", "");

    bool loaded = load(text);

    const std::string want = "work_dir [" + root +
                             "/URNKEEP/]\n"
                             "netmail_dir [" +
                             root +
                             "/FIDO/NETMAIL/]\n"
                             "netmail_count 2 last [7.MSG]\n"
                             "move_last []\n"
                             "netmail_list [" +
                             root +
                             "/FIDO/NETMAIL/*.MSG]\n"
                             "inbound_dir [" +
                             root +
                             "/FIDO/INBOUND/]\n"
                             "origin [< urnkeep default origin >]\n"
                             "move_dir -\n"
                             "log_path [" +
                             root +
                             "/URNKEEP/URNKEEP.LOG]\n"
                             "lock_path -\n"
                             "my_address 2:280/1.0\n"
                             "flags 0002 reply_attr 0100 echo_attr 0100\n"
                             "texts - - - - - - - - - - - -\n"
                             "lists - - -\n"
                             "election [ELECT1] area [VOTES] move_dir - move_last [] flags 0000\n"
                             "  from 1993.03.01 to 1993.03.15 info - results -\n"
                             "  choices [YES] [NO]\n"
                             "  valid 2:280/-1.-1\n"
                             "  rejected 2:280/99.0\n";
    EXPECT_EQ(describe(cfg(), state()), want);
    EXPECT_EQ(dir.read("urnkeep/URNKEEP.LOG"), "----------  Tue 05 Jan 93, urnkeep 1.23\r\n");

    EXPECT_TRUE(loaded);
}

TEST_F(ControlFileTest, OnlyCommentsAndBlankLinesGiveTheDefaults) {
    EXPECT_FALSE(load("; comment\n: comment\n% comment\n, comment\n\n   \n\t\n"));
    EXPECT_EQ(describe(cfg(), state()), defaults());
}

TEST_F(ControlFileTest, CommentsOnlyInColumnOne) {
    // Indented, the comment characters name no keyword either; a NUL line is a comment.
    EXPECT_FALSE(load(";KILL\n  ;KILL\n:FORCEINTL\n%NOSTAMP\n,STATUS P\n\0KILL\n  KILL\n"s));
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED);
}

TEST_F(ControlFileTest, MissingFileAnswersFalseAndLeavesTheConfigAlone) {
    cfg().origin = "untouched";
    EXPECT_FALSE(load_at(dir.path() + "/nothing.CTL"));
    EXPECT_FALSE(load_at(""));
    EXPECT_EQ(cfg().origin, "untouched");
}

// Each line on its own, outside any block: which field it sets. Lines that select no row
// must leave every field at its default.
TEST_F(ControlFileTest, OuterKeywordsByTheirTestedLetters) {
    using Check = std::function<bool(const Config&)>;
    auto text = [](std::optional<std::string> Config::*f, const char* v) -> Check {
        return [f, v](const Config& c) { return (c.*f) && *(c.*f) == v; };
    };
    auto flag = [](uint16_t bit) -> Check {
        return [bit](const Config& c) { return c.flags == bit; };
    };
    struct Case {
        const char* line;
        Check check;
    } cases[] = {
        {"ACTIVE active.txt", text(&Config::text_active, "active.txt")},
        {"ac a", text(&Config::text_active, "a")},
        {"ADDRESS 2:280/1",
         [](const Config& c) {
             return c.my_address == NodeAddress{2, 280, 1, 0};
         }},
        {"ad 1:2/3.4@fidonet",
         [](const Config& c) {
             return c.my_address == NodeAddress{1, 2, 3, 4};
         }},
        // A file path, kept as written: no backslash is appended.
        {"BUSYLOCK /var/spool/ftn/msg/netmail/urnkeep.lck",
         text(&Config::lock_path, "/var/spool/ftn/msg/netmail/urnkeep.lck")},
        {"b C:\\FIDO\\TOSS.LCK", text(&Config::lock_path, "/FIDO/TOSS.LCK")},
        {"BUSYLOCK", text(&Config::lock_path, "")},
        {"CHOICELIST ch.txt", text(&Config::text_choices, "ch.txt")},
        {"C c", text(&Config::text_choices, "c")},
        {"DUPLICATE dup.txt", text(&Config::text_duplicate, "dup.txt")},
        {"du d", text(&Config::text_duplicate, "d")},
        {"ERRVALID v.txt", text(&Config::text_not_validated, "v.txt")},
        {"ERRCHOICE c.txt", text(&Config::text_bad_choice, "c.txt")},
        {"ERRNODEF n.txt", text(&Config::text_not_defined, "n.txt")},
        {"exxxa a", text(&Config::text_not_validated, "a")},  // only position 4 counts
        {"ECHOSTATUS PK",
         [](const Config& c) { return c.echo_attr == 0x0181 && c.reply_attr == 0x0100; }},
        {"ELECTORATE /var/lib/ftn/NODELIST",
         [](const Config& c) {
             return c.nodelist_path == "/var/lib/ftn/NODELIST" && !c.pointlist_path &&
                    !c.list_max_age;
         }},
        {"exxxt C:\\FIDO\\NODELIST C:\\FIDO\\POINTS.PNT 28",
         [](const Config& c) {
             return c.nodelist_path == "/FIDO/NODELIST" && c.pointlist_path == "/FIDO/POINTS.PNT" &&
                    c.list_max_age == 28;
         }},
        {"ELECTORATE nodelist.184 7",
         [](const Config& c) {
             return c.nodelist_path == "nodelist.184" && !c.pointlist_path && c.list_max_age == 7;
         }},
        // Outside the bound, or no nodelist at all: the default bound, and no list for an age.
        {"ELECTORATE nodelist 0",
         [](const Config& c) { return c.nodelist_path == "nodelist" && !c.list_max_age; }},
        {"ELECTORATE 28", [](const Config& c) { return c.nodelist_path == ""; }},
        {"ENQUIRY enquiry.txt", text(&Config::text_enquiry, "enquiry.txt")},
        {"ENQUIRE e.txt", text(&Config::text_enquiry, "e.txt")},  // the option's word outside
        {"UNCONFIRMED wrong.txt", text(&Config::text_wrong_code, "wrong.txt")},
        {"UNLISTEDOK", text(&Config::text_wrong_code, "")},  // U outside a block
        {"FORCEINTL", flag(FLAG_FORCE_INTL)},
        {"FROM 1993.03.01", flag(FLAG_FORCE_INTL)},  // a definition keyword outside a block
        {"GAZETTE /srv/www/votes", text(&Config::gazette_dir, "/srv/www/votes/")},
        {"g C:\\WWW\\VOTES\\",
         [](const Config& c) {
             return c.gazette_dir == "/WWW/VOTES/" && c.gazette_code_page == CodePage::CP437;
         }},
        {"GAZETTE /w cp866",
         [](const Config& c) {
             return c.gazette_dir == "/w/" && c.gazette_code_page == CodePage::CP866;
         }},
        {"GAZETTE /w CP850",
         [](const Config& c) { return c.gazette_code_page == CodePage::CP850; }},
        {"GAZETTE /w Latin-1 ; the web",
         [](const Config& c) { return c.gazette_code_page == CodePage::LATIN_1; }},
        // A code page it cannot read is taken as the default; without a directory nothing is
        // published (an empty directory word elsewhere names the root directory).
        {"GAZETTE /w KOI8-R",
         [](const Config& c) {
             return c.gazette_dir == "/w/" && c.gazette_code_page == CodePage::CP437;
         }},
        {"GAZETTE", [](const Config& c) { return !c.gazette_dir; }},
        {"GAZETTE /a CP866\nGAZETTE /b",
         [](const Config& c) {
             return c.gazette_dir == "/b/" && c.gazette_code_page == CodePage::CP437;
         }},
        {"HELPTEXT help.txt", text(&Config::text_help, "help.txt")},
        {"HELPTEXT", text(&Config::text_help, "")},  // no word: an empty text
        {"INBOUND /var/spool/in", text(&Config::inbound_dir, "/var/spool/in/")},
        {"INFO info.txt", text(&Config::inbound_dir, "info.txt/")},
        {"KILL", flag(FLAG_KILL_HANDLED)},
        {"k", flag(FLAG_KILL_HANDLED)},
        {"MOVE C:\\FIDO\\DONE", text(&Config::move_dir, "/FIDO/DONE/")},
        {"NETMAIL", text(&Config::netmail_dir, "/")},  // the root directory
        {"NE C:\\NET", text(&Config::netmail_dir, "/NET/")},
        {"NOSTAMP", flag(FLAG_SCAN_ALL)},
        {"PROCESSSENT", flag(FLAG_PROCESS_SENT)},
        {"PRIVATE", flag(FLAG_PROCESS_SENT)},  // P outside a block is PROCESSSENT
        {"RECEIPTTEXT r.txt", text(&Config::text_receipt, "r.txt")},
        {"STATUS K",
         [](const Config& c) { return c.reply_attr == 0x0180 && c.echo_attr == 0x0100; }},
        {"TOOLATE late.txt", text(&Config::text_too_late, "late.txt")},
        {"TOOSOON soon.txt", text(&Config::text_too_soon, "soon.txt")},
        {"txxs s", text(&Config::text_too_soon, "s")},
        {"W c:\\votes", text(&Config::work_dir, "/votes/")},
        {"W c:\\votes\\", text(&Config::work_dir, "/votes/")},
        {"\t  WORKDIR   /srv/fido/work/  trailing words",
         text(&Config::work_dir, "/srv/fido/work/")},
    };
    for (const Case& c : cases) {
        fresh_run();
        load(std::string(c.line) + "\n");
        EXPECT_TRUE(c.check(cfg())) << c.line << "\n" << describe(cfg(), state());
    }

    const char* ignored[] = {
        "AREA VOTES",  "A x",    "DX x", "ENDDEF", "ERRXX x",       "E",   "T x",   "END",
        "TO 1993.1.1", "TOXX x", "N x",  "NULLOK", "VALID 2:280/1", "Zzz", "1 2 3", "  ; indented"};
    for (const char* line : ignored) {
        fresh_run();
        load(std::string(line) + "\n");
        EXPECT_EQ(describe(cfg(), state()), defaults()) << line;
    }
}

// Each line inside a definition block: what it does to the election.
TEST_F(ControlFileTest, DefinitionKeywordsByTheirTestedLetters) {
    using Check = std::function<bool(const Election&)>;
    struct Case {
        const char* line;
        Check check;
    } cases[] = {
        {"AREA VOTES", [](const Election& e) { return e.area == "VOTES"; }},
        {"ADDRESS 2:280/1", [](const Election& e) { return e.area == "2:280/1"; }},
        {"FROM 1993.03.01",
         [](const Election& e) {
             return e.start_date == CalendarDate{1993, 3, 1};
         }},
        {"INFO info.txt", [](const Election& e) { return e.info_text == "info.txt"; }},
        {"INBOUND x", [](const Election& e) { return e.info_text == "x"; }},
        {"MOVE /srv/fido/e1", [](const Election& e) { return e.move_dir == "/srv/fido/e1/"; }},
        {"NULLOK", [](const Election& e) { return e.flags == ELECTION_NULL_OK; }},
        {"NETMAIL x", [](const Election& e) { return e.flags == ELECTION_NULL_OK; }},
        {"PRIVATE", [](const Election& e) { return e.flags == ELECTION_PRIVATE; }},
        {"pr", [](const Election& e) { return e.flags == ELECTION_PRIVATE; }},
        {"REJECT 2:280/99", [](const Election& e) { return e.rejected.size() == 1; }},
        {"rxj 2:280/99", [](const Election& e) { return e.rejected.size() == 1; }},
        {"RESULTS head.txt", [](const Election& e) { return e.results_text == "head.txt"; }},
        {"TO 1993.03.15",
         [](const Election& e) {
             return e.end_date == CalendarDate{1993, 3, 15};
         }},
        {"UNLISTEDOK", [](const Election& e) { return e.flags == ELECTION_UNLISTED_OK; }},
        {"VALID 2:280/all", [](const Election& e) { return e.valid.size() == 1; }},
        {"ELECTORATE", [](const Election& e) { return e.flags == ELECTION_LISTED; }},
        {"exxxt", [](const Election& e) { return e.flags == ELECTION_LISTED; }},
        {"ENQUIRE", [](const Election& e) { return e.flags == ELECTION_CONFIRM; }},
        {"ENQUIRY x", [](const Election& e) { return e.flags == ELECTION_CONFIRM; }},
    };
    for (const Case& c : cases) {
        fresh_run();
        load("DEFINE E1\n" + std::string(c.line) + "\nenddef\n");
        ASSERT_EQ(cfg().elections.size(), 1u) << c.line;
        EXPECT_TRUE(c.check(cfg().elections[0])) << c.line << "\n" << describe(cfg(), state());
    }

    // Outer keywords without a row of their own in the definition table do nothing inside.
    const char* ignored[] = {"DEFINE E2",  "LOG /nonexistent/dir/x.log",
                             "KILL",       "STATUS P",
                             "WORKDIR x",  "HELPTEXT x",
                             "P",          "RXX x",
                             "ORIGIN",     "x",
                             "END",        "E",
                             "ERRVALID x", "BUSYLOCK /tmp/x.lck",
                             "GAZETTE /srv/www"};
    for (const char* line : ignored) {
        fresh_run();
        load("DEFINE E1\n" + std::string(line) + "\nenddef\n");
        Config want;
        want.work_dir = dir.path() + "/";
        want.elections.emplace_back();
        want.elections[0].name = "E1";
        EXPECT_EQ(describe(cfg(), state()), describe(want, RunState{})) << line;
    }
}

TEST_F(ControlFileTest, NullOkAndUnlistedOkExcludeEachOther) {
    load("DEFINE A\nUNLISTEDOK\nNULLOK\nPRIVATE\nenddef\nDEFINE B\nNULLOK\nUNLISTEDOK\nenddef\n");
    ASSERT_EQ(cfg().elections.size(), 2u);
    EXPECT_EQ(cfg().elections[0].flags, ELECTION_NULL_OK | ELECTION_PRIVATE);
    EXPECT_EQ(cfg().elections[1].flags, ELECTION_UNLISTED_OK);
}

TEST_F(ControlFileTest, AttributeLinesAddUp) {
    // Two lines add up; no letter removes a bit; D in ECHOSTATUS sets direct as well.
    load("STATUS P\nSTATUS H\nECHOSTATUS CD\n");
    EXPECT_EQ(cfg().reply_attr, 0x0301);
    EXPECT_EQ(cfg().echo_attr, 0x0102);
    EXPECT_EQ(cfg().flags, FLAG_DIRECT);
}

TEST_F(ControlFileTest, AddressLists) {
    load(
        "ADDRESS 2:280/1\n"
        "DEFINE E1\n"
        "  REJECT 2:280/99 1:1/1.1@fidonet\t280/5\n"
        "  VALID 2:280/all.all\n"
        "  VALID all:all/all.all 2:281/ALL\n"
        "enddef\n");
    ASSERT_EQ(cfg().elections.size(), 1u);
    const Election& e = cfg().elections[0];
    EXPECT_EQ(e.rejected,
              (std::vector<NodeAddress>{{2, 280, 99, 0}, {1, 1, 1, 1}, {2, 280, 5, 0}}));
    EXPECT_EQ(e.valid,
              (std::vector<NodeAddress>{{2, 280, -1, -1}, {-1, -1, -1, -1}, {2, 281, -1, 0}}));
}

TEST_F(ControlFileTest, ListAddressesBeforeTheOwnAddressGetZoneZero) {
    load("DEFINE E1\nVALID 280/5\nenddef\nADDRESS 280/1\n");
    EXPECT_EQ(cfg().elections[0].valid, (std::vector<NodeAddress>{{0, 280, 5, 0}}));
    EXPECT_EQ(cfg().my_address, (NodeAddress{0, 280, 1, 0}));
}

std::string address_line(const char* keyword, int first, int count) {
    std::string line = keyword;
    for (int i = 0; i < count; ++i) line += sformat(" 2:280/%d", first + i);
    return line + "\n";
}

// 600 addresses in lines of 15 (a control line holds at most 199 characters).
std::string six_hundred(const char* keyword) {
    std::string text;
    for (int i = 0; i < 600; i += 15) text += address_line(keyword, 1000 + i, 15);
    return text;
}

TEST_F(ControlFileTest, ExactlySixHundredAddressesAreAccepted) {
    std::string log = dir.path() + "/u.log";
    load("LOG " + log + "\nDEFINE E1\n" + six_hundred("VALID") + six_hundred("REJECT") +
         "enddef\n");
    ASSERT_EQ(cfg().elections.size(), 1u);
    EXPECT_EQ(cfg().elections[0].valid.size(), 600u);
    EXPECT_EQ(cfg().elections[0].rejected.size(), 600u);
    EXPECT_EQ(cfg().elections[0].valid[599], (NodeAddress{2, 280, 1599, 0}));
    close_log(run().log);
    EXPECT_EQ(dir.read("u.log"), "----------  Tue 05 Jan 93, urnkeep 1.23\r\n\r\n");
}

TEST_F(ControlFileTest, OneAddressBeyondSixHundredEndsTheRunWithStatus10) {
    struct Case {
        const char* keyword;
        const char* warning;
    } cases[] = {{"VALID", "valid"}, {"REJECT", "rejected"}};
    for (const Case& c : cases) {
        std::string log = dir.path() + "/" + c.keyword + ".log";
        std::string text = "LOG " + log + "\nDEFINE ELECT1\n" + six_hundred(c.keyword) +
                           address_line(c.keyword, 1, 1) + "KILL\nenddef\n";
        dir.write("urnkeep.CTL", text);
        fresh_run();
        std::optional<RunStatus> ended = load_control_file_at(run(), ctl());
        EXPECT_EQ(ended, std::optional<RunStatus>(RUN_TOO_MANY_ADDRESSES)) << c.keyword;
        if (ended) end_run(run(), *ended);
        EXPECT_EQ(dir.read(std::string(c.keyword) + ".log"),
                  std::string("----------  Tue 05 Jan 93, urnkeep 1.23\r\n"
                              "  14:03:07  WARNING! Too many ") +
                      c.warning +
                      " addresses defined in ELECT1\r\n"
                      "  14:03:07  urnkeep Error: Too many addresses  (errlev 10)\r\n\r\n");
    }
}

TEST_F(ControlFileTest, ChoiceBlocks) {
    load(
        "DEFINE E1\n"
        "CHOICES ignored words\n"
        "Yes\n"
        "\n"
        "   No  second word\n"
        "; a comment line inside the block\n"
        "END\n"
        "enddef\n"
        "DEFINE E2\n"
        "CHOICES\n"
        "A\nB\nC\n"
        "END\n"
        "CHOICES\n"
        "X\n"
        "endings begin with end too\n"
        "AREA VOTES\n"
        "enddef\n");
    ASSERT_EQ(cfg().elections.size(), 2u);
    EXPECT_EQ(cfg().elections[0].choices, (std::vector<std::string>{"Yes", "", "No"}));
    // A second choice block starts again at the first entry; the later entries stay.
    EXPECT_EQ(cfg().elections[1].choices, (std::vector<std::string>{"X", "B", "C"}));
    EXPECT_EQ(cfg().elections[1].area, "VOTES");
}

TEST_F(ControlFileTest, AChoiceBlockEndedByEnddefEndsTheDefinition) {
    load("DEFINE E1\nCHOICES\nYES\nNO\nenddef\nKILL\nAREA OUTSIDE\n");
    ASSERT_EQ(cfg().elections.size(), 1u);
    EXPECT_EQ(cfg().elections[0].choices, (std::vector<std::string>{"YES", "NO"}));
    EXPECT_FALSE(cfg().elections[0].area);
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED);
    EXPECT_FALSE(cfg().text_active);  // AREA outside a block selects no row
}

TEST_F(ControlFileTest, DefinitionBlockEnds) {
    load(
        "define x\n"
        "  enddef\n"           // indented: not the end
        "AREA STILL.INSIDE\n"  // so this is the election's area
        "ENDDEFINE\n"          // ends it
        "DEFINE TENCHARSXY\n"
        "enddef trailing\n"
        "DEFINE\n"
        "enddef\n");
    ASSERT_EQ(cfg().elections.size(), 3u);
    EXPECT_EQ(cfg().elections[0].name, "x");
    EXPECT_EQ(cfg().elections[0].area, "STILL.INSIDE");
    EXPECT_EQ(cfg().elections[1].name, "TENCHARS");
    EXPECT_EQ(cfg().elections[2].name, "");
    EXPECT_EQ(find_election("TENCHARSXY", cfg().elections), nullptr);
    EXPECT_NE(find_election("tenchars", cfg().elections), nullptr);
}

TEST_F(ControlFileTest, BlocksOpenAtTheEndOfTheFileAreClosed) {
    load("DEFINE E1\nAREA A1\nenddef\nDEFINE E2\nAREA A2\nTO 1993.3.15");
    ASSERT_EQ(cfg().elections.size(), 2u);
    EXPECT_EQ(cfg().elections[1].area, "A2");
    EXPECT_EQ(cfg().elections[1].end_date, (CalendarDate{1993, 3, 15}));

    fresh_run();
    load("DEFINE E1\nCHOICES\nYES\nNO");
    ASSERT_EQ(cfg().elections.size(), 1u);
    EXPECT_EQ(cfg().elections[0].choices, (std::vector<std::string>{"YES", "NO"}));
}

TEST_F(ControlFileTest, ElectionsAndChoicesHaveNoFixedCapacity) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += sformat("DEFINE E%d\nCHOICES\n", i) + (i == 59 ? "" : "END\nenddef\n");
    for (int i = 0; i < 150; ++i) text += sformat("C%d\n", i);
    text += "enddef\n";
    load(text);
    ASSERT_EQ(cfg().elections.size(), 60u);
    EXPECT_EQ(cfg().elections[59].name, "E59");
    ASSERT_EQ(cfg().elections[59].choices.size(), 150u);
    EXPECT_EQ(cfg().elections[59].choices[149], "C149");
}

TEST_F(ControlFileTest, CrLfCtrlZAndALastLineWithoutNewline) {
    load("KILL\r\nWORKDIR c:\\votes\r\n\x1aNOSTAMP\r\n");
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED);
    EXPECT_EQ(cfg().work_dir, "/votes/");

    fresh_run();
    load("KILL\nNOSTAMP");
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED | FLAG_SCAN_ALL);
}

TEST_F(ControlFileTest, LongLinesAreReadInPiecesOf199Characters) {
    // A comment of 199 characters, then on the same line "KILL": the tail is a line of its own.
    std::string comment = ";" + std::string(198, '-');
    // A word argument cut by the piece boundary keeps only what is inside the piece.
    std::string help = "HELPTEXT " + std::string(190, 'h') + "tail";
    ASSERT_EQ(help.size(), 203u);
    load(comment + "KILL\n" + help + "\n");
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED);
    EXPECT_EQ(cfg().text_help, std::string(190, 'h'));
    // "tail\n" was read as a line of its own: T with "l" at position 3 is TOOLATE's row.
    EXPECT_EQ(cfg().text_too_late, "");
}

TEST_F(ControlFileTest, Origin) {
    struct Case {
        std::string text;
        std::string origin;
    } cases[] = {
        {"ORIGIN ignored\n; comment\n  The Voting Booth, Berlin  \n",
         "  The Voting Booth, Berlin  "},
        {"O\n" + std::string(80, 'o') + "\n", std::string(80, 'o')},
        {"O\n" + std::string(100, 'o') + "\n", std::string(80, 'o')},  // the field holds 80
        {"ORIGIN\n", ""},                                              // end of file
        {"ORIGIN\nlast line without newline", "last line without newline"},
        {"ORIGIN\nKILL\n", "KILL"},  // the next line is the origin, never a keyword
    };
    for (const Case& c : cases) {
        fresh_run();
        load(c.text);
        EXPECT_EQ(cfg().origin, c.origin) << c.text;
        EXPECT_EQ(cfg().flags, 0) << c.text;
    }
}

TEST_F(ControlFileTest, MoveDirectoriesTakeTheirHighestMessageName) {
    dir.mkdir("done");
    dir.mkdir("e1");
    for (const char* name : {"3.MSG", "12.msg", "9.MSG"})
        dir.write(std::string("done/") + name, "");
    dir.write("e1/41.MSG", "");
    load("MOVE " + dir.path() + "/done\nDEFINE E1\n  MOVE " + dir.path() + "\\E1\nenddef\n" +
         "DEFINE E2\n  MOVE " + dir.path() + "/empty\nenddef\n");
    EXPECT_EQ(cfg().move_dir, dir.path() + "/done/");
    EXPECT_EQ(state().move_last, "12.msg");
    ASSERT_EQ(cfg().elections.size(), 2u);
    EXPECT_EQ(cfg().elections[0].move_dir, dir.path() + "/E1/");
    EXPECT_EQ(state().election_move_last[cfg().elections[0].name], "41.MSG");
    EXPECT_EQ(state().election_move_last[cfg().elections[1].name],
              "");  // a missing directory has no messages
}

TEST_F(ControlFileTest, TheNetmailListingIsTakenOnce) {
    dir.mkdir("netmail");
    dir.write("netmail/2.MSG", "");
    dir.write("netmail/10.msg", "");
    dir.write("netmail/notes.txt", "");
    EXPECT_TRUE(load("NETMAIL " + dir.path() + "/netmail\n"));
    EXPECT_EQ(state().netmail_count, 2);
    EXPECT_EQ(state().netmail_last, "10.msg");

    // A later NETMAIL line replaces the listing; an empty directory answers false.
    dir.mkdir("empty");
    fresh_run();
    EXPECT_FALSE(load("NETMAIL " + dir.path() + "/netmail\nNETMAIL " + dir.path() + "/empty\n"));
    EXPECT_EQ(state().netmail_count, 0);
    EXPECT_EQ(state().netmail_last, "");
}

// Reading names the directories and leaves looking into them to its effects; the run takes
// its lock just before the first of them, once the log is open. Carried out in the order of
// their lines, the result is the same as when each was looked into at its line.
TEST_F(ControlFileTest, DirectoriesAreLookedIntoOnlyAfterTheRunLock) {
    for (const char* d : {"netmail", "done", "done2", "e1"}) dir.mkdir(d);
    dir.write("netmail/5.MSG", "");
    dir.write("done/12.MSG", "");
    dir.write("e1/41.MSG", "");
    dir.write("urnkeep.CTL", "LOG " + dir.path() + "/urnkeep.log\nNETMAIL " + dir.path() +
                                 "/netmail\nMOVE " + dir.path() + "/done\nDEFINE E1\n  MOVE " +
                                 dir.path() + "/e1\nenddef\nMOVE " + dir.path() + "/done2\n");
    std::optional<ControlFileRead> read = read_control_file(runs->fs(), ctl());
    ASSERT_TRUE(read);
    int locks = 0;
    auto lock = [&] {
        ++locks;
        EXPECT_FALSE(state().netmail_list);
        EXPECT_EQ(state().move_last, "");
        EXPECT_TRUE(dir.exists("urnkeep.log"));  // the log is open first
        // What arrives while the run waits for its lock is in the listing.
        dir.write("netmail/6.MSG", "");
        return std::optional<RunStatus>();
    };
    EXPECT_FALSE(carry_out_effects(run(), *read, lock));
    EXPECT_NE(state().netmail_count, 0);
    close_log(run().log);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(state().netmail_count, 2);
    EXPECT_EQ(state().netmail_last, "6.MSG");
    EXPECT_EQ(state().election_move_last[cfg().elections[0].name], "41.MSG");
    // The second MOVE names an empty directory: the name the first one found stays, as it did
    // when each MOVE line was looked into as it was read.
    EXPECT_EQ(cfg().move_dir, dir.path() + "/done2/");
    EXPECT_EQ(state().move_last, "12.MSG");

    // A control file that names no directory still takes the lock, at the end.
    dir.write("urnkeep.CTL", "ADDRESS 2:280/1\n");
    read = read_control_file(runs->fs(), ctl());
    ASSERT_TRUE(read);
    locks = 0;
    fresh_run();
    EXPECT_FALSE(carry_out_effects(run(), *read, [&] {
        ++locks;
        return std::optional<RunStatus>();
    }));
    EXPECT_EQ(state().netmail_count, 0);
    EXPECT_EQ(locks, 1);
}

TEST_F(ControlFileTest, LaterKeywordsReplaceTexts) {
    load("W first\nWORKDIR second\nAD 1:1/1\nADDRESS 2:2/2\nH a\nH b\n");
    EXPECT_EQ(cfg().work_dir, "second/");
    EXPECT_EQ(cfg().my_address, (NodeAddress{2, 2, 2, 0}));
    EXPECT_EQ(cfg().text_help, "b");
}

TEST_F(ControlFileTest, WorkDirDefaultsToTheControlFilesDirectory) {
    // A Linux path names the directory with slashes, a DOS text with backslashes; either is
    // kept in its slash form.
    dir.write("urnkeep.CTL", "KILL\n");
    load_at(dir.path() + "/urnkeep.CTL");
    EXPECT_EQ(cfg().work_dir, dir.path() + "/");
    load_at(dir.path() + "\\urnkeep.CTL");
    EXPECT_EQ(cfg().work_dir, dir.path() + "/");

    // A bare file name has no directory: work_dir stays absent.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    bool read = load_at("urnkeep.ctl");  // found without regard to case
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_FALSE(read);
    EXPECT_EQ(cfg().flags, FLAG_KILL_HANDLED);
    EXPECT_FALSE(cfg().work_dir);
}

TEST(ControlFilePath, OnlyTheFileNameIsLookedAt) {
    struct Case {
        const char* program;
        const char* ctl;
    } cases[] = {
        {"/srv/fido/urnkeep", "/srv/fido/urnkeep.CTL"},
        {"/home/sysop/.local/bin/urnkeep", "/home/sysop/.local/bin/urnkeep.CTL"},
        {"/srv/fido.d/urnkeep.bin", "/srv/fido.d/urnkeep.CTL"},
        {"/srv/fido/vote2.v1.exe", "/srv/fido/vote2.CTL"},
        {"C:\\NET\\URNKEEP.EXE", "C:\\NET\\URNKEEP.CTL"},
        {"C:\\NET.V2\\URNKEEP", "C:\\NET.V2\\URNKEEP.CTL"},
        {"urnkeep", "urnkeep.CTL"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(control_file_path(c.program), c.ctl) << c.program;
}

// A program without a control file beside it reads the one named after it in the system's
// directory; the one beside it, in any case of its letters, comes first.
TEST(FindControlFile, BesideTheProgramFirstThenTheSystemDirectory) {
    platform::PosixFileSystem posix;
    test::TempDir t;
    const std::string bin = t.path() + "/bin/";
    const std::string etc = t.path() + "/etc/urnkeep/";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(etc);
    t.write("etc/urnkeep/urnkeep.ctl", "ADDRESS 2:280/1\n");
    t.write("etc/urnkeep/vote2.ctl", "ADDRESS 2:280/2\n");
    t.write("bin/board.ctl", "ADDRESS 2:280/3\n");
    t.write("etc/urnkeep/board.ctl", "ADDRESS 2:280/4\n");
    struct Case {
        std::string program, found;
    } cases[] = {
        {bin + "urnkeep", etc + "urnkeep.ctl"},
        {bin + "vote2.v1.exe", etc + "vote2.ctl"},
        {bin + "board", bin + "board.CTL"},  // found in lower case beside the program
        {bin + "other", bin + "other.CTL"},  // neither: the run fails on this one
        {bin + ".hidden", bin + ".CTL"},     // no name to look for elsewhere
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_control_file(posix, c.program, etc), c.found) << c.program;
    // The real system directory is the one a packaged program reads.
    EXPECT_STREQ(SYSTEM_CONTROL_DIR, "/etc/urnkeep/");
}

}  // namespace
}  // namespace urnkeep
