#include "results/packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "results/report_test_support.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// Freezes the clock and the time zone for one test.
class FrozenClock {
  public:
    FrozenClock(long seconds, const char* tz) {
        ::setenv("URNKEEP_CLOCK", std::to_string(seconds).c_str(), 1);
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~FrozenClock() {
        ::unsetenv("URNKEEP_CLOCK");
        ::unsetenv("TZ");
        ::tzset();
    }
};

class Packet : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        dir.mkdir("inbound");
        cfg().inbound_dir = dir.path() + "/inbound\\";
        cfg().my_address = NodeAddress{2, 280, 1, 0};
    }
    std::string report(const std::string& name, const std::string& text) {
        dir.write("work/" + name, text);
        return *cfg().work_dir + name;
    }
    std::vector<std::string> inbound() const { return dir.list("inbound"); }
};

TEST_F(Packet, NodeAddressBytesMatchTheFixture) {
    // 31 Dec 2024 in UTC: month 11, point 0 gives "2:280/1.0" in the MSGID and no point in the
    // origin line; the report's LF and CR LF line ends both become CR LF.
    FrozenClock clock(utc_seconds(2024, 12, 31, 23, 30, 5), "UTC0");
    std::string res = report("ELECT1.RES", "=== ELECT1\nline two\r\n\nlast\n");
    ASSERT_TRUE(mkpacket(run(), "VOTES", res, "urnkeep result report").ok());
    EXPECT_EQ(inbound(), std::vector<std::string>{"00000000.PKT"});
    EXPECT_EQ(dir.read("inbound/00000000.PKT"), fixture("packet/node.pkt"));
}

TEST_F(Packet, PointAddressBytesMatchTheFixture) {
    // The same moment is 1 Jan 2025 in CET: the header takes the local date, month 0. The
    // robot's node 10 is the bytes 0A 00 with no CR; its point goes into both point fields,
    // the MSGID and the origin line. An empty report leaves an empty line before the tear line.
    FrozenClock clock(utc_seconds(2024, 12, 31, 23, 30, 5), "CET-1");
    cfg().my_address = NodeAddress{2, 280, 10, 3};
    cfg().origin = "Demo Node, Somewhere";
    cfg().echo_attr = ATTR_LOCAL | ATTR_PRIVATE;
    std::string quo = report("ELECT1.QUO", "");
    ASSERT_TRUE(mkpacket(run(), "ELECT.RESULTS", quo, "urnkeep quorum report").ok());
    EXPECT_EQ(dir.read("inbound/00000000.PKT"), fixture("packet/point.pkt"));
}

TEST_F(Packet, NamesSkipExistingPacketsAndContinueWithinTheRun) {
    dir.write("inbound/00000000.PKT", "x");
    dir.write("inbound/00000002.pkt", "y");  // a tosser's lower-case name counts as well
    std::string res = report("ELECT1.RES", "text\n");
    ASSERT_TRUE(mkpacket(run(), "VOTES", res, "urnkeep result report").ok());
    ASSERT_TRUE(mkpacket(run(), "VOTES", res, "urnkeep quorum report").ok());
    EXPECT_EQ(inbound(), (std::vector<std::string>{"00000000.PKT", "00000001.PKT", "00000002.pkt",
                                                   "00000003.PKT"}));
    EXPECT_EQ(dir.read("inbound/00000000.PKT"), "x");
    EXPECT_EQ(dir.read("inbound/00000002.pkt"), "y");
    // A lower number freed meanwhile is not taken again in the same run.
    std::filesystem::remove(dir.path() + "/inbound/00000000.PKT");
    EXPECT_EQ(next_packet_name(run()), *cfg().inbound_dir + "00000004.PKT");
}

TEST_F(Packet, LeftoverUnfinishedFileKeepsItsNumber) {
    dir.write("inbound/00000000.TMP", "half a packet");
    std::string res = report("ELECT1.RES", "text\n");
    ASSERT_TRUE(mkpacket(run(), "VOTES", res, "urnkeep result report").ok());
    EXPECT_EQ(inbound(), (std::vector<std::string>{"00000000.TMP", "00000001.PKT"}));
    EXPECT_EQ(dir.read("inbound/00000000.TMP"), "half a packet");
}

TEST_F(Packet, MissingReportLeavesNoFile) {
    std::string missing = *cfg().work_dir + "NONE.RES";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mkpacket(run(), "VOTES", missing, "urnkeep result report").ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error opening " + missing + " in function mkpacket\n");
    EXPECT_TRUE(inbound().empty());
}

TEST_F(Packet, MissingInboundIsReportedWithThePacketPath) {
    cfg().inbound_dir = dir.path() + "/gone\\";
    std::string res = report("ELECT1.RES", "text\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mkpacket(run(), "VOTES", res, "urnkeep result report").ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error opening " + dir.path() + "/gone\\00000000.PKT in function mkpacket\n");
}

TEST_F(Packet, NulInTheReportIsLeftOut) {
    // A NUL would end the message text early and turn the rest into a bogus next message.
    std::string res = report("ELECT1.RES", std::string("a\0b\n", 4));
    ASSERT_TRUE(mkpacket(run(), "VOTES", res, "urnkeep result report").ok());
    std::string p = dir.read("inbound/00000000.PKT");
    EXPECT_NE(p.find("urnkeep v1.23\r\nab\r\n\r\n--- urnkeep v1.23\r\n"), std::string::npos);
    EXPECT_EQ(p.substr(p.size() - 3), std::string(3, '\0'));
    EXPECT_EQ(p.find('\0', p.find("AREA:")), p.size() - 3);
}

TEST_F(Packet, PostedMarkerIsCreatedOnce) {
    Election e = elect1();
    EXPECT_EQ(check_posted(run(), e).value, PostedState::MARKED_NOW);
    EXPECT_EQ(work("ELECT1.FLG"), "");
    EXPECT_EQ(check_posted(run(), e).value, PostedState::ALREADY_POSTED);
    cfg().work_dir = dir.path() + "/missing\\";
    EXPECT_EQ(check_posted(run(), e).value, PostedState::MARKER_FAILED);
}

TEST(PostingText, TheListOfPacketsComesBackAndNothingElseIsOne) {
    std::vector<WrittenPacket> packets = {{"/in/00000000.TMP", "/in/00000000.PKT", 0x6b2cdf10},
                                          {"/in/00000001.TMP", "/in/00000001.PKT", 0xffffffff}};
    std::string text = posting_text(packets);
    EXPECT_EQ(text,
              "urnkeep posting\n/in/00000000.TMP\t/in/00000000.PKT\t6b2cdf10\n"
              "/in/00000001.TMP\t/in/00000001.PKT\tffffffff\n");
    std::optional<std::vector<WrittenPacket>> back = parse_posting_text(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].temp, "/in/00000001.TMP");
    EXPECT_EQ((*back)[1].path, "/in/00000001.PKT");
    EXPECT_EQ((*back)[1].serial, 0xffffffffu);
    ASSERT_TRUE(parse_posting_text(""));  // a marker as before: an empty list
    EXPECT_TRUE(parse_posting_text("")->empty());
    for (const std::string& bad : std::vector<std::string>{
             "garbage", text.substr(0, text.size() - 1), "urnkeep posting\nx\ty\n",
             "urnkeep posting\na\tb\tzz\n", "urnkeep posting\na\tb\t1ffffffff\n"})
        EXPECT_FALSE(parse_posting_text(bad)) << bad;
}

}  // namespace
}  // namespace urnkeep::test
