#include "config/nodelist.h"

#include "config/address.h"
#include "config/key_set.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// The list as it is read: the branch open at the current line and what has been listed.
struct Reading {
    Nodelist list;
    KeySet listed;
    int16_t zone = 0;  // 0: no zone that could be read is open
    int16_t net = 0;   // 0: no net that could be read is open
    // Members are being passed over, and a problem has said so for the whole stretch.
    bool lost_reported = false;
    size_t lost = 0;
};

void add(Reading& r, int line, NodeAddress a, NodeStatus status) {
    if (!r.listed.insert(address_key(a))) {
        note(r.list.check.problems, line,
             sformat("%s is listed again; the first entry holds", list_address_text(a).c_str()));
        return;
    }
    r.list.entries.push_back({a, status});
}

void open_zone(Reading& r, const ListLine& line, const DataLine& d) {
    int zone = list_number(d.number);
    r.lost_reported = false;
    if (zone < 1) {
        note(r.list.check.problems, line.number,
             sformat("Zone %s: no zone number (1 to 32767); its nodes are passed over up to "
                     "the next Zone line",
                     quoted_field(d.number).c_str()));
        r.zone = r.net = 0;
        return;
    }
    // The zone is also a net of that number, whose node 0 is the zone's own entry.
    r.zone = r.net = static_cast<int16_t>(zone);
    add(r, line.number, {r.zone, r.net, 0, 0}, NodeStatus::ZONE);
}

void open_net(Reading& r, const ListLine& line, const DataLine& d, NodeStatus status) {
    int net = list_number(d.number);
    r.lost_reported = false;
    r.net = 0;
    const char* keyword = status_keyword(status);
    if (net < 1) {
        note(r.list.check.problems, line.number,
             sformat("%s %s: no net number (1 to 32767); its nodes are passed over up to the "
                     "next Zone, Region or Host line",
                     keyword, quoted_field(d.number).c_str()));
        return;
    }
    if (r.zone == 0) {
        note(r.list.check.problems, line.number,
             sformat("%s %d stands in no zone that could be read; its nodes are passed over",
                     keyword, net));
        return;
    }
    r.net = static_cast<int16_t>(net);
    add(r, line.number, {r.zone, r.net, 0, 0}, status);
}

void add_node(Reading& r, const ListLine& line, const DataLine& d, NodeStatus status) {
    if (r.zone == 0 || r.net == 0) {
        if (!r.lost_reported) {
            r.lost_reported = true;
            note(r.list.check.problems, line.number,
                 "the nodes from here on stand in no zone or net that could be read and are "
                 "passed over");
        }
        ++r.lost;
        return;
    }
    int node = list_number(d.number);
    if (node < 1) {
        note(r.list.check.problems, line.number,
             sformat("%s: no node number (1 to 32767); passed over",
                     quoted_field(d.number).c_str()));
        return;
    }
    add(r, line.number, {r.zone, r.net, static_cast<int16_t>(node), 0}, status);
}

}  // namespace

Nodelist read_nodelist(std::string_view file, int16_t default_zone) {
    Reading r;
    ListCheck& check = r.list.check;
    ListText t = list_text(file);
    LineCursor cursor{t.text};
    ListLine line;
    if (!next_line(cursor, line)) {
        check.damage = ListProblem{0, "the file is empty"};
        return r.list;
    }
    if (!check_list_header(check, line.text, cursor.rest))
        check.damage =
            ListProblem{1,
                        "no nodelist header: the first line must be a comment that ends in "
                        "\"Day number NNN : CCCCC\""};
    // The table and the entries are sized once, for as many entries as the text has lines,
    // instead of growing through the list.
    size_t lines = count_lines(t.text);
    r.listed.reserve(lines);
    r.list.entries.reserve(lines);
    // A segment's zone is given; its nets begin with their Host or Region lines.
    r.zone = default_zone > 0 ? default_zone : 0;
    // The first line is read as any other: a header is a comment.
    do {
        if (line.text.empty() || line.text[0] == ';') continue;
        DataLine d = split_data_line(line.text);
        if (d.fields == 1 && d.keyword.empty()) continue;  // a line of blanks
        std::optional<NodeStatus> status = list_keyword(d.keyword);
        if (!status) continue;  // a keyword of a private distribution
        check_line_form(r.list.check.problems, line, d);
        switch (*status) {
            case NodeStatus::ZONE:
                open_zone(r, line, d);
                break;
            case NodeStatus::REGION:
            case NodeStatus::HOST:
                open_net(r, line, d, *status);
                break;
            default:
                add_node(r, line, d, *status);
                break;
        }
    } while (next_line(cursor, line));
    if (r.lost > 0)
        note(check.problems, 0,
             sformat("%zu nodes passed over: they stand in no zone or net that could be read",
                     r.lost));
    if (t.more_after_end)
        note(check.problems, 0, "text after the end-of-file mark (Ctrl-Z) is passed over");
    if (!check.damage && r.list.entries.empty())
        check.damage = ListProblem{0, "the list names no node"};
    return r.list;
}

}  // namespace urnkeep
