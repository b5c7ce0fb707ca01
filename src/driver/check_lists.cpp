/*
 * Turns an electorate that is already loaded into problems and summary text, and prints nothing
 * itself. The state of each list decides what is said: one that is not CURRENT gives an error that
 * requests wait, a CURRENT one gives warnings about its lines. The pending stores and ledgers are
 * read here, per election, whatever the state of the lists.
 */
#include "driver/check_lists.h"

#include <set>

#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "config/address.h"
#include "config/lookup.h"
#include "platform/environment.h"
#include "platform/file_stream.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// At most this many problems of a list's lines are shown, then how many more there are.
constexpr size_t LIST_PROBLEMS_SHOWN = 10;

// The result is empty when no election has the flag, which uses_lists and check_node_lists take as
// their test. Elections A and C with the flag give "A, C".
std::string names_with(const Config& cfg, uint16_t flag) {
    std::string names;
    for (const Election& e : cfg.elections) {
        if (!(e.flags & flag)) continue;
        names += (names.empty() ? "" : ", ") + e.name;
    }
    return names;
}

// "current, dated 2027.03.10 (day 69), 3 days old", or what is wrong, after the path.
std::string state_text(const std::string& path, const ListVerdict& v) {
    // lists_summary has already written the path, so it is cut from the reason together with the
    // colon and space, hence the + 2: "LIST.184: too old" leaves "too old".
    if (v.state != ListState::CURRENT) {
        // The reason begins with the path when the list was found.
        std::string reason =
            v.reason.rfind(path + ": ", 0) == 0 ? v.reason.substr(path.size() + 2) : v.reason;
        return sformat("%s: %s", list_state_name(v.state), reason.c_str());
    }
    // Year 0 marks a current list without a date; the reason then stands where date and age would.
    if (v.date.year == 0) return "current, " + v.reason;
    return sformat("current, dated %s, %d days old", date_string(v.date).c_str(), v.age_days);
}

// `line` is the line of the control file that the problem is reported under; the line within the
// list goes into the text. All of these are warnings.
void list_problems(std::vector<ControlProblem>& out, int line, const std::string& path,
                   const ListProblems& problems) {
    for (size_t i = 0; i < problems.kept.size() && i < LIST_PROBLEMS_SHOWN; ++i) {
        const ListProblem& p = problems.kept[i];
        out.push_back({line, false,
                       p.line > 0 ? sformat("%s: line %d: %s", path.c_str(), p.line, p.text.c_str())
                                  : sformat("%s: %s", path.c_str(), p.text.c_str())});
    }
    // The rest is worked out from the full count, not from the texts kept: a count of 25 ends with
    // "15 more problems".
    if (problems.count > LIST_PROBLEMS_SHOWN)
        out.push_back({line, false,
                       sformat("%s: %zu more problems in the list's lines", path.c_str(),
                               problems.count - LIST_PROBLEMS_SHOWN)});
}

}  // namespace

bool uses_lists(const Config& cfg) {
    return !names_with(cfg, ELECTION_LISTED).empty();
}

std::vector<ControlProblem> check_node_lists(platform::FileSystem& fs, const ControlFileRead& read,
                                             const ListedElectorate& lists) {
    std::vector<ControlProblem> out;
    const Config& cfg = read.config;
    const int line = read.electorate_line;
    const std::string listed = names_with(cfg, ELECTION_LISTED);
    // A list that no election takes its voters from raises no problem, even when the control file
    // names one.
    if (!listed.empty() && cfg.nodelist_path) {
        if (lists.nodelist.state != ListState::CURRENT) {
            out.push_back({line, true,
                           sformat("%s: requests for %s wait until a list is current",
                                   lists.nodelist.reason.c_str(), listed.c_str())});
        } else {
            list_problems(out, line, lists.nodelist_path, lists.nodelist_problems);
        }
        // The pointlist is judged apart from the nodelist, so both can be reported in one check.
        if (lists.has_pointlist && lists.pointlist.state != ListState::CURRENT) {
            out.push_back({line, true,
                           sformat("%s: requests from points for %s wait until a list is current",
                                   lists.pointlist.reason.c_str(), listed.c_str())});
        } else if (lists.has_pointlist) {
            // A current pointlist can still carry a reason; it is passed on as a warning and does
            // not stop the list's use.
            if (!lists.pointlist.reason.empty())
                out.push_back({line, false, lists.pointlist_path + ": " + lists.pointlist.reason});
            list_problems(out, line, lists.pointlist_path, lists.pointlist_problems);
        }
    }
    for (const Election& e : cfg.elections) {
        if (!(e.flags & ELECTION_CONFIRM)) continue;
        const std::string path = pending_path(cfg, e);
        // The mask takes the permission bits of group and others: mode 0600 leaves 0 and passes,
        // 0640 leaves 040 and is an error. A store whose ownership cannot be had raises nothing
        // here.
        if (std::optional<platform::Ownership> o = platform::ownership_of(fs, path);
            o && (o->mode & 077))
            out.push_back({0, true,
                           sformat("%s can be read by other users: it holds the codes that "
                                   "confirm ballots (chmod 600 it)",
                                   path.c_str())});
        PendingBook book;
        // A store that cannot be read is not reported here; pending_line says so in the summary.
        if (read_pending_store(fs, path, book).ok() && book.bad_lines > 0)
            out.push_back({0, false,
                           sformat("%s: %d lines are no entry (damage, or a write a power failure "
                                   "cut short): a ballot among them cannot be confirmed",
                                   path.c_str(), book.bad_lines)});
    }
    return out;
}

