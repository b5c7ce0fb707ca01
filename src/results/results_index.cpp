/*
 * Writes the list of elections as one HTML page into the caller's PageText: page start, a table
 * row for each entry in the order given, footer and page end, then a flush. Names and areas pass
 * through append_html with the caller's coding, while fixed markup, dates and state names are
 * added as they are.
 */
#include "results/results_index.h"

#include <string>

#include "config/lookup.h"
#include "platform/program_name.h"
#include "results/html_page.h"

namespace urnkeep {

void render_results_index(const std::vector<IndexEntry>& elections, std::time_t built,
                          TextCoding coding, PageText& out) {
    PageText& s = out;
    append_page_start(s, "Elections");
    s.add("<header>\n<h1>Elections</h1>\n<p>Built ");
    append_time(s, built);
    s.add(
        "</p>\n</header>\n<table class=\"index\">\n<thead><tr><th>Election<th>Voting<th>Echomail "
        "area<th>State<th>Data</thead>\n<tbody>\n");
    for (const IndexEntry& entry : elections) {
        const Election& e = *entry.election;
        std::string base = published_base(e.name);
        s.add("<tr><td>");
        // Both links of a row, the page here and the JSON in the last cell, depend on the same
        // flag and base name, so an unpublished election gets no link at all.
        if (entry.published) s.add("<a href=\"" + base + ".html\">");
        append_html(s, e.name, coding);
        if (entry.published) s.add("</a>");
        s.add("<td>" + date_string(e.start_date) + " to " + date_string(e.end_date) + "<td>");
        if (e.area) {
            append_html(s, *e.area, coding);
        } else {
            s.add("<span class=\"none\">none</span>");
        }
        s.add("<td>");
        s.add(state_name(entry.state));
        s.add("<td>");
        if (entry.published) {
            s.add("<a href=\"" + base + ".json\">JSON</a>");
        } else {
            s.add("<span class=\"none\">not published yet</span>");
        }
        s.add('\n');
    }
    s.add("</tbody>\n</table>\n<footer>\n<p>Made by ");
    s.add(PROGRAM_NAME);
    s.add(' ');
    s.add(PROGRAM_VERSION);
    s.add(".</p>\n</footer>\n");
    append_page_end(s);
    out.flush();
}

}  // namespace urnkeep
