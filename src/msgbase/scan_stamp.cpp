#include "msgbase/scan_stamp.h"

#include <algorithm>
#include <charconv>

#include "config/address.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

constexpr std::string_view HEADER = "urnkeep scan stamp\n";
constexpr std::string_view ROBOT = "robot ";
constexpr std::string_view CHECK = "check ";

// FNV-1a, 64 bits: enough to tell a stamp that is whole from one cut short or overwritten.
uint64_t check_of(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string check_line(std::string_view text) {
    return std::string(CHECK) +
           sformat("%016llx\n", static_cast<unsigned long long>(check_of(text)));
}

// The line at `pos` without its "\n", and `pos` moved past it; none when no "\n" ends it.
std::optional<std::string_view> take_line(std::string_view text, size_t& pos) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

// A decimal number of type T, a "-" first for a negative one where T has a sign; none for
// anything else.
template <class T>
std::optional<T> number(std::string_view s) {
    T v = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "robot <key> <count>"
std::optional<StampRecord> record_head(std::string_view line) {
    if (line.substr(0, ROBOT.size()) != ROBOT) return std::nullopt;
    line.remove_prefix(ROBOT.size());
    size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    std::optional<size_t> count = number<size_t>(line.substr(blank + 1));
    if (!count) return std::nullopt;
    StampRecord r;
    r.robot = std::string(line.substr(0, blank));
    r.count = *count;
    return r;
}

std::string record_lines(const SeenFiles& seen) {
    // Two numbers of at most 20 characters each, a blank and a line end.
    std::string out(seen.files.size() * 43, '\0');
    char* p = out.data();
    char* const end = p + out.size();
    for (const SeenFile& f : seen.files) {
        p = std::to_chars(p, end, f.inode).ptr;
        *p++ = ' ';
        p = std::to_chars(p, end, static_cast<int64_t>(f.mtime)).ptr;
        *p++ = '\n';
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

}  // namespace

std::string robot_key(const std::optional<NodeAddress>& address) {
    return address ? address_text(*address) : "-";
}

std::optional<ScanStamp> parse_scan_stamp(std::string_view text) {
    // The check line comes last and covers every byte before it.
    if (text.size() < HEADER.size() || text.back() != '\n') return std::nullopt;
    size_t check_at = text.rfind('\n', text.size() - 2);
    check_at = check_at == std::string_view::npos ? 0 : check_at + 1;
    std::string_view body = text.substr(0, check_at);
    if (text.substr(check_at) != check_line(body)) return std::nullopt;
    if (body.substr(0, HEADER.size()) != HEADER) return std::nullopt;

    ScanStamp stamp;
    size_t pos = HEADER.size();
    while (pos < body.size()) {
        std::optional<std::string_view> head = take_line(body, pos);
        std::optional<StampRecord> r = head ? record_head(*head) : std::nullopt;
        if (!r) return std::nullopt;
        size_t start = pos;
        for (size_t i = 0; i < r->count; ++i) {
            if (!take_line(body, pos)) return std::nullopt;
        }
        r->lines = std::string(body.substr(start, pos - start));
        stamp.records.push_back(std::move(*r));
    }
    return stamp;
}

std::optional<SeenFiles> seen_files_of(const ScanStamp& stamp, const std::string& robot) {
    auto it = std::find_if(stamp.records.begin(), stamp.records.end(),
                           [&](const StampRecord& r) { return r.robot == robot; });
    if (it == stamp.records.end()) return std::nullopt;
    SeenFiles seen;
    seen.files.reserve(it->count);
    std::string_view lines = it->lines;
    size_t pos = 0;
    while (std::optional<std::string_view> line = take_line(lines, pos)) {
        size_t blank = line->find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        std::optional<uint64_t> inode = number<uint64_t>(line->substr(0, blank));
        std::optional<int64_t> mtime = number<int64_t>(line->substr(blank + 1));
        if (!inode || !mtime) return std::nullopt;
        seen.files.push_back({*inode, static_cast<std::time_t>(*mtime)});
    }
    // Written in order; a record put together by other hands is put in order here.
    if (!std::is_sorted(seen.files.begin(), seen.files.end()))
        std::sort(seen.files.begin(), seen.files.end());
    return seen;
}

std::string scan_stamp_text(const ScanStamp& stamp, const std::string& robot, SeenFiles seen) {
    std::sort(seen.files.begin(), seen.files.end());
    seen.files.erase(std::unique(seen.files.begin(), seen.files.end()), seen.files.end());
    const std::string own =
        std::string(ROBOT) + robot + sformat(" %zu\n", seen.files.size()) + record_lines(seen);
    std::string text(HEADER);
    bool placed = false;
    for (const StampRecord& r : stamp.records) {
        if (r.robot == robot) {
            if (!placed) text += own;
            placed = true;
            continue;
        }
        text += std::string(ROBOT) + r.robot + sformat(" %zu\n", r.count) + r.lines;
    }
    if (!placed) text += own;
    return text + check_line(text);
}

bool seen_before(const SeenFiles& seen, const platform::ListedFile& file) {
    if (!file.described) return false;
    return std::binary_search(seen.files.begin(), seen.files.end(),
                              SeenFile{file.inode, file.mtime});
}

bool settled(const platform::ListedFile& file, std::time_t files_listed_at) {
    // Two seconds, not one: the kernel stamps files from a coarse clock that may lag the one
    // the listing's moment was read from by a little.
    return file.described && file.mtime <= files_listed_at - 2;
}

}  // namespace urnkeep
