/*
 * Reads a pointlist, in which a `Boss` line names the node that the points after it belong to,
 * into entries of address and status. read_pointlist goes through the lines once and carries the
 * current boss from line to line; a point's address is that boss with the point number filled in.
 * A line it cannot use costs a note and its entry, not the rest of the list, while `damage` is set
 * for a fault of the list as a whole.
 */
#include "config/pointlist.h"

#include <optional>
#include <string>

#include "config/address.h"
#include "config/key_set.h"
#include "platform/format.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

// A boss as the `Boss` line writes it: zone:net/node, numbers only (a domain suffix allowed),
// zone and net from 1, no point but .0.
std::optional<NodeAddress> boss_address(std::string_view word) {
    AddressSyntax syntax = check_address_text(word);
    if (!syntax.ok || !syntax.has_zone || syntax.wildcard) return std::nullopt;
    // `word` is a view into the file with no terminator of its own, so it is copied to get a C
    // string.
    NodeAddress a = parse_address(std::string(word).c_str(), 0);
    if (a.zone < 1 || a.net < 1 || a.node < 0 || a.point != 0) return std::nullopt;
    return a;
}

}  // namespace

Pointlist read_pointlist(std::string_view file) {
    Pointlist list;
    ListCheck& check = list.check;
    ListText t = list_text(file);
    LineCursor cursor{t.text};
    ListLine line;
    // A file that begins with Ctrl-Z ends up here too, since its text is empty.
    if (!next_line(cursor, line)) {
        check.damage = ListProblem{0, "the file is empty"};
        return list;
    }
    // Must come before the loop moves the cursor, while `rest` is still everything after the first
    // line. The result is not used: a list without a header is read all the same, and so is one
    // whose check value differs.
    check_list_header(check, line.text, cursor.rest);
    KeySet listed;
    // No line gives more than one entry, so the line count is an upper bound for both reserves.
    size_t lines = count_lines(t.text);
    listed.reserve(lines);
    list.entries.reserve(lines);
    std::optional<NodeAddress> boss;
    bool lost_reported = false;  // for the points since the last Boss line
    size_t lost = 0;
    // The first line is already read and goes through the loop as well: a header is skipped as a
    // comment, anything else is treated as data. `continue` still runs the condition, which
    // fetches the next line.
    do {
        if (line.text.empty() || line.text[0] == ';') continue;
        DataLine d = split_data_line(line.text);
        if (d.fields == 1 && d.keyword.empty()) continue;  // a line of blanks
        if (equal_nocase(d.keyword, "Boss")) {
            // An unreadable Boss line clears the boss before it, so its points are not given to
            // the wrong node.
            boss = boss_address(d.number);
            lost_reported = false;
            if (!boss)
                note(check.problems, line.number,
                     sformat("Boss %s: no node address zone:net/node; its points are passed "
                             "over up to the next Boss line",
                             quoted_field(d.number).c_str()));
            continue;
        }
        // `Point` is tested first because list_keyword does not know it; an empty keyword gives
        // NORMAL as well.
        std::optional<NodeStatus> status =
            equal_nocase(d.keyword, "Point") ? NodeStatus::NORMAL : list_keyword(d.keyword);
        if (!status) continue;  // a keyword of a private distribution
        if (*status == NodeStatus::ZONE || *status == NodeStatus::REGION ||
            *status == NodeStatus::HOST || *status == NodeStatus::HUB) {
            // A list in another form: what follows is nobody's point until a Boss line says whose.
            note(check.problems, line.number,
                 sformat("a %s line has no place in a list of Boss lines; the points up to the "
                         "next Boss line are passed over",
                         status_keyword(*status)));
            boss.reset();
            // The note above already tells of these points, so the first one lost adds none; they
            // still count in `lost`.
            lost_reported = true;
            continue;
        }
        check_line_form(check.problems, line, d);
        if (!boss) {
            if (!lost_reported)
                note(check.problems, line.number,
                     "the points from here on have no Boss line that could be read and are "
                     "passed over");
            lost_reported = true;
            ++lost;
            continue;
        }
        int point = list_number(d.number);
        // Covers the -1 for a bad field and also 0, which would be the address of the boss itself.
        if (point < 1) {
            note(check.problems, line.number,
                 sformat("%s: no point number (1 to 32767); passed over",
                         quoted_field(d.number).c_str()));
            continue;
        }
        NodeAddress a = *boss;
        a.point = static_cast<int16_t>(point);
        // The key is taken before the entry is stored, so a repeated address never reaches
        // `entries`.
        if (!listed.insert(address_key(a))) {
            note(check.problems, line.number,
                 sformat("%s is listed again; the first entry holds", list_address_text(a).c_str()));
            continue;
        }
        list.entries.push_back({a, *status});
    } while (next_line(cursor, line));
    if (lost > 0)
        note(check.problems, 0,
             sformat("%zu points passed over: they have no Boss line that could be read", lost));
    if (t.more_after_end)
        note(check.problems, 0, "text after the end-of-file mark (Ctrl-Z) is passed over");
    // A check value that does not match is kept as the reason, even when the list is empty too.
    if (!check.damage && list.entries.empty())
        check.damage = ListProblem{0, "the list names no point"};
    return list;
}

}  // namespace urnkeep
