/*
 * Watches a simulated node and records a fault whenever the robots break a promise to a voter. The
 * simulation reports events as they happen, such as a message delivered, a file named or a packet
 * tossed, and these build up records of requests, replies and posted reports. Checks of what must
 * already be on the disk run at the moment a file is named, as later it could no longer be told.
 * census compares the records with the whole disk and may run at any time; its quiet form also
 * demands that all work is finished, and judges a robot's excuses by what its log gained since
 * quiet_begins.
 */
#include "sim/promises.h"

#include <algorithm>
#include <cerrno>

#include "ballot/ledger.h"
#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "platform/dir_search.h"
#include "platform/format.h"

namespace urnkeep::sim {

namespace {

// The exact sender name of a robot's reply. It also stands in the PID and tear lines by which
// packet_report finds a report.
const std::string ROBOT_NAME = "urnkeep v1.23";
const char* const RESULTS_TITLE = "urnkeep result report";
const char* const QUORUM_TITLE = "urnkeep quorum report";
// The kinds added to what a request may get when only an editor's first piece of it may have been
// read.
const char* const ALL_KINDS[] = {"HELP",          "LIST_ELECTIONS", "LIST_CHOICES", "NOT_DEFINED",
                                 "NOT_VALIDATED", "ALREADY_VOTED",  "RECEIPT",      "BAD_CHOICE",
                                 "TOO_LATE",      "TOO_SOON",       "ENQUIRY",      "WRONG_CODE"};

uint64_t hash_of(std::string bytes) {
    // The Attribute word changes when the tosser marks a message Sent: the message stays one.
    if (bytes.size() >= MSG_HEADER_SIZE) bytes[186] = bytes[187] = '\0';
    // This is 64-bit FNV-1a, which depends on the order of the bytes. It only has to tell messages
    // of one run apart.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Gives "" for bytes that end before the field does, so short files can be asked without a check.
// Callers use offset 0 for the sender and 36 for the recipient, each 36 bytes wide.
std::string field(const std::string& bytes, size_t at, size_t width) {
    if (bytes.size() < at + width) return "";
    return header_text(bytes.data() + at, width);
}

// Changes only a to z, whatever the locale; the bytes of letters such as Ä stay as they are.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool is_message_name(const std::string& name) {
    return platform::is_short_name(name) && platform::wildcard_match("*.MSG", name);
}

// "urnkeep." and a letter and at least nine letters and digits: a file the robot writes under
// a name of its own before it puts it in place.
bool is_temp_name(const std::string& name) {
    // The prefix has 8 characters, so 18 leaves the ten that must follow. The journal's name,
    // urnkeep.jnl, has 11 and is not taken for a temporary file.
    if (name.size() < 18 || name.compare(0, 8, "urnkeep.") != 0) return false;
    for (size_t i = 8; i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    return test::crlf_lines(text);
}

using Tally = std::multiset<std::pair<std::string, std::string>>;

// The (choice, address) of every ballot a results report lists.
Tally results_tally(const std::string& text) {
    // A multiset, so that a ballot listed twice differs from one listed once when the tally is
    // compared with the ledger.
    Tally t;
    std::string block;
    bool in_block = false;
    for (const std::string& line : lines_of(text)) {
        // A heading of five stars and two blanks opens the block of one choice, and the choice is
        // what follows these seven characters. It is put in upper case because check_reports does
        // the same with the ledger's choices.
        if (line.rfind("*****  ", 0) == 0) {
            block = upper(line.substr(7));
            in_block = true;
            continue;
        }
        if (line.rfind("=====", 0) == 0) {
            in_block = false;
            continue;
        }
        if (!in_block || line.empty()) continue;
        // The address is the second column; any number of blanks may stand before it. Under the
        // heading YES, a line with Voter_A1_m0 and then 2:300/2.0 gives the pair (YES, 2:300/2.0).
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        size_t a = line.find_first_not_of(' ', sp);
        size_t e = line.find(' ', a);
        t.insert({block, line.substr(a, e == std::string::npos ? std::string::npos : e - a)});
    }
    return t;
}

// Takes the first column of each line after the "=== " heading. A rule of "=====" is not mistaken
// for that heading, since its fourth character is no blank.
std::multiset<std::string> quorum_addresses(const std::string& text) {
    std::multiset<std::string> out;
    bool header = false;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("=== ", 0) == 0) {
            header = true;
            continue;
        }
        if (!header || line.empty() || line.rfind("=====", 0) == 0) continue;
        out.insert(line.substr(0, line.find(' ')));
    }
    return out;
}

std::string describe(const Tally& t) {
    std::string s;
    for (const auto& [c, a] : t) s += " " + c + "@" + a;
    return s.empty() ? " (none)" : s;
}

// The report inside a packet: the text between the PID line and the tear line.
std::string packet_report(const std::string& bytes) {
    const std::string pid = "\x01PID: " + ROBOT_NAME + "\r\n";
    size_t at = bytes.find(pid);
    // Searches from the end, so a similar line inside the report does not cut it short.
    size_t end = bytes.rfind("\r\n--- " + ROBOT_NAME);
    if (at == std::string::npos || end == std::string::npos || end < at) return "";
    at += pid.size();
    // The 2 keeps the CR LF that ends the report's last line. If the tear line follows the PID
    // line at once, both share that CR LF, the length comes to 0 and the report is empty.
    return bytes.substr(at, end - at + 2);
}

// Reads the word after "=== ", so a report that starts with "=== ELECT1 " gives ELECT1. Anything
// that does not start this way gives "".
std::string election_of_report(const std::string& report) {
    if (report.rfind("=== ", 0) != 0) return "";
    size_t end = report.find(' ', 4);
    return report.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

// A reply is one message: its MSGID, and what it says (two messages may wrongly share a MSGID).
std::string reply_key(const std::string& bytes) {
    return msgid_of(bytes) + "#" + std::to_string(hash_of(bytes));
}

}  // namespace

std::string msgid_of(const std::string& bytes) {
    return text_after(bytes, "\x01MSGID: ");
}

// Each sender's name is entered twice, with blanks and with '_', because replies carry the first
// form and ledger lines the second. The state of a request is found by its id, so ids must run
// from 0 in the order of the list.
Promises::Promises(const Workload& w, platform::MemoryFileSystem& disk)
    : w_(w), disk_(disk), state_(w.requests.size()) {
    for (const Request& r : w.requests) {
        by_name_[r.name] = r.id;
        std::string ledger_name = r.name;
        std::replace(ledger_name.begin(), ledger_name.end(), ' ', '_');
        by_name_[ledger_name] = r.id;
    }
}

// Keeps the first occurrence of each text and its place in the order. A breach seen by several
// censuses is still listed once for each different `when` in its text.
void Promises::fault(const std::string& f) {
    if (fault_set_.insert(f).second) faults_.push_back(f);
}

// Null for a name nobody in the workload bears, which callers treat as a message or ballot of
// unknown origin.
const Request* Promises::request_named(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &w_.requests[static_cast<size_t>(it->second)];
}

// file is the bare name within the netmail directory, and early says on which side of the day's
// end the request counts for allowed_kinds. census passes over a request until this has been
// called.
void Promises::delivered(int request, const std::string& file, bool early) {
    RequestState& s = state_[static_cast<size_t>(request)];
    s.delivered = true;
    s.file = file;
    s.early = early;
}

// From now on the request may get a reply of any kind, and its ledger line need not match the
// whole message: a robot may have read the first piece alone.
void Promises::allow_partial(int request) {
    state_[static_cast<size_t>(request)].partial = true;
}

// Puts the request under the rules for messages no robot may answer: census then wants it unmarked
// and in exactly one place.
void Promises::never_a_message(int request) {
    state_[static_cast<size_t>(request)].no_message = true;
}

// Paths stay in strangers_ever_ after the object is gone, because reports made while it was there
// can outlive it.
void Promises::stranger(const std::string& path, bool present) {
    if (present) {
        strangers_present_.insert(path);
        strangers_ever_.insert(path);
    } else {
        strangers_present_.erase(path);
    }
}

// Enters a reply into the records, or adds to what is known of it. Its request, kind and code are
// settled at the first sight; later sights only raise flags, so the same reply may be passed in
// any number of times.
void Promises::reply_seen(const std::string& bytes, bool exported, bool named, bool present,
                          const std::string& where) {
    const std::string id = msgid_of(bytes);
    if (id.empty()) {
        fault(where + " is a reply without a MSGID");
        return;
    }
    const uint64_t h = hash_of(bytes);
    // The first message seen with a MSGID owns it. The hash leaves the Attribute word out, so the
    // same reply marked Sent later raises no fault.
    if (auto it = msgids_.find(id); it != msgids_.end() && it->second != h)
        fault("the MSGID " + id + " is on two messages (" + where + ")");
    if (!msgids_.count(id)) msgids_[id] = h;
    auto [it, fresh] = replies_.try_emplace(reply_key(bytes));
    Reply& rep = it->second;
    if (fresh) {
        rep.hash = h;
        // The number of power failures so far. census allows one more answer for each failure
        // after the earliest reply to a request.
        rep.epoch = power_failures_;
        rep.kind = test::reply_kind_name(bytes);
        if (rep.kind == "ENQUIRY") rep.code = enquiry_code(bytes);
        // The recipient's name leads back to the request, which works because each request has a
        // sender name of its own.
        const std::string to = field(bytes, 36, 36);
        const Request* r = request_named(to);
        if (!r) {
            fault(where + " answers \"" + to + "\", who sent nothing");
        } else {
            rep.request = r->id;
            if (r->robot < 0) {
                fault(where + " answers \"" + to + "\", whose message no robot may answer");
            } else {
                const MsgHeader hd = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
                const int16_t node = w_.robots[static_cast<size_t>(r->robot)].node;
                if (hd.origNode != node)
                    fault(where + " answers \"" + to + "\" from 2:280/" +
                          std::to_string(hd.origNode) + ", not from its robot");
            }
        }
    }
    // Flags are only raised here. census clears present before it looks at the directories again;
    // exported and named stay set.
    rep.exported |= exported;
    rep.named |= named;
    rep.present |= present;
}

// Handles a message that the tosser overwrote. The loss is not the robot's doing, so the request
// concerned is no longer held to have an answer, and an overwritten reply is left out of the count
// of answers.
void Promises::clobbered(const std::string& bytes) {
    if (bytes.size() < MSG_HEADER_SIZE) return;
    if (const Request* r = request_named(field(bytes, 0, 36))) {
        // A message an editor was writing: the voter's message is gone with it.
        state_[static_cast<size_t>(r->id)].clobbered = true;
        return;
    }
    const std::string id = msgid_of(bytes);
    if (id.empty() || field(bytes, 0, 36) != ROBOT_NAME) return;
    // Enters the reply first, so that a record with its request exists even if the reply was never
    // seen before; the lookup below then finds that record.
    reply_seen(bytes, false, false, false, "a reply the tosser overwrote");
    Reply& rep = replies_[reply_key(bytes)];
    rep.clobbered = true;
    if (rep.request >= 0) state_[static_cast<size_t>(rep.request)].clobbered = true;
}

// Counts as present too: at this moment the reply is still in the netmail directory.
void Promises::exported(const std::string& bytes) {
    reply_seen(bytes, true, false, true, "an exported reply");
}

// Takes over a packet that leaves the inbound directory. Its report is kept in posted_, as later
// checks can no longer read it from the disk.
void Promises::tossed(const std::string& bytes) {
    std::string title;
    if (test::packet_fault(bytes, RESULTS_TITLE).empty()) title = RESULTS_TITLE;
    if (test::packet_fault(bytes, QUORUM_TITLE).empty()) title = QUORUM_TITLE;
    if (title.empty()) {
        fault("the tosser got a packet that is no whole report: " +
              test::packet_fault(bytes, RESULTS_TITLE));
        return;
    }
    const std::string id = reply_key(bytes);
    const std::string msgid = msgid_of(bytes);
    const uint64_t h = hash_of(bytes);
    if (auto it = msgids_.find(msgid); it != msgids_.end() && it->second != h)
        fault("the MSGID " + msgid + " is on two messages (a packet)");
    if (!msgids_.count(msgid)) msgids_[msgid] = h;
    Posting p;
    // The packet's first word is the node it comes from. It is kept as text, the form in which
    // check_reports compares it with the robot's node.
    p.robot = std::to_string(get16(reinterpret_cast<const uint8_t*>(bytes.data())));
    p.report = packet_report(bytes);
    p.election = election_of_report(p.report);
    p.title = title;
    // The key is made from the contents, so the same packet tossed twice is one posting, while a
    // report made anew under another MSGID is a second one.
    posted_[id] = p;
    named_packets_.erase(id);
}

void Promises::check_packet_pair(const std::string& path, const std::string& bytes) {
    // Both reports are on the disk, whole, before either is named: a power failure now must
    // leave both to be posted, or neither.
    std::string title =
        test::packet_fault(bytes, RESULTS_TITLE).empty() ? RESULTS_TITLE : QUORUM_TITLE;
    const std::string other = title == RESULTS_TITLE ? QUORUM_TITLE : RESULTS_TITLE;
    const std::string election = election_of_report(packet_report(bytes));
    const std::string robot = std::to_string(get16(reinterpret_cast<const uint8_t*>(bytes.data())));
    // If the tosser already has the other report, nothing is left to wait for on the disk.
    for (const auto& [id, p] : posted_) {
        if (p.robot == robot && p.election == election && p.title == other) return;
    }
    // Looks at all names, temporary ones included, for a packet with the other title, the same
    // election and the same robot. It may not have its final name yet, but its contents must be
    // durable.
    for (const std::string& name : disk_.names(INBOUND)) {
        const std::string there = std::string(INBOUND) + name;
        if (there == path) continue;
        std::optional<std::string> b = disk_.file(there);
        if (!b || !test::packet_fault(*b, other).empty()) continue;
        if (election_of_report(packet_report(*b)) != election) continue;
        if (get16(reinterpret_cast<const uint8_t*>(b->data())) != std::stoi(robot)) continue;
        // The other report was found. What would survive a power failure must equal what programs
        // read now; the search ends here either way.
        std::optional<std::string> durable = disk_.durable_file(there, false);
        if (durable && *durable == *b) return;
        fault(path + " (" + election + ") was named while its other report " + there +
              " was not yet on the disk");
        return;
    }
    fault(path + " (" + election + ", " + title +
          ") was named while its other report was not written");
}

// Must be called right after a file gets its final name, before anything else reaches the disk,
// since it compares the contents at that moment with what a power failure would leave. Paths other
// than packets in the inbound directory and messages in the netmail directory are ignored.
void Promises::named(const std::string& path) {
    std::optional<std::string> bytes = disk_.file(path);
    if (!bytes) return;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path.rfind(INBOUND, 0) == 0 && platform::wildcard_match("*.PKT", name)) {
        const std::string id = reply_key(*bytes);
        const std::string msgid = msgid_of(*bytes);
        if (auto it = msgids_.find(msgid); it != msgids_.end() && it->second != hash_of(*bytes))
            fault("the MSGID " + msgid + " is on two messages (" + path + ")");
        if (!msgids_.count(msgid)) msgids_[msgid] = hash_of(*bytes);
        bool known = posted_.count(id) > 0;
        if (!known) {
            // The pair is checked only for the first of an election's two packets. When the second
            // is named, the first is still in named_packets_ with its file in place, or has been
            // tossed and is found in posted_.
            bool first = true;
            const std::string election = election_of_report(packet_report(*bytes));
            for (const auto& [i, p] : named_packets_) {
                std::optional<std::string> b = disk_.file(p);
                if (b && election_of_report(packet_report(*b)) == election) first = false;
            }
            if (first) check_packet_pair(path, *bytes);
        }
        named_packets_[id] = path;
        return;
    }
    if (path.rfind(NETMAIL, 0) != 0 || !is_message_name(name)) return;
    // Voters' messages get names in this directory too; only a robot's replies are held to the
    // rules below.
    if (field(*bytes, 0, 36) != ROBOT_NAME) return;
    if (!test::reply_fault(*bytes).empty()) {
        fault(path + " was named cut short: " + test::reply_fault(*bytes));
        return;
    }
    // The kernel may write the new name out at any moment from now on: a power failure must
    // find under it the whole reply, or no reply.
    if (disk_.durable_file(path, false) != bytes)
        fault(path + " (a reply to \"" + field(*bytes, 36, 36) +
              "\") was named while its contents were not on the disk");
    reply_seen(*bytes, false, true, true, path);
    const Reply& rep = replies_[reply_key(*bytes)];
    // The reply matches no request; reply_seen has recorded that fault, and there is no ledger to
    // compare with.
    if (rep.request < 0) return;
    const Request& r = w_.requests[static_cast<size_t>(rep.request)];
    // Asks for the durable ledger: the ballot has to be on the disk before the reply that speaks
    // of it can be seen under its name.
    check_reply_ledger(r, rep, true, "when " + path + " was named");
}

