/*
 * Checks reply bodies byte for byte, as they end up in a text-mode file. The fixture opens a fresh
 * output file for each body, runs the writer on it, closes it and reads it back, so expectations
 * carry CR LF line ends. Tests change the run's configuration through cfg() and place sysop texts
 * with canned(), then compare the whole body or a telling part of it. Several tests change the
 * configuration step by step, so the order of their statements matters.
 */
#include "reply/reply_body.h"

#include <gtest/gtest.h>

#include <functional>

#include "msgbase/canned_text.h"
#include "msgbase/run_state.h"
#include "support/node.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// "\n" to CR LF, as a text-mode file holds it.
std::string crlf(const std::string& s) {
    // Doubles nothing that is already CR LF in a clever way: a "\r\n" in the input would become
    // "\r\r\n", so callers pass plain "\n" only.
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class ReplyBody : public ::testing::Test {
  protected:
    // This is the address that the confirmation request tells the voter to write to, shown there
    // as 2:280/1.
    void SetUp() override { cfg().my_address = NodeAddress{2, 280, 1, 0}; }

    // The bytes that `write` puts into a fresh text-mode file.
    std::string written(const std::function<void(platform::FileStream&)>& write) {
        // The counter gives each call a new name, so one test can compare several bodies without
        // one output overwriting another.
        std::string path = dir.path() + "/out" + std::to_string(++outputs);
        platform::FileStream out;
        EXPECT_TRUE(out.open(runs->fs(), path, platform::OpenMode::WRITE, true).ok());
        write(out);
        // Closed before it is read back, so that all that was written is in the file.
        EXPECT_TRUE(out.close().ok());
        return dir.read("out" + std::to_string(outputs));
    }
    // The default sender, 2:280/5, falls within the valid list that election() sets up, so it may
    // vote unless a test says otherwise.
    std::string body(ReplyKind kind, const ReplyItem& item, NodeAddress sender = {2, 280, 5, 0}) {
        return written(
            [&](platform::FileStream& out) { write_reply_body(run(), out, kind, item, sender); });
    }
    // A canned text file in the temp dir; returns its path.
    std::string canned(const std::string& name, const std::string& bytes) {
        dir.write(name, bytes);
        return dir.path() + "/" + name;
    }

    // An election open to the whole of net 2:280 (the -1 fields match any number) except node 99,
    // which is rejected. Tests change single fields of it, so a new default here alters the
    // expected text of many of them.
    static Election election(const std::string& name) {
        Election e;
        e.name = name;
        e.area = "VOTES";
        e.start_date = {1993, 3, 1};
        e.end_date = {1993, 3, 15};
        e.choices = {"YES", "NO"};
        e.valid = {{2, 280, -1, -1}};
        e.rejected = {{2, 280, 99, 0}};
        return e;
    }

    test::TempDir dir;
    int outputs = 0;
    // Held by pointer; run(), cfg() and state() look through it on each call, so a reference kept
    // from them lasts only as long as this run.
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(ReplyBody, BuiltInHelpText) {
    EXPECT_EQ(body(HELP, {"help"}), test::fixture("replies/help_body.txt"));
}

// Every kind with a plain canned text: not configured, configured and readable, readable but
// empty, configured but missing.
TEST_F(ReplyBody, CannedTextOrBuiltInDefault) {
    // The pointer to member lets one loop set a different configuration field for each kind. A
    // null fallback stands for the help, whose built-in text is compared with a fixture file.
    struct Case {
        ReplyKind kind;
        std::optional<std::string> Config::*path;
        const char* fallback;
    };
    const Case cases[] = {
        {ALREADY_VOTED, &Config::text_duplicate,
         "you can't send two ballots! contact urnkeep coordinator\n"},
        {NOT_VALIDATED, &Config::text_not_validated,
         "you are not validated. contact urnkeep coordinator\n"},
        {RECEIPT, &Config::text_receipt, "your ballot was received and processed. thank you!\n"},
        {HELP, &Config::text_help, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string fallback =
            c.fallback ? crlf(c.fallback) : test::fixture("replies/help_body.txt");
        // Set back to nothing for each case; the three steps after it then overwrite the same
        // field.
        cfg().*c.path = std::nullopt;
        EXPECT_EQ(body(c.kind, {"ELECT1"}), fallback);

        // One line ends in LF and the other in CR LF; both must come out as CR LF, with no CR
        // doubled.
        cfg().*c.path = canned("canned.txt", "line one\nline two\r\n");
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "line one\r\nline two\r\n");

        // A readable empty file is a choice of the sysop's, so the built-in text must not step in.
        cfg().*c.path = canned("empty.txt", "");
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "");

        // A configured file that is missing gives both the notice and the built-in text, so the
        // reader still gets an answer.
        std::string missing = dir.path() + "/missing.txt";
        cfg().*c.path = missing;
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "(cannot find or open " + missing + ")\r\n" + fallback);
    }
}

