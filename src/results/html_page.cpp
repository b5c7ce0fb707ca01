/*
 * Builds the shared outer parts of an HTML page and its timestamps by appending text to a PageText
 * that the caller passes in. append_page_start leaves the body element open and append_page_end
 * closes it, so a page's content has to be added between the two calls. Both forms of a time come
 * from iso_utc, whose fixed layout append_time cuts by position.
 */
#include "results/html_page.h"

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/program_name.h"

namespace urnkeep {

namespace {

// Parts of the page are laid out only when they come into view, so that a page of 100 000
// write-ins opens in a few seconds: a browser that knows no content-visibility lays out all.
constexpr std::string_view STYLE =
    ":root{color-scheme:light dark}"
    "body{font:16px/1.45 system-ui,sans-serif;max-width:64em;margin:0 auto;padding:0 1em 2em}"
    "h1{margin-bottom:.2em}"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}"
    "th,td{padding:.15em .6em;text-align:left;vertical-align:top;overflow-wrap:anywhere}"
    "thead th{border-bottom:1px solid}"
    ".tally td+td,.tally th+th{text-align:right;font-variant-numeric:tabular-nums}"
    ".tally td,.tally th{width:18%}.tally td:first-child,.tally th:first-child{width:64%}"
    ".ballots thead th{width:30%}.ballots thead th:first-child{width:22%}"
    ".ballots thead th:nth-child(3){width:18%}.private thead th+th{width:78%}"
    ".ballots tbody th{font-weight:bold}"
    ".ballots tbody th,.ballots tbody th~td{border-top:1px solid #8888}"
    ".ballots .cont{font-weight:normal}.ballots .cont::after{content:\" (continued)\"}"
    ".part{content-visibility:auto;contain-intrinsic-size:auto 40em}"
    ".ballots td{font-family:ui-monospace,monospace}"
    ".empty td{font-style:italic;opacity:.7}"
    ".none{font-style:italic;opacity:.7}"
    ".state{font-weight:bold;padding:.4em .6em;border-left:.3em solid}"
    ".state.final{border-color:#2a7d2a}.state.open,.state.over,.state.not-started"
    "{border-color:#b07d00}"
    "dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.1em 1em}"
    "dl.facts dt{font-weight:bold}dl.facts dd{margin:0}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere}"
    ".chart{display:block;max-width:100%;height:auto;margin:1em 0}"
    ".chart rect{fill:#3b6ea5}.chart .others rect{fill:#8a8a8a}"
    ".chart text{font:13px system-ui,sans-serif;fill:currentColor}"
    "footer{margin-top:2em;font-size:90%}";

}  // namespace

void append_page_start(PageText& out, std::string_view title) {
    // The charset stands ahead of the title, since browsers look for it only near the start of the
    // page.
    out.add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out.add("<meta name=\"generator\" content=\"");
    out.add(PROGRAM_NAME);
    out.add(' ');
    out.add(PROGRAM_VERSION);
    out.add("\">\n");
    // A policy in a meta element governs only what follows it, so it precedes the style. Inline
    // styles need their own permission because default-src 'none' would block them too; base-uri
    // and form-action do not fall back to default-src and so are named.
    out.add(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>");
    out.add(title);
    out.add("</title>\n<style>");
    out.add(STYLE);
    out.add("</style>\n</head>\n<body>\n");
}

void append_page_end(PageText& out) {
    out.add("</body>\n</html>\n");
}

std::string iso_utc(std::time_t t) {
    std::tm u = platform::utc_time(t);
    // tm_year counts from 1900 and tm_mon from 0: 126 and 5 give "2026-06". The zero padding keeps
    // each field at a fixed width, which append_time relies on.
    return sformat("%04d-%02d-%02dT%02d:%02d:%02dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                   u.tm_hour, u.tm_min, u.tm_sec);
}

void append_time(PageText& out, std::time_t t) {
    // Kept in a local because the views below point into it.
    std::string iso = iso_utc(t);
    out.add("<time datetime=\"");
    out.add(iso);
    out.add("\">");
    // In "2026-06-15T12:00:00Z" the date is characters 0 to 9.
    out.add(std::string_view(iso).substr(0, 10));
    out.add(' ');
    // The time is characters 11 to 18, which skips the "T" and drops the "Z".
    out.add(std::string_view(iso).substr(11, 8));
    out.add(" UTC</time>");
}

}  // namespace urnkeep