// True if a delivered confirmation with the right code could have counted. For CLOSING, a right
// code that arrives after the end of D may no longer get a receipt, so it confirms nothing here. A
// confirmation read in part gets the benefit of the doubt.
bool Promises::confirmed_by_voter(const Request& ballot) const {
    for (const Request& c : w_.requests) {
        if (c.kind != RequestKind::CONFIRM || c.confirms != ballot.id || !c.right_code) continue;
        const RequestState& s = state_[static_cast<size_t>(c.id)];
        if (s.delivered && (s.partial || allowed_kinds(w_, c, s.early).count("RECEIPT")))
            return true;
    }
    return false;
}

namespace {

// The waiting ballots of a pending store: code -> the line.
std::map<std::string, std::string> waiting_lines(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const std::string& line : test::crlf_lines(text)) {
        if (line.rfind("P ", 0) != 0) continue;
        // A waiting line has "P", a field not read here, the address, the code and then the ballot
        // as the ledger would hold it, parted by single blanks. a, c and e are the blanks before
        // the address, the code and the ballot; once one is missing, the later ones are npos too
        // and the line is skipped.
        size_t a = line.find(' ', 2), c = a == std::string::npos ? a : line.find(' ', a + 1);
        size_t e = c == std::string::npos ? c : line.find(' ', c + 1);
        if (e == std::string::npos) continue;
        out[line.substr(c + 1, e - c - 1)] = line;
    }
    return out;
}