TEST_F(ReplyBody, IncludeTextCopiesLinesWholeAndStopsAtCtrlZ) {
    // A line this long would show a copy that cuts or splits lines at the size of a buffer.
    std::string long_line(100000, 'x');
    std::string path = canned("long.txt",
                              "a\r"
                              "\n" +
                                  long_line + "\nno final line end");
    std::string got = written(
        [&](platform::FileStream& out) { EXPECT_TRUE(include_text(runs->fs(), out, path)); });
    // The last line had no line end and must not gain one.
    EXPECT_EQ(got, "a\r\n" + long_line + "\r\nno final line end");

    // A Ctrl-Z ends the text; what came before it stays.
    path = canned("ctrlz.txt",
                  "kept\n\x1a"
                  "dropped\n");
    // The literal above is in two pieces because a hex escape takes in each hex digit that follows
    // it, and the "d" of "dropped" is one.
    got = written(
        [&](platform::FileStream& out) { EXPECT_TRUE(include_text(runs->fs(), out, path)); });
    EXPECT_EQ(got, "kept\r\n");

    // A text that is not configured leaves no trace, unlike the directory below, which leaves the
    // notice.
    got = written([&](platform::FileStream& out) {
        EXPECT_FALSE(include_text(runs->fs(), out, std::nullopt));
    });
    EXPECT_EQ(got, "");

    // A directory cannot be read as a text.
    got = written([&](platform::FileStream& out) {
        EXPECT_FALSE(include_text(runs->fs(), out, dir.path()));
    });
    EXPECT_EQ(got, "(cannot find or open " + dir.path() + ")\r\n");
}

TEST_F(ReplyBody, ElectionListMarksAndInfoTexts) {
    Election first = election("FIRST");
    // Zone 1 only, so the sender in zone 2 has no vote here and the info text must stay out.
    first.valid = {{1, -1, -1, -1}};
    first.info_text = canned("first.txt", "never shown\n");
    first.flags = ELECTION_PRIVATE | ELECTION_NULL_OK;
    first.area = std::nullopt;
    Election second = election("ELECT2");
    second.info_text = canned("second.txt", "about elect2\n");
    // Not private, so five spaces stand where the first election has "(Pvt)", and the options stay
    // aligned.
    second.flags = ELECTION_UNLISTED_OK;
    second.start_date = {1993, 2, 5};
    Election third = election("THIRD");  // no info text: the default with its full stop
    cfg().elections = {first, second, third};

    // Covers in one run a closed election without an area, one with an info text and one with the
    // default line. The closed one goes from its heading straight to the two empty line ends.
    std::string expected =
        "\r\n( ) FIRST    (Pvt)(NullOK) 1993.03.01 -> 1993.03.15 [(null)]\r\n"
        "\r\n\r\n"
        "\r\n(*) ELECT2        (UnliOK) 1993.02.05 -> 1993.03.15 [VOTES]\r\n"
        "about elect2\r\n"
        "\r\n\r\n"
        "\r\n(*) THIRD                  1993.03.01 -> 1993.03.15 [VOTES]\r\n"
        "no information available. contact urnkeep coordinator.\r\n"
        "\r\n\r\n";
    NodeAddress sender{2, 280, 5, 0};
    EXPECT_EQ(written([&](platform::FileStream& out) { list_elections(run(), out, sender); }),
              expected);

    // Valid and also rejected: no vote, no info text; an empty valid list lets nobody vote.
    NodeAddress rejected{2, 280, 99, 0};
    // The same election is used twice: first for a rejected sender, then with its valid list
    // emptied for a sender who could vote before.
    cfg().elections = {third};
    cfg().elections[0].info_text = canned("third.txt", "info\n");
    std::string shown =
        written([&](platform::FileStream& out) { list_elections(run(), out, rejected); });
    // Six characters reach just past the mark: CR, LF, the three of "( )" and a space.
    EXPECT_EQ(shown.substr(0, 6), "\r\n( ) ");
    EXPECT_EQ(shown.find("info"), std::string::npos);
    cfg().elections[0].valid.clear();
    shown = written([&](platform::FileStream& out) { list_elections(run(), out, sender); });
    EXPECT_EQ(shown.substr(0, 6), "\r\n( ) ");
}

