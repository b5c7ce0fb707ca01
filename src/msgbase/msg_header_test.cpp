/*
 * Checks the header layout, its text fields and the message date. Headers from stored fixture
 * messages are decoded and encoded again to show that no byte is lost, and a header built by hand
 * pins each word to its offset. The text and date tests fill their buffers with a marker first,
 * where needed, so that missing padding or a write past the field shows.
 */
#include "msgbase/msg_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep {
namespace {

using test::ScopedEnv;

// The pointer refers into the string, which must outlive its use.
const uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string encoded(const MsgHeader& h) {
    auto b = encode_header(h);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(MsgHeader, TosserHeadersRoundTripByteForByte) {
    // Crashmail leaves stale bytes after the NUL of each text field; they must survive a
    // header that is read, marked and written back.
    for (const char* name : {"crashmail/2.msg", "crashmail/3.msg"}) {
        std::string file = test::fixture(name);
        ASSERT_GE(file.size(), MSG_HEADER_SIZE);
        std::string head = file.substr(0, MSG_HEADER_SIZE);
        MsgHeader h = decode_header(bytes_of(head));
        EXPECT_EQ(encoded(h), head) << name;
    }
}

TEST(MsgHeader, FieldsOfATosserMessage) {
    std::string file = test::fixture("crashmail/3.msg");
    // The whole file is passed, but only its first 190 bytes are decoded.
    MsgHeader h = decode_header(bytes_of(file));
    EXPECT_EQ(header_text(h.fromUserName, sizeof h.fromUserName), "Jane Doe");
    EXPECT_EQ(header_text(h.toUserName, sizeof h.toUserName), "urnkeep");
    EXPECT_EQ(header_text(h.subject, sizeof h.subject), "%HELP");
    // This date has two spaces before the time and none at the end, so it too fills 19 characters.
    // It is kept as received, not brought into the form that format_message_date writes.
    EXPECT_EQ(header_text(h.DateTime, sizeof h.DateTime), "22 Dec 26  09:44:01");
    EXPECT_EQ(h.destNode, 1);
    EXPECT_EQ(h.origNode, 7);
    EXPECT_EQ(h.origNet, 100);
    EXPECT_EQ(h.destNet, 280);
    EXPECT_EQ(h.Attribute, ATTR_PRIVATE | ATTR_SENT);
}

TEST(MsgHeader, LittleEndianOffsetsAndSignedParts) {
    MsgHeader h;
    set_header_text(h.fromUserName, sizeof h.fromUserName, "A\nB");  // 0x0A stays one byte
    h.timesRead = 0x0102;
    h.destNode = -1;
    // Stored as 0D 0A, a pair that any line-end translation would damage.
    h.origNode = 0x0A0D;
    h.cost = 50;
    h.origNet = 32767;
    h.destNet = -32768;
    h.destZone = 2;
    h.origZone = 3;
    h.destPoint = 4;
    h.origPoint = 5;
    h.replyTo = 6;
    h.Attribute = 0x8004;
    h.nextReply = 0xFFFE;
    std::string b = encoded(h);
    ASSERT_EQ(b.size(), 190u);
    EXPECT_EQ(b.substr(0, 4), std::string("A\nB\0", 4));
    // Puts the words together without get16, so that a byte-order mistake made alike in get16 and
    // put16 cannot cancel out.
    auto word = [&](size_t off) {
        return static_cast<unsigned>(static_cast<uint8_t>(b[off]) |
                                     (static_cast<uint8_t>(b[off + 1]) << 8));
    };
    EXPECT_EQ(word(164), 0x0102u);
    EXPECT_EQ(word(166), 0xFFFFu);
    EXPECT_EQ(word(168), 0x0A0Du);
    EXPECT_EQ(word(170), 50u);
    EXPECT_EQ(word(172), 0x7FFFu);
    // -32768 keeps its bit pattern, 0x8000, and comes back negative below.
    EXPECT_EQ(word(174), 0x8000u);
    EXPECT_EQ(word(176), 2u);
    EXPECT_EQ(word(178), 3u);
    EXPECT_EQ(word(180), 4u);
    EXPECT_EQ(word(182), 5u);
    EXPECT_EQ(word(184), 6u);
    EXPECT_EQ(word(186), 0x8004u);
    EXPECT_EQ(word(188), 0xFFFEu);

    MsgHeader back = decode_header(bytes_of(b));
    EXPECT_EQ(back.destNode, -1);
    EXPECT_EQ(back.destNet, -32768);
    EXPECT_EQ(encoded(back), b);
}

TEST(MsgHeader, TextFields) {
    char field[36];
    // Without this fill, NULs already in the buffer could pass for padding.
    std::memset(field, 'x', sizeof field);
    set_header_text(field, sizeof field, "urnkeep");
    EXPECT_EQ(std::string(field, 8), std::string("urnkeep\0", 8));
    EXPECT_EQ(std::string(field + 8, 28), std::string(28, '\0'));  // the rest is NUL

    // Too long: width - 1 characters and the NUL.
    set_header_text(field, sizeof field, std::string(50, 'a'));
    EXPECT_EQ(header_text(field, sizeof field), std::string(35, 'a'));
    EXPECT_EQ(field[35], '\0');

    // A received field filled to its full width, without a NUL: read as width - 1 characters,
    // never beyond the field.
    std::memset(field, 'b', sizeof field);
    EXPECT_EQ(header_text(field, sizeof field), std::string(35, 'b'));
}

TEST(MessageDate, TextWithItsTrailingSpace) {
    ScopedEnv tz("TZ", "UTC0");
    struct Case {
        long when;
        const char* text;
    } cases[] = {
        {test::utc_seconds(1993, 2, 7, 14, 5, 9), "07 Feb 93 14:05:09 "},
        {test::utc_seconds(2005, 1, 1, 9, 3, 0), "01 Jan 05 09:03:00 "},
        {test::utc_seconds(2026, 12, 31, 23, 59, 59), "31 Dec 26 23:59:59 "},
    };
    for (const Case& c : cases) {
        char buf[24];
        // The buffer is four bytes longer than the field, and those four must keep their marker.
        std::memset(buf, '#', sizeof buf);
        format_message_date(buf, c.when);
        // Nineteen characters and the added NUL make up the 20 bytes of the field.
        EXPECT_EQ(std::string(buf, 20), std::string(c.text) + '\0');
        EXPECT_EQ(std::string(buf + 20, 4), "####");  // nothing outside the field
    }
}

TEST(MessageDate, FollowsTheLocalZone) {
    ScopedEnv tz("TZ", "CET-1CEST");
    char buf[20];
    // The zone is one hour ahead of UTC in February, so 23:30 becomes 00:30 and the day moves on
    // from 7 to 8.
    format_message_date(buf, test::utc_seconds(1993, 2, 7, 23, 30, 0));
    EXPECT_EQ(std::string(buf, 20), std::string("08 Feb 93 00:30:00 ") + '\0');
}

}  // namespace
}  // namespace urnkeep