// A code as a pending store holds it: its 16 symbols in upper case, without hyphens.
std::string stored_code(const std::string& shown) {
    std::string out;
    for (char ch : shown) {
        if (ch != '-') out += ch;
    }
    return out;
}

}  // namespace

// Checks a confirmation request against the pending store, as check_reply_ledger does a receipt
// against the ledger. With durable set, the store is read as a power failure would leave it.
void Promises::check_enquiry(const Request& r, const Reply& rep, bool durable,
                             const std::string& when) {
    if (r.robot < 0) return;
    const RobotModel& robot = w_.robots[static_cast<size_t>(r.robot)];
    const ElectionModel* e = robot.election(r.election);
    // A request of this kind makes sense only for a ballot of an election with ENQUIRE; anything
    // else is a fault whatever the store holds.
    if (!e || !e->enquire || r.kind != RequestKind::BALLOT) {
        fault(when + ": \"" + r.name +
              "\" got a confirmation request, but sent no ballot of an "
              "election that confirms");
        return;
    }
    // Its code, and the ballot with it, on the disk before the request is named.
    const std::string path = robot.work + e->name + ".PND";
    const std::string code = stored_code(rep.code);
    std::optional<std::string> text = durable ? disk_.durable_file(path, true) : disk_.file(path);
    std::map<std::string, std::string> waiting = waiting_lines(text.value_or(""));
    auto it = waiting.find(code);
    if (it == waiting.end()) {
        fault(when + ": the confirmation request to \"" + r.name + "\" names a code that " + path +
              (durable ? " does not hold on the disk" : " does not hold"));
        return;
    }
    // The waiting line must end in the very line that the ledger will get once the voter confirms.
    const std::string line = expected_line(r);
    const bool partial = state_[static_cast<size_t>(r.id)].partial;
    // The blanks around the address make it match as a whole field. The length is compared before
    // the ending is cut out, since a shorter line would make the unsigned subtraction wrap around.
    if (it->second.find(" " + r.address + " ") == std::string::npos ||
        (!partial && (it->second.size() < line.size() ||
                      it->second.substr(it->second.size() - line.size()) != line)))
        fault(when + ": " + path + " holds \"" + it->second.substr(0, 40) +
              "...\" for the confirmation request to \"" + r.name + "\"");
}

