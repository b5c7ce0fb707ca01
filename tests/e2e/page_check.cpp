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
    blocks: [...document.querySelectorAll('#ballots h3')].map(h => h.textContent),
    totals: [...document.querySelectorAll('#ballots p.total')].map(p => p.textContent),
    ballotRows: document.querySelectorAll('#ballots table tr').length,
    links: [...document.querySelectorAll('a')].map(a => a.getAttribute('href')),
  };
})())JS";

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
    for (const std::string& e : strings(s.at("elements")))
        if (!OWN_ELEMENTS.count(e)) faults.push_back("an element the renderer never writes: " + e);
    for (const std::string& h : strings(s.at("handlers")))
        faults.push_back("an event handler attribute: " + h);
    if (s.at("scripts").as_int() != 0) faults.push_back("the page holds a script");
    if (s.at("ran").boolean) faults.push_back("a voter's script ran");
}

void request_faults(const std::vector<std::string>& requests, const std::string& url,
                    std::vector<std::string>& faults) {
    if (requests.empty() || requests.front() != url) faults.push_back("the page did not load");
    for (size_t i = 1; i < requests.size(); ++i)
        faults.push_back("the page asked for " + requests[i]);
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
        if (policy.find("default-src 'none'") == std::string::npos)
            faults.push_back("the page's policy does not forbid fetching: \"" + policy + "\"");
        if (s.at("barFill").string != "rgb(59, 110, 165)")
            faults.push_back("the page's own style is not applied (bar fill \"" +
                             s.at("barFill").string + "\")");

        // The bars: width in proportion to count, the most ballots the widest.
        double per_ballot = 0;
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
        std::vector<std::string> headings = strings(s.at("blocks"));
        std::vector<std::string> totals = strings(s.at("totals"));
        if (rows.size() != blocks.size() || headings.size() != blocks.size() ||
            totals.size() != blocks.size()) {
            faults.push_back("the page shows " + std::to_string(rows.size()) + " rows, " +
                             std::to_string(headings.size()) + " block headings and " +
                             std::to_string(totals.size()) + " totals for the report's " +
                             std::to_string(blocks.size()) + " blocks");
        } else {
            size_t lines = 0;
            for (size_t k = 0; k < blocks.size(); ++k) {
                const ResBlock& b = blocks[k];
                std::vector<std::string> row = strings(rows[k]);
                std::string count = std::to_string(b.count);
                if (row[1] != count || row[2] != b.share + "%")
                    faults.push_back("row " + std::to_string(k + 1) + " shows " + row[1] + ", " +
                                     row[2] + "; the report has " + count + ", " + b.share + "%");
                if (totals[k] != "Total " + count + " (" + b.share + "%)")
                    faults.push_back("block " + std::to_string(k + 1) + " totals \"" + totals[k] +
                                     "\"");
                // A name of plain text shows exactly as the report has it, markup and all.
                if (!b.name.empty() && plain(b.name) && (row[0] != b.name || headings[k] != b.name))
                    faults.push_back("block " + std::to_string(k + 1) + " is \"" + b.name +
                                     "\" in the report but shows as \"" + row[0] + "\" / \"" +
                                     headings[k] + "\"");
                lines += b.lines.size();
            }
            if (static_cast<size_t>(s.at("ballotRows").as_int()) != lines)
                faults.push_back("the page lists " + s.at("ballotRows").number +
                                 " ballots, the report " + std::to_string(lines));
        }

        // Once more with its policy set aside: its markup alone fetches and runs nothing.
        request_faults(browser.open(url, {.bypass_csp = true}), url, faults);
        markup_faults(browser.evaluate(SURVEY), faults);
    } catch (const std::exception& e) {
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
            expected.push_back(page.substr(0, page.rfind('.')) + ".json");
        }
        if (strings(s.at("links")) != expected) faults.push_back("the index links other pages");
    } catch (const std::exception& e) {
        faults.push_back(e.what());
    }
    return faults;
}

}  // namespace urnkeep::test
