/*
 * Runs the program's own run_main in this process, against a disk and a clock held in memory, and
 * judges what the run left behind. The constructor lays out directories and a control file;
 * put_requests then adds messages and returns, for each, its bytes, the reply it should get and
 * the ledger line it may leave. A test calls run as often as it needs, and take_census compares
 * the disk with that returned list. The census sorts what it finds into faults, which contradict
 * the requests, and counts of what an interrupted run may leave, such as a request still to be
 * answered.
 */
#include "e2e/memory_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "ballot/pending_ballots.h"
#include "config/address.h"
#include "driver/run.h"
#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "platform/dir_search.h"
#include "support/node.h"

namespace urnkeep::test {

using platform::MemoryFileSystem;

namespace {

// The control file below spells these directories out with backslashes, so a change here has to be
// made there as well.
const std::string ROOT = "/node/";
const std::string NETMAIL = std::string(NODE_DIRS) + "netmail/";
const std::string WORK = std::string(NODE_DIRS) + "work/";
const std::string INBOUND = std::string(NODE_DIRS) + "inbound/";

// The ledger line a request would leave: its ballot as a voter's first, or, for a repeated vote,
// the line that counts if the first was passed over.
std::string ballot_line(const MemoryRequest& r) {
    return r.ballot.empty() ? r.second : r.ballot;
}

// A run marks a request in its header's attribute bytes, 186 and 187. Blanking both lets a marked
// message still match the bytes that were put; anything shorter than 190 bytes is compared as it
// is.
std::string identity(std::string bytes) {
    if (bytes.size() >= 190) bytes[186] = bytes[187] = '\0';
    return bytes;
}

}  // namespace

// The clock starts on 2026-12-24 at 09:00 UTC, inside the voting days of ELECT1 and CONF and after
// those of PAST. Only the work directory receives the work_apart flag.
MemoryNode::MemoryNode(bool work_apart)
    : clock_(utc_seconds(2026, 12, 24, 9)), disk_(clock_), env_{disk_, clock_} {
    // Parents come before their subdirectories in this list, and the closing slash is cut from
    // each name.
    for (const std::string& d : {ROOT, std::string(NODE_DIRS), NETMAIL, WORK, INBOUND})
        disk_.make_dir(d.substr(0, d.size() - 1), work_apart && d == WORK);
    // The three elections serve different checks: ELECT1 takes zone 2 but rejects net 281, PAST is
    // over, and CONF has ENQUIRE, so its ballots count once confirmed. The nets that put_requests
    // and put_confirmations use depend on these VALID and REJECT lines.
    disk_.put_file(ROOT + "urnkeep.ctl",
                   "ADDRESS 2:280/1\n"
                   "NETMAIL \\node\\fs\\netmail\\\n"
                   "WORKDIR \\node\\fs\\work\\\n"
                   "INBOUND \\node\\fs\\inbound\\\n"
                   "LOG \\node\\urnkeep.log\n"
                   "DEFINE ELECT1\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n"
                   " CHOICES\nYES\nNO\nEND\n VALID 2:all/all.all\n REJECT 2:281/all.all\n"
                   "enddef\n"
                   "DEFINE PAST\n AREA VOTES\n FROM 2020.01.01\n TO 2020.12.31\n"
                   " CHOICES\nYES\nNO\nEND\n VALID all:all/all.all\nenddef\n"
                   "DEFINE CONF\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n"
                   " CHOICES\nYES\nNO\nEND\n VALID 2:all/all.all\n ENQUIRE\nenddef\n");
    // The run lock's files, as every run before left them: a disturbed run is disturbed in
    // its work, not in making them.
    for (const std::string& d : {NETMAIL, WORK}) disk_.put_file(d + "urnkeep.lck", "");
}

// The file is dated an hour before the clock's present time, so that it is older than the run that
// reads it.
void MemoryNode::put_message(const std::string& name, const std::string& bytes) {
    std::string path = NETMAIL + name;
    disk_.put_file(path, bytes);
    (void)disk_.set_mtime(path, clock_.now() - 3600, false);
}

// Returns standard output; the status and the error text stay in the node until the next run
// replaces them. The clock moves on a minute afterwards, so that a following run starts later than
// this one.
std::string MemoryNode::run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"urnkeep", "--config", ROOT + "urnkeep.ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    status_ = run_main(env_, argv);
    std::string out = testing::internal::GetCapturedStdout();
    errors_ = testing::internal::GetCapturedStderr();
    clock_.advance(60);
    return out;
}

