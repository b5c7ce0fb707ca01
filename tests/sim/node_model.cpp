/*
 * Draws a random node and its mail from a seed, and states for each message which replies a robot
 * may give. make_workload builds the robots with their elections first, then the voters' messages,
 * then the messages no robot should answer, and last the confirmations that depend on the ballots
 * drawn before. The functions that judge a run, expected_line and allowed_kinds, read only the
 * workload, so they give the same answer at any moment of the run. A request's id is its index in
 * the workload's list, and its sender name is unique; promises.cpp relies on both.
 */
#include "sim/node_model.h"

#include <algorithm>

#include "ballot/ledger.h"
#include "msgbase/msg_header.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace urnkeep::sim {

namespace {

// Bits of the header's Attribute word. A message tossed from a packet carries Sent; make_workload
// exchanges that bit for Local in messages an editor wrote on the node.
constexpr uint16_t ATTR_PRIVATE = 0x0001;
constexpr uint16_t ATTR_SENT = 0x0008;
constexpr uint16_t ATTR_LOCAL = 0x0100;

// Works on a copy, so the model keeps its host paths while the control file shows "/node/fs/work/"
// as "\node\fs\work\".
std::string dos_dir(const std::string& host) {
    std::string out = host;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// tm_year counts from 1900 and tm_mon from 0: the start of the simulated day has 126 and 9 and
// becomes "2026.10.24". The fields are zero padded.
std::string date_text(std::time_t t) {
    std::tm tm = platform::utc_time(t);
    return sformat("%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string message_bytes(const std::string& from, const std::string& to,
                          const std::string& subject, int16_t orig_net, int16_t orig_node,
                          int16_t dest_net, int16_t dest_node, uint16_t attr,
                          const std::string& text) {
    // The parameters carry net and node but no zone or point. A sender outside zone 2 or with a
    // point must say so in kludge lines at the start of the text.
    MsgHeader h;
    set_header_text(h.fromUserName, sizeof h.fromUserName, from);
    set_header_text(h.toUserName, sizeof h.toUserName, to);
    set_header_text(h.subject, sizeof h.subject, subject);
    // One fixed date for all messages, so the bytes depend on the arguments alone and a seed gives
    // the same files again.
    set_header_text(h.DateTime, sizeof h.DateTime, "24 Oct 26  23:00:00");
    h.origNet = orig_net;
    h.origNode = orig_node;
    h.destNet = dest_net;
    h.destNode = dest_node;
    h.Attribute = attr;
    auto header = encode_header(h);
    // The text is appended as it is. A caller that wants the closing NUL byte puts it into the
    // text.
    return std::string(header.begin(), header.end()) + text;
}

// Compares the exact spelling. The pointer leads into this robot's own vector, so it is good only
// until elections is changed or the robot is copied elsewhere; null means the robot has no such
// election.
const ElectionModel* RobotModel::election(const std::string& n) const {
    for (const ElectionModel& e : elections) {
        if (e.name == n) return &e;
    }
    return nullptr;
}

// Writes the outer lines first and then one DEFINE block for each election. The paths go through
// dos_dir, since the model itself holds them with forward slashes.
std::string RobotModel::control_text(std::time_t day_end) const {
    std::string t = sformat("ADDRESS 2:280/%d\n", node);
    t += "NETMAIL " + dos_dir(NETMAIL) + "\n";
    t += "WORKDIR " + dos_dir(work) + "\n";
    t += "LOG " + dos_dir(log) + "\n";
    t += "INBOUND " + dos_dir(INBOUND) + "\n";
    // crashmail marks every netmail it imports Sent.
    t += "PROCESSSENT\n";
    if (kill) t += "KILL\n";
    // move_other_device only chooses the target and has no effect unless move is set.
    if (move) t += "MOVE " + dos_dir(move_other_device ? "/node/move2/" : MOVE_DIR) + "\n";
    if (nostamp) t += "NOSTAMP\n";
    for (const ElectionModel& e : elections) {
        // The defaults are wide enough to keep an OPEN election open through the whole run; the
        // other periods narrow one end or both.
        std::string from = "2000.01.01", to = "2099.12.31";
        // day_end is the midnight that ends D, so one second less still falls on D. With D on 24
        // October, CLOSING runs to 2026.10.24 and OPENING starts on 2026.10.25, which leaves no
        // day between them.
        if (e.period == Period::CLOSING) to = date_text(day_end - 1);
        if (e.period == Period::OPENING) from = date_text(day_end);
        if (e.period == Period::PAST) {
            from = "2020.01.01";
            to = "2020.12.31";
        }
        t += "DEFINE " + e.name + "\n AREA VOTES\n FROM " + from + "\n TO " + to + "\n";
        if (e.unlisted) t += " UNLISTEDOK\n";
        t += " CHOICES\n";
        for (const std::string& c : e.choices) t += c + "\n";
        t += "END\n VALID " + e.valid + "\n";
        if (!e.reject.empty()) t += " REJECT " + e.reject + "\n";
        if (e.move) t += " MOVE " + dos_dir(BALLOT_MOVE_DIR) + "\n";
        if (e.enquire) t += " ENQUIRE\n";
        t += "enddef\n";
    }
    return t;
}

// Builds the whole line through ballot_line, so that promises.cpp can compare ledger lines as
// plain strings.
std::string expected_line(const Request& r) {
    NodeAddress a{r.zone, r.net, r.node, r.point};
    return ballot_line(r.choice, r.name, a, r.password);
}

// Narrows the answer step by step: requests that name no election first, then the REJECT list,
// then the voting days. The result is a set because a request that arrives before midnight may be
// handled after it, and because other messages of the same voter may have been handled earlier.
std::set<std::string> allowed_kinds(const Workload& w, const Request& r, bool early) {
    // Must come before the robot is looked up: -1 is no index.
    if (r.robot < 0) return {};
    const RobotModel& robot = w.robots[static_cast<size_t>(r.robot)];
    switch (r.kind) {
        case RequestKind::HELP:
            return {"HELP"};
        case RequestKind::LIST:
            return {"LIST_ELECTIONS"};
        case RequestKind::UNKNOWN:
        case RequestKind::GARBAGE:
            return {"NOT_DEFINED"};
        default:
            break;
    }
    const ElectionModel* e = robot.election(r.election);
    if (!e) return {};
    // Decided before the voting days, so a rejected voter gets this one answer whatever the period
    // is.
    if (r.rejected) return {"NOT_VALIDATED"};
    // Allowed in each case below, because a voter may send up to three messages from one address
    // and an earlier one may already have recorded a ballot.
    std::set<std::string> kinds{"ALREADY_VOTED"};
    // Returns before the periods are looked at: the choices may be listed for an election that is
    // over or not yet open.
    if (r.kind == RequestKind::CHOICES) {
        kinds.insert("LIST_CHOICES");
        return kinds;
    }
    std::string accept = r.kind == RequestKind::BALLOT ? "RECEIPT" : "BAD_CHOICE";
    // A ballot of an election that confirms waits for its confirmation; a right code records
    // it, a wrong one is refused. A right code finds no ballot that waits only once the
    // address's ballots lapsed for its wrong codes.
    if (r.kind == RequestKind::BALLOT && e->enquire) accept = "ENQUIRY";
    if (r.kind == RequestKind::CONFIRM) {
        accept = r.right_code ? "RECEIPT" : "WRONG_CODE";
        kinds.insert("WRONG_CODE");
        if (r.right_code) {
            // Looks for a wrong confirmation from the same address for the same election. One is
            // enough to keep WRONG_CODE allowed here; neither their number nor their order is
            // considered.
            bool lapsed = false;
            for (const Request& o : w.requests)
                lapsed |= o.kind == RequestKind::CONFIRM && !o.right_code &&
                          o.address == r.address && o.election == r.election;
            if (!lapsed) kinds.erase("WRONG_CODE");
        }
    }
    // For a plain ballot in CLOSING, an early request may get RECEIPT, TOO_LATE or ALREADY_VOTED,
    // as it may be handled on either side of midnight; a late one may no longer get RECEIPT.
    // OPENING mirrors this: TOO_SOON is allowed only to an early request, while acceptance is
    // allowed to both.
    switch (e->period) {
        case Period::OPEN:
            kinds.insert(accept);
            break;
        case Period::CLOSING:
            kinds.insert("TOO_LATE");
            if (early) kinds.insert(accept);
            break;
        case Period::OPENING:
            kinds.insert(accept);
            if (early) kinds.insert("TOO_SOON");
            break;
        case Period::PAST:
            kinds.insert("TOO_LATE");
            break;
    }
    return kinds;
}

namespace {

// Leaves valid, reject, move and enquire at their defaults; make_workload sets them where an
// election needs others.
ElectionModel election(const std::string& name, Period p, bool unlisted = false) {
    ElectionModel e;
    e.name = name;
    e.period = p;
    e.unlisted = unlisted;
    e.choices =
        unlisted ? std::vector<std::string>{"RED", "BLUE"} : std::vector<std::string>{"YES", "NO"};
    return e;
}

std::vector<std::string> past_ledger(SimRandom& rng, int net) {
    std::vector<std::string> lines;
    // Now and then a ledger larger than one read of it.
    const int n = static_cast<int>(rng.chance(0.2) ? rng.range(300, 900) : rng.range(3, 25));
    for (int i = 0; i < n; ++i)
        lines.push_back(
            sformat("%s Old_Voter_%d 2:%d/%d.0 old%d", i % 3 ? "YES" : "NO", i, net, i + 1, i));
    return lines;
}

// Gives n bytes of any value except the kludge byte and, unless nuls is set, NUL; both are
// replaced by '#', so the length stays n.
std::string random_text(SimRandom& rng, size_t n, bool nuls) {
    std::string s(n, ' ');
    for (char& c : s) {
        c = static_cast<char>(rng.below(256));
        // No kludge byte: it could make an INTL line that sends the message elsewhere.
        if (c == '\x01' || (!nuls && c == '\0')) c = '#';
    }
    return s;
}

// One in ten passwords comes from the odd list, which has signs, a hyphen and underscore, letters
// outside ASCII, a long run of digits and an empty entry.
std::string password(SimRandom& rng, int id) {
    static const char* const odd[] = {"pa$$", "x-y_z", "ÄÖÜ", "12345678901234567890", ""};
    if (rng.chance(0.1)) return odd[rng.below(5)];
    return sformat("pw%d", id);
}

// One voter's address, and the kludge lines its messages carry for it.
struct Voter {
    int16_t zone = 2, net = 300, node = 1, point = 0;
    bool rejected = false;
    // Gives the lines only where the address needs them, so a voter in zone 2 without a point gets
    // an empty string. Voter 1:234/5 writing to robot node 1 gets "INTL 2:280/1 1:234/5" after the
    // kludge byte.
    std::string kludges(int16_t robot_node) const {
        std::string k;
        if (zone != 2) k += sformat("\x01INTL 2:280/%d %d:%d/%d\r", robot_node, zone, net, node);
        // The literal is split after \x01 because F is a hexadecimal digit: in one piece the
        // escape would read as \x01F and swallow the first letter of FMPT.
        if (point)
            k += sformat(
                "\x01"
                "FMPT %d\r",
                point);
        return k;
    }
    // The point is written even when it is 0, as in "2:300/1.0". Ledger lines are compared with
    // this spelling.
    std::string address() const { return sformat("%d:%d/%d.%d", zone, net, node, point); }
};

}  // namespace

// Built only when the voter holds a code, which is why make_workload leaves the bytes of a CONFIRM
// request empty. The kludge lines come first in the text, as in the ballot it answers.
std::string confirmation_bytes(const Workload& w, const Request& c, const std::string& code) {
    const int16_t robot = w.robots[static_cast<size_t>(c.robot)].node;
    return message_bytes(c.name, "urnkeep", c.election, c.net, c.node, 280, robot,
                         ATTR_SENT | ATTR_PRIVATE,
                         c.kludges + "%CONFIRM " + code + "\r" + std::string(1, '\0'));
}

// Gives "" both when the tag is missing and when nothing follows it on its line, so a caller
// cannot tell these apart.
std::string text_after(const std::string& bytes, const std::string& tag) {
    size_t at = bytes.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    // The line ends at the first CR or LF; without either, the rest of the bytes is taken.
    size_t end = bytes.find_first_of("\r\n", at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The tag begins with CR LF, so only a %CONFIRM at the start of a line is found, not one mentioned
// within a sentence.
std::string enquiry_code(const std::string& bytes) {
    return text_after(bytes, "\r\n%CONFIRM ");
}

// The order of the draws from rng is part of what a seed means: a draw added, dropped or moved
// here changes everything drawn after it. Draws that concern only confirmations must come from
// side.
Workload make_workload(SimRandom& rng, SimRandom& side, bool two_robots, bool shared_work) {
    Workload w;
    // Saturday 24 October 2026 in the evening, UTC: the day D ends at midnight, and an hour
    // later summer time ends in CET (03:00 CEST becomes 02:00 CET).
    const std::time_t day_start = 1792800000;  // 2026-10-24 00:00:00 UTC
    w.day_end = day_start + 86400;
    // The run starts 5 to 50 minutes before midnight and the messages arrive within a span of 8 to
    // 40 minutes, so arrivals can fall on both sides of the day's end. A start 10 minutes before
    // midnight with a span of 30 minutes does that.
    w.start = w.day_end - static_cast<std::time_t>(rng.range(5 * 60, 50 * 60));

    RobotModel a;
    a.name = "A";
    a.node = 1;
    a.control = "/node/A.ctl";
    a.work = "/node/fs/work/";
    a.log = "/node/A.log";
    // One draw picks what happens to handled messages: 0 keeps them, 1 kills them, 2 moves them to
    // MOVE_DIR, 3 moves them to /node/move2/. KILL and MOVE therefore never occur together for
    // this robot.
    const int disposal = static_cast<int>(rng.below(4));
    a.kill = disposal == 1;
    a.move = disposal >= 2;
    a.move_other_device = disposal == 3;
    a.nostamp = rng.chance(0.1);
    ElectionModel e1 = election("ELECT1", Period::OPEN);
    e1.valid = "2:all/all.all 1:all/all.all";
    e1.reject = "2:281/all.all";
    e1.move = rng.chance(0.25);
    // PAST stays last, since the next statement gives its old ledger to the election at the back.
    a.elections = {e1, election("WRITEIN", Period::OPEN, true),
                   election("CLOSING", Period::CLOSING), election("OPENING", Period::OPENING),
                   election("PAST", Period::PAST)};
    a.elections.back().ledger = past_ledger(rng, 400);
    w.robots.push_back(a);
    if (two_robots) {
        RobotModel b;
        b.name = "B";
        b.node = 2;
        b.control = "/node/B.ctl";
        // With a shared work directory both robots keep files side by side. File names are made
        // from election names, so no election of B may bear the name of one of A's.
        b.work = shared_work ? a.work : "/node/fs/workb/";
        b.log = "/node/B.log";
        b.kill = rng.chance(0.5);
        b.elections = {election("B1", Period::OPEN), election("BPAST", Period::PAST)};
        b.elections.back().ledger = past_ledger(rng, 410);
        w.robots.push_back(b);
    }

    const int64_t span_ms = rng.range(8, 40) * 60 * 1000;
    int id = 0;
    // Each drawn request enters the list through here, so ids are handed out in list order and the
    // id equals the index.
    auto add = [&](Request r) {
        r.id = id++;
        r.arrive_ms = static_cast<int64_t>(rng.below(static_cast<uint64_t>(span_ms)));
        // A message of an editor is written in two steps. The piece has at least 60 bytes and
        // fewer than the whole message, so the sender's name, which fills the first 36 bytes, is
        // in it and something is left for the second step. SHORT messages may have fewer than 60
        // bytes and are left out.
        if (r.kind != RequestKind::SHORT && r.bytes.size() > 1) {
            r.editor = rng.chance(0.25);
            if (r.editor)
                r.piece =
                    static_cast<size_t>(rng.range(60, static_cast<int64_t>(r.bytes.size()) - 1));
        }
        w.requests.push_back(std::move(r));
    };

    for (size_t ri = 0; ri < w.robots.size(); ++ri) {
        const RobotModel& robot = w.robots[ri];
        const int voters = static_cast<int>(rng.range(ri == 0 ? 4 : 2, ri == 0 ? 28 : 10));
        for (int v = 0; v < voters; ++v) {
            Voter voter;
            voter.net = static_cast<int16_t>(ri == 0 ? 300 : 310);
            // A node number of its own for each voter, so no two voters of one robot share an
            // address whatever the draws below do to zone, net or point.
            voter.node = static_cast<int16_t>(v + 1);
            // One voter in ten writes from zone 1 and one in ten from a point; for the first robot
            // another one in ten comes from net 281, which ELECT1 rejects.
            const uint64_t where = rng.below(10);
            if (where == 0) {
                voter.zone = 1;
                voter.net = 234;
            } else if (where == 1) {
                voter.point = static_cast<int16_t>(rng.range(1, 9));
            } else if (where == 2 && ri == 0) {
                voter.net = 281;  // rejected from ELECT1
                voter.rejected = true;
            }
            const int messages = static_cast<int>(rng.range(1, 3));
            for (int m = 0; m < messages; ++m) {
                Request r;
                r.robot = static_cast<int>(ri);
                // The robot, voter and message numbers make the name unique, as in "Voter A3 m1".
                // Replies and ledger lines are traced back to their request by this name.
                r.name = sformat("Voter %s%d m%d", robot.name.c_str(), v, m);
                r.zone = voter.zone;
                r.net = voter.net;
                r.node = voter.node;
                r.point = voter.point;
                r.address = voter.address();
                const ElectionModel& e = robot.elections[rng.below(robot.elections.size())];
                std::string subject, text;
                // Out of 20: below 11 is a ballot, 11 and 12 a bad choice, 13 and 14 help, 15 the
                // list of elections, 16 and 17 the choices, 18 and 19 an unknown election. In an
                // election that takes unlisted choices 11 and 12 become help as well, because
                // "MAYBE" would be a proper write-in there.
                const uint64_t what = rng.below(20);
                if (what < 11) {
                    r.kind = RequestKind::BALLOT;
                    r.election = e.name;
                    r.choice = e.unlisted && rng.chance(0.5)
                                   ? sformat("Pick%d", static_cast<int>(rng.below(4)))
                                   : e.choices[rng.below(e.choices.size())];
                    r.password = password(rng, r.id);
                    // The "Re: " prefix changes nothing in what the model allows, so a ballot with
                    // it is judged like one without.
                    subject = rng.chance(0.2) ? "Re: " + e.name : e.name;
                    text = r.choice + " !" + r.password + "\r";
                } else if (what < 13 && !e.unlisted) {
                    r.kind = RequestKind::BAD_CHOICE;
                    r.election = e.name;
                    subject = e.name;
                    text = "MAYBE !x\r";
                } else if (what < 15) {
                    r.kind = RequestKind::HELP;
                    subject = "%HELP";
                } else if (what < 16) {
                    r.kind = RequestKind::LIST;
                    subject = "Re: %list";
                } else if (what < 18) {
                    r.kind = RequestKind::CHOICES;
                    r.election = e.name;
                    subject = e.name;
                    text = "%LIST\r";
                } else {
                    r.kind = RequestKind::UNKNOWN;
                    subject = "NOSUCH";
                    text = "YES !pw\r";
                }
                if (r.election.empty() ||
                    !(r.kind == RequestKind::BALLOT || r.kind == RequestKind::BAD_CHOICE ||
                      r.kind == RequestKind::CHOICES)) {
                    r.rejected = false;  // the lists are only looked at for an election
                } else {
                    // Only ELECT1 has a REJECT list, so a voter from net 281 may still vote in the
                    // robot's other elections.
                    r.rejected = voter.rejected && !e.reject.empty();
                }
                r.kludges = voter.kludges(robot.node);
                std::string body = r.kludges + text;
                if (r.kind == RequestKind::BALLOT && rng.chance(0.03)) {
                    r.huge = true;
                    // Adds 3000 lines of 71 bytes, 213,000 bytes in all. They follow the ballot
                    // line, so the expected ledger line stays the same.
                    for (int i = 0; i < 3000; ++i) body += std::string(70, 'z') + "\r";
                }
                const uint16_t attr = ATTR_SENT | ATTR_PRIVATE;
                r.bytes = message_bytes(r.name, rng.chance(0.1) ? "URNKEEP" : "urnkeep", subject,
                                        voter.net, voter.node, 280, robot.node, attr,
                                        body + std::string(1, '\0'));
                add(std::move(r));
            }
        }
    }

    // Messages no robot answers, and messages that are hardly messages.
    const int others = static_cast<int>(rng.range(0, 6));
    for (int i = 0; i < others; ++i) {
        Request r;
        // Marks the request as one that may get no reply; only the GARBAGE case below sets a robot
        // again.
        r.robot = -1;
        r.name = sformat("Other %d", i);
        r.address = sformat("2:320/%d.0", i + 1);
        r.net = 320;
        r.node = static_cast<int16_t>(i + 1);
        const uint64_t what = rng.below(5);
        std::string text = "%HELP\r" + std::string(1, '\0');
        switch (what) {
            case 0:
                r.kind = RequestKind::FORGED;
                r.name = sformat("urnkeep v1.23 %d", i);
                r.bytes =
                    message_bytes(r.name, "urnkeep", "%HELP", 320, r.node, 280, 1, ATTR_SENT, text);
                break;
            case 1:
                r.kind = RequestKind::OTHER_USER;
                r.bytes =
                    message_bytes(r.name, "Sysop", "%HELP", 320, r.node, 280, 1, ATTR_SENT, text);
                break;
            case 2:
                // Node 99 belongs to no robot; the robots have nodes 1 and 2.
                r.kind = RequestKind::OTHER_NODE;
                r.bytes = message_bytes(r.name, "urnkeep", "%HELP", 320, r.node, 280, 99, ATTR_SENT,
                                        text);
                break;
            case 3:
                r.kind = RequestKind::SHORT;
                r.bytes = random_text(rng, static_cast<size_t>(rng.range(0, 189)), true);
                break;
            default:
                r.kind = RequestKind::GARBAGE;
                r.robot = 0;
                // The subject is "9" and the sender's name, which is no election's name, so
                // NOT_DEFINED is expected whatever bytes the text holds.
                r.bytes = message_bytes(
                    r.name, "urnkeep", "9" + r.name, 320, r.node, 280, 1, ATTR_SENT,
                    random_text(rng, static_cast<size_t>(rng.range(0, 600)), rng.chance(0.5)));
                break;
        }
        add(std::move(r));
    }
    // The voters of elections that confirm answer their confirmation requests: once, twice or
    // never, with the code or a wrong one. What they send waits until the request reaches them.
    for (RobotModel& robot : w.robots) {
        for (ElectionModel& e : robot.elections) {
            // side is asked only for these three names. A name added to the test shifts the later
            // draws from side, but none from rng.
            if ((e.name == "ELECT1" || e.name == "CLOSING" || e.name == "B1") && side.chance(0.25))
                e.enquire = true;
        }
    }
    // Fixes the count first, since the loop appends confirmations to the list it walks through.
    const size_t drawn = w.requests.size();
    for (size_t i = 0; i < drawn; ++i) {
        // A copy, because appending to the list may move its elements and leave a reference
        // dangling.
        const Request b = w.requests[i];
        if (b.kind != RequestKind::BALLOT) continue;
        const ElectionModel* e = w.robots[static_cast<size_t>(b.robot)].election(b.election);
        if (!e || !e->enquire) continue;
        const uint64_t n = side.below(20);
        // Out of 20: 0 to 2 give no answer, 3 to 16 one and 17 to 19 two.
        const int answers = n < 3 ? 0 : n < 17 ? 1 : 2;
        for (int a = 0; a < answers; ++a) {
            // From the ballot's voter, about its election.
            Request c = b;
            // Keeps id and index equal for the appended requests too. Address, robot, election and
            // kludge lines stay as the ballot has them.
            c.id = id++;
            c.kind = RequestKind::CONFIRM;
            c.name = b.name + " c" + std::to_string(a);
            c.choice = c.password = c.bytes = "";
            c.piece = 0;
            c.editor = c.huge = false;
            c.confirms = b.id;
            c.right_code = side.chance(0.75);
            c.arrive_ms = -1;  // when its voter has the code
            w.requests.push_back(std::move(c));
        }
    }
    // A few are written on the node itself, as a local message: Local, not Sent.
    for (Request& r : w.requests) {
        // Confirmations have editor unset and no bytes yet, so they are passed over.
        if (r.editor && r.bytes.size() >= MSG_HEADER_SIZE) {
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(r.bytes.data()));
            h.Attribute = static_cast<uint16_t>((h.Attribute & ~ATTR_SENT) | ATTR_LOCAL);
            auto b = encode_header(h);
            // The new header is as long as the old one, so the text behind it and the size of the
            // first piece stay right.
            r.bytes.replace(0, MSG_HEADER_SIZE, std::string(b.begin(), b.end()));
        }
    }
    return w;
}

}  // namespace urnkeep::sim
