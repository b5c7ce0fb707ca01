/*
 * Writes an election's results as one JSON object, straight into the output and without a tree in
 * memory. The members of the election come first, then a row for each block with its ballots
 * nested in it, found by following the block's chain of ballot indexes. Texts already known to be
 * plain are copied into reserved room; others go through append_json, which also tells whether
 * their exact bytes must follow in hex. The output is spilled between rows and flushed at the end,
 * so commas and brackets must be right when written.
 */
#include "results/results_json.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/program_name.h"
#include "results/html_page.h"

namespace urnkeep {

namespace {

// Accepts 0x20 to 0x7E and line feeds; a tab, a CR or a byte above 0x7E fails. An empty text
// passes.
bool plain_lines(std::string_view text) {
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\n') || b > 0x7E) return false;
    }
    return true;
}

// Refers to the results and the output, so it must not outlive either. Its members write no comma
// before or after themselves; the caller puts in the separators.
struct Writer {
    const PublishedResults& r;
    PageText& s;

    // "key":"text", and "key_bytes":"<hex>" when the text is not plain ASCII; `member` is
    // "\"key\":", after a comma or not. A heading's line ends do not make it other than plain
    // (`lines`).
    void text(std::string_view member, std::string_view bytes, bool lines = false) {
        s.add(member);
        bool plain = append_json(s, bytes, r.coding);
        if (!plain && !(lines && plain_lines(bytes))) {
            // Takes the key with its opening quote but without the closing quote and colon. For
            // "name": that is 7 - 2 - 0 = 5 characters, and the suffix makes it "name_bytes":.
            // Searching for the quote skips a leading comma.
            size_t key = member.find('"');
            s.add(',');
            s.add(member.substr(key, member.size() - 2 - key));
            s.add("_bytes\":\"");
            append_hex(s, bytes);
            s.add('"');
        }
    }
    // A ballot as an array of its texts; where some are not plain, an object after them holds
    // their exact bytes under their field names.
    void ballot(const BallotFields& f, bool is_private) {
        struct Field {
            const char* key;
            std::string_view bytes;
            bool exact;
        } fields[3] = {
            {"name", f.name, true}, {"address", f.address, true}, {"password", f.password, true}};
        // A private ballot starts at the third field, so the name and address are neither written
        // nor given in hex.
        Field* first = is_private ? fields + 2 : fields;
        for (Field* x = first; x != fields + 3; ++x) {
            if (x != first) s.add(',');
            x->exact = append_json(s, x->bytes, r.coding);
        }
        bool any = false;
        // A second pass is needed because the object of hex bytes must stand after all the texts
        // of the row. Its brace is opened by the first inexact field, so a plain ballot gets no
        // object.
        for (Field* x = first; x != fields + 3; ++x) {
            if (x->exact) continue;
            s.add(any ? ",\"" : ",{\"");
            s.add(std::string_view(x->key));
            s.add("\":\"");
            append_hex(s, x->bytes);
            s.add('"');
            any = true;
        }
        if (any) s.add('}');
        // Closes the bracket that the caller opened together with the comma before the row.
        s.add(']');
    }
    void date(std::string_view key, const CalendarDate& d) {
        // A string_view need not end in a NUL, so its length goes along as the precision.
        s.add(sformat("\"%.*s\":{\"year\":%d,\"month\":%d,\"day\":%d}",
                      static_cast<int>(key.size()), key.data(), d.year, d.month, d.day));
    }
    void flag(std::string_view key, bool on) {
        s.add('"');
        s.add(key);
        s.add(on ? "\":true" : "\":false");
    }
};

}  // namespace

