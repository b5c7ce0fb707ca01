// Hostile text stays data: voter names, subjects, choices and passwords that carry LF, CR,
// tab, NUL, Ctrl-Z, 0x01, printf format characters, 300-character words and 8-bit bytes go
// through a whole election (scan, second scan, reports, packets). None of them may add, hide
// or change a ledger line, a report line, a log line or a reply's structure.
//
// How this can fail: a name with a line end written into the ledger forges a ballot line; a
// tab or an empty name shifts the address out of its field, so the voter is not found again
// and votes twice; a Ctrl-Z ends every text-mode reading of the ledger there and hides the
// ballots after it; a NUL or 0x01 in a reply's text ends it early or makes a kludge line; a
// format character in a text used as a format prints stack contents; a 300-character word
// read in pieces becomes several ballots.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

using namespace std::string_literals;

// 2026-06-15 12:00 UTC: inside every voting period here; the day after the end posts.
const std::map<std::string, std::string> DURING = {{"URNKEEP_CLOCK", "1781524800"}};
const std::map<std::string, std::string> AFTER = {{"URNKEEP_CLOCK", "1798761600"}};  // 2027

struct Case {
    const char* what;
    std::string from;     // the 36 bytes of fromUserName as sent (cut or NUL-padded)
    std::string subject;  // the 72 bytes of the subject as sent
    std::string body;
    const char* reply;        // the reply it must get
    const char* ledger = "";  // the ledger that gains its ballot line, if any
};

std::vector<Case> cases() {
    return {
        {"name with a line end forging a ballot", "Eve\nYES Mallory 2:500/99.0 x", "ELECT1",
         "YES !pw\r", "RECEIPT", "ELECT1"},
        {"name with CR LF", "Eve\r\nNO Bob 2:500/98.0 y", "ELECT1", "NO !pw\r", "RECEIPT",
         "ELECT1"},
        {"name with a tab", "Tab\tName", "ELECT1", "YES !pw\r", "RECEIPT", "ELECT1"},
        {"empty name", "", "ELECT1", "YES !pw\r", "RECEIPT", "ELECT1"},
        {"name of spaces", "   ", "ELECT1", "YES !pw\r", "RECEIPT", "ELECT1"},
        {"name with Ctrl-Z", "Ctrl\x1aZ", "ELECT1", "YES !pw\r", "RECEIPT", "ELECT1"},
        {"name that looks like a kludge", "\x01MSGID: 1:1/1 1", "ELECT1", "NO !pw\r", "RECEIPT",
         "ELECT1"},
        {"name with NUL and leftovers", "Nul\0\x01\x1a\ngarbage"s, "ELECT1", "YES !pw\r", "RECEIPT",
         "ELECT1"},
        {"name with format characters", "%s%n%x%%%999999d", "ELECT1", "YES !pw\r", "RECEIPT",
         "ELECT1"},
        {"name with 8-bit bytes", "J\xfcrgen M\xfcller \x81\xff", "ELECT1", "YES !pw\r", "RECEIPT",
         "ELECT1"},
        {"name filling the field without NUL", std::string(36, 'N'), "ELECT1", "YES !pw\r",
         "RECEIPT", "ELECT1"},
        {"subject with format characters", "Fmt", "%s%n%x%p", "YES !pw\r", "NOT_DEFINED"},
        {"subject with 8-bit bytes and Ctrl-Z", "Eight", "\xe9lect\x1a\xff", "YES !pw\r",
         "NOT_DEFINED"},
        {"subject with a kludge after the name", "Kludge", "ELECT1\x01INTL 1:1/1 1:1/1", "NO !pw\r",
         "RECEIPT", "ELECT1"},
        {"subject of one 71-character word", "Long", std::string(71, 'x'), "YES !pw\r",
         "NOT_DEFINED"},
        {"subject with a tab and a CR", "TabCr", "ELECT1\tjunk\rmore", "YES !pw\r", "RECEIPT",
         "ELECT1"},
        {"subject of 72 bytes without NUL", "Full", "ELECT1 " + std::string(65, 'y'), "YES !pw\r",
         "RECEIPT", "ELECT1"},
        {"choice with Ctrl-Z", "Ctrlz Choice", "FREE", "Blue\x1aRed !pw\r", "RECEIPT", "FREE"},
        {"password with Ctrl-Z", "Ctrlz Password", "ELECT1", "YES !pw\x1ahidden\r", "RECEIPT",
         "ELECT1"},
        {"choice of 300 characters", "Long Choice", "FREE", std::string(300, 'C') + " !p\r",
         "RECEIPT", "FREE"},
        {"password of 300 characters", "Long Password", "ELECT1",
         "YES !" + std::string(300, 'P') + "\r", "RECEIPT", "ELECT1"},
        {"choice and password with format characters", "Fmt Choice", "FREE", "%s%n%x !%p%n%s\r",
         "RECEIPT", "FREE"},
        {"choice and password with 8-bit bytes", "Eight Choice", "FREE", "\xc4\xd6\xdc !\xdf\xff\r",
         "RECEIPT", "FREE"},
        {"NUL inside the ballot line", "Nul Ballot", "ELECT1", "YES\0 !pw\r"s, "RECEIPT", "ELECT1"},
        {"only a kludge line, no choice", "No Choice", "ELECT1", "\x01YES !pw\r", "BAD_CHOICE"},
        {"no choice where null votes count", "Null Choice", "NULLS", "\x01YES !pw\r", "RECEIPT",
         "NULLS"},
        {"choice that is all password", "Bang", "NULLS", "!onlypass\r", "RECEIPT", "NULLS"},
        {"password with a tab", "Tab Password", "ELECT1", "YES !pass\tword\r", "RECEIPT", "ELECT1"},
        {"empty password", "Empty Password", "ELECT1", "YES !\r", "RECEIPT", "ELECT1"},
        {"%LIST hidden in a kludge", "Kludge List", "ELECT1", "\x01X %list\rYES !pw\r",
         "LIST_CHOICES"},
        {"empty text where null votes count", "Empty Text", "NULLS", "", "RECEIPT", "NULLS"},
    };
}