// A log that does not exist reads as empty, the same as one without lines.
std::string MemoryNode::log() {
    return disk_.file(ROOT + "urnkeep.log").value_or("");
}

// Sixty ballots from 2:300/1 to 2:300/60, where each i divisible by 3 votes NO: 20 NO and 40 YES.
// The first line is "NO Voter_0 2:300/1.0 pw".
void put_past_ledger(MemoryNode& node) {
    std::string ledger;
    for (int i = 0; i < 60; ++i)
        ledger += (i % 3 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) + " 2:300/" +
                  std::to_string(i + 1) + ".0 pw\r\n";
    node.disk().put_file(WORK + "PAST.VOT", ledger);
}

// Counts the packets in the inbound directory by the report they hold. A packet that passes
// neither check is counted under the empty kind, so a damaged one shows up in the map instead of
// vanishing.
std::map<std::string, int> report_packets(MemoryNode& node) {
    std::map<std::string, int> packets;
    for (const std::string& name : node.disk().names(INBOUND)) {
        if (!platform::wildcard_match("*.PKT", name)) continue;
        std::string bytes = node.disk().file(INBOUND + name).value_or("");
        std::string kind = packet_fault(bytes, "urnkeep result report").empty()   ? "results"
                           : packet_fault(bytes, "urnkeep quorum report").empty() ? "quorum"
                                                                                  : "";
        ++packets[kind];
    }
    return packets;
}

// Codes are computed, so the store and the message can each derive the same one from i. The first
// byte is 17 * (i + 1) modulo 256, which differs for any two i less than 256 apart: i = 30 gives
// 15, and the next byte is 52.
ConfirmationCode waiting_code(int i) {
    ConfirmationCode c;
    for (size_t b = 0; b < c.bytes.size(); ++b)
        c.bytes[b] = static_cast<uint8_t>(0x11 * (i + 1) + 37 * b);
    return c;
}

// For the election CONF, whose ballots count once confirmed: ballots that wait for
// confirmation, confirmations of ballots that waited before the run (written into its pending
// store here) and wrong codes for others.
void put_confirmations(MemoryNode& node,
                       const std::function<void(MemoryRequest, TestMessage)>& add) {
    std::string store;
    long seq = 0;
    for (int i = 0; i < 60; ++i) {
        // The first 30 are ballots, the next 20 confirmations and the last 10 wrong codes. Each
        // kind has its own net, 320 to 322, apart from the voters of ELECT1: i = 35 is a
        // confirmation from 2:321/36.0.
        const int kind = i < 30 ? 0 : i < 50 ? 1 : 2;  // ballot, confirmation, wrong code
        const int16_t net = static_cast<int16_t>(320 + kind), num = static_cast<int16_t>(1 + i);
        MemoryRequest r;
        TestMessage m;
        m.from = "Confirmer " + std::to_string(i);
        m.orig_net = net;
        m.orig_node = num;
        m.subject = kind == 0 ? "CONF" : "Re: CONF - confirm your ballot";
        r.address = "2:" + std::to_string(net) + "/" + std::to_string(num) + ".0";
        // The same text goes into the pending store and, for a right code, is expected in the
        // ledger, so the census also notices a ballot altered on its way between them.
        const std::string line = "YES Confirmer_" + std::to_string(i) + " " + r.address + " p";
        if (kind == 0) {
            m.body = "YES !p\r" + std::string(1, '\0');
            // The ballot field stays empty because this vote must only wait: if it reached the
            // ledger, the census would report it.
            r.expect = "ENQUIRY";
        } else {
            NodeAddress a{2, net, num, 0};
            // Wrong-code senders have a waiting ballot too, so their refusal comes from comparing
            // codes and not from having nothing to confirm.
            store += pending_entry(++seq, a, waiting_code(i), line) + "\r\n";
            // Adding 100 gives codes for 150 to 159, which match none of the stored ones, made for
            // 30 to 59.
            ConfirmationCode sent = kind == 1 ? waiting_code(i) : waiting_code(i + 100);
            m.body = "%CONFIRM " + code_text(sent) + "\r" + std::string(1, '\0');
            r.expect = kind == 1 ? "RECEIPT" : "WRONG_CODE";
            if (kind == 1) r.ballot = line;
        }
        add(r, m);
    }
    node.disk().put_file(WORK + "CONF.PND", store);
}

