/*
 * Loads a page in a headless browser, reads the live document with one JavaScript survey, and
 * turns each mismatch into a sentence in a list; an empty list means none was found. The page is
 * opened before the survey runs, since request_faults judges what that load fetched and SURVEY
 * reads the document it left open. The survey's JSON goes to markup_faults and, for a results
 * page, on to the bar, table and ballot checks. ballot_lists rebuilds the ballot tables as
 * ResBlocks, the form read_res_blocks gives for the report, so the two sides compare index by
 * index. The helpers append to the caller's list and carry on, so one call can report several
 * faults.
 */
#include "e2e/page_check.h"

#include <cmath>
#include <set>

#include "e2e/published_check.h"

namespace urnkeep::test {

namespace {

// The elements the renderer writes; anything else in the DOM came from a text.
const std::set<std::string> OWN_ELEMENTS = {
    "html",  "head", "meta",  "title", "style", "body",    "header",   "h1",  "p",
    "dl",    "dt",   "dd",    "time",  "span",  "section", "h2",       "pre", "svg",
    "g",     "text", "tspan", "rect",  "div",   "table",   "colgroup", "col", "thead",
    "tbody", "tr",   "th",    "td",    "h3",    "b",       "footer",   "a",
};

// Everything that a page's markup could bring about, read out of the live document.
constexpr const char* SURVEY = R"JS((() => {
  const all = [...document.querySelectorAll('*')];
  const csp = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
  const rect = document.querySelector('svg.chart rect');
  return {
    elements: [...new Set(all.map(e => e.localName))],
    handlers: all.flatMap(e => [...e.attributes].filter(a => /^on/i.test(a.name))
                                                 .map(a => e.localName + ' ' + a.name)),
    scripts: document.scripts.length,
    ran: typeof window.pwned !== 'undefined' || /pwned/.test(document.title),
    title: document.title,
    policy: csp ? csp.content : '',
    barFill: rect ? getComputedStyle(rect).fill : '',
    bars: [...document.querySelectorAll('svg.chart g.bar')].map(g => ({
      count: Number(g.dataset.count),
      width: g.querySelector('rect').getBoundingClientRect().width,
      others: g.classList.contains('others')})),
    table: [...document.querySelectorAll('table.tally tbody tr, table.tally tr')]
             .filter(tr => tr.cells.length === 3 && tr.cells[0].localName === 'td')
             .map(tr => [...tr.cells].map(td => td.textContent.replace(/\n$/, ''))),
    ballots: [...document.querySelectorAll('#ballots table.ballots tbody tr')].map(tr => {
      const th = tr.querySelector('th');
      return {head: th ? th.textContent : null, cont: !!th && th.classList.contains('cont'),
              span: th ? th.rowSpan : 0, empty: tr.classList.contains('empty'),
              cells: [...tr.querySelectorAll('td')].map(td => td.textContent.replace(/\n$/, ''))};
    }),
    links: [...document.querySelectorAll('a')].map(a => a.getAttribute('href')),
  };
})())JS";

// True when each byte is printable ASCII, and so for an empty string too. A byte of 0x80 or more
// fails whether char is signed (negative, below 0x20) or unsigned (above 0x7E). page_faults
// demands an exact match only of text that passes; tabs and line breaks do not.
bool plain(const std::string& s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::vector<std::string> strings(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array.items) out.push_back(item.string);
    return out;
}

// What every page must be, whatever it shows: it asks for nothing, holds only the renderer's
// markup, and nothing in it ran.
void markup_faults(const Json& s, std::vector<std::string>& faults) {
    // SURVEY lists each element name once, so a foreign element gives one fault however often it
    // occurs.
    for (const std::string& e : strings(s.at("elements")))
        if (!OWN_ELEMENTS.count(e)) faults.push_back("an element the renderer never writes: " + e);
    for (const std::string& h : strings(s.at("handlers")))
        faults.push_back("an event handler attribute: " + h);
    if (s.at("scripts").as_int() != 0) faults.push_back("the page holds a script");
    // Running is known by its trace: SURVEY sets this when window.pwned is defined or the title
    // contains "pwned", so a test's voter text must do one of these for its script to be noticed.
    if (s.at("ran").boolean) faults.push_back("a voter's script ran");
}