// The marks the classification gives override the elections' own lists: '?' for an election
// whose lists cannot be used now shows no information, as "( )" does.
TEST_F(ReplyBody, ElectionListWithTheMarksOfTheLists) {
    Election listed = election("LISTED");
    listed.flags = ELECTION_LISTED;
    listed.info_text = canned("listed.txt", "about it\n");
    cfg().elections = {listed, election("ELECT2")};
    NodeAddress sender{2, 280, 5, 0};
    auto shown = [&](const std::string& marks) {
        return written(
            [&](platform::FileStream& out) { list_elections(run(), out, sender, marks); });
    };
    // Both elections would be open to this sender by their own lists, so the result shows that the
    // marks win.
    EXPECT_EQ(shown("? "),
              "\r\n(?) LISTED                 1993.03.01 -> 1993.03.15 [VOTES]\r\n\r\n\r\n"
              "\r\n( ) ELECT2                 1993.03.01 -> 1993.03.15 [VOTES]\r\n\r\n\r\n");
    // The heading takes 61 characters with its leading CR LF, its line end two more, and "about
    // it" with CR LF ten, which makes 73: the cut falls right after the info text.
    EXPECT_EQ(shown("* ").substr(0, 73),
              "\r\n(*) LISTED                 1993.03.01 -> 1993.03.15 [VOTES]\r\nabout it\r\n");
    // Without marks, the lists alone.
    EXPECT_EQ(shown(""), shown("**"));
    // Goes through write_reply_body to show that the marks of the item reach the list. Without
    // them ELECT2 would show a star.
    ReplyItem item{"list"};
    item.marks = "??";
    EXPECT_NE(body(LIST_ELECTIONS, item, sender).find("(?) ELECT2"), std::string::npos);
}