// The message bytes of a case, its header text fields written byte for byte.
std::string message_bytes(const Case& c, int16_t node) {
    TestMessage m;
    m.orig_net = 500;
    m.orig_node = node;
    m.body = c.body + std::string(1, '\0');
    std::string b = m.bytes();
    std::string from = c.from.substr(0, 36), subject = c.subject.substr(0, 72);
    from.resize(36, '\0');
    subject.resize(72, '\0');
    b.replace(0, 36, from);
    b.replace(72, 72, subject);
    return b;
}

struct Ledger {
    std::vector<std::string> lines;
    std::string fault;
};

Ledger read_ledger_file(const TestNode& node, const std::string& name) {
    Ledger l;
    if (!node.exists("work/" + name + ".VOT")) return l;
    std::string bytes = node.read("work/" + name + ".VOT");
    l.fault = text_fault(bytes);
    l.lines = crlf_lines(bytes);
    return l;
}

// The faults of one ledger line: four fields at single spaces, nothing that ends, hides or
// splits a line, and an address that is one of the senders.
std::string line_fault(const std::string& line, const std::set<std::string>& senders) {
    size_t spaces = 0;
    for (char c : line) {
        if (c == ' ') ++spaces;
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\x1a')
            return "a tab, line end, NUL or Ctrl-Z";
    }
    if (spaces != 3) return std::to_string(spaces) + " spaces instead of 3";
    size_t a = line.find(' ', line.find(' ') + 1) + 1;
    std::string address = line.substr(a, line.find(' ', a) - a);
    if (!senders.count(address)) return "the address " + address + " sent no ballot";
    return "";
}