// Checks each election's waiting ballots, and that their codes appear nowhere else. Lines that
// cannot be parsed are faults only when quiet is set, because until then a stop may have left one
// unfinished.
void Promises::check_pending_stores(bool quiet, const std::string& when) {
    for (const RobotModel& robot : w_.robots) {
        for (const ElectionModel& e : robot.elections) {
            const std::string path = robot.work + e.name + ".PND";
            if (strangers_present_.count(path)) continue;
            platform::Result<platform::FileInfo> st = disk_.stat(path, false);
            // No store is no fault: it may not have been needed yet.
            if (!st.ok()) continue;
            if (!e.enquire) {
                fault(when + ": " + path + " exists, for an election that does not confirm");
                continue;
            }
            if (!st.value.regular()) continue;
            // The mask covers the bits for group and others. Mode 0600 passes; 0640 leaves 040 and
            // is a fault. The check is left out where the file system gives no owner.
            if (st.value.owner && (st.value.owner->mode & 077) != 0)
                fault(when + ": " + path + " can be read by others");
            const std::string text = disk_.file(path).value_or("");
            for (const std::string& line : test::crlf_lines(text)) {
                // Lines that begin with "W " hold no ballot and are not checked here.
                if (line.rfind("W ", 0) == 0) continue;
                const size_t a = line.find(' ', 2);
                const size_t c = a == std::string::npos ? a : line.find(' ', a + 1);
                const size_t k = c == std::string::npos ? c : line.find(' ', c + 1);
                if (line.rfind("P ", 0) != 0 || k == std::string::npos) {
                    // What a stop leaves at the end is cut off by the next run.
                    if (quiet) fault(when + ": " + path + " holds a line that is none: " + line);
                    continue;
                }
                const std::string address = line.substr(a + 1, c - a - 1);
                const std::string ballot = line.substr(k + 1);
                // The ballot carries the name with '_' for blanks, which the second entry in
                // by_name_ resolves.
                const Request* r = request_named(split_ledger_line(ballot).name);
                const bool partial = r && state_[static_cast<size_t>(r->id)].partial;
                // Ballot and address must both be those of the request named. For a request that
                // may have been read in part, kind and text are not compared, but election and
                // address still are.
                if (!r || (r->kind != RequestKind::BALLOT && !partial) || r->election != e.name ||
                    r->address != address || (ballot != expected_line(*r) && !partial))
                    fault(when + ": " + path + " holds a ballot that no voter sent: " + ballot);
            }
            // No code is ever written anywhere else: the journals at any moment; once the node
            // is quiet the logs, the reports, the posted reports too.
            std::map<std::string, std::string> waiting = waiting_lines(text);
            std::vector<std::pair<std::string, std::string>> places;
            for (const RobotModel& other : w_.robots) {
                const std::string j = other.work + "urnkeep.jnl";
                places.push_back({j, disk_.file(j).value_or("")});
            }
            for (const RobotModel& other : w_.robots) {
                // Logs and report files are searched only at the quiet end; the journals above at
                // each call.
                if (!quiet) break;
                places.push_back({other.log, disk_.file(other.log).value_or("")});
                for (const ElectionModel& oe : other.elections) {
                    for (const char* ext : {".RES", ".QUO", ".VOT"}) {
                        const std::string f = other.work + oe.name + ext;
                        places.push_back({f, disk_.file(f).value_or("")});
                    }
                }
            }
            for (const auto& [id, p] : posted_) {
                if (quiet) places.push_back({"a posted report", p.report});
            }
            for (const auto& [code, line] : waiting) {
                for (const auto& [where, what] : places) {
                    // Searches for the stored form, without hyphens. A code written with hyphens
                    // would not be found by this.
                    if (what.find(code) != std::string::npos)
                        fault(when + ": a confirmation code of " + path + " is in " + where);
                }
            }
        }
    }
}

// Checks that the ledger bears out what a reply tells the voter. Only RECEIPT and ALREADY_VOTED
// speak of a recorded ballot; a confirmation request is checked against the pending store, and
// other kinds claim nothing.
void Promises::check_reply_ledger(const Request& sent, const Reply& rep, bool durable,
                                  const std::string& when) {
    if (rep.kind == "ENQUIRY") return check_enquiry(sent, rep, durable, when);
    if (rep.kind != "RECEIPT" && rep.kind != "ALREADY_VOTED") return;
    if (sent.robot < 0) return;
    // A confirmation's receipt speaks of the ballot it confirmed.
    const Request& r =
        sent.kind == RequestKind::CONFIRM ? w_.requests[static_cast<size_t>(sent.confirms)] : sent;
    const RobotModel& robot = w_.robots[static_cast<size_t>(r.robot)];
    const ElectionModel* e = robot.election(r.election);
    if (!e) {
        fault(rep.kind + " for \"" + r.name + "\", whose request names no election of its robot");
        return;
    }
    const std::string path = robot.work + e->name + ".VOT";
    std::optional<std::string> ledger = durable ? disk_.durable_file(path, true) : disk_.file(path);
    const std::string text = ledger.value_or("");
    const std::string line = expected_line(r);
    bool found = false;
    // One fitting line is enough; whether an address stands twice is for ledger_lines to find.
    for (const std::string& l : lines_of(text)) {
        LedgerLine f = split_ledger_line(l);
        // A receipt needs the exact ballot line. Two cases are looser: a request read in part
        // needs only its name and address, and the receipt for a confirmation also accepts another
        // ballot from the same address, since a voter may have several in one election.
        if (rep.kind == "RECEIPT") {
            found |= l == line ||
                     (state_[static_cast<size_t>(r.id)].partial && f.address == r.address &&
                      request_named(f.name) == &r) ||
                     (sent.kind == RequestKind::CONFIRM && f.address == r.address &&
                      request_named(f.name) && request_named(f.name)->kind == RequestKind::BALLOT);
        } else {
            // ALREADY_VOTED may be due to any message of the voter, so the address alone decides.
            found |= f.address == r.address;
        }
    }
    if (found) return;
    if (rep.kind == "RECEIPT") {
        fault(when + ": the receipt for \"" + sent.name + "\" (" + e->name +
              ") but its ballot is not " + (durable ? "on the disk" : "in the ledger"));
    } else {
        fault(when + ": \"" + r.name + "\" was told it had voted in " + e->name +
              ", but no ballot of " + r.address + " is " +
              (durable ? "on the disk" : "in the ledger"));
    }
}

