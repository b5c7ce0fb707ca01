#include "results/results_json.h"

#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/program_name.h"
#include "results/html_page.h"

namespace urnkeep {

namespace {

struct Writer {
    const PublishedResults& r;
    std::string& s;

    // "key":"text", and "key_bytes":"<hex>" when the text is not plain ASCII; `plain` tells
    // whether it is, for a text with line ends that stay line ends.
    void text(std::string_view key, std::string_view bytes, bool plain) {
        s += '"';
        s += key;
        s += "\":";
        append_json(s, bytes, r.coding);
        if (!plain) {
            s += ",\"";
            s += key;
            s += "_bytes\":\"";
            append_hex(s, bytes);
            s += '"';
        }
    }
    void text(std::string_view key, std::string_view bytes) { text(key, bytes, plain_text(bytes)); }
    void date(std::string_view key, const CalendarDate& d) {
        s += sformat("\"%.*s\":{\"year\":%d,\"month\":%d,\"day\":%d}", static_cast<int>(key.size()),
                     key.data(), d.year, d.month, d.day);
    }
    void flag(std::string_view key, bool on) {
        s += '"';
        s += key;
        s += on ? "\":true" : "\":false";
    }
};

bool plain_lines(std::string_view text) {
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\n') || b > 0x7E) return false;
    }
    return true;
}

}  // namespace

void render_results_json(const PublishedResults& r, ReportPiece& out) {
    std::string& s = out.text;
    Writer w{r, s};
    const Election& e = r.election;
    const Blocks& b = r.tally.blocks;
    const ReportBallots& ballots = r.tally.ballots;
    const bool is_private = e.flags & ELECTION_PRIVATE;

    s += JSON_MARK;
    s += sformat(",\"version\":%d,\"generator\":\"%s %s\",\"built\":\"%s\",", JSON_LAYOUT,
                 PROGRAM_NAME, PROGRAM_VERSION, iso_utc(r.built).c_str());
    s += "\"state\":\"";
    s += state_name(r.state);
    s += "\",";
    w.flag("final", r.state == PublishedState::FINAL);
    s += ",\"charset\":\"";
    s += charset_name(r.coding.charset);
    s += "\",\n\"election\":{";
    w.text("name", e.name);
    s += ',';
    if (e.area) {
        w.text("area", *e.area);
    } else {
        s += "\"area\":null";
    }
    s += ',';
    w.date("from", e.start_date);
    s += ',';
    w.date("to", e.end_date);
    s += ',';
    w.flag("private", is_private);
    s += ',';
    w.flag("null_ok", e.flags & ELECTION_NULL_OK);
    s += ',';
    w.flag("unlisted_ok", e.flags & ELECTION_UNLISTED_OK);
    s += "},\n";
    w.text("heading", r.tally.heading, plain_lines(r.tally.heading));
    s += ",\n\"ballots\":";
    append_number(s, ballots.size());
    s += ",\"listed\":";
    append_number(s, b.listed());
    s += ",\n\"blocks\":[";

    ShareTexts shares(ballots.size());
    for (size_t k = 0; k < b.names.size(); ++k) {
        const Group& group = b.group(k);
        s += k ? ",\n{" : "\n{";
        w.text("name", b.names[k]);
        s += ",\"count\":";
        append_number(s, group.count);
        s += ",\"share\":";
        s += shares.text(group.count);
        s += ",\"ballots\":[";
        for (uint32_t i = group.first; i != NO_BALLOT; i = b.next[i]) {
            BallotFields f = ballots.fields(i);
            s += i == group.first ? "{" : ",{";
            if (!is_private) {
                w.text("name", f.name);
                s += ',';
                w.text("address", f.address);
                s += ',';
            }
            w.text("password", f.password);
            s += '}';
            out.spill();
        }
        s += "]}";
        out.spill();
    }
    s += "\n]}\n";
    out.flush();
}

}  // namespace urnkeep
