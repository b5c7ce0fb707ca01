/*
 * Builds an election's results page in one pass from the tallied blocks and ballots. Page holds
 * the results, the output and the share texts that its methods have in common, and
 * render_results_page calls them in the order of the page. The chart, the tally table and the
 * ballot table walk the same blocks, and the ballot table follows each block's chain of ballot
 * indexes. Long tables are cut into parts of PART_ROWS rows. Texts known to be plain are copied
 * into reserved room, while others go through append_html.
 */
#include "results/results_page.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "config/lookup.h"
#include "platform/format.h"
#include "platform/program_name.h"
#include "results/html_page.h"

namespace urnkeep {

namespace {

// Rows of a table in one part of the page, which a browser lays out only when it comes into
// view.
constexpr size_t PART_ROWS = 1000;
// Limits the visible label of a bar; the tooltip keeps the whole name.
constexpr size_t CHART_LABEL_CHARS = 28;
constexpr int CHART_WIDTH = 720;
// Labels are anchored at their end, so they grow leftwards from x 232 and leave 8 units before the
// bars at 240.
constexpr int CHART_LABEL_END = 232;
constexpr int CHART_BAR_X = 240;
// A row of 26 holds a bar of 18 and leaves 8 units to the next one.
constexpr int CHART_ROW = 26;
constexpr int CHART_BAR_HEIGHT = 18;
constexpr int CHART_MARGIN = 6;

struct Page {
    const PublishedResults& r;
    PageText& s;
    // Initialized from r, so it must stay declared after it.
    ShareTexts shares{r.tally.ballots.size()};

