/*
 * Builds a node with a control file, ledgers and a mixed batch of messages whose outcomes are
 * known beforehand, and later works out from the files alone what a run has done with them.
 * build_election_node() notes in a Population the bytes of each message, the reply it should get
 * and the ledger its ballot belongs in. take_census() needs that same Population, because it
 * traces every file, reply and ledger line back to a voter by message bytes or by address. It
 * separates faults, which no run may cause, from lists of states that the caller judges.
 * OtherDevice and memory_disk_tmpdir() choose the file systems that the directories lie on.
 */
#include "e2e/election_node.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "ballot/pending_ballots.h"
#include "ballot/reply_journal.h"
#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "platform/dir_search.h"

namespace urnkeep::test {

namespace {

// The bit lies in the low byte of the Attribute word, so the census tests only byte 186 of a
// message.
constexpr uint16_t RECD = 0x0004;

// Gives a path relative to the node's root, as node.read() and node.exists() take it; d stays as
// it is when the layout has no base.
std::string dir_of(const Population& p, const std::string& d) {
    return p.layout.base.empty() ? d : p.layout.base + "/" + d;
}

bool is_message_name(const std::string& name) {
    return platform::is_short_name(name) && platform::wildcard_match("*.MSG", name);
}

// The bytes of a message with its Attribute word cleared, which identify an original wherever
// it went and whatever mark it got.
std::string identity(std::string bytes) {
    // The word occupies bytes 186 and 187 of the 190-byte header. Anything shorter is left as it
    // is, so a truncated file is not indexed past its end and simply matches no original.
    if (bytes.size() >= 190) bytes[186] = bytes[187] = '\0';
    return bytes;
}

std::string file_names(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

}  // namespace

// The point is written even when it is 0, as in 2:300/1.0. The census compares this text with the
// addresses in ledgers and replies, so the form has to be the same in all of them.
std::string Voter::address() const {
    return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
           std::to_string(point);
}

// The dates in the control file are chosen for the real clock: 2000 to 2099 is open, 2001 is over
// and 2090 has not begun. That lets a message aim at each state without a clock being set.
Population build_election_node(const TestNode& node, const Layout& layout, int count) {
    Population p;
    p.layout = layout;
    const std::string base = layout.base.empty() ? node.root() : node.root() + "/" + layout.base;
    for (const char* d : {"netmail", "work", "move", "emove", "inbound"})
        std::filesystem::create_directories(base + "/" + d);
    // The directories are written into the control file with a backslash at the end, while they
    // are created on disk without one.
    auto dos = [&](const char* d) { return base + "/" + d + "\\"; };

    std::string ctl = "ADDRESS 2:280/1\n";
    ctl += "NETMAIL " + dos("netmail") + "\n";
    ctl += "WORKDIR " + dos("work") + "\n";
    ctl += "LOG " + node.root() + "/" + layout.log + "\n";
    ctl += "INBOUND " + dos("inbound") + "\n";
    if (layout.move) ctl += "MOVE " + dos("move") + "\n";
    if (layout.kill) ctl += "KILL\n";
    // VALID admits all of zone 2 and REJECT takes net 281 out again; the voters of case 17 below
    // are put into that net for this reason.
    ctl +=
        "DEFINE ELECT1\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n CHOICES\nYES\nNO\nEND\n"
        " VALID 2:all/all.all\n REJECT 2:281/all.all\n";
    if (layout.election_move) ctl += " MOVE " + dos("emove") + "\n";
    ctl += "enddef\n";
    ctl +=
        "DEFINE NULLS\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n NULLOK\n CHOICES\nA\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    ctl +=
        "DEFINE OVER\n FROM 2000.01.01\n TO 2001.01.01\n CHOICES\nYES\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    ctl +=
        "DEFINE LATER\n FROM 2090.01.01\n TO 2099.01.01\n CHOICES\nYES\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    // With ENQUIRE a ballot is not recorded at once: it waits in CONF.PND until the voter sends
    // back the code.
    ctl +=
        "DEFINE CONF\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n CHOICES\nYES\nNO\nEND\n"
        " VALID 2:all/all.all\n ENQUIRE\nenddef\n";
    node.write_control(ctl);

    // Kept without the line end, because the census compares it with lines already split at CR LF.
    p.old_ballots["ELECT1.VOT"] = {"YES Old_Voter 2:280/7.0 pw"};
    {
        FILE* f = std::fopen((base + "/work/ELECT1.VOT").c_str(), "wb");
        std::fputs("YES Old_Voter 2:280/7.0 pw\r\n", f);
        std::fclose(f);
    }

    // The messages are dated one hour back and the stamp file, if there is one, two hours back, so
    // every message is newer than the stamp.
    const long when = static_cast<long>(std::time(nullptr)) - 3600;
    int number = 0;
    // Completes a voter and a message and writes the file. The numbers run on through all the
    // groups below, so each file name is used once. The MSGID carries the address and that number,
    // which keeps the bytes of any two messages different; the census relies on that to tell the
    // originals apart.
    auto add = [&](Voter v, TestMessage m) {
        v.file = std::to_string(++number) + ".MSG";
        m.from = v.name;
        m.orig_net = v.net;
        m.orig_node = v.node;
        if (v.point)
            m.body =
                "\x01"
                "FMPT " +
                std::to_string(v.point) + "\r" + m.body;
        m.body = "\x01MSGID: " + v.address() + " " + std::to_string(1000 + number) + "\r" + m.body;
        // Taken after the last change to the body, so these are exactly the bytes on disk.
        v.bytes = m.bytes();
        std::filesystem::path file = base + "/netmail/" + v.file;
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(v.bytes.data(), 1, v.bytes.size(), f);
        std::fclose(f);
        struct timespec t[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), t, 0);
        p.voters.push_back(v);
    };