TEST_F(ReplyBody, ListBodiesAndTheirCompositions) {
    cfg().elections = {election("ELECT1")};
    // Refers into the configuration's vector, so each body that uses it must be made before the
    // elections are cleared further down.
    const Election& e = cfg().elections[0];
    NodeAddress sender{2, 280, 5, 0};

    std::string list = body(LIST_ELECTIONS, {"list"}, sender);
    EXPECT_EQ(list,
              crlf("no information available. contact urnkeep coordinator\n\n") +
                  written([&](platform::FileStream& out) { list_elections(run(), out, sender); }));

    std::string choices = body(LIST_CHOICES, {"", &e});
    EXPECT_EQ(choices, crlf("no information available. contact urnkeep coordinator\n"
                            "\n*** ELECT1\nYES\nNO\n"));

    // Kinds 2 and 4: their own text, one more line end, then exactly the body of 1 and 3.
    EXPECT_EQ(body(NOT_DEFINED, {"nosuch"}, sender),
              crlf("nosuch is not defined. contact urnkeep coordinator\n\n") + list);
    // Comparing with the body made earlier, not with a literal, ties the two kinds together: a
    // change to one must show in the other.
    EXPECT_EQ(body(BAD_CHOICE, {"", &e}),
              crlf("not a valid choice. send your ballot again.\n\n") + choices);

    cfg().text_active = canned("active.txt", "ACTIVE\n");
    cfg().text_choices = canned("choices.txt", "CHOICES\n");
    cfg().text_not_defined = canned("undef.txt", "UNDEF\n");
    cfg().text_bad_choice = canned("bad.txt", "BAD\n");
    // Seventeen characters cover UNDEF with its line end, the empty line and ACTIVE with its line
    // end; the list after them is checked above.
    EXPECT_EQ(body(NOT_DEFINED, {"nosuch"}, sender).substr(0, 17), "UNDEF\r\n\r\nACTIVE\r\n");
    EXPECT_EQ(body(BAD_CHOICE, {"", &e}), crlf("BAD\n\nCHOICES\n\n*** ELECT1\nYES\nNO\n"));

    // With no elections the election list is its text and one empty line.
    cfg().elections.clear();
    // Undoes the canned text set above, so that the built-in line is expected again.
    cfg().text_active = std::nullopt;
    EXPECT_EQ(body(LIST_ELECTIONS, {"list"}, sender),
              crlf("no information available. contact urnkeep coordinator\n\n"));

    Election none = election("EMPTY");
    none.choices.clear();
    EXPECT_EQ(written([&](platform::FileStream& out) { list_choices(out, none); }),
              "\r\n*** EMPTY\r\n");
}

TEST_F(ReplyBody, DateLineOfLateAndEarlyBallots) {
    Election e = election("E1");
    e.start_date = {2024, 2, 5};
    e.end_date = {2024, 12, 31};
    // The short name shows the padding: "E1" is filled up to eight columns before the six spaces
    // of the format.
    EXPECT_EQ(body(TOO_LATE, {"", &e}),
              crlf("\n E1            2024.02.05 -> 2024.12.31\n\n"
                   "your ballot arrived out of time and was not processed.\n"
                   "contact urnkeep coordinator\n"));
    // The date line stays in front of a sysop's text as it does before the built-in one.
    cfg().text_too_soon = canned("soon.txt", "SOON\n");
    EXPECT_EQ(body(TOO_SOON, {"", &e}),
              crlf("\n E1            2024.02.05 -> 2024.12.31\n\nSOON\n"));
}

TEST_F(ReplyBody, KindOutsideTheTableWritesNothing) {
    // The values just below and just above the valid kinds; the casts are needed since neither has
    // a name.
    EXPECT_EQ(body(static_cast<ReplyKind>(0), {"x"}), "");
    EXPECT_EQ(body(static_cast<ReplyKind>(LAST_REPLY_KIND + 1), {"x"}), "");
}

// The confirmation request shows the ballot as it arrived and how to confirm it, whatever text
// heads it; the word that asks stands in it once, with the code, so that a reply quoting the
// request carries the right code first.
TEST_F(ReplyBody, ConfirmationRequestShowsTheBallotAndHowToConfirmIt) {
    Election e = election("ELECT1");
    ReplyItem item{"ELECT1", &e};
    item.choice = "YES";
    item.password = "secret";
    item.code = "7KQ2-M9XD-4HTR-0WPA";
    // The part after the heading is kept apart because it must be the same under the built-in text
    // and under the sysop's.
    const std::string ballot = crlf(
        "\n ELECT1        1993.03.01 -> 1993.03.15\n\n"
        "the ballot as it arrived:\n"
        "    choice:   YES\n"
        "    password: secret\n"
        "\nto confirm it, send \"urnkeep\" at 2:280/1 a message from this address\n"
        "with the subject ELECT1 and this line in its text (answering this\n"
        "message does it), by the last voting day:\n"
        "\n%CONFIRM 7KQ2-M9XD-4HTR-0WPA\n");
    EXPECT_EQ(body(ENQUIRY, item),
              crlf("a ballot came in the name of your address. it counts only once you\n"
                   "confirm it: netmail does not prove who sent it. if you did not send\n"
                   "it, do not confirm it. it will not count, and your own ballot can\n"
                   "still be sent and confirmed.\n") +
                  ballot);
    cfg().text_enquiry = canned("enquiry.txt", "Bitte bestaetigen.\n");
    EXPECT_EQ(body(ENQUIRY, item), "Bitte bestaetigen.\r\n" + ballot);
    std::string sent = body(ENQUIRY, item);
    // First and last position agree only when the word does not occur twice; that it occurs at all
    // follows from the comparison before.
    EXPECT_EQ(sent.find("%CONFIRM"), sent.rfind("%CONFIRM"));
    // An empty choice and password show as such: the ballot as it arrived.
    item.choice.clear();
    item.password = "[missing_password]";
    sent = body(ENQUIRY, item);
    // The empty choice leaves the three spaces after its label, and the password is printed just
    // as the item holds it.
    EXPECT_NE(sent.find("    choice:   \r\n    password: [missing_password]\r\n"),
              std::string::npos);
}