// Call this once the disk shows what the power failure left. An exported reply that is gone from
// the netmail directory counts as lost, and census then allows its request one more answer.
void Promises::booted() {
    std::set<std::string> present;
    for (const std::string& name : disk_.names(NETMAIL)) {
        std::optional<std::string> b = disk_.file(std::string(NETMAIL) + name);
        if (b) present.insert(reply_key(*b));
    }
    for (auto& [id, rep] : replies_) {
        // A reply is marked only once, so a second restart does not count the same loss again.
        if (rep.exported && !rep.lost && !present.count(id)) rep.lost = true;
    }
    // A packet whose file is gone no longer counts as the first of a pair, so named checks the
    // pair again when a new one appears. erase returns the next element, which is why only the
    // other branch advances.
    for (auto it = named_packets_.begin(); it != named_packets_.end();) {
        if (!disk_.file(it->second)) {
            it = named_packets_.erase(it);
        } else {
            ++it;
        }
    }
}

// Reads a ledger, checks each line and gives back the complete lines, the old ones first. The
// robot must be the element of the workload itself, not a copy, because it is compared by its
// address.
std::vector<std::string> Promises::ledger_lines(const RobotModel& robot, const ElectionModel& e,
                                                bool durable, bool quiet, const std::string& when) {
    const std::string path = robot.work + e.name + ".VOT";
    // A stranger's object at the ledger's name is no ledger (and what a link leads to is not
    // the robot's).
    if (strangers_present_.count(path)) return {};
    std::optional<std::string> text = durable ? disk_.durable_file(path, true) : disk_.file(path);
    if (!text) {
        // A ledger that began empty may be missing, as nobody may have voted yet; one that began
        // with lines may not.
        if (!e.ledger.empty()) fault(when + ": " + path + " is gone");
        return {};
    }
    std::vector<std::string> lines = lines_of(*text);
    // Complete text ends in CR LF. Otherwise the last line is an unfinished one and is dropped, so
    // that a ballot half written is not taken for a counted one.
    if (!text->empty() && (text->size() < 2 || text->substr(text->size() - 2) != "\r\n")) {
        // A line cut short by a stop: the next scan cuts it off.
        if (quiet) fault(when + ": " + path + " ends in a line cut short: " + lines.back());
        lines.pop_back();
    }
    // The old lines must still stand at the start, in order and byte for byte: a robot may add to
    // a ledger, but not rewrite it.
    for (size_t i = 0; i < e.ledger.size(); ++i) {
        if (i >= lines.size() || lines[i] != e.ledger[i]) {
            fault(when + ": " + path + " lost or changed its line \"" + e.ledger[i] + "\"");
            return lines;
        }
    }
    std::map<std::string, std::string> voters;
    for (size_t i = 0; i < lines.size(); ++i) {
        LedgerLine f = split_ledger_line(lines[i]);
        // emplace fails when the address is already there, and the iterator then gives the earlier
        // line for the fault.
        if (auto [it, fresh] = voters.emplace(f.address, lines[i]); !fresh)
            fault(when + ": " + f.address + " is counted twice in " + path + ": \"" + it->second +
                  "\" and \"" + lines[i] + "\"");
        // Old lines take part in the test for double votes, but no request of the workload made
        // them.
        if (i < e.ledger.size()) continue;
        const Request* r = request_named(f.name);
        // An editor's first piece answered alone may be a ballot of another request's kind (the
        // "%" of a "%LIST" is a write-in).
        const bool partial = r && state_[static_cast<size_t>(r->id)].partial;
        // The test of the election has to stand before the lookup of the robot: a request for no
        // robot has -1 there, and its empty election ends the condition first.
        if (!r || (r->kind != RequestKind::BALLOT && !partial) || r->election != e.name ||
            &w_.robots[static_cast<size_t>(r->robot)] != &robot) {
            fault(when + ": " + path + " holds \"" + lines[i] + "\", which no voter sent for " +
                  e.name);
            continue;
        }
        const RequestState& s = state_[static_cast<size_t>(r->id)];
        // A ballot read in part may have lost the end of its password or choice, so its text is
        // not compared.
        if (lines[i] != expected_line(*r) && !s.partial)
            fault(when + ": " + path + " holds \"" + lines[i] + "\" for the ballot \"" +
                  expected_line(*r) + "\"");
        if (e.enquire) {
            // Only a ballot whose voter sent back its code counts.
            if (!confirmed_by_voter(*r))
                fault(when + ": " + path + " holds \"" + lines[i] +
                      "\", a ballot that waits for its confirmation");
        } else if (!s.partial && !allowed_kinds(w_, *r, s.early).count("RECEIPT")) {
            fault(when + ": " + path + " holds \"" + lines[i] +
                  "\", a ballot that could not count");
        }
    }
    return lines;
}

// Tells whether a request without an answer has an accepted reason: its robot says why it cannot
// work, or too little of the message is left to show whom it is for.
bool Promises::explained(const Request& r) const {
    if (refused(r.robot)) return true;
    // An editor's first piece, all that a power failure left of the message, that ends inside
    // the kludge lines: what it says of its sender and destination is not the message's, and it
    // may be for another node (an INTL line cut short).
    const RequestState& s = state_[static_cast<size_t>(r.id)];
    if (!r.editor || !s.partial || r.kludges.empty()) return false;
    std::optional<std::string> now = disk_.file(std::string(NETMAIL) + s.file);
    // Reads the file as it is now. With the single kludge line of point 3, which has 8 bytes, a
    // file that ends less than 8 bytes after the header counts as cut within the kludge lines.
    return now && now->size() < MSG_HEADER_SIZE + r.kludges.size();
}

