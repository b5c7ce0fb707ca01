#include "results/results_report.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "config/lookup.h"
#include "config/text_scan.h"
#include "msgbase/canned_text.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "results/quorum_report.h"
#include "results/report_file.h"
#include "results/report_ledger.h"

namespace urnkeep {

namespace {

constexpr std::string_view NULL_BLOCK = "(null)";
constexpr uint32_t NO_BALLOT = UINT32_MAX;

constexpr uint32_t NO_GROUP = UINT32_MAX;

uint64_t folded_hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the name in upper case
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
        h = (h ^ u) * 1099511628211ull;
    }
    return h ^ (h >> 29);
}

// Block names that are equal without regard to the case of a to z list the same ballots, so
// they share one group, found by name in a table whose hash and comparison ignore that case:
// open addressing over the group numbers, at most half full, each group's name and hash kept
// by number. An election whose every voter wrote in a choice of their own has as many groups
// as ballots, and takes a few bytes for each.
struct GroupTable {
    std::vector<uint32_t> slots = std::vector<uint32_t>(64, NO_GROUP);
    std::vector<std::string_view> names;  // the name each group was made with
    std::vector<uint64_t> hashes;

    size_t slot_of(std::string_view name, uint64_t h) const {
        size_t mask = slots.size() - 1;
        for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
            uint32_t g = slots[i];
            if (g == NO_GROUP || (hashes[g] == h && equal_nocase(names[g], name))) return i;
        }
    }
    uint32_t find(std::string_view name, uint64_t h) const { return slots[slot_of(name, h)]; }
    // A new group for a name that has none yet.
    uint32_t add(std::string_view name, uint64_t h) {
        if (2 * (names.size() + 1) > slots.size()) {
            slots.assign(2 * slots.size(), NO_GROUP);
            for (uint32_t g = 0; g < names.size(); ++g) slots[slot_of(names[g], hashes[g])] = g;
        }
        uint32_t g = static_cast<uint32_t>(names.size());
        slots[slot_of(name, h)] = g;
        names.push_back(name);
        hashes.push_back(h);
        return g;
    }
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
    GroupTable table;
    auto add_block = [&](std::string_view name, uint64_t h) {
        uint32_t g = table.find(name, h);
        if (g == NO_GROUP) {
            g = table.add(name, h);
            b.groups.emplace_back();
        }
        b.names.push_back(name);
        b.group_of.push_back(g);
        return g;
    };
    for (const std::string& c : e.choices) add_block(c, folded_hash(c));
    if (e.flags & ELECTION_NULL_OK) add_block(NULL_BLOCK, folded_hash(NULL_BLOCK));
    uint32_t unmatched = table.find(NULL_BLOCK, folded_hash(NULL_BLOCK));

    b.next.assign(ballots.size(), NO_BALLOT);
    for (uint32_t i = 0; i < ballots.size(); ++i) {
        std::string_view choice = ballots.fields(i).choice;
        uint64_t h = folded_hash(choice);
        uint32_t g = table.find(choice, h);
        if (g == NO_GROUP) g = e.flags & ELECTION_UNLISTED_OK ? add_block(choice, h) : unmatched;
        if (g == NO_GROUP) continue;  // counted in the ledger, listed nowhere
        Group& group = b.groups[g];
        (group.last == NO_BALLOT ? group.first : b.next[group.last]) = i;
        group.last = i;
        ++group.count;
    }
    return b;
}

// The total line of a block. Most blocks of an election with many write-ins hold one or two
// ballots, so the lines of small counts are formatted once.
struct TotalLines {
    size_t ballots;
    std::vector<std::string> small = std::vector<std::string>(64);
    std::string line(unsigned long count) {
        if (count < small.size() && !small[count].empty()) return small[count];
        // An empty ledger has no share to give: every block shows 0.00%.
        double share = ballots == 0 ? 0.0 : 100.0 * count / ballots;
        std::string text = sformat("==================== Total %lu (%.2f%%)", count, share);
        if (count < small.size()) small[count] = text;
        return text;
    }
};

}  // namespace

std::string work_file(const Config& cfg, const Election& e, const char* ext) {
    return cfg.work_dir.value_or("") + e.name + ext;
}

int mkresults(RunContext& run, const Election& e, ReportTexts* texts) {
    platform::FileSystem& fs = run.env.fs;
    ReportFile report;
    if (!open_report(run, work_file(run.config, e, ".RES"), report, texts != nullptr).ok())
        return 0;
    platform::FileStream& out = report.out;

    bool is_private = e.flags & ELECTION_PRIVATE;
    out.write(sformat("=== %-8s  %s  %s  [%s]\n\n", e.name.c_str(), is_private ? "(Pvt)" : "     ",
                      date_range(e).c_str(), e.area ? e.area->c_str() : "(null)"));

    if (!include_text(fs, out, e.results_text) && !include_text(fs, out, e.info_text))
        out.write("no information available for these results.\ncontact urnkeep coordinator\n");
    out.write("\n");

    ReportBallots ballots;
    if (!load_ballots(fs, work_file(run.config, e, ".VOT"), ballots)) {
        drop_report(fs, report);
        return 0;
    }
    Blocks blocks = group_ballots(e, ballots);

    ReportPiece piece(out);
    std::string& text = piece.text;
    TotalLines totals{ballots.size()};
    for (size_t k = 0; k < blocks.names.size(); ++k) {
        text += "*****  ";
        text += printf_text(blocks.names[k]);
        piece.end_line();
        const Group& group = blocks.groups[blocks.group_of[k]];
        for (uint32_t i = group.first; i != NO_BALLOT; i = blocks.next[i]) {
            BallotFields b = ballots.printed(i);
            // "%s\n" with the password, or "%-37s %s (%s)\n" with name, address, password.
            if (!is_private) {
                append_padded(text, b.name, 37);
                text += ' ';
                text += b.address;
                text += " (";
            }
            text += b.password;
            if (!is_private) text += ')';
            piece.end_line();
        }
        text += totals.line(group.count);
        piece.end_line();
        piece.end_line();
    }
    piece.flush();

    // A report cut short by a full disk is not a report: it must not be posted. Nor may a
    // results report go out with a quorum report that failed (empty, or cut short).
    if (!finish_report(run, report).ok()) return 0;
    if (texts) texts->results = std::move(report.text);
    return mkquorum(run, e, &ballots, texts ? &texts->quorum : nullptr) ? 1 : 0;
}

}  // namespace urnkeep
