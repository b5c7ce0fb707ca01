// The page of one election: one self-contained HTML file that needs nothing else to be read
// (no script, no style sheet, no image, no font, nothing fetched). It holds the election's
// facts and state, its heading text, the tally as an SVG bar chart and as a table, the quorum
// figures and the ballots listed under their blocks as the results report has them (by
// password alone for a private election).
#pragma once

#include <cstddef>

#include "results/page_text.h"
#include "results/published_results.h"

namespace urnkeep {

// The chart shows at most this many bars: with more blocks, the leading blocks by count (in
// report order among equal counts) and one bar for all the others; the table shows every one.
inline constexpr size_t CHART_BARS = 20;
// The widest bar, for the block with the most ballots, in the chart's units.
inline constexpr double CHART_BAR_WIDTH = 360;

void render_results_page(const PublishedResults& r, PageText& out);

}  // namespace urnkeep
