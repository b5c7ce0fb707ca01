// An election's results as JSON for scripts: the same figures and lists as its page and its
// results report, in the layout JSON_LAYOUT that the manual page documents. The file is pure
// ASCII; every voter text is a string of the characters as decoded, and where its bytes are
// not plain printable ASCII, a member "<key>_bytes" beside it holds them exactly, in hex.
#pragma once

#include "results/page_text.h"
#include "results/published_results.h"

namespace urnkeep {

void render_results_json(const PublishedResults& r, PageText& out);

}  // namespace urnkeep