    void text(std::string_view bytes, size_t max = std::string::npos) {
        append_html(s, bytes, r.coding, max);
    }
    // A text known to be escape-free, or one to look at.
    void text(std::string_view bytes, bool plain) {
        if (plain) {
            s.add_text(bytes);
        } else {
            text(bytes);
        }
    }
    // A block's name; an empty one says so in words, which no name can be (a choice holds no
    // space). HTML elements end an SVG that holds them, so inside the chart the words are an
    // SVG element's, or bare text in a tooltip.
    enum class In { HTML, SVG_TEXT, SVG_TITLE };
    // The fast copy is for a plain name that fits in max. A longer one must go through text, which
    // passes max on for the cut, even if it is plain.
    void block_name(size_t k, In in = In::HTML, size_t max = std::string::npos) {
        std::string_view name = r.tally.blocks.names[k];
        if (!name.empty() && r.plain_block(k) && name.size() <= max) {
            s.add_text(name);
        } else if (!name.empty()) {
            text(name, max);
        } else if (in == In::HTML) {
            s.add("<span class=\"none\">no choice written</span>");
        } else if (in == In::SVG_TEXT) {
            s.add("<tspan class=\"none\">no choice written</tspan>");
        } else {
            s.add("no choice written");
        }
    }
    void share(unsigned long count) {
        s.add(shares.text(count));
        s.add('%');
    }
    void header();
    void heading();
    void chart();
    void tally_table();
    void quorum();
    void ballots();
    void footer();
};

void Page::header() {
    const Election& e = r.election;
    s.add("<header>\n<h1>Election ");
    text(e.name);
    s.add("</h1>\n<p class=\"state ");
    s.add(state_name(r.state));
    s.add("\">");
    std::string end = date_string(e.end_date);
    // Each state gets its own sentence. Only NOT_STARTED speaks of the start date; the other three
    // name the end of voting.
    switch (r.state) {
        case PublishedState::FINAL:
            s.add("Final results: voting ended on " + end + " and the results were posted.");
            break;
        case PublishedState::OVER:
            s.add("Voting ended on " + end + ". These results are not posted yet.");
            break;
        case PublishedState::OPEN:
            s.add("Interim results: voting is open until " + end + " (UTC).");
            break;
        case PublishedState::NOT_STARTED:
            s.add("Voting opens on " + date_string(e.start_date) + " (UTC).");
            break;
    }
    s.add("</p>\n<dl class=\"facts\">\n<dt>Voting<dd>" + date_string(e.start_date) + " to " + end);
    s.add("\n<dt>Echomail area<dd>");
    if (e.area) {
        text(*e.area);
    } else {
        s.add("<span class=\"none\">none</span>");
    }
    s.add("\n<dt>Ballots<dd>");
    s.add(e.flags & ELECTION_PRIVATE
              ? "private: each is listed by its password alone"
              : "public: each is listed with its voter, address and password");
    s.add("\n<dt>Other choices<dd>");
    // If both flags are set, ELECTION_NULL_OK wins and the unlisted choice is described as a null
    // vote.
    s.add(e.flags & ELECTION_NULL_OK       ? "counted as null votes, under (null)"
          : e.flags & ELECTION_UNLISTED_OK ? "counted under the choice as written"
                                           : "not accepted");
    s.add("\n<dt>Built<dd>");
    append_time(s, r.built);
    s.add("\n</dl>\n</header>\n");
}

void Page::heading() {
    s.add("<section id=\"heading\">\n<h2>About this election</h2>\n<pre>");
    // Line ends and tabs keep their place in the text; every other byte is voter-proof text.
    std::string_view h = r.tally.heading;
    // One final line feed is dropped, so the block does not end in an empty line; further ones
    // stay.
    if (!h.empty() && h.back() == '\n') h.remove_suffix(1);
    size_t from = 0;
    // Runs one step past the end so that the last piece, which no separator follows, is written
    // too. For A, tab, B the pieces are A at i = 1 and B at i = 3, with the tab added between them
    // as it is.
    for (size_t i = 0; i <= h.size(); ++i) {
        if (i == h.size() || h[i] == '\n' || h[i] == '\t') {
            text(h.substr(from, i - from));
            if (i < h.size()) s.add(h[i]);
            from = i + 1;
        }
    }
    s.add("</pre>\n</section>\n");
}

void Page::chart() {
    const Blocks& b = r.tally.blocks;
    const size_t blocks = b.names.size();
    std::vector<size_t> shown(blocks);
    std::iota(shown.begin(), shown.end(), size_t{0});
    unsigned long others = 0;
    size_t other_blocks = 0;
    // With more than CHART_BARS blocks, the largest CHART_BARS - 1 get their own bars and one last
    // bar sums the rest, which keeps the chart at CHART_BARS rows. Otherwise each block has a bar,
    // in block order and not by size.
    if (blocks > CHART_BARS) {
        // Equal counts fall back to the block order. std::partial_sort is not stable, so without
        // this the choice of bars among ties would be unspecified.
        auto leads = [&](size_t x, size_t y) {
            unsigned long cx = b.group(x).count, cy = b.group(y).count;
            return cx != cy ? cx > cy : x < y;
        };
        std::partial_sort(shown.begin(), shown.begin() + (CHART_BARS - 1), shown.end(), leads);
        // The order past the sorted front is unspecified, which does not matter for a sum. At
        // least two blocks are left here, so the plural in the label of the last bar fits.
        for (size_t k = CHART_BARS - 1; k < blocks; ++k) others += b.group(shown[k]).count;
        other_blocks = blocks - (CHART_BARS - 1);
        shown.resize(CHART_BARS - 1);
    }
    // Starts from the sum of the rest, since that bar may well be the longest and must not run
    // past the full width.
    unsigned long most = others;
    for (size_t k : shown) most = std::max(most, b.group(k).count);

    const size_t rows = shown.size() + (other_blocks ? 1 : 0);
    // Three rows give 3 * 26 + 2 * 6 = 90.
    const int height = static_cast<int>(rows) * CHART_ROW + 2 * CHART_MARGIN;
    s.add(
        sformat("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" "
                "width=\"%d\" height=\"%d\" role=\"img\" aria-label=\"Ballots by choice\">\n",
                CHART_WIDTH, height, CHART_WIDTH, height));
    // Lengths follow the counts: the block with the most ballots fills the width. The whole
    // name is the bar's tooltip; its label is cut to fit.
    auto bar = [&](size_t row, unsigned long count, const char* kind, auto&& name) {
        // Without any ballots most is 0, and the test keeps the division from happening. With most
        // 40, a count of 10 gets a quarter of CHART_BAR_WIDTH.
        double width = most ? CHART_BAR_WIDTH * static_cast<double>(count) / most : 0;
        // The third bar, row 2, starts at 6 + 2 * 26 = 58, and its texts have their baseline 13
        // lower, at 71.
        int y = CHART_MARGIN + static_cast<int>(row) * CHART_ROW;
        s.add(sformat("<g class=\"%s\" data-count=\"%lu\"><title>", kind, count));
        // The callback runs twice for each bar, first for the uncut tooltip and then for the
        // label. It must write markup that fits the place it is told, as plain HTML would end the
        // drawing.
        name(In::SVG_TITLE, std::string::npos);
        s.add(sformat("</title><text x=\"%d\" y=\"%d\" text-anchor=\"end\">", CHART_LABEL_END,
                      y + 13));
        name(In::SVG_TEXT, CHART_LABEL_CHARS);
        // The count is written 6 units after the end of the bar, so it moves with the width; a bar
        // of width 0 has it at x 246.
        s.add(sformat(
            "</text><rect x=\"%d\" y=\"%d\" width=\"%.2f\" height=\"%d\"/><text x=\"%.2f\" "
            "y=\"%d\">%lu (",
            CHART_BAR_X, y, width, CHART_BAR_HEIGHT, CHART_BAR_X + width + 6, y + 13, count));
        share(count);
        s.add(")</text></g>\n");
    };
    for (size_t row = 0; row < shown.size(); ++row) {
        size_t k = shown[row];
        bar(row, b.group(k).count, "bar", [&](In in, size_t max) { block_name(k, in, max); });
    }
    if (other_blocks) {
        // Takes the row after the shown bars. It ignores both arguments because its words are
        // short and free of markup in either place.
        bar(shown.size(), others, "bar others",
            [&](In, size_t) { s.add(sformat("%zu other choices", other_blocks)); });
    }
    s.add("</svg>\n");
}

void Page::tally_table() {
    const Blocks& b = r.tally.blocks;
    const char* part_start = "<div class=\"part\"><table class=\"tally\">\n";
    s.add(part_start);
    s.add("<thead><tr><th>Choice<th>Ballots<th>Share</thead>\n");
    for (size_t k = 0; k < b.names.size(); ++k) {
        // The test on k keeps row 0 from closing a part that has no rows yet. Later parts have no
        // head row; only the first has one.
        if (k && k % PART_ROWS == 0) {
            s.add("</table></div>\n");
            s.add(part_start);
        }
        unsigned long count = b.group(k).count;
        std::string_view name = b.names[k];
        // An empty name is left to block_name, which puts words in its place.
        if (!name.empty() && r.plain_block(k)) {
            // The common row, written at once.
            const std::string& share = shares.text(count);
            // The sum follows the pieces below in order: 8 for the row start, the name, 4 for a
            // cell, up to 20 digits, 4 for a cell, the share, and 2 for the percent sign and line
            // feed. A change to the row must change it as well.
            char* const start = s.room(8 + name.size() + 4 + 20 + 4 + share.size() + 2);
            char* p = put_literal(start, "<tr><td>");
            p = put_text(p, name);
            p = put_literal(p, "<td>");
            p = std::to_chars(p, p + 20, count).ptr;
            p = put_literal(p, "<td>");
            p = put_text(p, share);
            p = put_literal(p, "%\n");
            s.grow(static_cast<size_t>(p - start));
            s.spill();
            continue;
        }
        s.add("<tr><td>");
        block_name(k);
        s.add("<td>");
        s.add_number(count);
        s.add("<td>");
        share(count);
        s.add('\n');
        s.spill();
    }
    s.add("</table></div>\n");
    // Ballots whose choice matched no block are in the total only. The subtraction is unsigned and
    // relies on listed() not exceeding the number of ballots.
    unsigned long unlisted = r.tally.ballots.size() - b.listed();
    if (unlisted) {
        s.add("<p class=\"unlisted\">");
        s.add_number(unlisted);
        s.add(unlisted == 1 ? " ballot names" : " ballots name");
        s.add(" no choice of this election: counted in the total, listed under none.</p>\n");
    }
}

void Page::quorum() {
    const size_t total = r.tally.ballots.size();
    s.add("<section id=\"quorum\">\n<h2>Quorum</h2>\n<p><b class=\"ballots\">");
    s.add_number(total);
    s.add(total == 1 ? "</b> ballot" : "</b> ballots");
    s.add(" in the ledger, ");
    s.add_number(r.tally.blocks.listed());
    s.add(" of them listed under a choice. The quorum report ");
    text(r.election.name);
    s.add(".QUO lists who took part, by address.</p>\n</section>\n");
}

void Page::ballots() {
    const Blocks& b = r.tally.blocks;
    const ReportBallots& ballots = r.tally.ballots;
    const bool is_private = r.election.flags & ELECTION_PRIVATE;
    s.add("<section id=\"ballots\">\n<h2>Ballots</h2>\n<p>");
    s.add(is_private ? "Under each choice, the password of every ballot cast for it."
                     : "Under each choice, every ballot cast for it: the voter, the address and "
                       "the password.");
    s.add("</p>\n");
    // One table, cut into parts; a choice heads its ballots in each part it has rows in. The
    // columns' widths come from the head row, so a write-in's ballot costs one row.
    const std::string_view part_start =
        is_private ? "<div class=\"part\"><table class=\"ballots private\">\n<thead><tr><th>"
                     "Choice<th>Password</thead>\n"
                   : "<div class=\"part\"><table class=\"ballots\">\n<thead><tr><th>Choice<th>"
                     "Voter<th>Address<th>Password</thead>\n";
    s.add(part_start);
    size_t rows = 0;
    for (size_t k = 0; k < b.names.size(); ++k) {
        const Group& group = b.group(k);
        unsigned long left = group.count;
        uint32_t i = group.first;
        bool continued = false;
        // Runs at least once, so that a block without ballots still gets its row. With 998 rows in
        // the part, a block of 1500 ballots is split into 2, 1000 and 498 rows under three heads,
        // the last two marked as continued.
        do {
            // Checked before a row is written and not after, so a new part is opened only when
            // something goes into it. It also keeps the number of rows taken from a block above 0
            // while ballots are left.
            if (rows >= PART_ROWS) {
                s.add("</table></div>\n");
                s.add(part_start);
                rows = 0;
            }
            const unsigned long here = std::min<unsigned long>(left, PART_ROWS - rows);
            s.add(left ? "<tr><th" : "<tr class=\"empty\"><th");
            if (continued) s.add(" class=\"cont\"");
            // The head cell spans just the rows of this part, as a span cannot reach into the next
            // table.
            if (here > 1) {
                s.add(" rowspan=\"");
                s.add_number(here);
                s.add('"');
            }
            s.add('>');
            block_name(k);
            if (!left) {
                // The single cell covers the voter, address and password columns.
                s.add(is_private ? "<td>no ballot\n" : "<td colspan=\"3\">no ballot\n");
                ++rows;
                break;
            }
            // The index i is declared outside the outer loop, so a block cut by a part goes on
            // with its next ballot. The plain path's continue still passes through this step.
            for (unsigned long n = 0; n < here; ++n, i = b.next[i]) {
                BallotFields f = ballots.fields(i);
                const bool plain = r.plain_ballot(i);
                if (plain) {
                    // The common row, written at once.
                    char* const start =
                        s.room(21 + f.name.size() + f.address.size() + f.password.size());
                    // The first ballot shares the row that the head cell has opened; the later
                    // ones open their own.
                    char* p = n ? put_literal(start, "<tr><td>") : put_literal(start, "<td>");
                    p = put_ballot_texts(p, f, is_private, "<td>");
                    *p++ = '\n';
                    s.grow(static_cast<size_t>(p - start));
                    s.spill();
                    continue;
                }
                if (n) s.add("<tr>");
                s.add("<td>");
                if (!is_private) {
                    text(f.name, plain);
                    s.add("<td>");
                    text(f.address, plain);
                    s.add("<td>");
                }
                text(f.password, plain);
                s.add('\n');
                s.spill();
            }
            rows += here;
            left -= here;
            continued = true;
        } while (left);
    }
    s.add("</table></div>\n</section>\n");
}

void Page::footer() {
    std::string base = published_base(r.election.name);
    s.add("<footer>\n<p>Made by ");
    s.add(PROGRAM_NAME);
    s.add(' ');
    s.add(PROGRAM_VERSION);
    s.add(" from the ballot ledger, with the figures of the results report ");
    text(r.election.name);
    // The base comes from published_base, as it does for the index page's links, so the two pages
    // point at the same JSON file.
    s.add(".RES. <a href=\"" + base + ".json\">The same data as JSON</a> · <a href=\"");
    s.add(INDEX_PAGE);
    s.add("\">All elections</a></p>\n</footer>\n");
}

}  // namespace

void render_results_page(const PublishedResults& r, PageText& out) {
    Page p{r, out};
    // The title is put together in a PageText of its own, so the election's name is escaped before
    // the fixed words join it.
    PageText title;
    append_html(title, r.election.name, r.coding);
    title.add(" \u2014 election results");
    append_page_start(p.s, title.view());
    p.header();
    p.heading();
    // The chart and the table share one section, which is opened and closed here because neither
    // of them writes section tags.
    p.s.add("<section id=\"tally\">\n<h2>Tally</h2>\n");
    p.chart();
    p.tally_table();
    p.s.add("</section>\n");
    p.quorum();
    p.ballots();
    p.footer();
    append_page_end(p.s);
    out.flush();
}

}  // namespace urnkeep
