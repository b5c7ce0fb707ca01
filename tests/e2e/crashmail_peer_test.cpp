// What Debian's crashmail does on a node, pinned down, because urnkeep's fit into such a node
// rests on it: imported netmail arrives with Sent set and Local clear, and only lower-case
// Local messages without Sent leave again.
#include <gtest/gtest.h>

#include "config/config.h"
#include "e2e/crashmail_node.h"
#include "e2e/ftn_packet.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// The toss skips crashmail's security check, so the sender 2:280/5 need not be a link in the
// prefs.
TEST(CrashmailPeer, TossesNetmailMarkedSentIntoTheNetmailDirectory) {
    SKIP_WITHOUT_CRASHMAIL();
    TestNode node;
    CrashmailNode cm(node);
    ASSERT_EQ(
        cm.write_netmail("John Smith", "2:280/5", "urnkeep", "2:280/1", "ELECT1", "YES !secret\n")
            .status,
        0);
    ASSERT_EQ(cm.toss_dir(cm.path("pktin")).status, 0);

    auto msgs = cm.area_messages("netmail");
    ASSERT_EQ(msgs.size(), 1u) << cm.log();
    const StoredMessage& m = msgs[0];
    // In an empty netmail directory crashmail starts numbering at 2.
    EXPECT_EQ(m.name, "2.msg");
    EXPECT_EQ(header_text(m.header.toUserName, 36), "urnkeep");
    EXPECT_EQ(header_text(m.header.subject, 72), "ELECT1");
    EXPECT_EQ(m.header.destNet, 280);
    EXPECT_EQ(m.header.destNode, 1);
    EXPECT_TRUE(m.header.Attribute & ATTR_SENT);
    EXPECT_FALSE(m.header.Attribute & ATTR_LOCAL);
    // INTL names the destination first, then the origin.
    EXPECT_EQ(kludge(m.text, "INTL"), "2:280/1 2:280/5");
    EXPECT_EQ(m.text.find('\n'), std::string::npos) << "crashmail ends lines in CR alone";
    EXPECT_EQ(visible_lines(m.text), (std::vector<std::string>{"YES !secret"}));
}

// The second and third messages each differ from the first in one condition, Sent or the
// upper-case name, so an unwanted export points to its cause.
TEST(CrashmailPeer, ScanExportsOnlyLowerCaseLocalUnsentNetmail) {
    SKIP_WITHOUT_CRASHMAIL();
    TestNode node;
    CrashmailNode cm(node);
    TestMessage reply;
    reply.from = "urnkeep";
    reply.to = "John Smith";
    reply.subject = "ELECT1";
    reply.orig_node = 1;
    reply.dest_node = 5;
    reply.attr = ATTR_LOCAL;
    // The final NUL is appended as a std::string because one inside the literal would end the
    // conversion from const char*.
    reply.body = "\x01MSGID: 2:280/1 20004\r\nexported\r\n" + std::string(1, '\0');
    node.put_message("4.msg", reply);
    TestMessage sent = reply;
    sent.attr = ATTR_LOCAL | ATTR_SENT;
    sent.body = "already sent\r\n" + std::string(1, '\0');
    node.put_message("5.msg", sent);
    TestMessage upper = reply;
    upper.body = "upper-case name\r\n" + std::string(1, '\0');
    node.put_message("6.MSG", upper);

    ASSERT_EQ(cm.scan().status, 0);
    auto packets = cm.outbound_packets();
    ASSERT_EQ(packets.size(), 1u) << cm.log();
    // The name is net and node in four hex digits each: 280 is 0118 and 5 is 0005.
    EXPECT_EQ(packets[0], "outbound/01180005.out");
    std::string error;
    auto p = parse_packet(node.read("cm/" + packets[0]), &error);
    ASSERT_TRUE(p) << error;
    // All three messages share one destination, so a wrongly exported one could sit in this same
    // packet; counting packets alone would not show it.
    ASSERT_EQ(p->messages.size(), 1u);
    EXPECT_EQ(netmail_destination(*p, p->messages[0]), (FtnAddress{2, 280, 5, 0}));
    // The MSGID line is absent here because body_lines leaves control lines out.
    EXPECT_EQ(body_lines(p->messages[0].text), (std::vector<std::string>{"exported"}));
}

}  // namespace
}  // namespace urnkeep::test
