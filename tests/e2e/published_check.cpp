/*
 * Compares published JSON and HTML with the text reports of the same ledger, and gives the
 * differences back as lists of sentences or tags, so that a test can compare the list with an
 * empty one. The JSON check parses the text, then walks the results report with one line index
 * that moves on only when a line is exactly the one the JSON calls for. Rows go through one reader
 * that restores the exact bytes of their texts before any line is built. The readers of reports
 * and rows throw on a bad shape, and the JSON check turns what they throw into its last fault.
 */
#include "e2e/published_check.h"

#include <algorithm>
#include <stdexcept>

#include "e2e/file_checks.h"

namespace urnkeep::test {

namespace {

// The block reader strips this and the total prefix from lines, while json_faults spells both out
// again in the lines it expects. A change of the report's layout has to reach both places.
constexpr std::string_view BLOCK = "*****  ";
constexpr std::string_view TOTAL = "==================== Total ";

// Two digits make one byte, so "4a0d" gives "J" and a carriage return. Zero bytes are kept,
// because the result is a counted string.
std::string from_hex(const std::string& hex) {
    if (hex.size() % 2) throw std::runtime_error("odd hex text");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A report line shows a text only up to its first zero byte, while the JSON carries all of it, so
// both the block names and the ballot texts are cut here before they are compared. A text without
// a zero byte comes back whole, since find then gives npos.
std::string printed(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

// The elements the renderers write, as their tags begin.
const char* const OWN_TAGS[] = {
    "!DOCTYPE", "html",   "/html",  "head",    "/head",   "meta",  "title", "/title", "style",
    "/style",   "body",   "/body",  "header",  "/header", "h1",    "/h1",   "p",      "/p",
    "dl",       "/dl",    "dt",     "dd",      "time",    "/time", "span",  "/span",  "section",
    "/section", "h2",     "/h2",    "pre",     "/pre",    "svg",   "/svg",  "g",      "/g",
    "text",     "/text",  "tspan",  "/tspan",  "rect",    "div",   "/div",  "table",  "/table",
    "thead",    "/thead", "tbody",  "/tbody",  "tr",      "th",    "td",    "h3",     "/h3",
    "b",        "/b",     "footer", "/footer", "a",       "/a",
};

}  // namespace

std::vector<std::string> foreign_markup(std::string_view html) {
    std::vector<std::string> found;
    size_t at = 0;
    for (;;) {
        size_t open = html.find_first_of("<>", at);
        if (open == std::string_view::npos) return found;
        size_t close = html.find('>', open + 1);
        size_t next = html.find('<', open + 1);
        // A "<" counts as a tag only when a ">" follows before another "<". In "a < b <p>" the
        // first "<" is listed and the scan goes on just after it, so that "<p>" is still read as a
        // tag. A ">" inside a quoted attribute ends the tag there, and the next ">" is then listed
        // as outside one.
        if (html[open] == '>' || close == std::string_view::npos || next < close) {
            found.push_back(std::string(html.substr(open, 1)) + " outside a tag");
            at = open + 1;
            continue;
        }
        std::string_view tag = html.substr(open + 1, close - open - 1);
        // The search starts at 1 for a closing tag so that its own slash stays in the name: "/p"
        // gives "/p", while "br/" gives "br" and "a href=x" gives "a".
        std::string_view name = tag.substr(0, tag.find_first_of(" \t\n/", tag[0] == '/'));
        bool own = false;
        // The match is exact, case included, and a closing tag needs its own entry: "<td>" is
        // known, but "</td>" would be listed.
        for (const char* t : OWN_TAGS) own |= name == t;
        if (!own) found.push_back("<" + std::string(name));
        at = close + 1;
    }
}

std::string res_ballot_line(const std::string& name, const std::string& address,
                            const std::string& password) {
    std::string padded = name;
    // Only a shorter name is padded, because resize would cut a longer one, which "%-37s" prints
    // whole. "Ann" gets 34 spaces, then the separating one.
    if (padded.size() < 37) padded.resize(37, ' ');
    return padded + " " + address + " (" + password + ")";
}

std::vector<ResBlock> read_res_blocks(std::string_view res) {
    std::vector<ResBlock> blocks;
    bool in_block = false;
    for (const std::string& line : crlf_lines(res)) {
        // Outside a block, lines are passed over until one opens with the block prefix, which
        // takes care of the heading and of the empty line after each total. Inside a block, every
        // line but a total is a ballot, even one that starts with the block prefix.
        if (!in_block) {
            if (line.starts_with(BLOCK)) {
                blocks.push_back({line.substr(BLOCK.size()), {}, 0, ""});
                in_block = true;
            }
            continue;
        }
        if (line.starts_with(TOTAL)) {
            // "<count> (<share>%)"
            std::string rest = line.substr(TOTAL.size());
            size_t open = rest.find(" (");
            if (open == std::string::npos || !rest.ends_with("%)"))
                throw std::runtime_error("bad total line: " + line);
            blocks.back().count = std::stoul(rest.substr(0, open));
            // For "3 (33.33%)" open is 1 and the size 10, so the share is the 5 characters from
            // index 3, "33.33". The 4 taken off are " (" and "%)".
            blocks.back().share = rest.substr(open + 2, rest.size() - open - 4);
            in_block = false;
        } else {
            blocks.back().lines.push_back(line);
        }
    }
    if (in_block) throw std::runtime_error("a block without its total line");
    return blocks;
}

unsigned long read_quo_total(std::string_view quo) {
    constexpr std::string_view total = "============================== Total ";
    for (const std::string& line : crlf_lines(quo)) {
        // The first matching line decides, and stoul stops at the first character after the
        // digits.
        if (line.starts_with(total)) return std::stoul(line.substr(total.size()));
    }
    throw std::runtime_error("no total line in the quorum report");
}

std::string json_text_bytes(const Json& object, std::string_view key, bool lines) {
    // The hex member is looked for first and wins: when it is there, the readable string beside it
    // is not looked at.
    if (const Json* hex = object.find(std::string(key) + "_bytes")) {
        if (hex->kind != Json::STRING) throw std::runtime_error(std::string(key) + "_bytes");
        return from_hex(hex->string);
    }
    const Json& text = object.at(key);
    if (text.kind != Json::STRING) throw std::runtime_error(std::string(key) + " is no string");
    for (char c : text.string) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // 0x20, as positive ones above 0x7E.
        if ((c < 0x20 && !(lines && c == '\n')) || c > 0x7E)
            throw std::runtime_error(std::string(key) + " is not plain and has no _bytes");
    }
    return text.string;
}

// The pointers in the result lead into the row's own items, so the row must outlive it. Both
// vectors get one entry for each field, and a field's index serves for either.
JsonRow json_row(const Json& row, const std::vector<std::string>& fields) {
    if (row.kind != Json::ARRAY) throw std::runtime_error("a row is no array");
    const std::vector<Json>& items = row.items;
    // A public ballot thus has three members, or four when the last is an object such as
    // {"name":"416e6e"}, keyed by field name.
    if (items.size() != fields.size() && items.size() != fields.size() + 1)
        throw std::runtime_error("a row of " + std::to_string(items.size()) + " members");
    const Json* bytes = items.size() > fields.size() ? &items.back() : nullptr;
    // An empty object is refused: a row whose texts are all plain must leave it out.
    if (bytes && (bytes->kind != Json::OBJECT || bytes->members.empty()))
        throw std::runtime_error("a row's last member is no object of bytes");
    JsonRow out;
    for (size_t i = 0; i < fields.size(); ++i) {
        out.values.push_back(&items[i]);
        const Json* hex = bytes ? bytes->find(fields[i]) : nullptr;
        if (items[i].kind != Json::STRING) {
            if (hex) throw std::runtime_error("bytes of " + fields[i] + ", which is no text");
            // The empty text holds the place of a number or an array, so that later texts keep the
            // index of their field.
            out.texts.emplace_back();
            continue;
        }
        if (hex) {
            if (hex->kind != Json::STRING) throw std::runtime_error(fields[i] + " bytes");
            out.texts.push_back(from_hex(hex->string));
            continue;
        }
        for (char c : items[i].string) {
            if (c < 0x20 || c > 0x7E)
                throw std::runtime_error(fields[i] + " is not plain and has no bytes");
        }
        out.texts.push_back(items[i].string);
    }
    if (bytes) {
        // The loop above asks only for the keys it knows, so a misspelt or surplus key would go
        // unnoticed without this second pass from the other side.
        for (const JsonMember& m : bytes->members) {
            if (std::find(fields.begin(), fields.end(), m.key) == fields.end())
                throw std::runtime_error("bytes of " + m.key + ", which a row has not");
        }
    }
    return out;
}

std::vector<std::string> json_ballot_bytes(const Json& ballot, bool is_private) {
    return json_row(ballot, is_private ? std::vector<std::string>{"password"}
                                       : std::vector<std::string>{"name", "address", "password"})
        .texts;
}

std::vector<std::string> json_faults(std::string_view json, std::string_view res,
                                     std::string_view quo) {
    std::vector<std::string> faults;
    auto fault = [&](const std::string& f) { faults.push_back(f); };
    try {
        // This and the two field lists below are looked for in the raw text, so member order and
        // spacing count, which the parsed values would not show.
        if (!json.starts_with("{\"format\":\"urnkeep-results\""))
            fault("the JSON does not begin with its format member");
        Json j = parse_json(json);
        if (j.at("format").string != "urnkeep-results") fault("format is not urnkeep-results");
        if (j.at("version").as_int() != 1) fault("version is not 1");
        const bool is_private = j.at("election").at("private").boolean;
        const std::string fields =
            is_private ? "[\"password\"]" : "[\"name\",\"address\",\"password\"]";
        if (json.find("\"ballot_fields\":" + fields) == std::string_view::npos)
            fault("ballot_fields is not " + fields);
        const std::vector<std::string> block_fields = {"name", "count", "share", "ballots"};
        if (json.find("\"block_fields\":[\"name\",\"count\",\"share\",\"ballots\"]") ==
            std::string_view::npos)
            fault("block_fields is not [\"name\",\"count\",\"share\",\"ballots\"]");
        // The flag must be true exactly when the state is "final"; either one alone is a fault.
        if (j.at("final").boolean != (j.at("state").string == "final"))
            fault("final and state disagree");
        unsigned long total = read_quo_total(quo);
        if (j.at("ballots").as_int() != static_cast<long long>(total))
            fault("ballots " + j.at("ballots").number + " against the quorum report's total " +
                  std::to_string(total));

        // The report line by line as the JSON says it must be: the header line and an empty
        // line, the heading and an empty line (the heading's last line may lack its end, and
        // the empty line then ends it), then each block, its ballots, its total and an empty
        // line. Guided so, a password that looks like a total line is only a ballot line.
        std::vector<std::string> lines = crlf_lines(res);
        size_t at = 2 + 1;
        // A heading "A\nB\n" has two line feeds, so the first block is expected at index 5, after
        // the header, an empty line, A, B and an empty line. For "A\nB" it is index 4, because the
        // empty line's end only closes B.
        for (char c : json_text_bytes(j, "heading", true)) at += c == '\n';
        // The index stays put on a mismatch, and the callers stop at the first false. Going on
        // would set every later line against the wrong one and bury the real difference under
        // false ones.
        auto expect = [&](const std::string& want, const std::string& where) {
            if (at >= lines.size()) {
                fault(where + ": the report ends where the JSON has \"" + want + "\"");
                return false;
            }
            if (lines[at] != want) {
                fault(where + ": the JSON has \"" + want + "\", the report \"" + lines[at] + "\"");
                return false;
            }
            ++at;
            return true;
        };
        const std::vector<Json>& blocks = j.at("blocks").items;
        bool in_step = true;
        for (size_t k = 0; k < blocks.size() && in_step; ++k) {
            const JsonRow b = json_row(blocks[k], block_fields);
            const Json &count = *b.values[1], &share = *b.values[2];
            std::string name = printed(b.texts[0]);
            std::string where = "block " + std::to_string(k + 1) + " (" + name + ")";
            in_step = expect("*****  " + name, where);
            // The kinds are settled before the count is read as a number and the ballots are
            // walked. The throw ends the whole comparison, but the faults found so far are kept.
            if (b.values[0]->kind != Json::STRING || count.kind != Json::NUMBER ||
                share.kind != Json::NUMBER || b.values[3]->kind != Json::ARRAY)
                throw std::runtime_error(where + " has members of other kinds");
            const std::vector<Json>& ballots = b.values[3]->items;
            // This runs even when the block's name line did not match, since it sets the JSON only
            // against itself.
            if (ballots.size() != static_cast<size_t>(count.as_int()))
                fault(where + ": a count of " + count.number + " with " +
                      std::to_string(ballots.size()) + " ballots");
            for (size_t i = 0; i < ballots.size() && in_step; ++i) {
                std::vector<std::string> f = json_ballot_bytes(ballots[i], is_private);
                // Each text is cut before the line is put together, so the padding is reckoned
                // from the name as it is printed.
                for (std::string& text : f) text = printed(text);
                in_step = expect(is_private ? f[0] : res_ballot_line(f[0], f[1], f[2]),
                                 where + ", ballot " + std::to_string(i + 1));
            }
            // Count and share go into the line as text, with no rounding here, so they must match
            // the report digit for digit. The && keeps a lost step from adding further faults.
            in_step =
                in_step &&
                expect("==================== Total " + count.number + " (" + share.number + "%)",
                       where) &&
                expect("", where);
        }
        if (in_step && at != lines.size())
            fault("the report goes on after the JSON's last block: \"" + lines[at] + "\"");
    } catch (const std::exception& e) {
        fault(e.what());
    }
    return faults;
}

}  // namespace urnkeep::test