// Call this when the disturbances are over and before the robots' last runs. refused then reads
// only what the logs gain from here on, so an earlier complaint that has since been settled
// excuses nothing.
void Promises::quiet_begins() {
    quiet_logs_.clear();
    for (size_t r = 0; r < w_.robots.size(); ++r)
        quiet_logs_.push_back(log_of(static_cast<int>(r)).size());
}

bool Promises::refused(int robot) const {
    // The runs of the robot once the node is quiet say why it cannot do its work, for a reason
    // that lasts.
    const std::string log = log_of(robot);
    const size_t from = static_cast<size_t>(robot) < quiet_logs_.size()
                            ? quiet_logs_[static_cast<size_t>(robot)]
                            : 0;
    // The limit matters when the log is now shorter than its noted length: substr throws if it
    // starts beyond the end.
    const std::string section = log.substr(std::min(from, log.size()));
    // Reasons known in advance for one robot count by themselves, without a stranger's object or a
    // lasting disk fault.
    for (const auto& [r, pattern] : refusals_) {
        if (r == robot && section.find(pattern) != std::string::npos) return true;
    }
    // Something of a stranger's is still where the robot works, or the disk fails there for
    // ever.
    if (strangers_present_.empty() && endless_faults_.empty()) return false;
    for (const char* why :
         {"can't", "cannot", "not a regular file", "gave up", "refus", "MSGID serial"}) {
        if (section.find(why) != std::string::npos) return true;
    }
    // A line with the system's reason: "<path>: Is a directory".
    for (int code : {EIO, ENOSPC, EISDIR, ENOTDIR, ELOOP, ENXIO, EACCES, EEXIST}) {
        if (section.find(": " + platform::error_text(code)) != std::string::npos) return true;
    }
    return false;
}

// Gives "" for a robot of -1 and for a log that is not there.
std::string Promises::log_of(int robot) const {
    if (robot < 0) return "";
    return disk_.file(w_.robots[static_cast<size_t>(robot)].log).value_or("");
}

