#include "ballot/reply_journal.h"

#include <algorithm>
#include <cstdlib>

#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

// Fields are separated by tabs and entries end with a line end: both, and the escape itself,
// are written as %XX wherever a path or a ballot holds them.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
            out += sformat("%%%02X", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        char hex[3] = {text[i + 1], text[i + 2], '\0'};
        char* end = nullptr;
        long v = std::strtol(hex, &end, 16);
        if (end != hex + 2) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        fields.push_back(
            line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return fields;
        pos = tab + 1;
    }
}

std::optional<long> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return std::nullopt;
    return v;
}

std::optional<uint64_t> identity_field(const std::string& text) {
    if (text.size() != 16) return std::nullopt;
    char* end = nullptr;
    unsigned long long id = std::strtoull(text.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    return id;
}

// FNV-1a over a line's text: damage anywhere in it shows.
uint32_t checksum(const std::string& text) {
    uint32_t h = 2166136261u;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// The fields that every reply entry has: kind, message, identity, attribute word, temporary.
bool parse_request_fields(const std::vector<std::string>& f, JournalEntry& e) {
    auto message = unescaped(f[1]);
    auto id = identity_field(f[2]);
    auto attr = number(f[3]);
    auto temp = unescaped(f[4]);
    if (!message || !id || !attr || *attr > 0xffff || !temp) return false;
    e.message = *message;
    e.identity = *id;
    e.received_as = static_cast<uint16_t>(*attr);
    e.temp = *temp;
    return true;
}

// "<length>:<check>" of a PENDING entry.
bool parse_pending_fields(const std::vector<std::string>& f, JournalEntry& e) {
    auto election = unescaped(f[5]);
    auto offset = number(f[6]);
    size_t colon = f[7].find(':');
    if (!election || !offset || colon == std::string::npos) return false;
    auto length = number(f[7].substr(0, colon));
    auto check = identity_field(f[7].substr(colon + 1));
    if (!length || !check) return false;
    e.election = *election;
    e.offset = *offset;
    e.length = *length;
    e.check = *check;
    return true;
}

bool parse_ballot_fields(const std::vector<std::string>& f, JournalEntry& e) {
    auto election = unescaped(f[5]);
    auto offset = number(f[6]);
    auto ballot = unescaped(f[7]);
    if (!election || !offset || !ballot) return false;
    e.election = *election;
    e.offset = *offset;
    e.line = *ballot;
    return true;
}

}  // namespace

std::string journal_line(const JournalEntry& e) {
    std::string out;
    const std::string id = sformat("%016llx", static_cast<unsigned long long>(e.identity));
    if (e.kind == JournalKind::MOVE) {
        out = "M\t" + escaped(e.message) + "\t" + id + "\t" + escaped(e.temp) + "\t" +
              escaped(e.destination);
    } else if (e.kind == JournalKind::PENDING) {
        out = "P\t" + escaped(e.message) + "\t" + id +
              sformat("\t%u\t", static_cast<unsigned>(e.received_as)) + escaped(e.temp) + "\t" +
              escaped(e.election) +
              sformat("\t%ld\t%ld:%016llx", e.offset, e.length,
                      static_cast<unsigned long long>(e.check));
        out += "\t" + escaped(e.name);
    } else {
        out = sformat("%c\t", e.ballot() ? 'B' : 'R') + escaped(e.message) + "\t" + id +
              sformat("\t%u\t", static_cast<unsigned>(e.received_as)) + escaped(e.temp);
        if (e.ballot())
            out += "\t" + escaped(e.election) + sformat("\t%ld\t", e.offset) + escaped(e.line);
        out += "\t" + escaped(e.name);
    }
    return out + sformat("\t%08x\n", checksum(out));
}

std::optional<JournalEntry> parse_journal_line(const std::string& line, int layout) {
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos || line.size() - tab - 1 != 8) return std::nullopt;
    const std::string text = line.substr(0, tab);
    if (sformat("%08x", checksum(text)) != line.substr(tab + 1)) return std::nullopt;
    std::vector<std::string> f = split_tabs(text);
    JournalEntry e;
    if (f[0] == "M" && f.size() == 5) {
        e.kind = JournalKind::MOVE;
        auto message = unescaped(f[1]);
        auto id = identity_field(f[2]);
        auto temp = unescaped(f[3]);
        auto destination = unescaped(f[4]);
        if (!message || !id || !temp || !destination) return std::nullopt;
        e.message = *message;
        e.identity = *id;
        e.temp = *temp;
        e.destination = *destination;
        return e;
    }
    // Layout 4 ends every reply's entry with its message name; layout 3 brought PENDING.
    const bool names = layout >= JOURNAL_LAYOUT;
    const size_t extra = names ? 1 : 0;
    std::optional<JournalEntry> read;
    if (f[0] == "R" && f.size() == 5 + extra) {
        e.kind = JournalKind::REPLY;
        if (!parse_request_fields(f, e)) return std::nullopt;
        read = e;
    } else if (f[0] == "B" && f.size() == 8 + extra) {
        e.kind = JournalKind::BALLOT;
        if (!parse_request_fields(f, e) || !parse_ballot_fields(f, e)) return std::nullopt;
        read = e;
    } else if (f[0] == "P" && layout >= 3 && f.size() == 8 + extra) {
        e.kind = JournalKind::PENDING;
        if (!parse_request_fields(f, e) || !parse_pending_fields(f, e)) return std::nullopt;
        read = e;
    }
    if (!read || !names) return read;
    std::optional<std::string> name = unescaped(f.back());
    if (!name) return std::nullopt;
    read->name = *name;
    return read;
}

