#include "ballot/pending_ballots.h"

#include <gtest/gtest.h>

#include <string>

namespace urnkeep {
namespace {

const NodeAddress VOTER{2, 280, 2, 0};
const NodeAddress FORGER{2, 280, 3, 0};
const NodeAddress VOTERS_POINT{2, 280, 2, 1};

ConfirmationCode code(const char* text) {
    return *read_code(text);
}

const ConfirmationCode FORGED = code("AAAA-AAAA-AAAA-AAAA");
const ConfirmationCode OWN = code("7KQ2-M9XD-4HTR-0WPA");
const ConfirmationCode GUESS = code("0000-0000-0000-0001");

std::string line(const std::string& entry) {
    return entry + "\r\n";
}

// The lines as the store holds them, byte for byte.
TEST(PendingBallots, EntriesAsTheStoreHoldsThem) {
    EXPECT_EQ(pending_entry(1, VOTER, OWN, "YES John_Smith 2:280/2.0 secret"),
              "P 1 2:280/2.0 7KQ2M9XD4HTR0WPA YES John_Smith 2:280/2.0 secret");
    EXPECT_EQ(pending_entry(12, VOTER, OWN, " John_Smith 2:280/2.0 [missing_password]"),
              "P 12 2:280/2.0 7KQ2M9XD4HTR0WPA  John_Smith 2:280/2.0 [missing_password]");
    EXPECT_EQ(wrong_code_entry(FORGER), "W 2:280/3.0");
    EXPECT_EQ(wrong_code_entry(NodeAddress{-1, 40, -25536, 0}), "W -1:40/-25536.0");
}

// A forger's ballot in the voter's name and the voter's own wait side by side; the code of the
// voter's own confirms it, and the other lapses with it (the ledger records the one confirmed).
TEST(PendingBallots, TheCodeConfirmsItsOwnBallotAndTheOthersOfItsAddressLapse) {
    std::string text = line(pending_entry(1, VOTER, FORGED, "NO Forger 2:280/2.0 x")) +
                       line(pending_entry(2, FORGER, GUESS, "NO Forger 2:280/3.0 y")) +
                       line(pending_entry(3, VOTER, OWN, "YES John_Smith 2:280/2.0 secret"));
    PendingBook book = read_pending_text(text);
    EXPECT_EQ(book.bad_lines, 0);
    EXPECT_EQ(book.last_seq, 3);
    EXPECT_EQ(waiting_of(book, VOTER), 2u);

    ConfirmJudgement j = judge_confirmation(book, VOTER, OWN);
    ASSERT_EQ(j.outcome, ConfirmOutcome::CONFIRMED);
    EXPECT_EQ(j.ballot.seq, 3);
    EXPECT_EQ(j.ballot.line, "YES John_Smith 2:280/2.0 secret");
    EXPECT_EQ(j.lapsing, 1u);
    EXPECT_EQ(j.entry, "") << "the ledger records a confirmation";
    // The forged ballot's code would confirm the forged ballot alone.
    j = judge_confirmation(book, VOTER, FORGED);
    ASSERT_EQ(j.outcome, ConfirmOutcome::CONFIRMED);
    EXPECT_EQ(j.ballot.seq, 1);
    EXPECT_EQ(waiting_of(book, FORGER), 1u);
}

// A code is good only from the address whose ballot it confirms: the voter's code sent from
// the forger's node, or from a point of the voter's node, confirms nothing.
TEST(PendingBallots, ACodeConfirmsOnlyFromItsOwnAddress) {
    PendingBook book =
        read_pending_text(line(pending_entry(1, VOTER, OWN, "YES John_Smith 2:280/2.0 secret")) +
                          line(pending_entry(2, FORGER, FORGED, "NO F 2:280/3.0 x")));
    EXPECT_EQ(judge_confirmation(book, FORGER, OWN).outcome, ConfirmOutcome::WRONG_CODE);
    EXPECT_EQ(judge_confirmation(book, VOTERS_POINT, OWN).outcome, ConfirmOutcome::NONE_WAITING);
    EXPECT_EQ(judge_confirmation(book, VOTER, std::nullopt).outcome, ConfirmOutcome::WRONG_CODE);
    EXPECT_EQ(judge_confirmation(book, VOTER, OWN).outcome, ConfirmOutcome::CONFIRMED);
}

// Three wrong codes while ballots of an address wait lapse them all; the count then starts
// again for the ballots that come after.
TEST(PendingBallots, ThreeWrongCodesLapseEveryBallotOfTheAddress) {
    PendingBook book = read_pending_text(line(pending_entry(1, VOTER, FORGED, "NO F 2:280/2.0 x")) +
                                         line(pending_entry(2, VOTER, OWN, "YES J 2:280/2.0 s")));
    for (int wrong = 1; wrong <= MAX_WRONG_CODES; ++wrong) {
        ConfirmJudgement j = judge_confirmation(book, VOTER, GUESS);
        ASSERT_EQ(j.outcome, ConfirmOutcome::WRONG_CODE) << wrong;
        EXPECT_EQ(j.wrong_left, MAX_WRONG_CODES - wrong);
        EXPECT_EQ(j.lapsing, wrong == MAX_WRONG_CODES ? 2u : 0u);
        EXPECT_EQ(j.entry, "W 2:280/2.0");
        ASSERT_TRUE(note_pending_line(book, j.entry));
    }
    EXPECT_EQ(waiting_of(book, VOTER), 0u);
    EXPECT_EQ(book.lapsed, 2u);
    EXPECT_EQ(judge_confirmation(book, VOTER, OWN).outcome, ConfirmOutcome::NONE_WAITING);

    // A new ballot of the voter's has its own code and all its tries.
    ASSERT_TRUE(note_pending_line(book, pending_entry(3, VOTER, OWN, "YES J 2:280/2.0 s")));
    ConfirmJudgement j = judge_confirmation(book, VOTER, GUESS);
    EXPECT_EQ(j.wrong_left, MAX_WRONG_CODES - 1);
    // A wrong code from an address with nothing waiting is written nowhere and counts nowhere.
    ASSERT_TRUE(note_pending_line(book, wrong_code_entry(FORGER)));
    EXPECT_TRUE(book.wrong.empty());
}

// The same text read again gives the same book as the one kept up to date line by line: what
// the next run reads is what this run decided on.
TEST(PendingBallots, ReadingTheStoreAgainGivesTheSameBook) {
    std::string text;
    PendingBook live;
    auto add = [&](const std::string& entry) {
        ASSERT_TRUE(note_pending_line(live, entry));
        text += line(entry);
    };
    add(pending_entry(1, VOTER, FORGED, "NO F 2:280/2.0 x"));
    add(wrong_code_entry(VOTER));
    add(pending_entry(2, FORGER, GUESS, "NO F 2:280/3.0 y"));
    add(wrong_code_entry(VOTER));
    add(wrong_code_entry(VOTER));  // the third: both ballots of the voter lapse
    add(pending_entry(3, VOTER, OWN, "YES J 2:280/2.0 s"));
    add(wrong_code_entry(VOTER));
    PendingBook read = read_pending_text(text);
    EXPECT_EQ(read.bad_lines, 0);
    EXPECT_EQ(read.last_seq, live.last_seq);
    EXPECT_EQ(read.ballots, 3u);
    EXPECT_EQ(read.lapsed, 1u);
    EXPECT_EQ(read.wrong, live.wrong);
    ASSERT_EQ(read.waiting.size(), 2u);
    EXPECT_EQ(read.waiting[0].seq, 2);
    EXPECT_EQ(read.waiting[1].seq, 3);
    EXPECT_EQ(live.waiting.size(), 2u);
}

// Damage and a last line cut short by a power failure are no entries: a ballot whose line is
// damaged can never be confirmed, and no line after it is lost.
TEST(PendingBallots, DamagedAndCutLinesAreNoEntries) {
    const std::string good = line(pending_entry(2, VOTER, OWN, "YES J 2:280/2.0 s"));
    for (const std::string& bad : {
             std::string("P 1 2:280/2.0 7KQ2M9XD4HTR0WPA\r\n"),                    // no ledger line
             std::string("P 1 2:280/2.0 7KQ2M9XD4HTR0WP YES J 2:280/2.0 s\r\n"),   // short code
             std::string("P 1 2:280/2.0 7kq2M9XD4HTR0WPA YES J 2:280/2.0 s\r\n"),  // not as written
             std::string("P x 2:280/2.0 7KQ2M9XD4HTR0WPA YES J 2:280/2.0 s\r\n"),
             std::string("P 1 2:280/2 7KQ2M9XD4HTR0WPA YES J 2:280/2.0 s\r\n"),
             std::string("W 2:280\r\n"),
             std::string("C 1\r\n"),
             std::string("Q 1\r\n"),
             std::string("\r\n"),
         }) {
        PendingBook book = read_pending_text(bad + good);
        EXPECT_EQ(book.bad_lines, 1) << bad;
        EXPECT_EQ(waiting_of(book, VOTER), 1u) << bad;
    }
    // Numbers only grow: a P line that repeats one is damage, not a second ballot.
    PendingBook twice = read_pending_text(good + good);
    EXPECT_EQ(twice.bad_lines, 1);
    EXPECT_EQ(twice.waiting.size(), 1u);

    PendingBook cut = read_pending_text(good + "P 3 2:280/3.0 7KQ2M9XD");
    EXPECT_EQ(cut.bad_lines, 1);
    EXPECT_EQ(cut.waiting.size(), 1u);
    // LF line ends alone are read too (a store copied by hand).
    EXPECT_EQ(read_pending_text("W 2:280/2.0\n").bad_lines, 0);
}

}  // namespace
}  // namespace urnkeep
