// Fuzz target: the nodelist and pointlist readers and the electorate they give. The first
// input byte gives the zone of a segment without a Zone line (its low three bits); the rest is
// the list file, read as a nodelist and as a pointlist. The readers must cope with any bytes and
// keep their promises: only addresses a list can hold, each once, node 0 only for the entries
// that open a branch, a damage exactly when the header or the check value is wrong or nothing
// is listed, problems on lines the input has; the same list stored with CR LF line ends reads
// the same; the electorate holds every entry but the Down ones.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "config/address.h"
#include "config/electorate.h"
#include "config/nodelist.h"
#include "config/nodelist_choice.h"
#include "config/pointlist.h"
#include "fuzz_support.h"

using namespace urnkeep;

namespace {

// 1 to 32767: no part below 1 (a 16-bit part holds no more).
bool part_ok(int16_t v) {
    return v >= 1;
}

void check_problems(const ListCheck& c, int lines) {
    fuzz::check(c.problems.kept.size() <= LIST_PROBLEMS_KEPT, "more problems kept than promised");
    fuzz::check(c.problems.kept.size() <= c.problems.count, "problems kept but not counted");
    for (const ListProblem& p : c.problems.kept) {
        fuzz::check(p.line >= 0 && p.line <= lines, "a problem on a line the input lacks");
        fuzz::check(!p.text.empty(), "a problem without its text");
    }
    if (c.damage) fuzz::check(c.damage->line == 0 || c.damage->line == 1, "damage on a data line");
    if (c.header)
        fuzz::check(c.header->day_number >= 1 && c.header->day_number <= 366,
                    "a header with a day that no year has");
}

void check_nodelist(const Nodelist& n, int lines) {
    check_problems(n.check, lines);
    std::set<uint64_t> seen;
    for (const NodelistEntry& e : n.entries) {
        const NodeAddress& a = e.address;
        fuzz::check(part_ok(a.zone) && part_ok(a.net) && a.point == 0, "an address no list holds");
        bool opens = e.status == NodeStatus::ZONE || e.status == NodeStatus::REGION ||
                     e.status == NodeStatus::HOST;
        fuzz::check(opens ? a.node == 0 : part_ok(a.node),
                    "node 0 for a member, or a branch not at 0");
        if (e.status == NodeStatus::ZONE)
            fuzz::check(a.net == a.zone, "a zone that is not its own net");
        fuzz::check(seen.insert(address_key(a)).second, "an address listed twice");
    }
    bool sound = n.check.header && n.check.header->check_value == n.check.computed_check &&
                 !n.entries.empty();
    fuzz::check(sound == !n.check.damage, "damage that does not follow from the list");
}

void check_pointlist(const Pointlist& p, int lines) {
    check_problems(p.check, lines);
    std::set<uint64_t> seen;
    for (const PointlistEntry& e : p.entries) {
        const NodeAddress& a = e.address;
        fuzz::check(part_ok(a.zone) && part_ok(a.net) && a.node >= 0 && part_ok(a.point),
                    "a point address no list holds");
        fuzz::check(e.status == NodeStatus::NORMAL || e.status == NodeStatus::PVT ||
                        e.status == NodeStatus::HOLD || e.status == NodeStatus::DOWN,
                    "a point with a keyword of a branch");
        fuzz::check(seen.insert(address_key(a)).second, "a point listed twice");
    }
}

// Every LF without a CR before it made a CR LF, up to the Ctrl-Z.
std::string as_published(std::string_view file) {
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\x1a') {
            out.append(file.substr(i));
            break;
        }
        if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) out += '\r';
        out += file[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int16_t zone = static_cast<int16_t>(data[0] & 7);
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    int lines = 1;
    for (char c : file) lines += c == '\n';

    Nodelist n = read_nodelist(file, zone);
    check_nodelist(n, lines);
    Nodelist crlf = read_nodelist(as_published(file), zone);
    fuzz::check(crlf.entries == n.entries, "CR LF line ends list other addresses");
    fuzz::check(crlf.check.computed_check == n.check.computed_check,
                "CR LF line ends give another check value");
    fuzz::check(crlf.check.damage.has_value() == n.check.damage.has_value(),
                "CR LF line ends change the damage");

    Pointlist p = read_pointlist(file);
    check_pointlist(p, lines);

    Electorate e = build_electorate(n, &p);
    fuzz::check(e.addresses.size() == e.nodes + e.points, "an electorate that miscounts");
    for (const NodelistEntry& entry : n.entries)
        fuzz::check(in_electorate(e, entry.address) == (entry.status != NodeStatus::DOWN),
                    "an entry the electorate misjudges");
    for (const NodeAddress& a : e.addresses)
        fuzz::check(in_electorate(e, a), "a member the electorate does not hold");

    ListVerdict v = judge_list(n.check, {2026, 7, 3});
    if (v.state == ListState::CURRENT)
        fuzz::check(v.age_days >= -LIST_DAYS_AHEAD && v.age_days <= LIST_MAX_AGE_DAYS,
                    "a current list of an age beyond the bound");
    fuzz::check((v.state == ListState::DAMAGED) == n.check.damage.has_value(),
                "a verdict that ignores the damage");
    return 0;
}