void render_results_json(const PublishedResults& r, PageText& out) {
    PageText& s = out;
    Writer w{r, s};
    const Election& e = r.election;
    const Blocks& b = r.tally.blocks;
    const ReportBallots& ballots = r.tally.ballots;
    const bool is_private = e.flags & ELECTION_PRIVATE;

    s.add(JSON_MARK);
    s.add(sformat(",\"version\":%d,\"generator\":\"%s %s\",\"built\":\"%s\",", JSON_LAYOUT,
                  PROGRAM_NAME, PROGRAM_VERSION, iso_utc(r.built).c_str()));
    s.add("\"state\":\"");
    s.add(state_name(r.state));
    s.add("\",");
    w.flag("final", r.state == PublishedState::FINAL);
    s.add(",\"charset\":\"");
    s.add(charset_name(r.coding.charset));
    s.add("\",\n\"election\":{");
    w.text("\"name\":", e.name);
    s.add(',');
    if (e.area) {
        w.text("\"area\":", *e.area);
    } else {
        s.add("\"area\":null");
    }
    s.add(',');
    w.date("from", e.start_date);
    s.add(',');
    w.date("to", e.end_date);
    s.add(',');
    w.flag("private", is_private);
    s.add(',');
    w.flag("null_ok", e.flags & ELECTION_NULL_OK);
    s.add(',');
    w.flag("unlisted_ok", e.flags & ELECTION_UNLISTED_OK);
    s.add("},\n");
    w.text("\"heading\":", r.tally.heading, true);
    s.add(",\n\"ballots\":");
    s.add_number(ballots.size());
    s.add(",\"listed\":");
    // Can be less than the number of ballots, as a ballot that names no listed choice is in no
    // block.
    s.add_number(b.listed());
    // Blocks and ballots are rows: arrays of the members their fields name, which most often
    // are short and many (100 000 write-ins are 100 000 blocks).
    s.add(",\n\"block_fields\":[\"name\",\"count\",\"share\",\"ballots\"]");
    s.add(",\n\"ballot_fields\":");
    s.add(is_private ? "[\"password\"]" : "[\"name\",\"address\",\"password\"]");
    s.add(",\n\"blocks\":[");

    ShareTexts shares(ballots.size());
    for (size_t k = 0; k < b.names.size(); ++k) {
        const Group& group = b.group(k);
        const std::string_view name = b.names[k];
        const std::string& share = shares.text(group.count);
        bool exact = true;
        if (r.plain_block(k)) {
            // The common block, begun at once.
            char* const start = s.room(9 + name.size() + 20 + share.size());
            char* p = start;
            if (k) *p++ = ',';
            p = put_literal(p, "\n[\"");
            p = put_text(p, name);
            p = put_literal(p, "\",");
            p = std::to_chars(p, p + 20, group.count).ptr;
            *p++ = ',';
            p = put_text(p, share);
            p = put_literal(p, ",[");
            s.grow(static_cast<size_t>(p - start));
        } else {
            s.add(k ? ",\n[" : "\n[");
            exact = append_json(s, name, r.coding);
            s.add(',');
            s.add_number(group.count);
            s.add(',');
            // The share stands without quotes or a percent sign, so its text has to read as a JSON
            // number.
            s.add(share);
            s.add(",[");
        }
        // The chain must end in NO_BALLOT; a block whose first index is NO_BALLOT gets an empty
        // array.
        for (uint32_t i = group.first; i != NO_BALLOT; i = b.next[i]) {
            BallotFields f = ballots.fields(i);
            if (r.plain_ballot(i)) {
                // The common ballot, written at once.
                char* const start =
                    s.room(14 + f.name.size() + f.address.size() + f.password.size());
                char* p = start;
                if (i != group.first) *p++ = ',';
                p = put_literal(p, "[\"");
                p = put_ballot_texts(p, f, is_private, "\",\"");
                p = put_literal(p, "\"]");
                s.grow(static_cast<size_t>(p - start));
            } else {
                s.add(i == group.first ? "[" : ",[");
                w.ballot(f, is_private);
            }
            // Spilled only once a row is complete, never between room and grow, while a pointer
            // into the buffer is in use.
            out.spill();
        }
        s.add(']');
        // The hex of the name comes after the ballots array, as a fifth element, so the four named
        // members keep their places in every row.
        if (!exact) {
            s.add(",{\"name\":\"");
            append_hex(s, name);
            s.add("\"}");
        }
        s.add(']');
        out.spill();
    }
    s.add("\n]}\n");
    out.flush();
}

}  // namespace urnkeep
