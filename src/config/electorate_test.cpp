#include "config/electorate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/address.h"
#include "support/nodelist_fixture.h"

namespace urnkeep {
namespace {

using test::list_entry;
using test::list_file;

Nodelist every_status() {
    return read_nodelist(list_file({
        list_entry("Zone", 2),
        list_entry("Region", 24),
        list_entry("Host", 280),
        list_entry("", 1),
        list_entry("Hub", 100),
        list_entry("Pvt", 2),
        list_entry("Hold", 3),
        list_entry("Down", 4),
        list_entry("", 5),
    }));
}

Pointlist points() {
    return read_pointlist(list_file({
        "Boss,2:280/1",
        list_entry("", 1),
        list_entry("Pvt", 2),
        list_entry("Down", 3),
        "Boss,2:280/4",  // a Down node
        list_entry("", 1),
        "Boss,2:280/9",  // not in the nodelist
        list_entry("", 1),
        "Boss,2:280/0",  // a host's own points
        list_entry("", 7),
    }));
}

// Who of the listed votes, by the keyword of the entry; points only by a pointlist, and only
// those of a boss that votes.
TEST(Electorate, WhoOfTheListedVotes) {
    Nodelist nodes = every_status();
    ASSERT_FALSE(nodes.check.damage);
    Pointlist pl = points();
    ASSERT_FALSE(pl.check.damage);
    Electorate with_points = build_electorate(nodes, &pl);
    Electorate without = build_electorate(nodes);
    struct Case {
        NodeAddress a;
        bool votes;
        bool votes_without_pointlist;
    } cases[] = {
        {{2, 2, 0, 0}, true, true},         // Zone
        {{2, 24, 0, 0}, true, true},        // Region
        {{2, 280, 0, 0}, true, true},       // Host
        {{2, 280, 1, 0}, true, true},       // member
        {{2, 280, 100, 0}, true, true},     // Hub
        {{2, 280, 2, 0}, true, true},       // Pvt
        {{2, 280, 3, 0}, true, true},       // Hold
        {{2, 280, 4, 0}, false, false},     // Down
        {{2, 280, 5, 0}, true, true},       // member
        {{2, 280, 6, 0}, false, false},     // not listed
        {{2, 280, 9999, 0}, false, false},  // not listed
        {{1, 280, 1, 0}, false, false},     // another zone
        {{2, 280, 1, 1}, true, false},      // a point of a member
        {{2, 280, 1, 2}, true, false},      // a Pvt point
        {{2, 280, 1, 3}, false, false},     // a Down point
        {{2, 280, 1, 4}, false, false},     // a point no list lists
        {{2, 280, 4, 1}, false, false},     // a point of a Down node
        {{2, 280, 9, 1}, false, false},     // a point of a node no nodelist lists
        {{2, 280, 0, 7}, true, false},      // a point of a host
        {{2, 280, -1, 0}, false, false},    // a header of all ones
        {{-1, -1, -1, -1}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_electorate(with_points, c.a), c.votes) << address_text(c.a);
        EXPECT_EQ(in_electorate(without, c.a), c.votes_without_pointlist) << address_text(c.a);
    }
    EXPECT_EQ(with_points.nodes, 8u);
    EXPECT_EQ(with_points.points, 3u);
    EXPECT_EQ(with_points.down, 2u);
    EXPECT_EQ(with_points.points_without_boss, 2u);
    EXPECT_EQ(with_points.addresses.size(), 11u);
    EXPECT_EQ(without.addresses.size(), 8u);
}

// The election's lists narrow the electorate as they narrow the voters today; an empty VALID
// narrows nothing, and no list admits an address that the nodelist does not list.
TEST(Electorate, NarrowedByTheElectionsLists) {
    Nodelist nodes = every_status();
    Pointlist pl = points();
    Electorate e = build_electorate(nodes, &pl);
    auto list = [](std::vector<const char*> words) {
        std::vector<NodeAddress> out;
        for (const char* w : words) out.push_back(parse_address(w, 2));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<NodeAddress> valid, rejected;
        size_t voters;
    } cases[] = {
        {"no lists", {}, {}, 11},
        {"the net's nodes", list({"2:280/all"}), {}, 6},
        {"the net, points too", list({"2:280/all.all"}), {}, 9},
        {"the coordinators", list({"2:all/0"}), {}, 3},
        {"all but the coordinators", {}, list({"2:all/0"}), 8},
        {"a wide list", list({"all:all/all.all"}), list({"2:280/1"}), 10},
        {"an unlisted address", list({"2:280/9999"}), {}, 0},
        {"another zone", list({"1:all/all.all"}), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(count_listed_voters(e, c.valid, c.rejected), c.voters);
        size_t n = 0;
        for (const NodeAddress& a : e.addresses) n += may_vote_listed(e, a, c.valid, c.rejected);
        EXPECT_EQ(n, c.voters);
    }
    // Under VALID 2:280/all, an address that no nodelist lists may not vote.
    EXPECT_FALSE(may_vote_listed(e, {2, 280, 9999, 0}, list({"2:280/all"}), {}));
    EXPECT_TRUE(may_vote_listed(e, {2, 280, 5, 0}, list({"2:280/all"}), {}));
    EXPECT_FALSE(may_vote_listed(e, {2, 280, 5, 0}, list({"2:280/all"}), list({"2:280/5"})));
}

// A zone's worth of nodes: the set holds exactly what the list lists.
TEST(Electorate, LargeListAgreesWithAnOrderedSet) {
    std::vector<std::string> lines;
    std::set<std::tuple<int, int, int>> listed;
    for (int zone = 1; zone <= 4; ++zone) {
        lines.push_back(list_entry("Zone", zone));
        listed.insert({zone, zone, 0});
        for (int net = 100; net < 140; ++net) {
            lines.push_back(list_entry("Host", net));
            listed.insert({zone, net, 0});
            for (int node = 1; node <= 200; node += 1 + (net % 3)) {
                lines.push_back(list_entry(node % 50 == 7 ? "Down" : "", node));
                if (node % 50 != 7) listed.insert({zone, net, node});
            }
        }
    }
    Electorate e = build_electorate(read_nodelist(list_file(lines)));
    EXPECT_EQ(e.addresses.size(), listed.size());
    for (int zone = 0; zone <= 5; ++zone) {
        for (int net = 99; net <= 141; ++net) {
            for (int node = 0; node <= 202; ++node) {
                NodeAddress a{static_cast<int16_t>(zone), static_cast<int16_t>(net),
                              static_cast<int16_t>(node), 0};
                ASSERT_EQ(in_electorate(e, a), listed.count({zone, net, node}) == 1)
                    << address_text(a);
            }
        }
    }
}

}  // namespace
}  // namespace urnkeep