std::vector<MemoryRequest> put_requests(MemoryNode& node) {
    std::vector<MemoryRequest> out;
    // Files are numbered in the order of the list, so request i is in (i + 1).MSG. The bytes are
    // kept as they were put, since the census recognises a message by them.
    auto add = [&](MemoryRequest r, TestMessage m) {
        r.file = std::to_string(out.size() + 1) + ".MSG";
        r.bytes = m.bytes();
        node.put_message(r.file, r.bytes);
        out.push_back(r);
    };
    for (int i = 0; i < 200; ++i) {
        // Fifty nodes in each of the nets 300 to 303, so that every request of this loop has its
        // own sender: i = 57 is 2:301/8.
        int16_t net = static_cast<int16_t>(300 + i / 50), num = static_cast<int16_t>(1 + i % 50);
        std::string line = (i % 2 ? "YES" : "NO") + std::string(" !pw") + std::to_string(i);
        MemoryRequest r;
        TestMessage m;
        m.from = "Voter " + std::to_string(i);
        m.orig_net = net;
        m.orig_node = num;
        m.subject = "ELECT1";
        m.body = line + "\r" + std::string(1, '\0');
        r.expect = "RECEIPT";
        switch (i % 10) {
            case 6:
                m.subject = "%HELP";
                r.expect = "HELP";
                break;
            case 7:
                m.subject = "Re: %list";
                r.expect = "LIST_ELECTIONS";
                break;
            case 8:
                // Net 281 is the one ELECT1 rejects. The local net and num change along with the
                // message, because the expected address is built from them after the switch.
                m.orig_net = net = 281;
                m.orig_node = num = static_cast<int16_t>(1 + i);
                r.expect = "NOT_VALIDATED";
                break;
            case 9:
                // The explicit length keeps the closing zero byte, at which a plain string literal
                // would end.
                m.body = std::string("MAYBE !x\r\0", 10);
                r.expect = "BAD_CHOICE";
                break;
            default:
                break;
        }
        r.address = "2:" + std::to_string(net) + "/" + std::to_string(num) + ".0";
        // A line is expected in the ledger for accepted ballots alone; i = 11 should leave "YES
        // Voter_11 2:300/12.0 pw11".
        if (r.expect == "RECEIPT")
            r.ballot = (i % 2 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) + " " +
                       r.address + " pw" + std::to_string(i);
        add(r, m);
    }
    // Every tenth voter, whose first ballot was a valid NO, votes again with YES and another
    // password, so the ledger shows which of the two was counted. The loop above added one request
    // for each i, which is why out[i] is that voter's first.
    for (int i = 0; i < 200; i += 10) {
        MemoryRequest r;
        TestMessage m;
        m.from = "Voter " + std::to_string(i);
        m.orig_net = static_cast<int16_t>(300 + i / 50);
        m.orig_node = static_cast<int16_t>(1 + i % 50);
        m.subject = "elect1";
        m.body = std::string("YES !again\r\0", 12);
        r.address = out[static_cast<size_t>(i)].address;
        r.expect = "ALREADY_VOTED";
        r.second = "YES Voter_" + std::to_string(i) + " " + r.address + " again";
        add(r, m);
    }
    put_confirmations(node, [&](MemoryRequest r, TestMessage m) { add(r, m); });
    return out;
}