std::string lists_summary(const Config& cfg, const ListedElectorate& lists) {
    if (!cfg.nodelist_path) return "";
    const Electorate& e = lists.electorate;
    std::string s =
        "nodelist " + lists.nodelist_path + ": " + state_text(lists.nodelist_path, lists.nodelist);
    if (lists.nodelist.state == ListState::CURRENT)
        s += sformat(", %zu addresses (%zu nodes, %zu points), %zu Down left out",
                     e.addresses.size(), e.nodes, e.points, e.down);
    s += "\n";
    if (lists.has_pointlist) {
        s += "pointlist " + lists.pointlist_path + ": " +
             state_text(lists.pointlist_path, lists.pointlist);
        // The number of points without a voting boss depends on both lists, so it is shown only
        // when both are current.
        if (lists.pointlist.state == ListState::CURRENT &&
            lists.nodelist.state == ListState::CURRENT)
            s += sformat(", %zu points, %zu without a boss that votes", e.points,
                         e.points_without_boss);
        s += "\n";
    }
    return s;
}

// Each word brings its own leading space, as print_summary appends the result straight to its
// options line.
std::string list_options(const Election& e) {
    std::string s;
    if (e.flags & ELECTION_LISTED) s += " electorate";
    if (e.flags & ELECTION_CONFIRM) s += " enquire";
    return s;
}

std::string listed_voters_line(const Election& e, const ListedElectorate& lists) {
    if (lists.nodelist.state != ListState::CURRENT)
        return sformat(
            "  voters   listed: none while the nodelist cannot be used (VALID %zu, "
            "REJECT %zu)\n",
            e.valid.size(), e.rejected.size());
    return sformat("  voters   listed: %zu (VALID %zu, REJECT %zu)\n",
                   count_listed_voters(lists.electorate, e.valid, e.rejected), e.valid.size(),
                   e.rejected.size());
}

// Waiting counts ballots, but confirmed counts addresses, as the set takes each one once. With 4
// ballots in the book, two from A, who is in the ledger, and one each from B and C, the line says
// 2 waiting, 1 confirmed and 4 - 2 - 1 = 1 lapsed.
std::string pending_line(platform::FileSystem& fs, const Config& cfg, const Election& e) {
    PendingBook book;
    const std::string store = pending_path(cfg, e);
    if (!read_pending_store(fs, store, book).ok())
        return sformat("  pending  (%s cannot be read)\n", store.c_str());
    // A ballot is confirmed when its address is in the ledger; the others of that address lapsed
    // with it.
    std::set<std::string> voted;
    platform::FileStream in;
    // Without a ledger that opens, `voted` stays empty and each ballot in the book's waiting list
    // counts as waiting. The lookup compares text, so ledger addresses must be written as
    // address_text writes them.
    if (in.open(fs, ledger_path(cfg, e), platform::OpenMode::READ, true).ok()) {
        for (std::string line; in.read_line(line);) voted.insert(split_ledger_line(line).address);
    }
    std::set<std::string> confirmed;
    size_t waiting = 0;
    for (const PendingBallot& b : book.waiting) {
        if (voted.count(address_text(b.voter))) {
            confirmed.insert(address_text(b.voter));
        } else {
            ++waiting;
        }
    }
    return sformat("  pending  %zu waiting, %zu confirmed, %zu lapsed\n", waiting, confirmed.size(),
                   book.ballots - waiting - confirmed.size());
}

}  // namespace urnkeep
