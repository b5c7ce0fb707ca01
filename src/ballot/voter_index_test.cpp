// The index that has_voted keeps reads a plain "zone:net/node.point" quickly; every address
// text must still mean what parse_address makes of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ballot/ledger.h"
#include "config/address.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

TEST(VoterIndex, EveryAddressTextMeansWhatTheParserReads) {
    reset_config();
    test::TempDir dir;
    config().work_dir = dir.path() + "/";
    config().my_address = NodeAddress{2, 280, 1, 0};
    // The odd texts follow the parser's rules: 65535 wraps to -1 and so matches every net, 65541
    // wraps to 5, and 2:280.3/4.0 gives node 3, because one character after the net is skipped
    // whatever it is.
    const std::vector<std::string> texts = {
        "2:280/5.0", "2:280/5.7",     "1:234/56.0",  "02:0280/005.00",   "2:280/5",
        "280/6.0",   "2:280/all.all", "2:65535/1.0", "2:65541/1.0",      "3:280/9.0@fidonet",
        "2:280/10.", "2:280.3/4.0",   "x:1/1.0",     "2:281/1.0trailing"};
    std::string ledger;
    for (const std::string& t : texts) ledger += "YES Some_One " + t + " pw\r\n";
    dir.write("ELECT1.VOT", ledger);
    // 0:1/1.0 must not match x:1/1.0: a text that starts with no address part reads as net 0, node
    // 0, not as zone 0.
    const std::vector<NodeAddress> senders = {
        {2, 280, 5, 0}, {2, 280, 5, 7}, {1, 234, 56, 0}, {2, 280, 6, 0},  {2, 280, 77, 3},
        {2, 1, 1, 0},   {2, 5, 1, 0},   {3, 280, 9, 0},  {2, 280, 10, 0}, {2, 280, 4, 0},
        {2, 281, 1, 0}, {2, 999, 9, 9}, {1, 1, 1, 0},    {0, 1, 1, 0}};
    for (const NodeAddress& s : senders) {
        bool want = false;
        for (const std::string& t : texts)
            want = want || address_matches(parse_address(t.c_str()), s);
        Election e;
        e.name = "ELECT1";
        // Compared with exactly 1 or 0, so a negative result fails for either expectation.
        EXPECT_EQ(has_voted(s, e), want ? 1 : 0) << address_text(s);
    }
    reset_config();
}

}  // namespace
}  // namespace urnkeep