std::optional<JournalEntry> parse_old_journal_line(const std::string& line) {
    std::vector<std::string> f = split_tabs(line);
    JournalEntry e;
    if (f[0] == "R" && f.size() == 5) {
        e.kind = JournalKind::REPLY;
    } else if (f[0] == "B" && f.size() == 8) {
        e.kind = JournalKind::BALLOT;
    } else {
        return std::nullopt;
    }
    if (!parse_request_fields(f, e) || (e.ballot() && !parse_ballot_fields(f, e)))
        return std::nullopt;
    return e;
}

JournalText read_journal_text(const std::string& text) {
    JournalText out;
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(text.substr(pos, nl - pos));
    // A last piece without its line end was never written whole: nothing was done for it.
    const bool cut_piece = pos < text.size();
    if (lines.empty()) {
        // Nothing but the start of a header, or of an entry of the layout before: no request
        // was marked for it. Anything else is no journal of either layout.
        const std::string rest = text.substr(pos);
        auto begins = [&](const std::string& header) {
            return rest.size() <= header.size() && header.compare(0, rest.size(), rest) == 0;
        };
        bool header_start =
            begins(JOURNAL_HEADER) || begins(JOURNAL_HEADER_3) || begins(JOURNAL_HEADER_2);
        bool old_entry_start = rest.rfind("R\t", 0) == 0 || rest.rfind("B\t", 0) == 0;
        if (!rest.empty() && !header_start && !old_entry_start) {
            out.bad_line = 1;
            out.problem = "is no journal that this version of urnkeep reads";
        }
        return out;
    }
    const int layout = lines[0] == JOURNAL_HEADER     ? JOURNAL_LAYOUT
                       : lines[0] == JOURNAL_HEADER_3 ? 3
                       : lines[0] == JOURNAL_HEADER_2 ? 2
                                                      : 0;
    if (layout != 0) {
        // An entry that is damaged and followed by a whole one was not cut by a power failure.
        size_t first_bad = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            std::optional<JournalEntry> e = parse_journal_line(lines[i], layout);
            if (!e) {
                if (first_bad == 0) first_bad = i;
                continue;
            }
            if (first_bad != 0) {
                out.entries.clear();
                out.bad_line = static_cast<int>(first_bad) + 1;
                out.problem = "is damaged";
                return out;
            }
            out.entries.push_back(*e);
        }
        if (first_bad != 0) out.cut_lines = static_cast<int>(lines.size() - first_bad);
        if (cut_piece) ++out.cut_lines;
        return out;
    }
    // The layout of the version before: no header, every line an entry.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::optional<JournalEntry> e = parse_old_journal_line(lines[i]);
        if (!e) {
            out.entries.clear();
            out.bad_line = static_cast<int>(i) + 1;
            out.problem = "is no journal that this version of urnkeep reads";
            return out;
        }
        out.entries.push_back(*e);
    }
    return out;
}

