// The packet reader that the crashmail round trips rely on, checked against packets that the
// real peer wrote (crashwrite's netmail from a point, crashmail's export to a point).
#include "e2e/ftn_packet.h"

#include <gtest/gtest.h>

#include "support/node.h"

namespace urnkeep::test {
namespace {

// The point is checked by two routes: p->orig gets its 3 from the 2+ header fields, netmail_origin
// from the FMPT kludge in the text.
TEST(FtnPacket, ReadsCrashwriteNetmailFromAPoint) {
    std::string error;
    auto p = parse_packet(fixture("crashmail/crashwrite-netmail.pkt"), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(p->type2plus);
    EXPECT_EQ(p->orig, (FtnAddress{1, 100, 7, 3}));
    EXPECT_EQ(p->dest, (FtnAddress{2, 280, 1, 0}));
    EXPECT_EQ(p->year, 2026);
    EXPECT_EQ(p->month, 11);  // December, counted from 0
    EXPECT_EQ(p->day, 22);
    // A fatal assertion, since messages[0] is read next.
    ASSERT_EQ(p->messages.size(), 1u);
    const PacketMessage& m = p->messages[0];
    EXPECT_EQ(m.to, "urnkeep");
    EXPECT_EQ(m.from, "Jane Doe");
    EXPECT_EQ(m.subject, "%HELP");
    EXPECT_EQ(m.date, "22 Dec 26  10:20:25");
    // The destination comes first in INTL, so zone 2 belongs to urnkeep's address and zone 1 to
    // the sender's.
    EXPECT_EQ(kludge(m.text, "INTL"), "2:280/1 1:100/7");
    EXPECT_EQ(kludge(m.text, "MSGID"), "1:100/7.3 2a4ee900");
    EXPECT_EQ(netmail_origin(*p, m), (FtnAddress{1, 100, 7, 3}));
    EXPECT_EQ(netmail_destination(*p, m), (FtnAddress{2, 280, 1, 0}));
    EXPECT_EQ(visible_lines(m.text), (std::vector<std::string>{"YES !secret", "second line"}));
}

// The reverse direction: the point is now on the destination side, so netmail_destination must
// find it through TOPT.
TEST(FtnPacket, ReadsCrashmailExportToAPoint) {
    std::string error;
    auto p = parse_packet(fixture("crashmail/crashmail-export-point.out"), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->orig, (FtnAddress{2, 280, 1, 0}));
    EXPECT_EQ(p->dest, (FtnAddress{1, 100, 7, 3}));
    ASSERT_EQ(p->messages.size(), 1u);
    const PacketMessage& m = p->messages[0];
    EXPECT_EQ(m.to, "Jane Doe");
    EXPECT_EQ(m.from, "urnkeep");
    EXPECT_EQ(netmail_destination(*p, m), (FtnAddress{1, 100, 7, 3}));
    EXPECT_EQ(netmail_origin(*p, m), (FtnAddress{2, 280, 1, 0}));
    EXPECT_TRUE(kludge(m.text, "Via"));
    // With no FMPT in the text, the origin's point 0 above comes from the default and not from a
    // kludge.
    EXPECT_FALSE(kludge(m.text, "FMPT"));
}

// Damaged packets are refused with a reason, never read as something else.
TEST(FtnPacket, RefusesDamagedPackets) {
    const std::string good = fixture("crashmail/crashwrite-netmail.pkt");
    // Each call damages a fresh copy, so `good` stays whole for the next case.
    auto with_byte = [&](size_t at, char c) {
        std::string b = good;
        b[at] = c;
        return b;
    };
    // The length 6 is needed to keep the NUL in the search string, and adding 5 lands on that NUL.
    // Once it is overwritten, the subject runs on into the message text.
    size_t subject_nul = good.find(std::string("%HELP\0", 6)) + 5;
    // The offsets follow the packet layout: 18 holds the packet type and 58, right after the
    // header, the first message type. Cutting at 70 leaves 12 of the 34 head bytes. Dropping 2
    // bytes removes the end word, and dropping 3 also takes the text's NUL.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"header cut short", good.substr(0, 40), "header cut short"},
        {"packet type 3", with_byte(18, 3), "packet type"},
        {"message type 1", with_byte(58, 1), "message type"},
        {"head cut short", good.substr(0, 70), "head cut short"},
        {"no end word", good.substr(0, good.size() - 2), "no end word"},
        {"trailing bytes", good + "x", "after the end word"},
        {"subject runs on", with_byte(subject_nul, 'x'), "subject"},
        {"text without NUL", good.substr(0, good.size() - 3), "text has no NUL"},
    };
    // The reason is checked too, so a case cannot pass by being refused for some other fault.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_packet(c.bytes, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(FtnPacket, TextLinesAndAddresses) {
    EXPECT_EQ(text_lines("a\r\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The leading LF must vanish, or the marker byte would not be first in its line and kludge
    // would miss it. "\x01M" is read as intended because M is no hex digit; a name starting with A
    // to F would need a split literal.
    EXPECT_EQ(text_lines("\n\x01MSGID: 1:2/3 4\r\nx\r"),
              (std::vector<std::string>{"\x01MSGID: 1:2/3 4", "x"}));
    // An empty line between two CRs is kept; only the empty rest after the last CR gives no line.
    EXPECT_EQ(text_lines("a\r\r"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(visible_lines("AREA:VOTES\r\n\x01MSGID: 1:2/3 4\r\nx\r\nSEEN-BY: 1/2\r\n"),
              (std::vector<std::string>{"x"}));
    EXPECT_EQ(parse_ftn_address("2:280/5"), (FtnAddress{2, 280, 5, 0}));
    EXPECT_EQ(parse_ftn_address("1:100/7.3@fidonet"), (FtnAddress{1, 100, 7, 3}));
    // A zone is required: the scan stops at the slash, where it expects a colon.
    EXPECT_FALSE(parse_ftn_address("280/5"));
    EXPECT_FALSE(parse_ftn_address("2:280/5x"));
}

}  // namespace
}  // namespace urnkeep::test
