#include "config/address.h"

#include <gtest/gtest.h>

#include <string>

namespace urnkeep {
namespace {

class AddressTest : public ::testing::Test {
  protected:
    // The zone of the robot's own address, 2:343/108.
    static constexpr int16_t MY_ZONE = 2;
};

TEST_F(AddressTest, ReadAddressPart) {
    struct Case {
        std::string text;
        int16_t value;
        long advance;  // the returned position, relative to the start
    } cases[] = {
        {"ALL", -1, 3},
        {"all.all", -1, 3},
        {"allx", -1, 3},  // the characters after "all" are not looked at
        {"*", -1, 1},
        {"*.*", -1, 1},
        {"**", -1, 1},
        {"007", 7, 3},
        {"108.1", 108, 3},
        {"32767", 32767, 5},
        {"40000", -25536, 5},  // wraps as a signed 16-bit value
        {"65535", -1, 5},
        // Longer runs are read whole and wrap the same way (modulo 65536).
        {"65536", 0, 5},
        {"100000", -31072, 6},
        {"123456", -7616, 6},
        {"999999", 16959, 6},
        {"0000000007", 7, 10},
        {"/5", 0, -1},  // nothing to read: 0, and the position before the slash
        {"al", 0, -1},
        {"", 0, -1},
    };
    for (const Case& c : cases) {
        std::string buf = " " + c.text;  // room for the step back
        const char* p = buf.c_str() + 1;
        int16_t v = 12345;
        const char* after = read_address_part(p, v);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(after - p, c.advance) << c.text;
    }
}

TEST_F(AddressTest, ParseAddressWorkedExamples) {
    struct Case {
        const char* text;
        NodeAddress want;
    } cases[] = {
        {"2:343/108.1", {2, 343, 108, 1}},
        {"343/5", {2, 343, 5, 0}},
        {"1:100/200@fidonet", {1, 100, 200, 0}},
        {"1:100/200.3@fidonet.org", {1, 100, 200, 3}},
        {"2:343/all", {2, 343, -1, 0}},
        {"2:343/all.all", {2, 343, -1, -1}},
        {"all:all/all.all", {-1, -1, -1, -1}},
        {"ALL/ALL", {2, -1, -1, 0}},
        // "*" is the wildcard as every other FidoNet tool writes it.
        {"2:280/*", {2, 280, -1, 0}},
        {"1:*/*.*", {1, -1, -1, -1}},
        {"*:*/*.*", {-1, -1, -1, -1}},
        {"2:280/*.all", {2, 280, -1, -1}},
        {"*/5", {2, -1, 5, 0}},
        {"  \t2:280/1 rest", {2, 280, 1, 0}},
        // The missing net makes the reading step back, so the 5 is never read as the node.
        {"2:/5", {2, 0, 0, 0}},
        // A text that begins with no part: the node is read from its start, and fails too.
        {"/5", {2, 0, 0, 0}},
        {"x", {2, 0, 0, 0}},
        {"", {2, 0, 0, 0}},
        {"2:280", {2, 280, 0, 0}},
        {"2:280/", {2, 280, 0, 0}},
        {"2:280/1.", {2, 280, 1, 0}},
        {"2:280/.5", {2, 280, 0, 0}},
        {"2:280/99999", {2, 280, -31073, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_address(c.text, MY_ZONE), c.want) << '"' << c.text << '"';
}

TEST_F(AddressTest, WithoutOwnAddressTheDefaultZoneIsZero) {
    EXPECT_EQ(parse_address("343/5", 0), (NodeAddress{0, 343, 5, 0}));
    EXPECT_EQ(parse_address("1:343/5", 0), (NodeAddress{1, 343, 5, 0}));
}

TEST_F(AddressTest, ParseAddressDoesNotChangeTheText) {
    std::string text = "2:280/1.2@fidonet";
    std::string before = text;
    parse_address(text.c_str(), MY_ZONE);
    EXPECT_EQ(text, before);
}

TEST_F(AddressTest, MatchingWithWildcards) {
    const NodeAddress node{2, 343, 108, 0}, point{2, 343, 108, 1}, other_net{2, 344, 108, 0};
    const NodeAddress every = parse_address("all:all/all.all", MY_ZONE);
    const NodeAddress net_nodes = parse_address("2:343/all", MY_ZONE);
    const NodeAddress net_all = parse_address("2:343/all.all", MY_ZONE);

    EXPECT_TRUE(address_matches(every, node));
    EXPECT_TRUE(address_matches(every, point));
    EXPECT_TRUE(address_matches(every, NodeAddress{-1, -1, -1, -1}));

    EXPECT_TRUE(address_matches(net_nodes, node));
    EXPECT_FALSE(address_matches(net_nodes, point));  // points need their own wildcard
    EXPECT_FALSE(address_matches(net_nodes, other_net));
    EXPECT_TRUE(address_matches(net_all, point));

    EXPECT_TRUE(address_matches(node, node));
    EXPECT_FALSE(address_matches(node, point));
    // Only the pattern's -1 is a wildcard.
    EXPECT_FALSE(address_matches(node, NodeAddress{2, 343, -1, 0}));
}

TEST_F(AddressTest, ListMembership) {
    std::vector<NodeAddress> list = {parse_address("2:280/99", MY_ZONE),
                                     parse_address("1:all/all.all", MY_ZONE)};
    EXPECT_TRUE(address_in_list(NodeAddress{2, 280, 99, 0}, list));
    EXPECT_TRUE(address_in_list(NodeAddress{1, 105, 7, 3}, list));
    EXPECT_FALSE(address_in_list(NodeAddress{2, 280, 99, 1}, list));
    EXPECT_FALSE(address_in_list(NodeAddress{2, 280, 99, 0}, {}));
}

TEST_F(AddressTest, AddressText) {
    EXPECT_EQ(address_text(NodeAddress{2, 280, 1, 0}), "2:280/1.0");
    EXPECT_EQ(address_text(NodeAddress{-1, -1, -1, -1}), "-1:-1/-1.-1");
}

}  // namespace
}  // namespace urnkeep
