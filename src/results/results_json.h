// An election's results as JSON for scripts: the same figures and lists as its page and its
// results report, in the layout JSON_LAYOUT that the manual page documents: the election and
// its state as members, its blocks and their ballots as rows (arrays of the members that
// "block_fields" and "ballot_fields" name). The file is pure ASCII; every voter text is a
// string of the characters as decoded, and where its bytes are not plain printable ASCII they
// follow exactly, in hex: beside it as "<key>_bytes" in an object, in one more object after the
// members of a row.
#pragma once

#include "results/page_text.h"
#include "results/published_results.h"

namespace urnkeep {

void render_results_json(const PublishedResults& r, PageText& out);

}  // namespace urnkeep