// The first request must be the page itself, and each one after it is a fault, even a second
// request for the same URL. With no request at all, only the failed load is reported.
void request_faults(const std::vector<std::string>& requests, const std::string& url,
                    std::vector<std::string>& faults) {
    if (requests.empty() || requests.front() != url) faults.push_back("the page did not load");
    for (size_t i = 1; i < requests.size(); ++i)
        faults.push_back("the page asked for " + requests[i]);
}

// The ballot lists of the page as the results report would have them: each choice with its
// ballots as report lines. A choice heads its rows in every part of the page it has rows in
// (marked as continued after the first), over as many rows as its cell spans.
std::vector<ResBlock> ballot_lists(const Json& rows, std::vector<std::string>& faults) {
    std::vector<ResBlock> out;
    long long left = 0;  // rows the last head still spans
    for (const Json& r : rows.items) {
        std::vector<std::string> cells = strings(r.at("cells"));
        // A row without a th has a null head and belongs to the choice above it.
        if (r.at("head").kind == Json::STRING) {
            // The choice before must have used up its span by now. With a span of 3, the head's
            // own row leaves 2 and two rows without a head bring it to 0.
            if (left) faults.push_back("a choice heads fewer rows than its cell spans");
            const std::string& name = r.at("head").string;
            if (r.at("cont").boolean) {
                if (out.empty() || out.back().name != name)
                    faults.push_back("\"" + name + "\" continues a choice it does not follow");
            } else {
                // Count and share stay blank here: page_faults takes those from the tally table,
                // and only the name and lines from these blocks.
                out.push_back({name, {}, 0, ""});
            }
            left = r.at("span").as_int();
            if (r.at("empty").boolean) {
                if (cells.size() != 1 || cells[0] != "no ballot")
                    faults.push_back("the row of a choice without ballots holds a ballot");
                // The "no ballot" row uses up one row of the span but adds no line, so the choice
                // compares equal to a report block with no ballots.
                --left;
                continue;
            }
        } else if (out.empty()) {
            faults.push_back("a ballot before the first choice");
            continue;
        }
        if (--left < 0) faults.push_back("a ballot row outside its choice's cell");
        // A single cell is taken as the whole line, and three are joined in the report's format.
        // Any other number becomes "?", which is plain text and so is still compared with the
        // report's line.
        out.back().lines.push_back(cells.size() == 1 ? cells[0]
                                   : cells.size() == 3
                                       ? res_ballot_line(cells[0], cells[1], cells[2])
                                       : "?");
    }
    if (left) faults.push_back("the last choice heads fewer rows than its cell spans");
    return out;
}

}  // namespace

