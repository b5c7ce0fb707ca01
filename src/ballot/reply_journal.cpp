#include "ballot/reply_journal.h"

#include <cstdlib>

#include "ballot/ledger.h"
#include "ballot/request.h"
#include "config/lookup.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_number.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"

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

// The message as it is now, when it is still the request of the entry.
struct Request {
    platform::FileStream file;
    MsgHeader header;
};
std::optional<Request> open_request(platform::FileSystem& fs, const JournalEntry& e) {
    if (platform::entry_kind(fs, e.message) != platform::EntryKind::REGULAR) return std::nullopt;
    Request r;
    if (!r.file.open(fs, e.message, platform::OpenMode::UPDATE, false).ok()) return std::nullopt;
    std::string bytes(MSG_HEADER_SIZE, '\0');
    if (r.file.read_at(0, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    if (header_identity(bytes) != e.identity) return std::nullopt;
    r.header = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
    return r;
}

// Whether the ballot's line is whole in its ledger; a piece of it at the ledger's end (the run
// was stopped in the middle of writing it) is cut off.
bool ballot_recorded(platform::FileSystem& fs, const JournalEntry& e, const std::string& ledger) {
    platform::FileStream f;
    if (!f.open(fs, ledger, platform::OpenMode::UPDATE, false).ok()) return false;
    const std::string want = e.line + LEDGER_LINE_END;
    long size = f.size();
    if (size <= e.offset) return false;
    std::string have(
        static_cast<size_t>(std::min<long>(size - e.offset, static_cast<long>(want.size()))), '\0');
    if (f.read_at(e.offset, have.data(), have.size()) != have.size()) return false;
    if (have == want) return true;
    // A piece that cannot be cut off stays: the ledger's readers take it for a line, and the
    // ballot is not answered as recorded.
    if (size - e.offset < static_cast<long>(want.size()) && want.compare(0, have.size(), have) == 0)
        (void)f.truncate(e.offset);
    return false;
}

// Completes one entry; true when it named a reply.
bool complete_entry(RunContext& run, const JournalEntry& e) {
    platform::FileSystem& fs = run.env.fs;
    const Config& cfg = run.config;
    const Election* election = e.ballot ? find_election(e.election, cfg.elections) : nullptr;
    if (e.ballot && !election) return false;  // the election is no longer defined
    std::optional<Request> request = open_request(fs, e);
    bool marked = request && (request->header.Attribute & ATTR_RECD);
    bool temp_there = platform::entry_kind(fs, e.temp) == platform::EntryKind::REGULAR;
    // The reply's file is created before its request is marked and written after: a ballot's
    // reply is whole once its line is in the ledger (written after it), any other reply may
    // be cut short wherever its file is still there, and is written afresh. A reply whose file
    // is gone while its request is marked has its name.
    bool answer =
        e.ballot ? ballot_recorded(fs, e, ledger_path(cfg, *election)) : marked && !temp_there;
    if (!answer) {
        // Unmarked before the reply goes, so that a stop in between leaves a reply to remove
        // and never a marked request without one.
        if (marked) {
            MsgHeader h = request->header;
            h.Attribute = e.received_as;
            auto bytes = encode_header(h);
            if (request->file.write_at(0, bytes.data(), bytes.size()).ok() &&
                request->file.flush().ok())
                log_text(run.log, sformat("%s not answered by the stopped run, left for this one\n",
                                          e.message.c_str()));
        }
        if (temp_there) (void)platform::remove_file(fs, e.temp);
        return false;
    }
    bool named = false;
    if (temp_there) {
        PreparedReply r;
        r.temp = e.temp;
        const std::string dir = cfg.netmail_dir.value_or("");
        std::string name = next_free_message_name(fs, run.state.netmail_last, dir);
        if (name.empty()) return false;
        r.path = dir + name;
        if (!publish_reply(run, r, false).ok()) return false;
        named = true;
        log_text(run.log, sformat("%s answered, the reply the stopped run wrote given its name\n",
                                  e.message.c_str()));
    }
    if (request) {
        (void)request->file.close();  // marked already; nothing was written through it
        // A request whose reply the stopped run named may have been half way through its
        // disposal (a copy to another file system made, the original not yet deleted): it is
        // left where it is, answered and marked. One answered here is disposed of as usual.
        if (named) dispose_answered(run, e.message, election);
    }
    return named;
}

}  // namespace

std::string journal_line(const JournalEntry& e) {
    std::string out = sformat("%c\t", e.ballot ? 'B' : 'R') + escaped(e.message) +
                      sformat("\t%016llx\t%u\t", static_cast<unsigned long long>(e.identity),
                              static_cast<unsigned>(e.received_as)) +
                      escaped(e.temp);
    if (e.ballot)
        out += "\t" + escaped(e.election) + sformat("\t%ld\t", e.offset) + escaped(e.line);
    return out + "\n";
}

std::optional<JournalEntry> parse_journal_line(const std::string& line) {
    std::vector<std::string> f = split_tabs(line);
    if (f.size() != 5 && f.size() != 8) return std::nullopt;
    JournalEntry e;
    if (f[0] != "B" && f[0] != "R") return std::nullopt;
    e.ballot = f[0] == "B";
    if (e.ballot != (f.size() == 8)) return std::nullopt;
    auto message = unescaped(f[1]);
    auto temp = unescaped(f[4]);
    auto attr = number(f[3]);
    char* end = nullptr;
    unsigned long long id = std::strtoull(f[2].c_str(), &end, 16);
    if (!message || !temp || !attr || *attr > 0xffff || f[2].size() != 16 || *end != '\0')
        return std::nullopt;
    e.message = *message;
    e.temp = *temp;
    e.identity = id;
    e.received_as = static_cast<uint16_t>(*attr);
    if (e.ballot) {
        auto election = unescaped(f[5]);
        auto offset = number(f[6]);
        auto ballot = unescaped(f[7]);
        if (!election || !offset || !ballot) return std::nullopt;
        e.election = *election;
        e.offset = *offset;
        e.line = *ballot;
    }
    return e;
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

// The journal under a temporary name of its own, then put in place of any older one.
platform::Status create_journal(RunContext& run, ReplyJournal& j, const std::string& path) {
    const std::string work_dir = run.config.work_dir.value_or("");
    std::string temp;
    platform::Status s = platform::create_temp_file(run.env, work_dir, 'j', j.file, temp, false);
    if (s.ok()) s = platform::replace_by(run.env.fs, temp, path);
    if (!s.ok() && j.file.is_open()) {
        (void)j.file.close();                           // empty
        (void)platform::remove_file(run.env.fs, temp);  // a name no search matches
    }
    return s.about(path);
}

}  // namespace

platform::Status journal_add(RunContext& run, ReplyJournal& j, const JournalEntry& e) {
    const std::string path = journal_path(run.config.work_dir.value_or(""));
    if (!j.failure.ok()) return j.failure;
    if (!j.file.is_open()) {
        if (platform::Status s = create_journal(run, j, path); !s.ok()) {
            log_failure(run.log,
                        sformat("can't create %s: ballots are left for a later run, and a run "
                                "stopped now may leave a request marked without its reply",
                                path.c_str()),
                        s);
            j.failure = s;
            return s;
        }
        j.size = 0;
    }
    std::string line = journal_line(e);
    // One write: a stop can come before it or after it, never in the middle of an entry that
    // the next run would then read.
    if (platform::Status s = j.file.write_at(j.size, line.data(), line.size()); !s.ok()) {
        // What the write left of the entry goes; a cut that fails leaves a line without its
        // end, which the next run passes over.
        (void)j.file.truncate(j.size);
        if (!j.write_failed) {
            log_failure(run.log,
                        sformat("can't write %s: ballots are left for a later run", path.c_str()),
                        s);
        }
        j.write_failed = true;
        return s;
    }
    j.size += static_cast<long>(line.size());
    return {};
}

void journal_clear(ReplyJournal& j) {
    if (!j.file.is_open() || j.size == 0 || j.kept) return;
    // A journal that cannot be emptied keeps entries of replies that are done; the next run
    // finds them named and answered, and does nothing for them.
    if (j.file.truncate(0).ok()) j.size = 0;
}

void journal_close(RunContext& run, ReplyJournal& j) {
    if (!j.file.is_open()) return;
    (void)j.file.close();  // each entry was written and checked on its own
    // A journal that holds a receipt still to be named stays for the next scan, which names it.
    if (!j.kept)
        (void)platform::remove_file(run.env.fs, journal_path(run.config.work_dir.value_or("")));
}

int complete_journal(RunContext& run) {
    platform::FileSystem& fs = run.env.fs;
    const std::string path = journal_path(run.config.work_dir.value_or(""));
    switch (platform::entry_kind(fs, path)) {
        case platform::EntryKind::NONE:
            return 0;
        case platform::EntryKind::REGULAR:
            break;
        default:
            log_text(run.log, sformat("%s is not a regular file, it is removed\n", path.c_str()));
            (void)platform::remove_file(fs, path);
            return 0;
    }
    platform::FileStream in;
    std::vector<JournalEntry> entries;
    if (in.open(fs, path, platform::OpenMode::READ, false).ok()) {
        std::string text;
        char buf[65536];
        long offset = 0;
        for (size_t n; (n = in.read_at(offset, buf, sizeof buf)) > 0;
             offset += static_cast<long>(n))
            text.append(buf, n);
        (void)in.close();  // only read
        // A last entry without its line end was never written whole: nothing was done for it.
        size_t pos = 0;
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            if (auto e = parse_journal_line(text.substr(pos, nl - pos))) entries.push_back(*e);
        }
    }
    int named = 0;
    for (const JournalEntry& e : entries) named += complete_entry(run, e) ? 1 : 0;
    (void)platform::remove_file(fs, path);
    return named;
}

}  // namespace urnkeep
