#include "results/report_blocks.h"

#include "config/text_scan.h"
#include "platform/format.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

constexpr uint32_t NO_GROUP = UINT32_MAX;

uint64_t folded_hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the name in upper case
    for (char c : s) h = (h ^ static_cast<unsigned char>(upper_letter(c))) * 1099511628211ull;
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

}  // namespace

unsigned long Blocks::listed() const {
    unsigned long n = 0;
    for (const Group& g : groups) n += g.count;
    return n;
}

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

const std::string& ShareTexts::text(unsigned long count) {
    if (count < small.size() && !small[count].empty()) return small[count];
    // An empty ledger has no share to give: every block shows 0.00.
    double share = ballots == 0 ? 0.0 : 100.0 * static_cast<double>(count) / ballots;
    std::string& t = count < small.size() ? small[count] : last_;
    t = sformat("%.2f", share);
    return t;
}

}  // namespace urnkeep