// The lines of a report that list one ballot each: everything after the heading that is not a
// block line, a total line or empty.
size_t ballot_lines(const std::string& report) {
    std::vector<std::string> lines = crlf_lines(report);
    size_t n = 0, i = 0;
    while (i < lines.size() && lines[i].rfind("*****  ", 0) != 0) ++i;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l.rfind("*****  ", 0) == 0 ||
            l.rfind("==================== Total ", 0) == 0)
            continue;
        ++n;
    }
    return n;
}

TEST(HostileText, StaysDataInLedgersReportsRepliesAndTheLog) {
    TestNode node;
    const std::string elections =
        "DEFINE ELECT1\n AREA VOTES\n FROM 2026.01.01\n TO 2026.12.31\n CHOICES\nYES\nNO\nEND\n"
        " VALID all:all/all.all\nenddef\n"
        "DEFINE FREE\n AREA VOTES\n FROM 2026.01.01\n TO 2026.12.31\n UNLISTEDOK\n PRIVATE\n"
        " CHOICES\nBlue\nEND\n VALID all:all/all.all\nenddef\n"
        "DEFINE NULLS\n AREA VOTES\n FROM 2026.01.01\n TO 2026.12.31\n NULLOK\n CHOICES\nA\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    node.write_standard_control(elections);

    const std::vector<Case> all = cases();
    std::map<std::string, size_t> by_address;
    std::map<std::string, std::set<std::string>> senders;  // ledger -> addresses
    std::map<std::string, size_t> expected_lines;
    size_t expected_log = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int16_t n = static_cast<int16_t>(i + 1);
        node.dir().write("netmail/" + std::to_string(i + 1) + ".MSG", message_bytes(all[i], n));
        std::string address = "2:500/" + std::to_string(n) + ".0";
        by_address[address] = i;
        std::string reply = all[i].reply;
        if (*all[i].ledger) {
            senders[all[i].ledger].insert(address);
            ++expected_lines[all[i].ledger];
        }
        expected_log +=
            reply == "RECEIPT" || reply == "NOT_DEFINED" || reply == "BAD_CHOICE" ? 2 : 1;
    }

    RunResult r = node.run({"-scan"}, DURING);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Every reply well formed, one per request, of the right kind.
    std::map<size_t, int> answered;
    for (const std::string& name : node.list("netmail")) {
        if (name == "urnkeep.tim") continue;
        std::string bytes = node.read("netmail/" + name);
        if (bytes.compare(0, 14, std::string("urnkeep v1.23\0", 14)) != 0) continue;
        EXPECT_EQ(reply_fault(bytes), "") << "reply " << name;
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
        std::string to = "2:" + std::to_string(h.destNet) + "/" + std::to_string(h.destNode) + ".0";
        ASSERT_TRUE(by_address.count(to)) << "reply " << name << " to " << to;
        size_t i = by_address[to];
        ++answered[i];
        EXPECT_EQ(reply_kind_name(bytes), all[i].reply) << all[i].what;
        EXPECT_EQ(h.toUserName[35], '\0') << all[i].what;
    }
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(answered[i], 1) << all[i].what << ": not answered exactly once";

    // Every ledger line whole, four fields, from a real sender; no more, no fewer.
    for (const char* name : {"ELECT1", "FREE", "NULLS"}) {
        Ledger l = read_ledger_file(node, name);
        EXPECT_EQ(l.fault, "") << name;
        EXPECT_EQ(l.lines.size(), expected_lines[name]) << name << " has the wrong number of lines";
        std::set<std::string> seen;
        for (const std::string& line : l.lines) {
            EXPECT_EQ(line_fault(line, senders[name]), "") << name << ": \"" << line << "\"";
        }
    }

    // The log: the header, one or two lines per request and the scan count, nothing more;
    // every line stamped.
    std::vector<std::string> log = crlf_lines(node.read("urnkeep.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("----------  ", 0), 0u);
    EXPECT_EQ(log.back(), "");
    EXPECT_EQ(log.size(), 1 + expected_log + 1 + 1) << node.read("urnkeep.log");
    for (size_t i = 1; i + 1 < log.size(); ++i) {
        EXPECT_TRUE(log[i].size() >= 12 && log[i].compare(0, 2, "  ") == 0 && log[i][4] == ':' &&
                    log[i].compare(10, 2, "  ") == 0)
            << "log line " << i << ": \"" << log[i] << "\"";
    }

    // A second ballot from each voter is refused; new voters after them still count, so no
    // line hid the ones after it.
    const long later = utc_seconds(2026, 6, 15, 13);
    size_t next = all.size() + 1;
    std::map<std::string, size_t> second;
    for (const auto& [ledger, addresses] : senders) {
        for (const std::string& address : addresses) {
            TestMessage m;
            m.from = "Second Try";
            m.subject = ledger;
            m.orig_net = 500;
            m.orig_node = static_cast<int16_t>(std::stoi(address.substr(6)));
            m.body = "NO !again\r"s + '\0';
            node.put_message(std::to_string(next++) + ".MSG", m, later);
        }
        TestMessage fresh;
        fresh.from = "Fresh Voter";
        fresh.subject = ledger;
        fresh.orig_net = 501;
        fresh.orig_node = static_cast<int16_t>(next);
        fresh.body = "YES !fresh\r"s + '\0';
        node.put_message(std::to_string(next++) + ".MSG", fresh, later);
        ++expected_lines[ledger];
        senders[ledger].insert("2:501/" + std::to_string(fresh.orig_node) + ".0");
    }
    r = node.run({"-scan"}, DURING);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"ELECT1", "FREE", "NULLS"}) {
        Ledger l = read_ledger_file(node, name);
        EXPECT_EQ(l.fault, "") << name;
        EXPECT_EQ(l.lines.size(), expected_lines[name])
            << name << ": a voter voted twice, or a new voter was not counted";
        std::set<std::string> addresses;
        for (const std::string& line : l.lines) {
            EXPECT_EQ(line_fault(line, senders[name]), "") << name << ": \"" << line << "\"";
            size_t a = line.find(' ', line.find(' ') + 1) + 1;
            EXPECT_TRUE(addresses.insert(line.substr(a, line.find(' ', a) - a)).second)
                << name << " counts an address twice: \"" << line << "\"";
        }
    }

    // Reports and packets after the end: one report line per ballot, whole lines, totals
    // that add up, and packets that carry them whole.
    for (const char* name : {"ELECT1", "FREE", "NULLS"}) {
        RunResult rr = node.run({"-r", name}, AFTER);
        ASSERT_EQ(rr.status, 0) << rr.out;
        std::string res = node.read("work/"s + name + ".RES");
        std::string quo = node.read("work/"s + name + ".QUO");
        EXPECT_EQ(text_fault(res), "") << name;
        EXPECT_EQ(text_fault(quo), "") << name;
        EXPECT_EQ(ballot_lines(res), expected_lines[name]) << name << ".RES:\n" << res;
        EXPECT_NE(quo.find("============================== Total " +
                           std::to_string(expected_lines[name]) + "\r\n"),
                  std::string::npos)
            << name << ".QUO:\n"
            << quo;
        EXPECT_EQ(crlf_lines(quo).size(), expected_lines[name] + 3) << name << ".QUO:\n" << quo;
    }
    std::vector<std::string> packets = node.list("inbound");
    EXPECT_EQ(packets.size(), 6u);
    for (const std::string& p : packets) {
        std::string bytes = node.read("inbound/" + p);
        std::string title = bytes.find("urnkeep result report") != std::string::npos
                                ? "urnkeep result report"
                                : "urnkeep quorum report";
        EXPECT_EQ(packet_fault(bytes, title), "") << p;
    }
}

}  // namespace
}  // namespace urnkeep::test
