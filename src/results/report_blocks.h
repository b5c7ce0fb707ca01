// The block list of the results report with the ballots of each block: the one count of an
// election that the .RES report, and every other view of its results, are made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "results/report_ledger.h"

namespace urnkeep {

inline constexpr std::string_view NULL_BLOCK = "(null)";
inline constexpr uint32_t NO_BALLOT = UINT32_MAX;

// The ballots of one group, in ledger order, as a chain through `Blocks::next`: four bytes
// per ballot, however many groups there are.
struct Group {
    uint32_t first = NO_BALLOT, last = NO_BALLOT;
    unsigned long count = 0;
};

// The block list with the ballots of each block, built in one pass over the ledger. Block
// names that are equal without regard to the case of a to z share one group, and so list the
// same ballots.
struct Blocks {
    std::vector<std::string_view> names;  // in report order; they point into the election
    std::vector<uint32_t> group_of;       // and the ballots, which outlive the list
    std::vector<Group> groups;
    std::vector<uint32_t> next;  // the next ballot of the same group, by ballot

    const Group& group(size_t block) const { return groups[group_of[block]]; }
    // The ballots that some block lists; the others are counted in the ledger's total only.
    unsigned long listed() const;
};

// The block list is the election's choices, then "(null)" with null_ok, then with unlisted_ok
// every choice of the ledger that names no block yet (in ledger order, spelled as it first
// came). A ballot is listed under every block that its choice names, ignoring case; a ballot
// whose choice names no block is listed under "(null)", when a block has that name.
Blocks group_ballots(const Election& e, const ReportBallots& ballots);

// A block's share of all ballots as the results report prints it ("%.2f": "33.33"). Most
// blocks of an election with many write-ins hold one or two ballots, so the texts of small
// counts are formatted once.
struct ShareTexts {
    explicit ShareTexts(size_t ballots) : ballots(ballots) {}
    size_t ballots;
    std::vector<std::string> small = std::vector<std::string>(64);
    const std::string& text(unsigned long count);

  private:
    std::string last_;
};

// What the results report counted, kept for other views of the same results: the ballots,
// their blocks and the heading text, as written into the report.
struct ElectionTally {
    ReportBallots ballots;
    Blocks blocks;
    std::string heading;  // with "\n" line ends, as the report has it before its CR LF
};

}  // namespace urnkeep
