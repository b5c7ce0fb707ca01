#include "results/results_report.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/text_scan.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "reply/reply_body.h"
#include "results/quorum_report.h"
#include "results/report_ledger.h"

namespace urnkeep {

namespace {

constexpr std::string_view NULL_BLOCK = "(null)";
constexpr uint32_t NO_BALLOT = UINT32_MAX;

// Block names that are equal without regard to the case of a to z list the same ballots, so
// they share one group, found by name in a table whose hash and comparison ignore that case.
struct FoldedHash {
    size_t operator()(std::string_view s) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the name in upper case
        for (char c : s) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
            h = (h ^ u) * 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return equal_nocase(a, b); }
};

// The ballots of one group, in ledger order, as a chain through `Blocks::next`: four bytes
// per ballot, however many groups there are.
struct Group {
    uint32_t first = NO_BALLOT, last = NO_BALLOT;
    unsigned long count = 0;
};

// The block list with the ballots of each block, built in one pass over the ledger.
struct Blocks {
    std::vector<std::string_view> names;  // in report order; they point into the election
    std::vector<uint32_t> group_of;       // and the ballots, which outlive the list
    std::vector<Group> groups;
    std::vector<uint32_t> next;  // the next ballot of the same group, by ballot
};

// The block list is the election's choices, then "(null)" with null_ok, then with unlisted_ok
// every choice of the ledger that names no block yet (in ledger order, spelled as it first
// came). A ballot is listed under every block that its choice names, ignoring case; a ballot
// whose choice names no block is listed under "(null)", when a block has that name.
Blocks group_ballots(const Election& e, const ReportBallots& ballots) {
    Blocks b;
    std::unordered_map<std::string_view, uint32_t, FoldedHash, FoldedEqual> group_by_name;
    auto add_block = [&](std::string_view name) {
        auto [it, added] = group_by_name.try_emplace(name, static_cast<uint32_t>(b.groups.size()));
        if (added) b.groups.emplace_back();
        b.names.push_back(name);
        b.group_of.push_back(it->second);
        return it->second;
    };
    for (const std::string& c : e.choices) add_block(c);
    if (e.flags & ELECTION_NULL_OK) add_block(NULL_BLOCK);
    auto null_group = group_by_name.find(NULL_BLOCK);
    uint32_t unmatched = null_group == group_by_name.end() ? NO_BALLOT : null_group->second;

    b.next.assign(ballots.size(), NO_BALLOT);
    for (uint32_t i = 0; i < ballots.size(); ++i) {
        std::string_view choice = ballots.fields(i).choice;
        auto it = group_by_name.find(choice);
        uint32_t g = it != group_by_name.end()        ? it->second
                     : e.flags & ELECTION_UNLISTED_OK ? add_block(choice)
                                                      : unmatched;
        if (g == NO_BALLOT) continue;  // counted in the ledger, listed nowhere
        Group& group = b.groups[g];
        (group.last == NO_BALLOT ? group.first : b.next[group.last]) = i;
        group.last = i;
        ++group.count;
    }
    return b;
}

}  // namespace

std::string work_file(const Election& e, const char* ext) {
    return config().work_dir.value_or("") + e.name + ext;
}

int mkresults(const Election& e) {
    platform::FileStream out;
    if (!out.open(work_file(e, ".RES"), platform::OpenMode::WRITE, true)) return 0;

    bool is_private = e.flags & ELECTION_PRIVATE;
    out.write(sformat("=== %-8s  %s  %d.%02d.%02d -> %d.%02d.%02d  [%s]\n\n", e.name.c_str(),
                      is_private ? "(Pvt)" : "     ", e.start_date.year, e.start_date.month,
                      e.start_date.day, e.end_date.year, e.end_date.month, e.end_date.day,
                      e.area ? e.area->c_str() : "(null)"));

    if (!include_text(out, e.results_text) && !include_text(out, e.info_text))
        out.write("no information available for these results.\ncontact urnkeep coordinator\n");
    out.write("\n");

    ReportBallots ballots;
    if (!load_ballots(e, ballots)) {
        out.close();
        return 0;
    }
    Blocks blocks = group_ballots(e, ballots);

    std::string piece;
    for (size_t k = 0; k < blocks.names.size(); ++k) {
        piece += "*****  ";
        piece += printf_text(blocks.names[k]);
        piece += '\n';
        const Group& group = blocks.groups[blocks.group_of[k]];
        for (uint32_t i = group.first; i != NO_BALLOT; i = blocks.next[i]) {
            BallotFields b = ballots.printed(i);
            // "%s\n" with the password, or "%-37s %s (%s)\n" with name, address, password.
            if (!is_private) {
                append_padded(piece, b.name, 37);
                piece += ' ';
                piece += b.address;
                piece += " (";
            }
            piece += b.password;
            piece += is_private ? "\n" : ")\n";
            if (piece.size() >= REPORT_WRITE_PIECE) {
                out.write(piece);
                piece.clear();
            }
        }
        // An empty ledger has no share to give: every block shows 0.00%.
        double share = ballots.empty() ? 0.0 : 100.0 * group.count / ballots.size();
        piece += sformat("==================== Total %lu (%.2f%%)\n\n", group.count, share);
    }
    out.write(piece);

    // A report cut short by a full disk is not a report: it must not be posted. Nor may a
    // results report go out with a quorum report that failed (empty, or cut short).
    if (!out.close()) return 0;
    return mkquorum(e, &ballots) ? 1 : 0;
}

}  // namespace urnkeep
