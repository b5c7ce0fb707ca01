// What the published pages of an election show, decided before a byte of them is rendered,
// and the names of their files in the publish directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "results/page_text.h"
#include "results/report_blocks.h"
#include "results/voter_text.h"

namespace urnkeep {

// Where an election stands, as its page says it.
enum class PublishedState {
    NOT_STARTED,  // before its first voting day
    OPEN,         // from its first voting day to its last
    OVER,         // after its last voting day, the results not posted (yet)
    FINAL,        // posted: the posted marker exists, and the results will not change
};

// Decides the state from the election's dates, the UTC date of today and whether the election
// has its posted marker.
PublishedState published_state(const Election& e, const CalendarDate& today, bool posted);
// "not-started", "open", "over" or "final".
const char* state_name(PublishedState s);

// Which voter texts go into the pages as they are (escape_free): for each ballot, its whole
// ledger line, and for each block, its name. Most ledgers hold nothing else, and the page and
// the JSON of 100 000 write-ins hold a million texts, so each is looked at once, not in every
// place that shows it.
struct PlainTexts {
    std::vector<uint8_t> ballots;
    std::vector<uint8_t> blocks;
};
PlainTexts plain_texts(const ElectionTally& tally);

// Writes the texts of a plain ballot as a row: its name, address and password, each after the
// first behind `between` (the password alone for a private election); returns the end.
template <size_t N>
char* put_ballot_texts(char* to, const BallotFields& f, bool is_private, const char (&between)[N]) {
    if (!is_private) {
        to = put_text(to, f.name);
        to = put_literal(to, between);
        to = put_text(to, f.address);
        to = put_literal(to, between);
    }
    return put_text(to, f.password);
}

struct PublishedResults {
    const Election& election;
    const ElectionTally& tally;  // what the results report counted
    PublishedState state;
    std::time_t built;                  // when the pages were made
    TextCoding coding;                  // how voter text is read
    const PlainTexts* plain = nullptr;  // none: every text is looked at where it is shown

    bool plain_ballot(size_t i) const { return plain && plain->ballots[i]; }
    bool plain_block(size_t k) const { return plain && plain->blocks[k]; }
};

// An election as the index page lists it.
struct IndexEntry {
    const Election* election;
    PublishedState state;
    bool published;  // its page is in the publish directory
};

// The base of the names of an election's files, "<base>.html" and "<base>.json": the name in
// lower case (names are compared without regard to case), with every byte other than a to z,
// 0 to 9, "-" and "_" as "~" and two hex digits, so that any name is one safe file name and
// URL of its own. The name "index" becomes "index~" and an empty name "~", which no other name
// gives: the index page keeps its name.
std::string published_base(std::string_view election_name);

inline constexpr const char* INDEX_PAGE = "index.html";

// The names of the files that -r writes into the publish directory for the node's elections
// `all`: the index, then the page and the JSON of each election.
std::vector<std::string> published_names(const std::vector<Election>& all);

// The layout of the JSON; a script checks it before it reads on. A layout that only adds
// members keeps its number.
inline constexpr int JSON_LAYOUT = 1;

// How a file in the publish directory is known as one this system wrote, and may be replaced:
// a page carries the first in its head, a JSON file begins with the second.
inline constexpr std::string_view PAGE_MARK = "<meta name=\"generator\" content=\"urnkeep ";
inline constexpr std::string_view JSON_MARK = "{\"format\":\"urnkeep-results\"";
// The mark of the file `name` of the publish directory.
std::string_view published_mark(std::string_view name);

}  // namespace urnkeep
