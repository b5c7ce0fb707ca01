// The request handler's reading of a message text: kludges, addresses and the ballot.
#include "ballot/message_text.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace urnkeep {
namespace {

// The result is the position after the match, not its start: "%list" starts at 5 and gives 10. The
// "s" suffix keeps the NUL and what follows it in the string; without it the text would end at
// "ab".
TEST(FindText, CountedCaseBlindSearch) {
    std::string text = "ab\0cD%LiSt"s;
    EXPECT_EQ(find_text(text, "%list", text.size()), 10u);
    EXPECT_EQ(find_text(text, "CD", text.size()), 5u);  // past the NUL
    EXPECT_EQ(find_text(text, "ab", 0), 2u);            // position 0 is searched
    EXPECT_EQ(find_text(text, "cd", 2), std::nullopt);  // starts beyond n are not
    EXPECT_EQ(find_text(text, "cd", 3), 5u);
    // "list" does match at 6, but a five-byte pattern may start no later than 10 - 5 = 5, so the
    // comparison cannot run past the end of the text.
    EXPECT_EQ(find_text(text, "listx", text.size()), std::nullopt);
    // A pattern longer than the text is turned away before the sizes are subtracted, as 2 - 3
    // would wrap to a huge unsigned start limit.
    EXPECT_EQ(find_text("ab", "abc", 100), std::nullopt);
    EXPECT_EQ(find_text("", "a", 0), std::nullopt);
}

TEST(SkipLine, LineEndsAndTheEndOfTheBody) {
    struct Case {
        std::string body;
        size_t from, to;
    };
    // One LF is taken after whichever byte ended the line, so CR LF and LF LF both count as a
    // single line end, while CR CR counts as two. A NUL is ordinary text here.
    const Case cases[] = {
        {"ab\rcd", 0, 3},   {"ab\ncd", 0, 3}, {"ab\r\ncd", 0, 4},  {"ab\n\ncd", 0, 4},
        {"ab\r\rcd", 0, 3}, {"abcd", 1, 4},   {"ab\0c\rd"s, 0, 5}, {"", 0, 0},
        {"ab\r", 0, 3},     {"ab\r\n", 2, 4}, {"x", 1, 1},
    };
    for (const Case& c : cases) {
        size_t pos = c.from;
        // The position is moved in place; one already at the end, as in "x" from 1, stays there.
        skip_line(c.body, pos);
        EXPECT_EQ(pos, c.to) << testing::PrintToString(c.body) << " from " << c.from;
    }
}

TEST(KludgePoint, DigitsRightAfterTheKludge) {
    // The literals are split because a hex escape takes in all hex digits that follow: "\x01F"
    // would be the one byte 0x1F. "\x01TOPT" needs no split, as T is no hex digit.
    EXPECT_EQ(kludge_point("\x01"
                           "FMPT 7\r",
                           "\x01"
                           "FMPT "),
              7);
    EXPECT_EQ(kludge_point("x\r\x01"
                           "fmpt 12",
                           "\x01"
                           "FMPT "),
              12);
    EXPECT_EQ(kludge_point("\x01"
                           "FMPT  7\r",
                           "\x01"
                           "FMPT "),
              0);  // no digit at once
    // The space belongs to the kludge searched for, so without it there is no match.
    EXPECT_EQ(kludge_point("\x01"
                           "FMPT7\r",
                           "\x01"
                           "FMPT "),
              0);
    EXPECT_EQ(kludge_point("\x01TOPT 3\r",
                           "\x01"
                           "FMPT "),
              0);
    // After 6553 the last digit gives 65530 + 7 = 65537, which is 1 modulo 65536.
    EXPECT_EQ(kludge_point("\x01"
                           "FMPT 65537",
                           "\x01"
                           "FMPT "),
              1);  // wraps as 16 bits
    EXPECT_EQ(kludge_point("\x01"
                           "FMPT ",
                           "\x01"
                           "FMPT "),
              0);
}

class Addresses : public ::testing::Test {
  protected:
    void SetUp() override {
        h.origNet = 2;
        h.origNode = 5;
        h.destNet = 280;
        h.destNode = 1;
        // The 9 appears in none of the expected addresses, so a header zone or point that leaked
        // into a result would fail the comparison.
        h.origZone = 9;  // header zones and points are never used
        h.destZone = 9;
        h.origPoint = 9;
        h.destPoint = 9;
    }
    // The robot is 2:280/1: an address without a zone is in zone 2.
    static constexpr int16_t MY_ZONE = 2;
    MsgHeader h;
    NodeAddress sender, dest;
};

TEST_F(Addresses, FromTheHeaderWithPointKludges) {
    derive_addresses(h,
                     "\x01"
                     "FMPT 7\rYes !pw\r",
                     MY_ZONE, sender, dest);
    EXPECT_EQ(sender, (NodeAddress{2, 2, 5, 7}));
    EXPECT_EQ(dest, (NodeAddress{2, 280, 1, 0}));
    derive_addresses(h, "\x01TOPT 4\r", MY_ZONE, sender, dest);
    // The 7 of the call before is gone: a missing FMPT line sets the point to 0 instead of leaving
    // the old one.
    EXPECT_EQ(sender, (NodeAddress{2, 2, 5, 0}));
    EXPECT_EQ(dest, (NodeAddress{2, 280, 1, 4}));
}

TEST_F(Addresses, FromTheIntlLine) {
    // INTL names the destination first and the origin second.
    derive_addresses(h, "\x01INTL 2:200/1 3:300/2\r", MY_ZONE, sender, dest);
    EXPECT_EQ(dest, (NodeAddress{2, 200, 1, 0}));
    EXPECT_EQ(sender, (NodeAddress{3, 300, 2, 0}));
    // Points written in INTL are replaced by the kludges (or by 0); a missing zone is ours.
    derive_addresses(h, "\x01MSGID: x\r\x01INTL 200/1.5 300/2.6\r\x01TOPT 8\r", MY_ZONE, sender,
                     dest);
    EXPECT_EQ(dest, (NodeAddress{2, 200, 1, 8}));
    EXPECT_EQ(sender, (NodeAddress{2, 300, 2, 0}));
    // An INTL line that ends after the destination, at the end of the text.
    derive_addresses(h, "\x01INTL 2:200/1", MY_ZONE, sender, dest);
    EXPECT_EQ(dest, (NodeAddress{2, 200, 1, 0}));
}

TEST(ParseBallot, WordsPassword) {
    struct Case {
        std::string body;
        std::string choice, password;
    };
    // The password search starts at the ballot line's first byte, not after the choice, so
    // "YES!pw" gives its "pw" to both. A "!" with no word after it gives an empty password; the
    // placeholder stands only where no "!" was found.
    const Case cases[] = {
        {"\x01MSGID: 2:280/5 1234\r\r   \rYes !secret\r", "Yes", "secret"},
        {"\x01MSGID: 1\r\n\x01PID: x\r\n\r\n\tNo\t!\tpw word\r\n", "No", "pw"},
        {"YES\r", "YES", "[missing_password]"},
        {"YES !\r", "YES", ""},
        {"YES!pw\r", "YES!pw", "pw"},
        {"YES\r!later\r", "YES", "later"},
        {"", "", "[missing_password]"},
        {"\x01MSGID: 1\r\r  \r\x01PID: x\r", "", "[missing_password]"},
        {"YES\0 !hidden\r"s, "YES", "[missing_password]"},  // "!" is looked for up to the NUL
        {"\r\0"s, "", "[missing_password]"},
    };
    for (const Case& c : cases) {
        Ballot b = parse_ballot(c.body);
        EXPECT_EQ(b.choice, c.choice) << testing::PrintToString(c.body);
        EXPECT_EQ(b.password, c.password) << testing::PrintToString(c.body);
    }
}

TEST(ReplaceChar, EveryOccurrence) {
    // The two spaces in a row must become two underscores: runs are not merged.
    std::string s = "First Middle  Last";
    replace_char(s, ' ', '_');
    EXPECT_EQ(s, "First_Middle__Last");
}

}  // namespace
}  // namespace urnkeep
