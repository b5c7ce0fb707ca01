#include "ballot/classify_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace urnkeep {
namespace {

// Three elections of one node: ELECT1 with its lists and period, NULLY that takes null votes
// and UNLI that takes choices not on its list; both of those are open all of 1993.
std::vector<Election> node_elections() {
    Election e1;
    e1.name = "ELECT1";
    e1.start_date = {1993, 3, 1};
    e1.end_date = {1993, 3, 15};
    e1.choices = {"YES", "NO"};
    e1.valid = {{2, 280, -1, -1}};
    e1.rejected = {{2, 280, 99, 0}};
    Election nully = e1;
    nully.name = "NULLY";
    nully.start_date = {1993, 1, 1};
    nully.end_date = {1993, 12, 31};
    nully.flags = ELECTION_NULL_OK;
    Election unli = nully;
    unli.name = "UNLI";
    unli.flags = ELECTION_UNLISTED_OK;
    // Its last voting day lies before its first: past the last is too late, whatever the first.
    Election odd = e1;
    odd.name = "ODD";
    odd.start_date = {1993, 5, 1};
    return {e1, nully, unli, odd};
}

MsgHeader header(const std::string& subject) {
    MsgHeader h;
    set_header_text(h.fromUserName, sizeof h.fromUserName, "John Smith");
    set_header_text(h.subject, sizeof h.subject, subject);
    return h;
}

constexpr NodeAddress VOTER{2, 280, 5, 0};
constexpr CalendarDate IN_PERIOD{1993, 3, 5};

TEST(ClassifyRequest, EveryOutcomeFromSubjectTextSenderVoteAndDate) {
    struct Case {
        std::string subject, body;
        NodeAddress sender = VOTER;
        bool voted = false;
        CalendarDate today = IN_PERIOD;
        ReplyKind kind;
        std::string item;      // the reply's item text
        std::string election;  // the election decided about, "" for none
        std::string log;
        std::string line = "";  // the ledger line of an accepted ballot
    };
    const std::string from = "2:280/5.0";
    const Case cases[] = {
        // List and help in the subject, list first, whatever else the request holds.
        {"Re: %LIST", "", VOTER, false, IN_PERIOD, LIST_ELECTIONS, "list", "",
         "processed list request from " + from + "\n"},
        {"%help %list", "YES !pw", VOTER, false, IN_PERIOD, LIST_ELECTIONS, "list", "",
         "processed list request from " + from + "\n"},
        {"%Help me",
         "",
         {1, 1, 1, 0},
         false,
         IN_PERIOD,
         HELP,
         "help",
         "",
         "processed help request from 1:1/1.0\n"},
        // The subject word: one "re:" is passed over, a second one is the word.
        {"Re: Re: elect1", "", VOTER, false, IN_PERIOD, NOT_DEFINED, "re:", "",
         "re: : ERROR, not defined\nsent list to " + from + "\n"},
        {"re:", "", VOTER, false, IN_PERIOD, NOT_DEFINED, "", "",
         " : ERROR, not defined\nsent list to " + from + "\n"},
        {"elect", "", VOTER, false, IN_PERIOD, NOT_DEFINED, "elect", "",
         "elect : ERROR, not defined\nsent list to " + from + "\n"},
        // The right to vote comes before everything the text holds.
        {"elect1",
         "%LIST",
         {2, 280, 99, 0},
         false,
         IN_PERIOD,
         NOT_VALIDATED,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ERROR, 2:280/99.0 not validated\n"},
        {"elect1",
         "YES !pw",
         {1, 280, 5, 0},
         true,
         IN_PERIOD,
         NOT_VALIDATED,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ERROR, 1:280/5.0 not validated\n"},
        {"Re:Elect1", "%list", VOTER, true, IN_PERIOD, ALREADY_VOTED, "ELECT1", "ELECT1",
         "ELECT1 : ERROR, " + from + " already voted\n"},
        // A choice list outside the period, and from a kludge line too.
        {"elect1",
         "%list",
         VOTER,
         false,
         {1993, 4, 1},
         LIST_CHOICES,
         "ELECT1",
         "ELECT1",
         "ELECT1 : choice list request from " + from + "\n"},
        {"elect1", "\x01MSGID: 2:280/5 %LiSt\rYES !pw\r", VOTER, false, IN_PERIOD, LIST_CHOICES,
         "ELECT1", "ELECT1", "ELECT1 : choice list request from " + from + "\n"},
        // The period: its first and last days are in it.
        {"elect1",
         "YES !pw",
         VOTER,
         false,
         {1993, 3, 16},
         TOO_LATE,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ERROR, " + from + " voted too late\n"},
        {"odd",
         "YES !pw",
         VOTER,
         false,
         {1993, 4, 1},
         TOO_LATE,
         "ODD",
         "ODD",
         "ODD : ERROR, " + from + " voted too late\n"},
        {"elect1",
         "YES !pw",
         VOTER,
         false,
         {1993, 2, 28},
         TOO_SOON,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ERROR, " + from + " voted too soon\n"},
        {"elect1",
         "YES !pw",
         VOTER,
         false,
         {1993, 3, 15},
         RECEIPT,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[YES][!pw]\n",
         "YES John_Smith 2:280/5.0 pw"},
        {"elect1",
         "no !pw",
         VOTER,
         false,
         {1993, 3, 1},
         RECEIPT,
         "ELECT1",
         "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[no][!pw]\n",
         "no John_Smith 2:280/5.0 pw"},
        // The ballot line: kludges, blank lines and blanks before it; the choice as typed.
        {"elect1", "\x01MSGID: 2:280/5 1\r\n\r\n   Yes !secret\r\n\0"s, VOTER, false, IN_PERIOD,
         RECEIPT, "ELECT1", "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[Yes][!secret]\n",
         "Yes John_Smith 2:280/5.0 secret"},
        {"elect1", "YES\r", VOTER, false, IN_PERIOD, RECEIPT, "ELECT1", "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[YES][![missing_password]]\n",
         "YES John_Smith 2:280/5.0 [missing_password]"},
        {"elect1", "YES !\r", VOTER, false, IN_PERIOD, RECEIPT, "ELECT1", "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[YES][!]\n", "YES John_Smith 2:280/5.0 "},
        {"elect1", "YES\r!later\r", VOTER, false, IN_PERIOD, RECEIPT, "ELECT1", "ELECT1",
         "ELECT1 : ballot received from " + from + "\n[YES][!later]\n",
         "YES John_Smith 2:280/5.0 later"},
        // A choice that is not on the list, "!" attached; empty ones.
        {"elect1", "YES!pw\r", VOTER, false, IN_PERIOD, BAD_CHOICE, "ELECT1", "ELECT1",
         "ELECT1 : ERROR, choice not defined\nsent choice list to " + from + "\n"},
        {"elect1", "\x01PID: x\r\r \t\r", VOTER, false, IN_PERIOD, BAD_CHOICE, "ELECT1", "ELECT1",
         "ELECT1 : ERROR, choice not defined\nsent choice list to " + from + "\n"},
        {"nully", "\x01PID: x\r\r", VOTER, false, IN_PERIOD, RECEIPT, "NULLY", "NULLY",
         "NULLY : ballot received from " + from + "\n[][![missing_password]]\n",
         " John_Smith 2:280/5.0 [missing_password]"},
        {"unli", "YES!pw\r", VOTER, false, IN_PERIOD, RECEIPT, "UNLI", "UNLI",
         "UNLI : ballot received from " + from + "\n[YES!pw][!pw]\n",
         "YES!pw John_Smith 2:280/5.0 pw"},
    };
    const std::vector<Election> elections = node_elections();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject + " / " + testing::PrintToString(c.body));
        std::vector<std::string> asked;
        RequestDecision d = classify_request(header(c.subject), c.body, c.sender, elections,
                                             c.today, [&](const Election& e) {
                                                 asked.push_back(e.name);
                                                 return c.voted;
                                             });
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.item.text, c.item);
        EXPECT_EQ(d.election ? d.election->name : "", c.election);
        // The lists and the period go with the election itself.
        bool with_election = c.kind == LIST_CHOICES || c.kind == BAD_CHOICE || c.kind == TOO_LATE ||
                             c.kind == TOO_SOON;
        EXPECT_EQ(d.item.election, with_election ? d.election : nullptr);
        EXPECT_EQ(d.log, c.log);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(accepts_ballot(d), c.kind == RECEIPT);
        // The ledger is asked about a sender who may vote in the election, and only then.
        bool may_ask = !c.election.empty() && c.kind != NOT_VALIDATED;
        EXPECT_EQ(asked,
                  may_ask ? std::vector<std::string>{c.election} : std::vector<std::string>{});
    }
}

// The voter's name and text reach the ledger line and the log line in the form each keeps:
// spaces of the name as "_", no control byte in either; an overlong ballot is cut in the log
// only.
TEST(ClassifyRequest, NamesAndLongBallotsInTheLedgerLineAndTheLog) {
    const std::vector<Election> elections = node_elections();
    auto never = [](const Election&) { return false; };
    MsgHeader h = header("unli");
    set_header_text(h.fromUserName, sizeof h.fromUserName, "Eve\x01 Ma\tllory");
    std::string choice(150, 'c'), password(150, 'p');
    RequestDecision d =
        classify_request(h, choice + " !" + password + "\r", VOTER, elections, IN_PERIOD, never);
    ASSERT_EQ(d.kind, RECEIPT);
    EXPECT_EQ(d.line, choice + " Eve__Ma_llory 2:280/5.0 " + password);
    EXPECT_EQ(d.failure_log,
              "UNLI : ERROR, ballot of Eve__Ma_llory (2:280/5.0) not recorded, ledger not "
              "written\n");
    const std::string first = "UNLI : ballot received from 2:280/5.0\n";
    ASSERT_EQ(d.log.substr(0, first.size()), first);
    std::string ballot = d.log.substr(first.size());
    EXPECT_EQ(ballot.size(), 200u);  // 199 characters and the line end
    EXPECT_EQ(ballot, "[" + choice.substr(0, 97) + "][!" + password.substr(0, 97) + "]\n");
}

// Elections with the new options: the right to vote by the lists (and waiting while they cannot
// be used), ballots that wait for confirmation, and confirmations, in their order among the
// tests.
TEST(ClassifyRequest, ElectionsThatTakeTheNodelistOrConfirmTheirBallots) {
    Election listed = node_elections()[0];
    listed.name = "LISTED";
    listed.flags = ELECTION_LISTED;
    listed.valid.clear();
    Election conf = node_elections()[0];
    conf.name = "CONF";
    conf.flags = ELECTION_CONFIRM;
    Election both = conf;
    both.name = "BOTH";
    both.flags = ELECTION_LISTED | ELECTION_CONFIRM;
    const std::vector<Election> elections = {listed, conf, both};
    const ConfirmationCode code = *read_code("7KQ2-M9XD-4HTR-0WPA");
    const std::string waiting_line = "NO John_Smith 2:280/5.0 first";
    const PendingBook book =
        read_pending_text(pending_entry(4, VOTER, code, waiting_line) + "\r\n" +
                          pending_entry(5, {2, 280, 6, 0}, code, "YES Other 2:280/6.0 x") + "\r\n");
    const std::string from = "2:280/5.0";

    struct Case {
        std::string subject, body;
        ListedVote vote = ListedVote::MAY_VOTE;  // what the lists say of the sender
        bool voted = false;
        CalendarDate today = IN_PERIOD;
        bool store_readable = true;
        Waiting waiting = Waiting::NO;
        ReplyKind kind = HELP;
        std::string log = "";
        std::string line = "";          // the ledger line
        std::string pending_line = "";  // the pending store's line
        long pending_seq = 0;
        int tries_left = 0;
    };
    const Case cases[] = {
        {"listed", "YES !pw", ListedVote::WAIT, false, IN_PERIOD, true, Waiting::LISTS},
        {"listed", "%LIST", ListedVote::WAIT, false, IN_PERIOD, true, Waiting::LISTS},
        {"listed", "YES !pw", ListedVote::MAY_NOT, false, IN_PERIOD, true, Waiting::NO,
         NOT_VALIDATED, "LISTED : ERROR, " + from + " not validated\n"},
        {"listed", "YES !pw", ListedVote::MAY_VOTE, false, IN_PERIOD, true, Waiting::NO, RECEIPT,
         "LISTED : ballot received from " + from + "\n[YES][!pw]\n", "YES John_Smith 2:280/5.0 pw"},
        // A ballot waits with the next number; the line it becomes goes with it.
        {"conf", "YES !pw\r", ListedVote::MAY_VOTE, false, IN_PERIOD, true, Waiting::NO, ENQUIRY,
         "CONF : ballot from " + from + " waits for confirmation\n[YES][!pw]\n",
         "YES John_Smith 2:280/5.0 pw", "", 6},
        // The code, typed as people type it, confirms the ballot it belongs to.
        {"Re: CONF - confirm your ballot", " > %confirm 7kq2 m9xd 4htr 0wpa\r",
         ListedVote::MAY_VOTE, false, IN_PERIOD, true, Waiting::NO, RECEIPT,
         "CONF : ballot received from " + from + ", confirmed\n[NO][!first]\n", waiting_line},
        {"conf", "%CONFIRM 0000-0000-0000-0000\r", ListedVote::MAY_VOTE, false, IN_PERIOD, true,
         Waiting::NO, WRONG_CODE, "CONF : ERROR, wrong confirmation code from " + from + "\n", "",
         "W 2:280/5.0", 0, MAX_WRONG_CODES - 1},
        {"conf", "%CONFIRM\r", ListedVote::MAY_VOTE, false, IN_PERIOD, true, Waiting::NO,
         WRONG_CODE, "CONF : ERROR, wrong confirmation code from " + from + "\n", "", "W 2:280/5.0",
         0, MAX_WRONG_CODES - 1},
        // The right to vote, an earlier ballot and the period come before the code.
        {"conf", "%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r", ListedVote::MAY_VOTE, true, IN_PERIOD, true,
         Waiting::NO, ALREADY_VOTED, "CONF : ERROR, " + from + " already voted\n"},
        {"conf",
         "%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r",
         ListedVote::MAY_VOTE,
         false,
         {1993, 3, 16},
         true,
         Waiting::NO,
         TOO_LATE,
         "CONF : ERROR, " + from + " confirmed too late\n"},
        {"both", "%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r", ListedVote::WAIT, false, IN_PERIOD, true,
         Waiting::LISTS},
        // A choice list is no confirmation, and a store that cannot be read answers nothing.
        {"conf", "%LIST\r", ListedVote::MAY_VOTE, false, IN_PERIOD, true, Waiting::NO, LIST_CHOICES,
         "CONF : choice list request from " + from + "\n"},
        {"conf", "YES !pw\r", ListedVote::MAY_VOTE, false, IN_PERIOD, false, Waiting::STORE},
        {"conf", "%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r", ListedVote::MAY_VOTE, false, IN_PERIOD, false,
         Waiting::STORE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject + " / " + testing::PrintToString(c.body));
        VoterLookup lookup;
        lookup.listed = [&](const Election&) { return c.vote; };
        lookup.pending = [&](const Election&) { return c.store_readable ? &book : nullptr; };
        RequestDecision d = classify_request(
            header(c.subject), c.body, VOTER, elections, c.today,
            [&](const Election&) { return c.voted; }, lookup);
        EXPECT_EQ(d.waiting, c.waiting);
        if (c.waiting != Waiting::NO) continue;
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.log, c.log);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.pending_line, c.pending_line);
        EXPECT_EQ(d.pending_seq, c.pending_seq);
        EXPECT_EQ(accepts_ballot(d), c.kind == RECEIPT);
        if (c.kind == WRONG_CODE) {
            EXPECT_EQ(d.item.tries_left, c.tries_left);
        }
        if (c.kind == ENQUIRY) {
            EXPECT_EQ(d.item.choice, "YES");
            EXPECT_EQ(d.item.password, "pw");
            EXPECT_EQ(d.item.election, d.election);
        }
    }