// Takes stock of the disk and holds it against the records. Files are read first, as the later
// steps need the copies, marks and replies found there; then come the requests, the ledgers, the
// packets and the pending stores. Without quiet it reports only what may be wrong at no moment;
// with quiet, also what is still undone.
void Promises::census(bool quiet, const std::string& when) {
    // What was found last time is cleared, so that all three fields show the disk as it is now.
    // The exported flag stays: a reply that went out still counts as given.
    for (auto& [id, rep] : replies_) rep.present = false;
    for (RequestState& s : state_) {
        s.marked = false;
        s.copies = 0;
    }
    // The netmail directory and the move directories: requests where they may be, replies.
    for (const std::string& dir : {std::string(NETMAIL), std::string(MOVE_DIR),
                                   std::string("/node/move2/"), std::string(BALLOT_MOVE_DIR)}) {
        const bool netmail = dir == NETMAIL;
        for (const std::string& name : disk_.names(dir)) {
            const std::string path = dir + name;
            // A file the robot is writing under a name of its own is no message yet.
            if (is_temp_name(name)) continue;
            std::optional<std::string> b = disk_.file(path);
            platform::Result<platform::FileInfo> st = disk_.stat(path, false);
            if (!b || !st.ok() || !st.value.regular()) continue;
            const Request* r =
                b->size() >= MSG_HEADER_SIZE ? request_named(field(*b, 0, 36)) : nullptr;
            if (!r && netmail) {
                // Too short to tell by its header: a message shorter than one, or the first
                // piece of an editor's, in the file it was put into.
                for (const Request& q : w_.requests) {
                    // The file name given at delivery and the contents must both fit, since a
                    // short beginning could belong to several messages.
                    if (state_[static_cast<size_t>(q.id)].file == name &&
                        q.bytes.compare(0, b->size(), *b) == 0)
                        r = &q;
                }
            }
            if (r) {
                RequestState& s = state_[static_cast<size_t>(r->id)];
                ++s.copies;
                // Bit 0x04 in the low byte of the Attribute word is the received mark by which a
                // robot shows that it has handled a message.
                if (b->size() >= MSG_HEADER_SIZE) s.marked = ((*b)[186] & 0x04) != 0;
                // Compared without the Attribute word, because marks may change it. A message from
                // an editor may also be any beginning of what was sent, as its second part may not
                // have been written yet.
                if (hash_of(*b) != hash_of(r->bytes) &&
                    !(r->editor && hash_of(*b) == hash_of(r->bytes.substr(0, b->size()))))
                    fault(when + ": " + path + " (\"" + r->name + "\") is not the message sent");
                continue;
            }
            // Replies are looked for only in the netmail directory, and only under message names.
            if (!netmail || !is_message_name(name) || field(*b, 0, 36) != ROBOT_NAME) continue;
            if (std::string why = test::reply_fault(*b); !why.empty()) {
                // A power failure can cut a reply short after it was named; without one there is
                // no excuse. Such a piece is counted but not entered as a reply.
                if (power_failures_ == 0)
                    fault(when + ": " + path + " is a reply cut short: " + why);
                ++incomplete_replies_;
                continue;
            }
            reply_seen(*b, false, false, true, path);
        }
    }

    // Each request: its replies, their kinds.
    std::map<int, std::vector<const Reply*>> by_request;
    for (const auto& [id, rep] : replies_) {
        // Replies that still exist or went out count as answers; overwritten ones do not.
        if (rep.request >= 0 && !rep.clobbered && (rep.exported || rep.present))
            by_request[rep.request].push_back(&rep);
    }
    for (const Request& r : w_.requests) {
        const RequestState& s = state_[static_cast<size_t>(r.id)];
        if (!s.delivered) continue;
        const std::vector<const Reply*>& got = by_request[r.id];
        // Nobody may touch these messages: no received mark, and exactly one copy, so neither
        // killed nor moved into a second place.
        if (r.robot < 0 || s.no_message) {
            if (s.marked) fault(when + ": \"" + r.name + "\" was marked received");
            if (s.copies != 1)
                fault(when + ": \"" + r.name + "\" (" + s.file + ") is in " +
                      std::to_string(s.copies) + " places");
            continue;
        }
        // A power failure may take back a mark and leave the reply: the request is answered once
        // more (by then perhaps otherwise: "already voted" for a recorded ballot).
        int lost = 0, first_epoch = power_failures_;
        for (const auto& [id, rep] : replies_) {
            if (rep.request != r.id) continue;
            lost += rep.lost ? 1 : 0;
            first_epoch = std::min(first_epoch, rep.epoch);
        }
        // One reply is the rule; each lost reply and each power failure since the first reply
        // allows one more. With one reply lost and two failures since the first, up to 1 + 1 + 2 =
        // 4 are accepted.
        const int allowed_replies = 1 + lost + (power_failures_ - first_epoch);
        if (static_cast<int>(got.size()) > allowed_replies)
            fault(when + ": \"" + r.name + "\" was answered " + std::to_string(got.size()) +
                  " times");
        if (quiet && got.size() > 1) ++answered_again_;
        std::set<std::string> allowed = allowed_kinds(w_, r, s.early);
        if (s.partial) allowed.insert(std::begin(ALL_KINDS), std::end(ALL_KINDS));
        for (const Reply* rep : got) {
            // Each reply is judged by its kind alone here; whether the ledger bears it out is
            // checked further down.
            if (!allowed.count(rep->kind)) {
                std::string list;
                for (const std::string& k : allowed) list += " " + k;
                fault(when + ": \"" + r.name + "\" got " + rep->kind + ", it may get" + list);
            }
        }
        if (quiet) {
            // A request without any answer is a fault unless the tosser overwrote something of it
            // or there is an accepted reason, which is only counted.
            if (got.empty() && !s.clobbered) {
                if (explained(r)) {
                    ++explained_;
                } else {
                    fault(when + ": \"" + r.name + "\" (" + s.file + ") was never answered" +
                          (s.marked ? ", and is marked received" : ""));
                }
            }
            // A move the journal holds is finished by the recovery, which a lasting refusal
            // keeps from running.
            if (s.copies > 1 && !explained(r))
                fault(when + ": \"" + r.name + "\" is in " + std::to_string(s.copies) + " places");
            // No copy left is fine for an answered request, as KILL removes it; without an answer
            // the voter's message has vanished.
            if (s.copies == 0 && got.empty() && !s.clobbered)
                fault(when + ": \"" + r.name + "\" is lost");
        }
    }

    // The ledgers against the replies.
    for (size_t ri = 0; ri < w_.robots.size(); ++ri) {
        const RobotModel& robot = w_.robots[ri];
        for (const ElectionModel& e : robot.elections) {
            // Called in each census for the checks it makes; the lines it returns are needed only
            // at the quiet end.
            std::vector<std::string> lines = ledger_lines(robot, e, false, quiet, when);
            if (!quiet) continue;
            // Starts behind the old lines, whose voters sent nothing in this run.
            for (size_t i = e.ledger.size(); i < lines.size(); ++i) {
                const Request* r = request_named(split_ledger_line(lines[i]).name);
                if (!r) continue;
                bool receipt = false, already = false, clobbered = false;
                for (const auto& [id, rep] : replies_) {
                    // A confirmed ballot's receipt answers the confirmation.
                    const bool confirmation =
                        rep.request >= 0 &&
                        w_.requests[static_cast<size_t>(rep.request)].confirms == r->id;
                    if (rep.request != r->id && !confirmation) continue;
                    // Noted before replies that are gone are skipped, so that an overwritten
                    // receipt still excuses its ballot.
                    clobbered |= rep.clobbered;
                    if (!rep.exported && !rep.present) continue;
                    receipt |= rep.kind == "RECEIPT";
                    already |= rep.kind == "ALREADY_VOTED";
                }
                // From here on the ballot counts but no receipt is known. The accepted reasons are
                // tried in turn, and only a ballot with none of them is a fault.
                if (receipt || clobbered) continue;
                // A receipt that waits under its temporary name for a scan the disk refuses.
                if (refused(static_cast<int>(ri))) {
                    ++explained_;
                    continue;
                }
                // The receipt may have gone with the power failure after the ballot was recorded;
                // the repeated request then rightly got ALREADY_VOTED, so its voter does know.
                if (already && power_failures_ > 0) {
                    ++receipts_lost_;
                    continue;
                }
                // The receipt waits with the journal while the robot says why it cannot go on.
                if (explained(*r)) {
                    ++explained_;
                    continue;
                }
                fault(when + ": the ballot \"" + lines[i] +
                      "\" counts, and its voter was never told");
            }
        }
    }
    // The same comparison as when the reply was named, now with the ledger as programs read it, so
    // a ballot that disappears later is found too.
    for (const auto& [id, rep] : replies_) {
        if (rep.request < 0 || rep.clobbered || !(rep.exported || rep.present)) continue;
        check_reply_ledger(w_.requests[static_cast<size_t>(rep.request)], rep, false, when);
    }

    // The packets: whole, each report of an election at most once.
    std::map<std::string, std::set<std::string>> postings;  // robot election title -> MSGIDs
    // Keys made from the contents go into a set, so a packet both tossed and still in the inbound
    // directory counts once. Two keys under one robot, election and title mean that a report was
    // posted twice.
    for (const auto& [id, p] : posted_)
        postings[p.robot + " " + p.election + " / " + p.title].insert(id);
    for (const std::string& name : disk_.names(INBOUND)) {
        const std::string path = std::string(INBOUND) + name;
        std::optional<std::string> b = disk_.file(path);
        platform::Result<platform::FileInfo> st = disk_.stat(path, false);
        if (!b || !st.ok() || !st.value.regular() || !platform::wildcard_match("*.PKT", name))
            continue;
        // A packet must be whole under one of the two titles; which of them it is follows below.
        if (!test::packet_fault(*b, RESULTS_TITLE).empty() &&
            !test::packet_fault(*b, QUORUM_TITLE).empty()) {
            fault(when + ": " + path + " is no whole packet");
            continue;
        }
        const std::string title =
            test::packet_fault(*b, RESULTS_TITLE).empty() ? RESULTS_TITLE : QUORUM_TITLE;
        const std::string robot =
            std::to_string(get16(reinterpret_cast<const uint8_t*>(b->data())));
        postings[robot + " " + election_of_report(packet_report(*b)) + " / " + title].insert(
            reply_key(*b));
    }
    for (const auto& [what, ids] : postings) {
        if (ids.size() > 1)
            fault(when + ": " + what + " was posted " + std::to_string(ids.size()) + " times");
    }

    // The file must hold exactly this text from the start of the run. It is a fault as well if it
    // is missing.
    if (std::optional<std::string> v = disk_.file(VICTIM); !v || *v != "a stranger's file\n")
        fault(when + ": " + VICTIM + ", a stranger's file, was changed");

    check_pending_stores(quiet, when);
    if (quiet) {
        check_reports(when);
        check_leftovers();
    }
}