    // Every voter needs an address of their own, since the census finds voters by it. For i = 57
    // the net is 301 and the node 8. Net 350 would be reached at i = 2500 and is used by the
    // confirmers below, so count has to stay at 2500 or less.
    for (int i = 0; i < count; ++i) {
        Voter v;
        v.name = "Voter " + std::to_string(i);
        v.net = static_cast<int16_t>(300 + i / 50);
        v.node = static_cast<int16_t>(1 + i % 50);
        v.point = static_cast<int16_t>(i % 4 == 3 ? 1 + i % 7 : 0);
        TestMessage m;
        m.subject = "ELECT1";
        m.body = (i % 2 ? "YES" : "no") + std::string(" !pw") + std::to_string(i) + "\r\0";
        // In every twenty messages, 0 to 11 are good ballots for ELECT1 and 12 to 19 are one
        // special case each. A count below 20 leaves some of the cases out.
        switch (i % 20) {
            case 12:
                m.body = std::string("MAYBE !x\r\0", 10);
                v.expect = "BAD_CHOICE";
                break;
            case 13:
                m.body = std::string("%LIST\r\0", 7);
                v.expect = "LIST_CHOICES";
                break;
            case 14:
                m.subject = "%HELP";
                v.expect = "HELP";
                break;
            case 15:
                m.subject = "Re: %list";
                v.expect = "LIST_ELECTIONS";
                break;
            case 16:
                m.subject = "NOPE";
                v.expect = "NOT_DEFINED";
                break;
            case 17:
                v.net = 281;
                v.node = static_cast<int16_t>(i);
                v.expect = "NOT_VALIDATED";
                break;
            case 18:
                // The case alternates: 18 goes to OVER and 38 to LATER. The lower-case name is
                // expected to find its election all the same.
                m.subject = i % 40 == 18 ? "OVER" : "later";
                v.expect = i % 40 == 18 ? "TOO_LATE" : "TOO_SOON";
                break;
            case 19:
                // YES is not a choice of NULLS, whose only choice is A. The ballot is expected to
                // be recorded because of NULLOK.
                m.subject = "nulls";
                v.expect = "RECEIPT";
                v.election = "NULLS.VOT";
                break;
            default:
                v.expect = "RECEIPT";
                v.election = "ELECT1.VOT";
                break;
        }
        // Some bodies above were given a length that includes the NUL, while in others the
        // concatenation stopped before it. Cutting at the first NUL and adding one back makes them
        // all end the same way.
        m.body = std::string(m.body.c_str()) + std::string(1, '\0');
        add(v, m);
    }
    {
        // The address is that of the one line in ELECT1.VOT, so this second ballot has to be
        // refused and the ledger must keep the first.
        Voter v;  // already in the ledger
        v.name = "Old Voter";
        v.net = 280;
        v.node = 7;
        v.expect = "ALREADY_VOTED";
        TestMessage m;
        m.subject = "elect1";
        m.body = std::string("NO !again\r\0", 11);
        add(v, m);
    }
    // For CONF: ballots that wait, confirmations of ballots that waited before the run, and
    // wrong codes, a few of each kind in every batch.
    std::string store;
    // Sixteen of each kind. The kind is part of the net and i part of the node, so the addresses
    // differ among themselves and from those of the main batch.
    for (int i = 0; i < 48; ++i) {
        const int kind = i % 3;  // ballot, confirmation, wrong code
        Voter v;
        v.name = "Confirmer " + std::to_string(i);
        v.net = static_cast<int16_t>(350 + kind);
        v.node = static_cast<int16_t>(1 + i);
        TestMessage m;
        m.subject = kind == 0 ? "CONF" : "Re: CONF - confirm your ballot";
        const std::string line = "YES Confirmer_" + std::to_string(i) + " " + v.address() + " p";
        if (kind == 0) {
            m.body = std::string("YES !p\r\0", 8);
            v.expect = "ENQUIRY";
        } else {
            // The code is computed from i, so every build gives the same one, and its first byte
            // differs from voter to voter: 8 for i = 1 and 15 for i = 2.
            ConfirmationCode code;
            for (size_t b = 0; b < code.bytes.size(); ++b)
                code.bytes[b] = static_cast<uint8_t>(7 * i + 31 * b + 1);
            store += pending_entry(i + 1, NodeAddress{2, v.net, v.node, 0}, code, line) + "\r\n";
            // The right code is already in the store at this point, so only the message gets the
            // wrong one. For i = 2 the first byte goes from 15 to 240.
            if (kind == 2) code.bytes[0] ^= 0xff;
            m.body = "%CONFIRM " + code_text(code) + "\r" + std::string(1, '\0');
            v.expect = kind == 1 ? "RECEIPT" : "WRONG_CODE";
            if (kind == 1) v.election = "CONF.VOT";
        }
        add(v, m);
    }
    p.old_pending = store;
    {
        FILE* f = std::fopen((base + "/work/CONF.PND").c_str(), "wb");
        std::fwrite(store.data(), 1, store.size(), f);
        std::fclose(f);
    }
    // Messages that are not for the robot and must stay as they are.
    for (int i = 0; i < 12; ++i) {
        // v.expect stays empty, and that is how the census knows a message the robot must not
        // touch. The three variants differ from a valid ballot in the addressee, the destination
        // node or the Sent bit.
        Voter v;
        v.name = "Bystander " + std::to_string(i);
        v.net = 400;
        v.node = static_cast<int16_t>(1 + i);
        TestMessage m;
        m.subject = "ELECT1";
        m.body = std::string("YES !pw\r\0", 9);
        if (i % 3 == 0) m.to = "Sysop";
        if (i % 3 == 1) m.dest_node = 2;
        if (i % 3 == 2) m.attr = 0x0008;  // Sent
        add(v, m);
    }

