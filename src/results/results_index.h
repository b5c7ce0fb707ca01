// The index page of the publish directory: every election of the node, with its voting
// period, area and state, and links to the pages that have been published.
#pragma once

#include <ctime>
#include <vector>

#include "results/page_text.h"
#include "results/published_results.h"

namespace urnkeep {

void render_results_index(const std::vector<IndexEntry>& elections, std::time_t built,
                          TextCoding coding, PageText& out);

}  // namespace urnkeep