std::vector<std::string> page_faults(HeadlessBrowser& browser, const std::string& page_path,
                                     std::string_view res) {
    std::vector<std::string> faults;
    const std::string url = "file://" + page_path;
    try {
        // As it is: its own policy in force, its style applied, its chart measured.
        request_faults(browser.open(url, {}), url, faults);
        Json s = browser.evaluate(SURVEY);
        markup_faults(s, faults);
        const std::string& policy = s.at("policy").string;
        // A page without the policy's meta element gives an empty string, which is reported here
        // as well.
        if (policy.find("default-src 'none'") == std::string::npos)
            faults.push_back("the page's policy does not forbid fetching: \"" + policy + "\"");
        // The computed colour shows that the style took effect, not just that it is present. It is
        // empty when the chart has no rectangle, so that is reported too.
        if (s.at("barFill").string != "rgb(59, 110, 165)")
            faults.push_back("the page's own style is not applied (bar fill \"" +
                             s.at("barFill").string + "\")");

        // The bars: width in proportion to count, the most ballots the widest.
        double per_ballot = 0;
        // The scale comes from the bars themselves, as the largest width per ballot. With 10
        // ballots at 200 px and 5 at 90 px it is 20 px, so the second bar should be 100 px and is
        // reported. A bar of 0 ballots sets no scale, which avoids a division by zero, and may be
        // at most half a pixel wide.
        for (const Json& bar : s.at("bars").items) {
            double count = bar.at("count").as_double(), width = bar.at("width").as_double();
            if (count > 0 && width / count > per_ballot) per_ballot = width / count;
        }
        for (const Json& bar : s.at("bars").items) {
            double count = bar.at("count").as_double(), width = bar.at("width").as_double();
            if (std::fabs(width - count * per_ballot) > 0.5)
                faults.push_back("a bar of " + bar.at("count").number + " ballots is " +
                                 bar.at("width").number + " px long, not " +
                                 std::to_string(count * per_ballot));
        }

        // The table and the ballot lists against the report.
        std::vector<ResBlock> blocks = read_res_blocks(res);
        const std::vector<Json>& rows = s.at("table").items;
        std::vector<ResBlock> listed = ballot_lists(s.at("ballots"), faults);
        // The loop below indexes all three lists with the same k, so their sizes must agree first;
        // otherwise only the sizes are reported.
        if (rows.size() != blocks.size() || listed.size() != blocks.size()) {
            faults.push_back("the page shows " + std::to_string(rows.size()) + " rows and lists " +
                             std::to_string(listed.size()) + " choices for the report's " +
                             std::to_string(blocks.size()) + " blocks");
        } else {
            for (size_t k = 0; k < blocks.size(); ++k) {
                const ResBlock& b = blocks[k];
                const std::string where = "block " + std::to_string(k + 1);
                // SURVEY keeps only rows of exactly three cells, so row[0] to row[2] exist: name,
                // count and share.
                std::vector<std::string> row = strings(rows[k]);
                std::string count = std::to_string(b.count);
                if (row[1] != count || row[2] != b.share + "%")
                    faults.push_back("row " + std::to_string(k + 1) + " shows " + row[1] + ", " +
                                     row[2] + "; the report has " + count + ", " + b.share + "%");
                // A name of plain text shows exactly as the report has it, markup and all.
                if (!b.name.empty() && plain(b.name) &&
                    (row[0] != b.name || listed[k].name != b.name))
                    faults.push_back(where + " is \"" + b.name +
                                     "\" in the report but shows as \"" + row[0] + "\" / \"" +
                                     listed[k].name + "\"");
                if (listed[k].lines.size() != b.lines.size()) {
                    faults.push_back(where + " lists " + std::to_string(listed[k].lines.size()) +
                                     " ballots, the report " + std::to_string(b.lines.size()));
                    // Without equal lengths the lines cannot be paired by index, so this block's
                    // ballots are not compared further.
                    continue;
                }
                for (size_t i = 0; i < b.lines.size(); ++i) {
                    const std::string& shown = listed[k].lines[i];
                    // The shown text decides here, not the report's: a report line with other
                    // bytes that shows as plain ASCII is still a fault.
                    if (plain(shown) && shown != b.lines[i])
                        faults.push_back(where + ", ballot " + std::to_string(i + 1) +
                                         " shows as \"" + shown + "\", the report has \"" +
                                         b.lines[i] + "\"");
                }
            }
        }

        // Once more with its policy set aside: its markup alone fetches and runs nothing.
        request_faults(browser.open(url, {.bypass_csp = true}), url, faults);
        // Only requests and markup are checked again, so a foreign element is reported once for
        // each load.
        markup_faults(browser.evaluate(SURVEY), faults);
    } catch (const std::exception& e) {
        // A failure to open or read the page joins the faults already found instead of leaving the
        // function as an exception.
        faults.push_back(e.what());
    }
    return faults;
}

std::vector<std::string> index_faults(HeadlessBrowser& browser, const std::string& path,
                                      const std::vector<std::string>& pages) {
    std::vector<std::string> faults;
    const std::string url = "file://" + path;
    try {
        request_faults(browser.open(url, {.bypass_csp = true}), url, faults);
        Json s = browser.evaluate(SURVEY);
        markup_faults(s, faults);
        std::vector<std::string> expected;
        for (const std::string& page : pages) {
            expected.push_back(page);
            // Each page is followed by its data file, so "a.html" expects "a.html" and then
            // "a.json".
            expected.push_back(page.substr(0, page.rfind('.')) + ".json");
        }
        // The href attributes are compared as written, not resolved to full URLs, and in document
        // order: a missing, extra or reordered link is a fault.
        if (strings(s.at("links")) != expected) faults.push_back("the index links other pages");
    } catch (const std::exception& e) {
        faults.push_back(e.what());
    }
    return faults;
}

}  // namespace urnkeep::test