    // From an address whose ballots lapsed or never came: nothing to confirm.
    VoterLookup lookup;
    lookup.pending = [&](const Election&) { return &book; };
    RequestDecision d = classify_request(
        header("conf"), "%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r", {2, 280, 7, 0}, elections, IN_PERIOD,
        [](const Election&) { return false; }, lookup);
    EXPECT_EQ(d.kind, WRONG_CODE);
    EXPECT_EQ(d.item.tries_left, NO_BALLOT_WAITS);
    EXPECT_EQ(d.pending_line, "");
    EXPECT_EQ(d.log, "CONF : ERROR, confirmation from 2:280/7.0, but no ballot of it waits\n");
    // Without an answer from the run, an election with the options waits.
    d = classify_request(header("listed"), "YES !pw\r", VOTER, elections, IN_PERIOD,
                         [](const Election&) { return false; });
    EXPECT_EQ(d.waiting, Waiting::LISTS);
}

// The election list marks each election for the sender: '?' where the lists that would say
// cannot be used now.
TEST(ClassifyRequest, TheElectionListMarksWhereTheSenderMayVote) {
    std::vector<Election> elections = node_elections();
    Election listed = elections[0];
    listed.name = "LISTED";
    listed.flags = ELECTION_LISTED;
    elections.push_back(listed);
    for (ListedVote vote : {ListedVote::MAY_VOTE, ListedVote::MAY_NOT, ListedVote::WAIT}) {
        VoterLookup lookup;
        lookup.listed = [&](const Election&) { return vote; };
        RequestDecision d = classify_request(
            header("%LIST"), "", VOTER, elections, IN_PERIOD, [](const Election&) { return false; },
            lookup);
        const char mark = vote == ListedVote::MAY_VOTE  ? '*'
                          : vote == ListedVote::MAY_NOT ? ' '
                                                        : '?';
        EXPECT_EQ(d.item.marks, std::string("****") + mark);
        d = classify_request(
            header("nope"), "", {1, 1, 1, 0}, elections, IN_PERIOD,
            [](const Election&) { return false; }, lookup);
        EXPECT_EQ(d.item.marks, std::string("    ") + mark);
    }
}

}  // namespace
}  // namespace urnkeep