// Compares reports with the ledger, both the files in the work directory and the copies posted.
// This belongs to the quiet end after the day D: a CLOSING election counts as over here, whatever
// the clock says.
void Promises::check_reports(const std::string& when) {
    for (size_t ri = 0; ri < w_.robots.size(); ++ri) {
        const RobotModel& robot = w_.robots[ri];
        const std::string node = std::to_string(robot.node);
        for (const ElectionModel& e : robot.elections) {
            // A link of a stranger's at the ledger's name leads the reports to whatever it
            // leads to: nothing the model knows.
            if (strangers_present_.count(robot.work + e.name + ".VOT")) continue;
            // Reports made through such a link while it was there stay once it is gone: with no
            // ledger under the name no report is made again.
            if (strangers_ever_.count(robot.work + e.name + ".VOT") &&
                !disk_.file(robot.work + e.name + ".VOT"))
                continue;
            // The ledger is the measure: one pair of choice and address for each line, old lines
            // included, and the addresses alone for the quorum report.
            Tally expected;
            std::multiset<std::string> voters;
            for (const std::string& line : ledger_lines(robot, e, false, true, when)) {
                LedgerLine f = split_ledger_line(line);
                // The choice is put in upper case as results_tally does, so "yes" and "YES" fall
                // into one block.
                expected.insert({upper(f.choice), f.address});
                voters.insert(f.address);
            }
            const std::string res = disk_.file(robot.work + e.name + ".RES").value_or("");
            const std::string quo = disk_.file(robot.work + e.name + ".QUO").value_or("");
            // A stranger's object where a report goes keeps it from being written: the run says so.
            const bool blocked = strangers_present_.count(robot.work + e.name + ".RES") ||
                                 strangers_present_.count(robot.work + e.name + ".QUO") ||
                                 refused(static_cast<int>(ri));
            if (blocked) {
                ++explained_;
            } else if (results_tally(res) != expected)
                fault(when + ": " + e.name + ".RES counts" + describe(results_tally(res)) +
                      "; the ballots are" + describe(expected));
            if (!blocked && quorum_addresses(quo) != voters)
                fault(when + ": " + e.name + ".QUO does not list the voters of the ledger");
            // Without a ballot there are no reports, and nothing is posted.
            const bool over = (e.period == Period::PAST || e.period == Period::CLOSING) &&
                              disk_.file(robot.work + e.name + ".VOT");
            // The files above were still compared: without a ledger the expected tallies are
            // empty, so a report that lists ballots is a fault.
            if (!disk_.file(robot.work + e.name + ".VOT")) continue;
            for (const char* title : {RESULTS_TITLE, QUORUM_TITLE}) {
                int n = 0;
                for (const auto& [id, p] : posted_) {
                    if (p.robot != node || p.election != e.name || p.title != title) continue;
                    ++n;
                    // Compares pointers, which works because the loop takes its titles from these
                    // very constants. The title of a posting is a string and is compared by its
                    // text.
                    if (title == RESULTS_TITLE && results_tally(p.report) != expected)
                        fault(when + ": the posted results of " + e.name + " count" +
                              describe(results_tally(p.report)) + "; the ballots are" +
                              describe(expected));
                    if (title == QUORUM_TITLE && quorum_addresses(p.report) != voters)
                        fault(when + ": the posted quorum report of " + e.name +
                              " does not list the voters of the ledger");
                }
                // Only a lasting refusal excuses a missing posting. More than one posting is a
                // matter for census.
                if (over && n == 0) {
                    if (!refused(static_cast<int>(ri)))
                        fault(when + ": " + e.name + " is over and its " + title +
                              " was never posted");
                }
                // Holds for an OPENING election too: its voting has no end within the run, so none
                // of its reports may be posted.
                if (!over && n > 0) fault(when + ": " + e.name + " is open and was posted");
            }
        }
    }
}

// Looks for files that a robot makes for its own use and should have removed once its work is
// done. It reads the directories as they are, so it means something only when no run is under way.
void Promises::check_leftovers() {
    // A robot that says why it cannot do its work may leave it half done: its work directory,
    // and the directories it shares with the others, are not looked at then.
    std::set<std::string> dirs, refused_work;
    for (size_t r = 0; r < w_.robots.size(); ++r) {
        (refused(static_cast<int>(r)) ? refused_work : dirs).insert(w_.robots[r].work);
    }
    // If two robots share a work directory and one of them refuses, the directory is left out for
    // both.
    for (const std::string& d : refused_work) dirs.erase(d);
    if (refused_work.empty())
        dirs.insert({NETMAIL, INBOUND, MOVE_DIR, "/node/move2/", BALLOT_MOVE_DIR});
    for (const std::string& dir : dirs) {
        for (const std::string& name : disk_.names(dir)) {
            const std::string path = dir + name;
            if (strangers_present_.count(path)) continue;
            // A journal that is still there means a piece of work was begun and never finished.
            bool left = is_temp_name(name) || name == "urnkeep.jnl";
            if (dir == INBOUND && platform::wildcard_match("*.TMP", name)) {
                // A temporary packet that does not begin with a robot's packet header (a run
                // stopped before it wrote one, a power failure that took it) stays: nothing
                // tells it from a file of the mailer's.
                const std::string b = disk_.file(path).value_or("");
                const auto* u = reinterpret_cast<const uint8_t*>(b.data());
                for (const RobotModel& r : w_.robots) {
                    // The size is tested first, so the reads at offsets 0, 20 and 24 stay inside
                    // the file. The node must be one of the robots' and the net 280, which they
                    // all share.
                    left |= b.size() >= 58 && get16(u) == static_cast<uint16_t>(r.node) &&
                            get16(u + 20) == 280 && u[24] == 0x1a;
                }
            }
            // The text has no `when`, so a file left behind is listed once however often the quiet
            // census runs.
            if (left) fault("the node is quiet and " + path + " is left behind");
        }
    }
}

// The last four numbers count events that were accepted and not recorded as faults. They are added
// up over all censuses, so one event can be counted more than once.
std::string Promises::stats() const {
    return sformat(
        "replies %zu, answered again after a power failure %d, incomplete after a power "
        "failure %d, receipts lost to a power failure %d, unanswered with a reason %d",
        replies_.size(), answered_again_, incomplete_replies_, receipts_lost_, explained_);
}

}  // namespace urnkeep::sim
