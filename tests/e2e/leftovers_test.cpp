// What a stopped run leaves behind, on a disk kept in memory: a scan and a posting are stopped at
// each of their changes in turn (everything written so far stays, as after a kill), and the
// next run, which finishes the work, also takes away the temporary files the stopped one was
// writing. Temporary packets in the inbound directory are the robot's only when they say so:
// the mailer's, another robot's and one too short to tell stay.
//
// How this can fail: a report, serial, marker or scan stamp under its temporary name that no
// run ever removes; a removal of a file the robot did not write, or of a temporary packet that
// a posted marker lists for the next run to name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/memory_node.h"
#include "msgbase/msg_header.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;
using namespace std::string_literals;

const std::string WORK = std::string(NODE_DIRS) + "work/";
const std::string NETMAIL = std::string(NODE_DIRS) + "netmail/";
const std::string INBOUND = std::string(NODE_DIRS) + "inbound/";

// The robot's temporary names ("urnkeep." and a letter and at least nine more) in a directory.
std::vector<std::string> temp_files(MemoryFileSystem& disk, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : disk.names(dir)) {
        if (name.rfind("urnkeep.", 0) == 0 && name.size() >= 18) out.push_back(dir + name);
    }
    return out;
}

// A packet header from 2:280/`node` to itself, as the robot writes one, and `rest` after it.
std::string packet_of(int node, const std::string& rest) {
    std::string h(58, '\0');
    auto* b = reinterpret_cast<uint8_t*>(h.data());
    put16(b + 0, node);
    put16(b + 2, node);
    put16(b + 4, 2026);
    put16(b + 16, 1200);
    put16(b + 18, 2);
    put16(b + 20, 280);
    put16(b + 22, 280);
    b[24] = 0x1a;
    put16(b + 40, 0x0100);
    put16(b + 44, 0x0001);
    put16(b + 46, 2);
    put16(b + 48, 2);
    return h + rest;
}

TEST(Leftovers, WhatAStoppedScanOrPostingWasWritingIsGoneAfterTheNextRun) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const unsigned calls = MemoryFileSystem::WRITE | MemoryFileSystem::RENAME |
                           MemoryFileSystem::REMOVE | MemoryFileSystem::SYNC;
    int points = 0;
    {
        MemoryNode node;
        put_past_ledger(node);
        node.put_message("1.MSG", std::string());  // so that the netmail is not empty
        int before = node.disk().calls(calls);
        node.run({"-scan", "-r", "PAST"});
        points = node.disk().calls(calls) - before;
    }
    ASSERT_GT(points, 10);
    int empty_packets = 0;
    for (int k = 1; k <= points; ++k) {
        SCOPED_TRACE("stopped at call " + std::to_string(k) + " of " + std::to_string(points));
        MemoryNode node;
        put_past_ledger(node);
        node.put_message("1.MSG", std::string());
        MemoryFileSystem& disk = node.disk();
        disk.cut_power_at(calls, k, "", true);  // all that was written stays: a kill
        node.run({"-scan", "-r", "PAST"});
        ASSERT_FALSE(disk.powered());
        disk.write_back();
        disk.boot();
        node.run({"-scan", "-r", "PAST"});
        for (const std::string& dir : {WORK, NETMAIL})
            EXPECT_EQ(temp_files(disk, dir), std::vector<std::string>{}) << node.log();
        for (const std::string& name : disk.names(INBOUND)) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".TMP") != 0) continue;
            const std::string bytes = disk.file(INBOUND + name).value_or("");
            EXPECT_LT(bytes.size(), 58u) << INBOUND + name << " is left behind";
            ++empty_packets;
        }
    }
    std::printf("stopped postings: %d of %d left a temporary packet too short to tell whose\n",
                empty_packets, points);
}

TEST(Leftovers, OnlyTheRobotsOwnUnlistedTemporaryPacketsGo) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    MemoryFileSystem& disk = node.disk();
    node.put_message("1.MSG", std::string());
    const std::string ours_cut = INBOUND + "00000001.TMP";
    const std::string ours_whole = INBOUND + "00000002.TMP";
    const std::string empty = INBOUND + "00000003.TMP";
    const std::string another_robot = INBOUND + "00000004.TMP";
    const std::string mailers = INBOUND + "00000005.TMP";
    const std::string not_a_number = INBOUND + "0000000x.TMP";
    disk.put_file(ours_cut, packet_of(1, "half a message"));
    disk.put_file(ours_whole, packet_of(1, std::string(34, '\x01') + "ALL\0urnkeep v1.23\0T\0"s +
                                               "AREA:VOTES\n" + std::string(3, '\0')));
    disk.put_file(empty, "");
    disk.put_file(another_robot, packet_of(2, "half a message of another robot's"));
    disk.put_file(mailers, "a file the mailer is receiving");
    disk.put_file(not_a_number, packet_of(1, "not a name the robot gives"));
    node.run({"-scan"});
    EXPECT_FALSE(disk.file(ours_cut)) << node.log();
    EXPECT_FALSE(disk.file(ours_whole)) << "listed in no posted marker";
    for (const std::string& stays : {empty, another_robot, mailers, not_a_number})
        EXPECT_TRUE(disk.file(stays)) << stays << " is not the robot's to remove";
    EXPECT_NE(node.log().find(ours_cut + " left by a stopped run, removed"), std::string::npos)
        << node.log();
}

}  // namespace
}  // namespace urnkeep::test