uint64_t store_line_check(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

uint64_t header_identity(const std::string& header_bytes) {
    // FNV-1a over the header with the Attribute word left out.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < header_bytes.size() && i < MSG_HEADER_SIZE; ++i) {
        if (i == 186 || i == 187) continue;
        h = (h ^ static_cast<unsigned char>(header_bytes[i])) * 1099511628211ull;
    }
    return h;
}

std::string journal_path(const std::string& work_dir) {
    return sformat("%s%s.jnl", work_dir.c_str(), PROGRAM_NAME);
}

namespace {

// The journal under a temporary name of its own, its header line written, then put in place of
// any older one.
platform::Status create_journal(RunContext& run, ReplyJournal& j, const std::string& path) {
    const std::string work_dir = run.config.work_dir.value_or("");
    const std::string header = std::string(JOURNAL_HEADER) + "\n";
    std::string temp;
    platform::Status s = platform::create_temp_file(run.env, work_dir, 'j', j.file, temp, false);
    if (s.ok()) s = j.file.write_at(0, header.data(), header.size());
    if (s.ok()) s = platform::replace_by(run.env.fs, temp, path);
    if (!s.ok() && j.file.is_open()) {
        (void)j.file.close();                           // holds nothing but its header
        (void)platform::remove_file(run.env.fs, temp);  // a name no search matches
    }
    j.size = static_cast<long>(header.size());
    j.forced = 0;
    j.name_forced = false;
    return s.about(path);
}

}  // namespace

platform::Status journal_add(RunContext& run, ReplyJournal& j, const JournalEntry& e) {
    const std::string path = journal_path(run.config.work_dir.value_or(""));
    if (!j.failure.ok()) return j.failure;
    if (!j.file.is_open()) {
        if (platform::Status s = create_journal(run, j, path); !s.ok()) {
            log_failure(run.log,
                        sformat("can't create %s: requests are left for a later run", path.c_str()),
                        s);
            j.failure = s;
            return s;
        }
    }
    std::string line = journal_line(e);
    // One write: a stop can come before it or after it, never in the middle of an entry that
    // the next run would then read.
    if (platform::Status s = j.file.write_at(j.size, line.data(), line.size()); !s.ok()) {
        // What the write left of the entry goes; a cut that fails leaves a line that fails its
        // checksum, which the next run counts as cut short.
        (void)j.file.truncate(j.size);
        if (!j.write_failed) {
            log_failure(run.log,
                        sformat("can't write %s: requests are left for a later run", path.c_str()),
                        s);
        }
        j.write_failed = true;
        return s;
    }
    j.size += static_cast<long>(line.size());
    return {};
}

platform::Status journal_force(RunContext& run, ReplyJournal& j) {
    if (!j.file.is_open()) return {};
    if (j.forced < j.size) {
        if (platform::Status s = j.file.sync(); !s.ok()) return s;
        j.forced = j.size;
    }
    // The name too: a journal whose entries are on the disk under no name helps nobody.
    if (!j.name_forced) {
        platform::Status s = platform::sync_directory(run.env.fs, run.config.work_dir.value_or(""));
        if (!s.ok()) return s.about(journal_path(run.config.work_dir.value_or("")));
        j.name_forced = true;
    }
    return {};
}

void journal_forced_elsewhere(ReplyJournal& j) {
    if (!j.file.is_open()) return;
    j.forced = j.size;
    j.name_forced = true;
}

void journal_close(RunContext& run, ReplyJournal& j) {
    if (!j.file.is_open()) return;
    (void)j.file.close();  // each entry was written and checked on its own
    // A journal that holds a receipt still to be named stays for the next scan, which names it.
    if (!j.kept)
        (void)platform::remove_file(run.env.fs, journal_path(run.config.work_dir.value_or("")));
}

}  // namespace urnkeep
