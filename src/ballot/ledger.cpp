#include "ballot/ledger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config/address.h"
#include "config/text_scan.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Characters that would end or hide a line of the ledger, or cut a C-string reading of it.
bool breaks_line(char c) {
    return c == '\r' || c == '\n' || c == '\t' || c == '\0' || c == '\x1a';
}

std::string clean_field(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (breaks_line(c)) c = '_';
    }
    return out;
}

// The name begins a line of a public results report, which is posted as echomail: a 0x01
// there would make the line a kludge line for every tosser that reads the packet.
std::string clean_name(const std::string& name) {
    std::string out = clean_field(name);
    for (char& c : out) {
        if (c == ' ' || c == '\x01') c = '_';
    }
    return out.empty() ? "_" : out;
}

uint64_t key(const NodeAddress& a) {
    auto part = [](int16_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
    return part(a.zone) << 48 | part(a.net) << 32 | part(a.node) << 16 | part(a.point);
}

// One part of an address as the ledger writes it: an optional minus sign and digits (a header
// may carry any 16-bit value, 40000 and 65535 included, and they are written as -25536 and -1),
// or the word "all". False when the text holds neither.
bool read_written_part(const char*& p, int16_t& value, bool& wildcard) {
    if (std::string_view(p).size() >= 3 && equal_nocase(std::string_view(p, 3), "all")) {
        value = -1;
        wildcard = true;
        p += 3;
        return true;
    }
    const char* q = p;
    bool minus = *q == '-';
    if (minus) ++q;
    if (*q < '0' || *q > '9') return false;
    uint16_t v = 0;
    while (*q >= '0' && *q <= '9')
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*q++ - '0'));
    value = static_cast<int16_t>(minus ? static_cast<uint16_t>(0u - v) : v);
    p = q;
    return true;
}

// The address "z:n/f.p" exactly as the writer wrote it, with its signs; false when the text has
// another form. Only the word "all" makes a wildcard: a written -1 is the value -1.
bool read_written_address(const char* p, NodeAddress& a, bool& wildcard) {
    wildcard = false;
    int16_t* parts[] = {&a.zone, &a.net, &a.node, &a.point};
    const char separators[] = {':', '/', '.'};
    for (int i = 0; i < 4; ++i) {
        if (!read_written_part(p, *parts[i], wildcard)) return false;
        if (i < 3 && *p++ != separators[i]) return false;
    }
    return *p == '\0' || *p == ' ' || *p == '\t';
}

// Adds the address of one ledger line, found as every reader of the ledger finds it: after the
// first two words.
void index_line(VoterIndex& index, const char* line, int16_t zone) {
    const char* p = line;
    skip_word(p);
    skip_blanks(p);
    skip_word(p);
    skip_blanks(p);
    NodeAddress a;
    bool wildcard = false;
    if (read_written_address(p, a, wildcard)) {
        if (wildcard) {
            index.patterns.push_back(a);
        } else {
            index.exact.insert(key(a));
        }
        return;
    }
    // A line of another form (written by hand, say): read as any address text is read.
    a = parse_address(p, zone);
    if (a.zone == -1 || a.net == -1 || a.node == -1 || a.point == -1) {
        index.patterns.push_back(a);
    } else {
        index.exact.insert(key(a));
    }
}

// How many lines the file holds at most: its line ends, and one more for a last line without
// one. Read as raw bytes, which leaves the stream where it was.
size_t count_lines(platform::FileStream& in) {
    size_t lines = 1;
    char buf[65536];
    long offset = 0;
    for (size_t n; (n = in.read_at(offset, buf, sizeof buf)) > 0; offset += static_cast<long>(n))
        lines += static_cast<size_t>(std::count(buf, buf + n, '\n'));
    return lines;
}

// Reads the ledger whole into `index`; the failure when it is not there (name_missing) or could
// not be read to its end, since an index of part of it would let a voter vote twice.
platform::Status load_index(platform::FileSystem& fs, const Ledger& ledger, VoterIndex& index) {
    platform::FileStream in;
    if (platform::Status s = in.open(fs, ledger.path, platform::OpenMode::READ, false); !s.ok())
        return s.about(ledger.path);
    index = VoterIndex{};
    // The table is sized for every line before it is filled, so that it is never copied into
    // a larger one (which would hold both at once) while the ledger is read.
    index.exact.reserve(count_lines(in));
    // Read in large pieces and cut into lines in place, by the rules of a text-mode line
    // reader (every CR dropped, a Ctrl-Z ends the file); a line that runs over the end of a
    // piece is carried over whole, however long.
    std::string text;
    char buf[65536];
    long offset = 0;
    bool ended = false;
    for (size_t n; !ended && (n = in.read_at(offset, buf, sizeof buf)) > 0;
         offset += static_cast<long>(n)) {
        const char* end = buf + n;
        if (const void* z = std::memchr(buf, 0x1a, n)) {
            end = static_cast<const char*>(z);
            ended = true;
        }
        for (const char* p = buf; p < end;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            text.append(p, nl ? nl : end);
            if (!nl) break;
            std::erase(text, '\r');
            index_line(index, text.c_str(), ledger.zone);
            text.clear();
            p = nl + 1;
        }
    }
    if (!in.status().ok()) {
        index = VoterIndex{};
        return in.status().about(ledger.path);
    }
    if (!text.empty()) {
        std::erase(text, '\r');
        index_line(index, text.c_str(), ledger.zone);
    }
    (void)in.close();  // only read
    index.loaded = true;
    return {};
}

}  // namespace