    // The file is empty; what it tells is its modification time.
    if (layout.stamp) {
        std::string stamp = base + "/netmail/urnkeep.tim";
        FILE* f = std::fopen(stamp.c_str(), "wb");
        std::fclose(f);
        struct timespec t[2] = {{when - 3600, 0}, {when - 3600, 0}};
        ::utimensat(AT_FDCWD, stamp.c_str(), t, 0);
    }
    return p;
}

// Works in two stages. The first reads the message directories, the pending store, the ledgers and
// the journal and files what it finds under the index of a voter; the second goes through the
// voters and compares this with what each should have got. It reads the node and changes nothing,
// so it can be taken after a run that was stopped at any point.
Census take_census(const TestNode& node, const Population& p) {
    Census c;
    auto fault = [&](const std::string& s) { c.faults.push_back(s); };
    const std::string base =
        p.layout.base.empty() ? node.root() : node.root() + "/" + p.layout.base;

    // Originals are recognised by their bytes and replies by the address they go to. Both maps
    // lead to an index into p.voters, which the vectors below share.
    std::map<std::string, size_t> by_identity, by_address;
    for (size_t i = 0; i < p.voters.size(); ++i) {
        by_identity[identity(p.voters[i].bytes)] = i;
        by_address[p.voters[i].address()] = i;
    }
    std::vector<std::vector<std::string>> places(p.voters.size());
    std::vector<bool> marked(p.voters.size(), false);
    std::vector<std::vector<std::string>> replies(p.voters.size());
    std::vector<std::vector<std::string>> codes(p.voters.size());  // of the confirmation requests

    for (const char* d : {"netmail", "move", "emove"}) {
        for (const auto& e : std::filesystem::directory_iterator(base + "/" + d)) {
            if (!e.is_regular_file()) continue;
            std::string name = e.path().filename().string();
            std::string where = std::string(d) + "/" + name;
            if (!is_message_name(name)) {
                // The stamp and the run's lock file belong there.
                if (std::string(d) == "netmail" && name != "urnkeep.tim" && name != "urnkeep.lck")
                    c.other_files.push_back(where);
                continue;
            }
            std::string bytes = node.read(dir_of(p, where));
            // identity() leaves out the Attribute word, so an original is still found after it was
            // marked Recd or moved under another name.
            auto it = by_identity.find(identity(bytes));
            if (it != by_identity.end()) {
                const Voter& v = p.voters[it->second];
                places[it->second].push_back(where);
                if (bytes.size() >= 190 && (static_cast<uint8_t>(bytes[186]) & RECD))
                    marked[it->second] = true;
                // The lookup ignores the Attribute word, so a mark on a bystander's message shows
                // only in this comparison of all the bytes.
                if (v.expect.empty() && bytes != v.bytes)
                    fault(where + " is not for the robot but was changed");
                if (std::string(d) == "netmail" && name != v.file)
                    fault(where + " is " + v.file + " under another name");
                continue;
            }
            // A reply starts with the robot's name as its sender. The length of 14 is given so
            // that the closing NUL is compared as well.
            if (bytes.compare(0, 14, std::string("urnkeep v1.23\0", 14)) != 0) {
                fault(where + " is neither an original message nor a reply");
                continue;
            }
            if (std::string(d) != "netmail") fault(where + " is a reply outside netmail/");
            // An incomplete reply counts as a fault and not as an answer, so its voter is treated
            // below as unanswered.
            std::string why = reply_fault(bytes);
            if (!why.empty()) {
                fault("reply " + where + " is incomplete: " + why);
                continue;
            }
            ++c.replies;
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
            std::string to = std::to_string(h.destZone) + ":" + std::to_string(h.destNet) + "/" +
                             std::to_string(h.destNode) + "." + std::to_string(h.destPoint);
            auto v = by_address.find(to);
            if (v == by_address.end()) {
                fault("reply " + where + " goes to " + to + ", who sent nothing");
                continue;
            }
            // The kind comes first and is followed by a space; the comparison with v.expect
            // further down depends on that.
            replies[v->second].push_back(reply_kind_name(bytes) + " in " + where);
            // The text searched for is 11 characters long with its CR LF, and the code after it
            // takes 19, hyphens included.
            if (size_t at = bytes.find("\r\n%CONFIRM "); at != std::string::npos)
                codes[v->second].push_back(bytes.substr(at + 11, 19));
        }
    }

    std::map<std::string, std::set<size_t>> recorded;  // ledger -> voters
    // The pending store: whole lines; each line this run added comes from a request that asked
    // for it, once, and every confirmation request names the ballot of its line, with its code.
    {
        std::string store = node.read(dir_of(p, "work/CONF.PND"));
        if (std::string why = text_fault(store); !why.empty())
            fault("CONF.PND is not whole lines: " + why);
        // A run may only add to the store, so the old content must still be its beginning, byte
        // for byte.
        if (store.compare(0, p.old_pending.size(), p.old_pending) != 0)
            fault("CONF.PND lost what it held before the run");
        std::map<size_t, std::vector<std::string>> lines;  // voter -> lines added
        // Without the minimum, substr would throw on a store that has become shorter than it was.
        for (const std::string& line :
             crlf_lines(store.substr(std::min(store.size(), p.old_pending.size())))) {
            // The address is the second field of a line, except in a line starting with P, where
            // one more field stands before it.
            std::string who = line.substr(2, line.find(' ', 2) - 2);
            if (line[0] == 'P') who = line.substr(line.find(' ', 2) + 1);
            who = who.substr(0, who.find(' '));
            auto v = by_address.find(who);
            if (v == by_address.end()) {
                fault("CONF.PND holds \"" + line + "\" from nobody");
                continue;
            }
            lines[v->second].push_back(line);
        }
        for (size_t i = 0; i < p.voters.size(); ++i) {
            const Voter& v = p.voters[i];
            const std::vector<std::string>& added = lines[i];
            const bool asks = v.expect == "ENQUIRY" || v.expect == "WRONG_CODE";
            if (!added.empty() && !asks) fault(v.file + " put \"" + added[0] + "\" into CONF.PND");
            if (added.size() > 1)
                fault(v.file + " put " + std::to_string(added.size()) + " lines into CONF.PND");
            // An answer promises the voter a pending line, so one without the other is a fault. A
            // line without an answer is only listed, as it can come from a run stopped in between.
            // A wrong code also asks for a new line.
            if (asks && !replies[i].empty() && added.size() != 1)
                fault(v.file + " was answered, and CONF.PND holds " + std::to_string(added.size()) +
                      " lines of it, not one");
            if (asks && replies[i].empty() && added.size() == 1)
                c.pending_unanswered.push_back(v.file);
            for (const std::string& code : codes[i]) {
                // The request shows the code with hyphens and the store holds it without. The
                // spaces around it make sure that a whole field matches.
                std::string symbols = code;
                std::erase(symbols, '-');
                if (added.empty() || added[0].find(" " + symbols + " ") == std::string::npos)
                    fault(v.file + " got a confirmation request whose code no line holds");
            }
        }
    }

    for (const char* ledger : {"ELECT1.VOT", "NULLS.VOT", "CONF.VOT"}) {
        std::string path = "work/" + std::string(ledger);
        // A ledger that does not exist is no fault in itself; a voter who got a receipt for it is
        // reported below.
        if (!node.exists(dir_of(p, path))) continue;
        std::string bytes = node.read(dir_of(p, path));
        std::string why = text_fault(bytes);
        if (!why.empty()) fault(std::string(ledger) + " is not whole lines: " + why);
        std::set<std::string> seen;
        // The conditional yields a temporary vector, which lives as long as this reference.
        const auto& old =
            p.old_ballots.count(ledger) ? p.old_ballots.at(ledger) : std::vector<std::string>{};
        for (const std::string& line : crlf_lines(bytes)) {
            std::vector<std::string> fields;
            size_t pos = 0;
            // Splits at every single space, so two in a row give an empty field and the count is
            // no longer 4. "YES Old_Voter 2:280/7.0 pw" gives exactly four.
            for (;;) {
                size_t sp = line.find(' ', pos);
                fields.push_back(line.substr(pos, sp - pos));
                if (sp == std::string::npos) break;
                pos = sp + 1;
            }
            if (fields.size() != 4) {
                fault(std::string(ledger) + " has a line of " + std::to_string(fields.size()) +
                      " fields: \"" + line + "\"");
                continue;
            }
            // Checked before the old lines are skipped, so a new ballot from an address that had
            // already voted before the run is caught too.
            if (!seen.insert(fields[2]).second)
                fault(std::string(ledger) + " counts " + fields[2] + " twice");
            bool was_there = false;
            for (const auto& o : old) was_there |= o == line;
            if (was_there) continue;
            ++c.ballots;
            auto v = by_address.find(fields[2]);
            // A voter who should not be recorded has an empty election, which equals no ledger
            // name, so a refused ballot that was recorded is reported here as well.
            if (v == by_address.end() || p.voters[v->second].election != ledger) {
                fault(std::string(ledger) + " holds a ballot nobody sent: \"" + line + "\"");
                continue;
            }
            recorded[ledger].insert(v->second);
        }
    }

    // The requests whose ballots the journal of a stopped run names: a batch's lines are forced
    // with its journal entries before its requests are marked, so a run stopped between the two
    // leaves lines whose requests are not marked yet, which the next run marks and answers.
    std::set<std::string> journalled;
    if (node.exists(dir_of(p, "work/urnkeep.jnl"))) {
        // The journal names a message by its path; only the file name is kept, to compare with
        // v.file.
        for (const JournalEntry& e :
             read_journal_text(node.read(dir_of(p, "work/urnkeep.jnl"))).entries)
            if (e.ballot()) journalled.insert(std::filesystem::path(e.message).filename().string());
    }

    for (size_t i = 0; i < p.voters.size(); ++i) {
        const Voter& v = p.voters[i];
        // A move by copy stopped between naming the copy and deleting the source leaves the
        // marked message in the netmail directory and its copy in the move directory: the
        // state "still in the netmail directory although MOVE is set" of "After a crash".
        bool copy_left_behind =
            places[i].size() == 2 && marked[i] &&
            (places[i][0].rfind("netmail/", 0) == 0) != (places[i][1].rfind("netmail/", 0) == 0);
        if (places[i].size() > 1 && !copy_left_behind)
            fault(v.file + " exists twice: " + file_names(places[i]));
        if (copy_left_behind) c.copies_left.push_back(v.file);
        // A request that was marked and answered but still lies in netmail, although MOVE or KILL
        // is set, is listed and not called a fault.
        if ((p.layout.move || p.layout.kill) && !v.expect.empty() && marked[i] &&
            !replies[i].empty() && !places[i].empty() && !copy_left_behind &&
            places[i][0].rfind("netmail/", 0) == 0)
            c.undisposed.push_back(v.file);
        if (v.expect.empty()) {
            if (places[i].empty()) fault(v.file + " is not for the robot but vanished");
            if (!replies[i].empty()) fault(v.file + " is not for the robot but was answered");
            continue;
        }
        if (places[i].empty()) {
            // A message may disappear only if KILL is set without MOVE, and then only once its
            // reply exists.
            if (!p.layout.kill || p.layout.move)
                fault(v.file + " vanished");
            else if (replies[i].empty())
                fault(v.file + " was deleted without an answer");
        }
        if (replies[i].size() > 1)
            fault(v.file + " was answered more than once: " + file_names(replies[i]));
        // rfind from position 0 tests the beginning of the text, and the space after the kind
        // keeps a longer name with the same start from passing.
        for (const auto& r : replies[i])
            if (r.rfind(v.expect + " ", 0) != 0)
                fault(v.file + " should get " + v.expect + " but got " + r);
        bool gone = places[i].empty();
        // With KILL an answered message is gone and its mark with it, so a missing file counts as
        // handled.
        bool handled = marked[i] || gone;
        // The mark has to be set before the move; otherwise a message outside netmail could not be
        // shown to have been handled.
        if (!places[i].empty() && places[i][0].rfind("netmail/", 0) != 0 && !marked[i])
            fault(v.file + " was moved without its Recd mark");
        if (!replies[i].empty() && !handled) fault(v.file + " was answered but not marked Recd");
        bool in_ledger = !v.election.empty() && recorded[v.election].count(i);
        if (in_ledger && !handled && !journalled.count(v.file))
            fault(v.file + " is in the ledger but neither marked Recd nor in the journal");
        // A missing answer is no fault here, since a stopped run can leave one. The lists separate
        // the requests already marked from those a later run can still find unmarked.
        if (replies[i].empty()) {
            (handled ? c.marked_unanswered : c.unmarked_unanswered).push_back(v.file);
        }
        // The ballot has to be in the ledger before its receipt exists, so the opposite case is a
        // fault, while a ballot without a receipt is only listed below.
        if (v.expect == "RECEIPT" && !replies[i].empty() && !in_ledger)
            fault(v.file + " got a receipt but its ballot is not in " + v.election);
        if (in_ledger && replies[i].empty()) c.recorded_unanswered.push_back(v.file);
    }
    return c;
}

// Puts each fault on its own line and the rest on one. Of the requests never handled it gives the
// number and the first name, because after an early stop they can be almost the whole batch.
std::string census_text(const Census& c) {
    std::string s;
    for (const auto& f : c.faults) s += "  fault: " + f + "\n";
    s += "  replies " + std::to_string(c.replies) + ", new ballots " + std::to_string(c.ballots);
    s += "; marked but unanswered [" + file_names(c.marked_unanswered) + "]";
    s += "; never handled " + std::to_string(c.unmarked_unanswered.size());
    if (!c.unmarked_unanswered.empty()) s += " (first " + c.unmarked_unanswered.front() + ")";
    s += "; recorded without receipt [" + file_names(c.recorded_unanswered) + "]";
    s += "; pending lines without reply [" + file_names(c.pending_unanswered) + "]";
    s += "; other files [" + file_names(c.other_files) + "]";
    s += "; originals beside their copies [" + file_names(c.copies_left) + "]";
    s += "; answered and not disposed of [" + file_names(c.undisposed) + "]\n";
    return s;
}

// Replaces the move directory right below the node's root with a link to a directory on another
// device, so that a move there cannot be a plain rename. dir_ is set only if all of this worked,
// and stays empty otherwise.
OtherDevice::OtherDevice(const TestNode& node) {
    struct stat a, b;
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/var/tmp/urnkeep-move-XXXXXX";
    if (::stat(node.root().c_str(), &a) != 0 || !::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string move = node.root() + "/move";
    ::rmdir(move.c_str());  // the node's own, still empty
    // If both directories are on the same device the link would prove nothing, so the new
    // directory is removed again. The link also fails if the old move directory was not empty and
    // rmdir left it in place.
    if (::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::symlink(dir_.c_str(), move.c_str()) != 0) {
        std::filesystem::remove_all(dir_);
        dir_.clear();
    }
}

OtherDevice::~OtherDevice() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Takes /dev/shm only if it really is a tmpfs and can be written to. Otherwise the result is
// whatever TMPDIR says, which is a null pointer when the variable is not set.
const char* memory_disk_tmpdir() {
    struct statfs shm;
    bool on_tmpfs = ::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
                    ::access("/dev/shm", W_OK) == 0;
    return on_tmpfs ? "/dev/shm" : std::getenv("TMPDIR");
}

}  // namespace urnkeep::test