TEST_F(ReplyBody, WrongCodeSaysWhatBecameOfTheWaitingBallots) {
    Election e = election("ELECT1");
    const std::string text = crlf(
        "the code confirms no ballot of yours that waits for confirmation.\n"
        "if you did not send it, someone tried to confirm a ballot in the\n"
        "name of your address: your own ballot, confirmed with the code sent\n"
        "to you, still counts.\n");
    ReplyItem item{"ELECT1", &e};
    // With tries left the text gives the count; the next two steps take zero and the marker for no
    // waiting ballot, which each have a wording of their own.
    item.tries_left = 2;
    EXPECT_EQ(body(WRONG_CODE, item),
              text + crlf("\nwrong codes left before your waiting ballots in ELECT1 lapse: 2\n"));
    item.tries_left = 0;
    EXPECT_EQ(
        body(WRONG_CODE, item),
        text + crlf("\nyour waiting ballots in ELECT1 have lapsed: send your ballot again.\n"));
    item.tries_left = NO_BALLOT_WAITS;
    // The tail follows a sysop's heading too, so the voter still learns what became of the
    // ballots.
    cfg().text_wrong_code = canned("wrong.txt", "WRONG\n");
    EXPECT_EQ(body(WRONG_CODE, item),
              crlf("WRONG\n\nno ballot of yours waits for confirmation in ELECT1: none came, or\n"
                   "it lapsed.\n"));
}

// The built-in help tells the voters of elections with the new options what to expect, and
// stays as it was on a node without them.
TEST_F(ReplyBody, BuiltInHelpSaysWhichElectionsConfirmAndWhichTakeTheNodelist) {
    Election plain = election("PLAIN");
    Election listed = election("LISTED");
    listed.flags = ELECTION_LISTED;
    Election both = election("BOTH");
    both.flags = ELECTION_LISTED | ELECTION_CONFIRM;
    cfg().elections = {plain};
    // An election without the new flags must leave the help exactly as the fixture has it, with no
    // extra line end.
    EXPECT_EQ(body(HELP, {"help"}), test::fixture("replies/help_body.txt"));
    cfg().elections = {plain, listed, both};
    // BOTH is named in each paragraph, LISTED only in the second and PLAIN in neither; the names
    // come in the order of the configuration.
    EXPECT_EQ(body(HELP, {"help"}),
              test::fixture("replies/help_body.txt") +
                  crlf("\nin BOTH your ballot counts only once you confirm it:\n"
                       "urnkeep answers it with the ballot as it arrived and a code. send\n"
                       "the code back from the same address, with the voting's name as the\n"
                       "subject and the line \"%CONFIRM <code>\" in the text (answering\n"
                       "urnkeep's message does it). a ballot that you do not confirm is\n"
                       "never counted.\n"
                       "\nin LISTED, BOTH only the nodes that the nodelist lists (and the\n"
                       "points that the pointlist lists) vote, each from its own address.\n"));
    // The sysop's own help replaces all of it.
    cfg().text_help = canned("help.txt", "HELP\n");
    // The elections with the new flags are still configured, so this shows that their paragraphs
    // are dropped along with the built-in text.
    EXPECT_EQ(body(HELP, {"help"}), "HELP\r\n");
}

}  // namespace
}  // namespace urnkeep