MemoryCensus take_census(MemoryNode& node, const std::vector<MemoryRequest>& requests,
                         bool all_answered) {
    MemoryCensus c;
    MemoryFileSystem& disk = node.disk();
    std::map<std::string, size_t> by_identity;
    std::map<std::string, std::vector<size_t>> by_address;
    for (size_t i = 0; i < requests.size(); ++i) {
        by_identity[identity(requests[i].bytes)] = i;
        // Indexes are added in the order of the requests, so the first one under an address is
        // that sender's earliest message; the ledger checks below rely on it.
        by_address[requests[i].address].push_back(i);
    }
    std::vector<bool> found(requests.size()), marked(requests.size());
    std::map<std::string, std::vector<std::string>> replies;     // address -> whole reply kinds
    std::vector<std::pair<std::string, std::string>> enquiries;  // address, code sent
    for (const std::string& name : disk.names(NETMAIL)) {
        std::string bytes = disk.file(NETMAIL + name).value_or("");
        if (!platform::wildcard_match("*.MSG", name)) {
            // The scan's record and the run lock belong in this directory; any other name without
            // .MSG is reported as a leftover.
            if (name != "urnkeep.tim" && name != "urnkeep.lck") c.leftovers.insert(name);
            continue;
        }
        if (auto it = by_identity.find(identity(bytes)); it != by_identity.end()) {
            // The bytes of a request under another file name mean that it was duplicated.
            if (name != requests[it->second].file) c.faults.push_back(name + " is a copy");
            found[it->second] = true;
            marked[it->second] = (static_cast<uint8_t>(bytes[186]) & 0x04) != 0;
            continue;
        }
        // A reply cut short is counted but does not enter the replies, so its request is treated
        // below as having had none.
        if (!reply_fault(bytes).empty()) {
            ++c.incomplete_replies;
            continue;
        }
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
        std::string to = std::to_string(h.destZone) + ":" + std::to_string(h.destNet) + "/" +
                         std::to_string(h.destNode) + "." + std::to_string(h.destPoint);
        if (!by_address.count(to))
            c.faults.push_back(name + " goes to " + to + ", who sent nothing");
        replies[to].push_back(reply_kind_name(bytes));
        if (replies[to].back() == "ENQUIRY") {
            size_t at = bytes.find("\r\n%CONFIRM ");
            // The searched text is 11 characters long, and the code after it has 19: four groups
            // of four with three hyphens.
            enquiries.emplace_back(to, bytes.substr(at + 11, 19));
        }
    }
    for (size_t i = 0; i < requests.size(); ++i)
        if (!found[i]) c.faults.push_back(requests[i].file + " is lost");

    std::map<std::string, std::vector<std::string>> ballots;  // address -> ledger lines
    for (const char* name : {"ELECT1.VOT", "CONF.VOT"}) {
        std::string ledger = disk.file(WORK + name).value_or("");
        if (std::string why = text_fault(ledger); !why.empty())
            c.faults.push_back(std::string(name) + " is not whole lines: " + why);
        for (const std::string& line : crlf_lines(ledger)) {
            // The address is the third field. In "YES Voter_11 2:300/12.0 pw11" the second space
            // is at 12, so a is 13 and the field runs to the next space.
            size_t a = line.find(' ', line.find(' ') + 1) + 1;
            ballots[line.substr(a, line.find(' ', a) - a)].push_back(line);
        }
    }
    // Every confirmation request that went out names a ballot that waits in the store, with the
    // code it sent, for the address it went to.
    const std::string store = disk.file(WORK + "CONF.PND").value_or("");
    if (std::string why = text_fault(store); !why.empty())
        c.faults.push_back("CONF.PND is not whole lines: " + why);
    PendingBook book = read_pending_text(store);
    for (const auto& [to, code] : enquiries) {
        std::optional<ConfirmationCode> sent = read_code(code);
        NodeAddress a = parse_address(to.c_str(), 2);
        bool waits = false;
        // Address and code must belong to the same waiting ballot; a code that cannot be read
        // matches none.
        for (const PendingBallot& b : book.waiting)
            waits |= address_key(b.voter) == address_key(a) && sent && same_code(b.code, *sent);
        if (!waits)
            c.faults.push_back("the confirmation request to " + to +
                               " names no ballot that waits with its code");
    }
    for (const auto& [address, lines] : ballots) {
        // Lines of both ledgers are gathered under the address, and each sender here votes in one
        // election, so a second line means a vote counted twice.
        if (lines.size() > 1)
            c.faults.push_back(address + " is counted " + std::to_string(lines.size()) + " times");
        if (!by_address.count(address)) {
            c.faults.push_back("the ledger holds \"" + lines[0] + "\", which nobody sent");
            continue;
        }
        // The first ballot counts, unless its message is the one the power failure left marked
        // and unanswered: the voter's later ballot is then the first the node knows of.
        const std::vector<size_t>& sent = by_address[address];
        // With two ballots sent, the first marked and a single reply found, the line of the second
        // is accepted as well. With two replies, only the first ballot's line will do.
        bool first_left = marked[sent[0]] && replies[address].size() < sent.size();
        bool known = lines[0] == requests[sent[0]].ballot;
        for (size_t i : sent) known |= first_left && lines[0] == ballot_line(requests[i]);
        if (!known)
            c.faults.push_back("the ledger holds \"" + lines[0] + "\", which is not " + address +
                               "'s first ballot");
    }

    for (const auto& [address, indexes] : by_address) {
        std::set<std::string> allowed;
        size_t unmarked = 0;
        for (size_t i : indexes) {
            allowed.insert(requests[i].expect);
            // If a run stops after recording a ballot but before marking its request, the next run
            // meets the ballot in the ledger and answers that the voter has already voted.
            if (requests[i].expect == "RECEIPT") allowed.insert("ALREADY_VOTED");
            if (!marked[i]) ++unmarked;
        }
        const std::vector<std::string>& got = replies[address];
        bool receipt = false;
        for (const std::string& kind : got) {
            receipt |= kind == "RECEIPT";
            if (!allowed.count(kind)) c.faults.push_back(address + " got " + kind);
        }
        bool recorded = ballots.count(address) > 0;
        if (receipt && !recorded)
            c.faults.push_back(address + " got a receipt but its ballot is not in the ledger");
        // A recorded ballot without a receipt is counted and is no fault; the reverse, a receipt
        // without a recorded ballot, is.
        if (!requests[indexes[0]].ballot.empty() && recorded && !receipt) ++c.receipts_lost;
        // The sizes are unsigned, so the comparison keeps extra replies from wrapping round to a
        // huge number.
        size_t missing = got.size() < indexes.size() ? indexes.size() - got.size() : 0;
        // Missing replies are put down to unmarked requests first, as a later run can still answer
        // those; the rest were marked without a reply. Two requests, one of them marked, and no
        // reply give one of each.
        size_t left = std::min(missing, unmarked);
        c.left += static_cast<int>(left);
        c.marked_unanswered += static_cast<int>(missing - left);
        if (left > 0 && all_answered)
            c.faults.push_back(address + " sent " + std::to_string(indexes.size()) +
                               " requests and got " + std::to_string(got.size()) + " replies");
        if (got.size() > indexes.size())
            c.answered_twice += static_cast<int>(got.size() - indexes.size());
        // Extra replies up to double the number of requests are only counted. For two requests,
        // four replies add 2 to the count, and a fifth is also a fault.
        if (got.size() > 2 * indexes.size())
            c.faults.push_back(address + " was answered " + std::to_string(got.size()) + " times");
    }
    return c;
}

std::string faults_text(const MemoryCensus& c) {
    std::string s;
    // Ten faults at most, to keep a failed test's message readable.
    for (size_t i = 0; i < c.faults.size() && i < 10; ++i) s += "  " + c.faults[i] + "\n";
    return s;
}

}  // namespace urnkeep::test