// The election's ledger, open for appending: opened once per scan, and again when the file was
// removed or replaced meanwhile, so that no ballot goes into a file that has no name left.
platform::Result<LedgerWriter*> open_ledger(platform::FileSystem& fs, Ledger& ledger) {
    return open_store(fs, ledger.writer, ledger.path, platform::OpenMode::APPEND);
}

platform::Status ledger_ready(platform::FileSystem& fs, Ledger& ledger) {
    return store_ready(fs, ledger.writer, ledger.path, platform::OpenMode::APPEND);
}

std::string ledger_path(const Config& cfg, const Election& e) {
    return cfg.work_dir.value_or("") + e.name + ".VOT";
}

Ledger ledger_of(const Config& cfg, const Election& e) {
    Ledger l;
    l.path = ledger_path(cfg, e);
    l.dir = cfg.work_dir.value_or("");
    l.zone = cfg.my_address ? cfg.my_address->zone : 0;
    return l;
}

std::string ballot_line(const std::string& choice, const std::string& voter_name,
                        const NodeAddress& sender, const std::string& password) {
    return sformat("%s %s %s %s", clean_field(choice).c_str(), clean_name(voter_name).c_str(),
                   address_text(sender).c_str(), clean_field(password).c_str());
}

platform::Status write_ballot_lines(platform::FileSystem& fs, Ledger& ledger,
                                    const std::string& lines) {
    platform::Status s = write_store_lines(fs, ledger.writer, ledger.path, ledger.dir, lines);
    // Lines that were noted in the index and are not in the ledger: it is read again.
    if (!s.ok()) ledger.voters = VoterIndex{};
    return s;
}

void take_back_lines(Ledger& ledger, long size) {
    (void)cut_store(ledger.writer, size);
    // Lines that were noted in the index and are not in the ledger: it is read again.
    ledger.voters = VoterIndex{};
}

void note_ballot(platform::FileSystem& fs, Ledger& ledger, const std::string& line) {
    // A second ballot of the same voter before this one's line is written must find it in the
    // index, also when the ledger is only created when the batch is written: then the index
    // starts empty, as the ledger will.
    VoterIndex& voters = ledger.voters;
    if (!voters.loaded) {
        platform::Status s = load_index(fs, ledger, voters);
        if (!s.ok()) {
            voters = VoterIndex{};
            voters.loaded = true;
            // An index without the ledger's voters answers no question until it is read again.
            if (!platform::name_missing(s)) voters.failure = s;
        }
    }
    index_line(voters, line.c_str(), ledger.zone);
}

int has_voted(platform::FileSystem& fs, Ledger& ledger, const NodeAddress& sender) {
    // No ledger yet: nothing to remember, so the next test looks again.
    // Once it could not be read, not again in this scan: a voter's later ballot must not be
    // taken while the earlier one waits.
    VoterIndex& voters = ledger.voters;
    if (!voters.failure.ok()) return -1;
    if (!voters.loaded) {
        platform::Status s = load_index(fs, ledger, voters);
        if (platform::name_missing(s)) return 0;
        if (!s.ok()) {
            voters.failure = s;
            return -1;
        }
    }
    if (voters.exact.contains(key(sender))) return 1;
    for (const NodeAddress& pattern : voters.patterns) {
        if (address_matches(pattern, sender)) return 1;
    }
    return 0;
}

LedgerLine split_ledger_line(const std::string& line) {
    LedgerLine l;
    std::string* fields[] = {&l.choice, &l.name, &l.address};
    size_t pos = 0;
    for (std::string* f : fields) {
        size_t sp = line.find(' ', pos);
        if (sp == std::string::npos) {
            *f = line.substr(pos);
            return l;
        }
        *f = line.substr(pos, sp - pos);
        pos = sp + 1;
    }
    l.password = line.substr(pos);
    return l;
}

}  // namespace urnkeep
