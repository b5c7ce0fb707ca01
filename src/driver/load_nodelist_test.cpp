/*
 * Checks which file a setting leads to, what verdict and reason come back, and which votes follow
 * from the lists. The tests put files on an in-memory disk, pass "today" as an explicit date and
 * compare the whole reason text where it is fixed, so a change of wording in the loader or the
 * judge shows up here. Day numbers and dates belong together: day 184 of 2026 is July 3, and many
 * ages below are counted from it. Faults added to the disk stand for read and listing errors.
 */
#include "driver/load_nodelist.h"

#include <gtest/gtest.h>

#include <string>

#include "config/address.h"
#include "platform/memory_file_system.h"
#include "support/nodelist_fixture.h"

namespace urnkeep {
namespace {

using platform::MemoryFileSystem;
using test::list_entry;
using test::list_file;

// Builds a sound list with three entries: zone 2, host 2:280/0 and one node of net 280. Giving
// each file another node number lets a test tell from the entries whose bytes were read.
std::string nodelist_of_day(int day, int node = 1) {
    test::ListFile form{.day = day, .title = "FidoNet Nodelist"};
    return list_file({list_entry("Zone", 2), list_entry("Host", 280), list_entry("", node)}, form);
}

// The disk is built from the clock, and members are initialized in the order they are declared, so
// clock must stay above disk.
struct Lists {
    platform::ManualClock clock{0};
    MemoryFileSystem disk{clock};
    Lists() { disk.make_dir("/ftn"); }
};

// A base name reads the newest numbered list, and only that one: a damaged newest list is
// reported, never passed over for an older sound one.
TEST(LoadNodelist, BaseNameReadsTheNewestNumberedList) {
    // On January 8, day 362 can only be that of the year before (December 28), so 004 is the newer
    // list although its number is smaller. NODEDIFF has another base name and Z11 is no day
    // number, so neither is a candidate. The setting is in lower case and the files in upper case.
    Lists l;
    l.disk.put_file("/ftn/NODELIST.362", nodelist_of_day(362, 362));
    l.disk.put_file("/ftn/NODELIST.004", nodelist_of_day(4, 4));
    l.disk.put_file("/ftn/NODEDIFF.011", "not a nodelist");
    l.disk.put_file("/ftn/NODELIST.Z11", "an archive");
    LoadedNodelist n = load_nodelist(l.disk, "/ftn/nodelist", {2026, 1, 8});
    EXPECT_EQ(n.path, "/ftn/NODELIST.004");
    EXPECT_EQ(n.verdict.state, ListState::CURRENT) << n.verdict.reason;
    EXPECT_EQ(n.verdict.date, (CalendarDate{2026, 1, 4}));
    ASSERT_EQ(n.list.entries.size(), 3u);
    // Node 4 is in NODELIST.004 alone, which shows that the bytes, and not just the path, come
    // from that file.
    EXPECT_EQ(n.list.entries[2].address, (NodeAddress{2, 280, 4, 0}));

    // Cutting 20 bytes off the end leaves the header as it was but no longer true of the contents.
    // NODELIST.004 is still on the disk and, at 11 days, still young enough, so falling back to it
    // would show as CURRENT.
    std::string cut = nodelist_of_day(11);
    l.disk.put_file("/ftn/NODELIST.011", cut.substr(0, cut.size() - 20));
    n = load_nodelist(l.disk, "/ftn/nodelist", {2026, 1, 15});
    EXPECT_EQ(n.path, "/ftn/NODELIST.011");
    EXPECT_EQ(n.verdict.state, ListState::DAMAGED);
    // rfind with position 0 matches at the start alone, so this tests a prefix and leaves the
    // check values out.
    EXPECT_EQ(n.verdict.reason.rfind("/ftn/NODELIST.011: line 1: the header's check value is ", 0),
              0u)
        << n.verdict.reason;
}

TEST(LoadNodelist, BaseNameWithoutNumberedListsReadsTheFileOfThatName) {
    Lists l;
    l.disk.put_file("/ftn/z2list", nodelist_of_day(184));
    LoadedNodelist n = load_nodelist(l.disk, "/ftn/z2list", {2026, 7, 3});
    EXPECT_EQ(n.path, "/ftn/z2list");
    EXPECT_EQ(n.verdict.state, ListState::CURRENT) << n.verdict.reason;

    // The same directory holds z2list, but nothing with the base name nodelist, so both the
    // numbered search and the plain name fail.
    n = load_nodelist(l.disk, "/ftn/nodelist", {2026, 7, 3});
    EXPECT_EQ(n.verdict.state, ListState::MISSING);
    EXPECT_EQ(n.verdict.reason, "/ftn/nodelist: no nodelist.nnn, and no file of that name");
}

// Every way of not getting a list says which file and why.
TEST(LoadNodelist, FilesThatCannotBeRead) {
    Lists l;
    // A directory and a FIFO under names that end in a number: such a setting is taken as a file
    // name, not as a base name, so the open and the checks after it decide.
    l.disk.make_dir("/ftn/NODELIST.184");
    l.disk.make_fifo("/ftn/fifo.184");
    l.disk.put_file("/ftn/POINTS.184", "x");
    l.disk.put_file("/ftn/old.184", nodelist_of_day(184));
    struct Case {
        const char* setting;
        ListState state;
        const char* reason;
    } cases[] = {
        {"/ftn/NODELIST.183", ListState::MISSING, "/ftn/NODELIST.183: No such file or directory"},
        {"/ftn/NODELIST.184", ListState::UNREADABLE, "/ftn/NODELIST.184: Is a directory"},
        {"/ftn/fifo.184", ListState::UNREADABLE, "/ftn/fifo.184: No such device or address"},
        {"/none/nodelist", ListState::MISSING, "/none/: No such file or directory"},
        {"/ftn/POINTS.184", ListState::DAMAGED,
         "/ftn/POINTS.184: line 1: no nodelist header: the first line must be a comment that "
         "ends in \"Day number NNN : CCCCC\""},
        {"/ftn/old.184", ListState::TOO_OLD,
         "/ftn/old.184: dated 2026.07.03 (day 184), 22 days ago: older than the 21 days a list "
         "may be"},
    };
    // July 25 is 22 days after day 184, one more than the default bound of 21, so old.184 is sound
    // but too old.
    for (const Case& c : cases) {
        LoadedNodelist n = load_nodelist(l.disk, c.setting, {2026, 7, 25});
        EXPECT_EQ(n.verdict.state, c.state) << c.setting;
        EXPECT_EQ(n.verdict.reason, c.reason);
    }
    // The FIFO must not have been opened in a blocking way, and the early returns for wrong kinds
    // of file must have closed their handles.
    EXPECT_EQ(l.disk.blocking_opens(), 0);
    EXPECT_EQ(l.disk.open_files(), 0);

    // On July 3 this list would be CURRENT, so the verdict can come from the read error alone.
    l.disk.add_fault({.ops = MemoryFileSystem::READ, .error = EIO, .path = "old.184"});
    LoadedNodelist n = load_nodelist(l.disk, "/ftn/old.184", {2026, 7, 3});
    EXPECT_EQ(n.verdict.state, ListState::UNREADABLE);
    EXPECT_EQ(n.verdict.reason, "/ftn/old.184: Input/output error");
    // A directory that exists but cannot be listed is UNREADABLE, unlike /none/ above, which is
    // MISSING. The reason names the directory because no file has been chosen yet.
    l.disk.add_fault({.ops = MemoryFileSystem::LIST, .error = EACCES});
    n = load_nodelist(l.disk, "/ftn/nodelist", {2026, 7, 3});
    EXPECT_EQ(n.verdict.state, ListState::UNREADABLE);
    EXPECT_EQ(n.verdict.reason, "/ftn/: Permission denied");
    EXPECT_EQ(l.disk.open_files(), 0);
}

// A file whose name says another day than its header is read, and the difference said; its
// age is its header's.
TEST(LoadNodelist, NameAndHeaderOfOtherDays) {
    // Day 191 is July 10, today; day 150 is May 30, 41 days back. Had the name counted, the list
    // would be 0 days old and CURRENT.
    Lists l;
    l.disk.put_file("/ftn/NODELIST.191", nodelist_of_day(150));
    LoadedNodelist n = load_nodelist(l.disk, "/ftn/NODELIST", {2026, 7, 10});
    EXPECT_EQ(n.verdict.state, ListState::TOO_OLD);
    ASSERT_EQ(n.list.check.problems.kept.size(), 1u);
    EXPECT_EQ(n.list.check.problems.kept[0].text,
              "the file's name says day 191, its header day 150");
}

// Digits at the end of a base name do not make it a numbered file: POINTS24 still leads to
// POINTS24.184. The Boss line gives no entry of its own but supplies the address of the points
// below it, hence 2:280/1.2.
TEST(LoadNodelist, Pointlist) {
    Lists l;
    test::ListFile form{.day = 184, .title = "Pointlist"};
    l.disk.put_file("/ftn/POINTS24.177", list_file({"Boss,2:280/1", list_entry("", 1)}, form));
    l.disk.put_file("/ftn/POINTS24.184", list_file({"Boss,2:280/1", list_entry("", 2)}, form));
    LoadedPointlist p = load_pointlist(l.disk, "/ftn/POINTS24", {2026, 7, 3});
    EXPECT_EQ(p.path, "/ftn/POINTS24.184");
    EXPECT_EQ(p.verdict.state, ListState::CURRENT) << p.verdict.reason;
    ASSERT_EQ(p.list.entries.size(), 1u);
    EXPECT_EQ(p.list.entries[0].address, (NodeAddress{2, 280, 1, 2}));

    // A pointlist, unlike a nodelist, may come without a header: it is CURRENT with a remark, and
    // the remark has no path in front.
    l.disk.put_file("/ftn/points.txt", "Boss,2:280/1\n,3,P,L,S,-Unpublished-,300\n");
    p = load_pointlist(l.disk, "/ftn/points.txt", {2026, 7, 3});
    EXPECT_EQ(p.verdict.state, ListState::CURRENT);
    EXPECT_EQ(p.verdict.reason, "no header: its date and check value could not be checked");
    ASSERT_EQ(p.list.entries.size(), 1u);
}

// The lists of the ELECTORATE setting, found as every path is (letter case aside), and what
// they decide: a node waits while the nodelist may not be used, a point also while a pointlist
// that is named may not be; a list that may be used decides, narrowed by the election's lists.
TEST(LoadElectorate, WhatTheListsDecideAndWhenRequestsWait) {
    Lists l;
    test::ListFile points{.day = 184, .title = "Pointlist"};
    l.disk.put_file("/ftn/NODELIST.184", nodelist_of_day(184, 5));
    l.disk.put_file("/ftn/POINTS.184", list_file({"Boss,2:280/5", list_entry("", 1)}, points));
    // Edited after its check value was computed: damaged.
    std::string broken = list_file({"Boss,2:280/5", list_entry("", 1)}, points);
    // The replacement has the same length, so just one digit differs from what the check value was
    // computed over.
    broken.replace(broken.find("2:280/5"), 7, "2:280/6");
    l.disk.put_file("/ftn/broken.pts", broken);
    Election open;
    open.name = "ELECT1";
    open.flags = ELECTION_LISTED;
    // net_only takes in net 280 and then rejects its host 2:280/0, which the open election lets
    // vote.
    Election net_only = open;
    net_only.valid = {{2, 280, -1, 0}};
    net_only.rejected = {{2, 280, 0, 0}};
    // Both points belong to the listed node 5, but the pointlist holds point 1 alone; node 9999 is
    // in no list.
    const NodeAddress node{2, 280, 5, 0}, host{2, 280, 0, 0}, point{2, 280, 5, 1},
        unlisted{2, 280, 9999, 0}, other_point{2, 280, 5, 2};
    const CalendarDate day{2026, 7, 10};

    struct Case {
        const char* what;
        std::optional<std::string> nodelist, pointlist;
        std::optional<int> age;
        CalendarDate today;
        std::vector<std::pair<NodeAddress, ListedVote>> votes;  // in `open`
        std::string reason;                                     // why a node waits, or ""
    };
    // Each case differs from another in one thing. Without a pointlist setting a point is turned
    // down, while with a damaged one it waits. July 30 is 27 days after the list's date: too old
    // for the default of 21, fine for 28. While the nodelist is unusable even an unlisted node
    // waits, since nothing can tell that it is unlisted.
    const Case cases[] = {
        {"the nodelist alone",
         "/FTN/nodelist",
         std::nullopt,
         std::nullopt,
         day,
         {{node, ListedVote::MAY_VOTE},
          {host, ListedVote::MAY_VOTE},
          {unlisted, ListedVote::MAY_NOT},
          {point, ListedVote::MAY_NOT}},
         ""},
        {"with the pointlist",
         "/ftn/NODELIST",
         "/ftn/points",
         std::nullopt,
         day,
         {{point, ListedVote::MAY_VOTE}, {other_point, ListedVote::MAY_NOT}},
         ""},
        {"a damaged pointlist holds back the points alone",
         "/ftn/NODELIST",
         "/ftn/broken.pts",
         std::nullopt,
         day,
         {{node, ListedVote::MAY_VOTE}, {point, ListedVote::WAIT}, {other_point, ListedVote::WAIT}},
         ""},
        {"a nodelist too old",
         "/ftn/NODELIST",
         std::nullopt,
         std::nullopt,
         {2026, 7, 30},
         {{node, ListedVote::WAIT}, {unlisted, ListedVote::WAIT}},
         "/ftn/NODELIST.184: dated 2026.07.03 (day 184), 27 days ago: older than the 21 days a "
         "list may be"},
        {"the bound the setting gives",
         "/ftn/NODELIST",
         std::nullopt,
         28,
         {2026, 7, 30},
         {{node, ListedVote::MAY_VOTE}},
         ""},
        {"no nodelist",
         "/ftn/z2list",
         std::nullopt,
         std::nullopt,
         day,
         {{node, ListedVote::WAIT}},
         "/ftn/z2list: no z2list.nnn, and no file of that name"},
        {"no setting",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         day,
         {{node, ListedVote::WAIT}},
         "no ELECTORATE line names the nodelist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config cfg;
        cfg.my_address = NodeAddress{2, 280, 1, 0};
        cfg.nodelist_path = c.nodelist;
        cfg.pointlist_path = c.pointlist;
        cfg.list_max_age = c.age;
        ListedElectorate lists = load_electorate(l.disk, cfg, c.today);
        for (const auto& [voter, vote] : c.votes)
            EXPECT_EQ(listed_vote(lists, open, voter), vote) << address_text(voter);
        // The reason is asked for a node, so it stays empty in the case of the damaged pointlist,
        // where the points alone wait.
        EXPECT_EQ(waiting_reason(lists, node), c.reason);
    }
    // The election's lists narrow what the nodelist admits; a point of a damaged pointlist
    // waits whatever they say, since only the list could tell.
    Config cfg;
    // my_address is not set here, so the default zone is 0; the votes still come out for zone 2,
    // which the list's own Zone line gives.
    cfg.nodelist_path = "/ftn/NODELIST";
    cfg.pointlist_path = "/ftn/broken.pts";
    ListedElectorate lists = load_electorate(l.disk, cfg, day);
    EXPECT_EQ(listed_vote(lists, net_only, node), ListedVote::MAY_VOTE);
    EXPECT_EQ(listed_vote(lists, net_only, host), ListedVote::MAY_NOT);
    // Node 9999 lies in the net the election accepts, yet the nodelist does not have it: the
    // election's lists can take voters away but add none.
    EXPECT_EQ(listed_vote(lists, net_only, unlisted), ListedVote::MAY_NOT);
    EXPECT_EQ(listed_vote(lists, net_only, point), ListedVote::WAIT);
    // For a point the reason names the pointlist, as the nodelist is CURRENT and holds nobody
    // back.
    EXPECT_EQ(waiting_reason(lists, point).rfind("/ftn/broken.pts: ", 0), 0u)
        << waiting_reason(lists, point);
}

}  // namespace
}  // namespace urnkeep
