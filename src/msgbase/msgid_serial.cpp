#include "msgbase/msgid_serial.h"

#include <algorithm>
#include <bit>
#include <cerrno>

#include "config/config.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "msgbase/work_owner.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

std::string serial_path(const char* name) {
    return config().work_dir.value_or("") + name;
}

// A file's text, none when no file is under its name (a link or a FIFO there is not one of
// the robot's files, and is replaced when the files are written). A file that cannot be read,
// or a name that cannot be looked at, gives an empty text, which holds no serial.
std::optional<std::string> read_copy(const std::string& path) {
    int err = 0;
    platform::EntryKind kind = platform::entry_kind(path, nullptr, &err);
    if (err) return std::string();
    if (kind != platform::EntryKind::REGULAR) return std::nullopt;
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, false)) return std::string();
    return in.read_rest();
}

// Writes the last reserved serial under a temporary name of its own, forces it to the disk
// and renames it over the old file, so that a crash leaves the old file or the new one, never
// a mix.
bool write_copy(const std::string& path, uint32_t last) {
    const std::string dir = config().work_dir.value_or("");
    std::string temp;
    platform::FileStream out;
    if (!platform::create_temp_file(dir, 'n', out, temp, false)) return false;
    bool ok = out.write(sformat("%lx\r\n", static_cast<unsigned long>(last))) && out.sync();
    int err = out.status().code;
    ok = out.close() && ok;
    if (!ok || !platform::replace_by(temp, path)) {
        if (ok) err = errno;
        platform::remove_file(temp);
        errno = err ? err : EIO;  // the failure's reason, not the clean-up's
        return false;
    }
    return true;
}

// Both files, then their names forced: only then may the block be used. One failed attempt
// (a single I/O error) is made again with new files.
bool record_last(uint32_t last) {
    const std::string dir = config().work_dir.value_or("");
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (write_copy(serial_path(MSGID_FILE), last) &&
            write_copy(serial_path(MSGID_COPY), last) && platform::sync_directory(dir))
            return true;
    }
    return false;
}

// No serial for the rest of the run: said once, on standard error too, for a fault that needs
// the operator.
void unavailable(MsgidSerials& s, const std::string& why, bool for_the_operator) {
    s.unavailable = true;
    log_text(why);
    if (for_the_operator) {
        platform::error_write(sformat("%s: %s", PROGRAM_NAME, why.c_str()));
        run_state().refused = true;
    }
}

}  // namespace

std::optional<uint32_t> next_block_start(std::optional<uint32_t> last, uint32_t now) {
    if (!last) return now;
    if (*last == UINT32_MAX) return std::nullopt;
    return std::max(*last + 1, now);
}

std::optional<uint32_t> parse_serial_file(std::string_view text) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && i < 9; ++i) {
        char c = text[i];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    std::string_view rest = text.substr(i);
    if (i == 0 || i > 8 || !(rest == "\r\n" || rest == "\n" || rest.empty())) return std::nullopt;
    return static_cast<uint32_t>(v);
}

SerialFiles judge_serial_files(const std::vector<std::optional<std::string>>& copies,
                               bool has_run) {
    SerialFiles out;
    std::optional<uint32_t> last;
    bool any = false;
    for (const std::optional<std::string>& text : copies) {
        if (!text) continue;
        any = true;
        // Each file is written with every block before the block is used, so either one that
        // holds a serial holds one at or past the end of every block used.
        if (std::optional<uint32_t> v = parse_serial_file(*text))
            last = std::max(last.value_or(0), *v);
    }
    if (last) {
        out.state = *last == UINT32_MAX ? SerialState::USED_UP : SerialState::KNOWN;
        out.last = *last;
        return out;
    }
    out.state = any || has_run ? SerialState::LOST : SerialState::FRESH;
    return out;
}

bool reserve_msgid_serials(uint32_t count) {
    MsgidSerials& s = run_state().serials;
    if (s.reserved && s.end - s.next >= count) return true;
    if (s.unavailable) return false;
    const std::string primary = serial_path(MSGID_FILE);
    const std::string copy = serial_path(MSGID_COPY);
    // Within a run the block in memory is the last word; the files are read once. What is left
    // of an old block is passed over: a serial need only never come again.
    std::optional<uint32_t> last;
    if (s.reserved) {
        last = static_cast<uint32_t>(s.end - 1);
    } else {
        SerialFiles files =
            judge_serial_files({read_copy(primary), read_copy(copy)}, work_owner_exists());
        switch (files.state) {
            case SerialState::FRESH:
                break;
            case SerialState::KNOWN:
            case SerialState::USED_UP:
                last = files.last;
                break;
            case SerialState::LOST:
                unavailable(s,
                            sformat("%s and %s hold no MSGID serial: no message is written, as its "
                                    "MSGID could repeat one sent before (see \"MSGID serials\" in "
                                    "the README)\n",
                                    primary.c_str(), copy.c_str()),
                            true);
                return false;
        }
    }
    std::optional<uint32_t> start =
        next_block_start(last, static_cast<uint32_t>(platform::clock_now()));
    if (!start) {
        unavailable(s,
                    sformat("%s holds ffffffff, the last MSGID serial: no message is written (see "
                            "\"MSGID serials\" in the README)\n",
                            primary.c_str()),
                    true);
        return false;
    }
    // The first block is as large as the listing (a reply for each message at the most), so
    // that a scan of many ballots writes the files once, and a small one skips few serials.
    // Each block of a run is twice the one before, so that a long run writes them seldom.
    const uint32_t listed = static_cast<uint32_t>(std::max(run_state().netmail_count, 0));
    uint32_t block = s.reserved
                         ? std::min(s.block * 2, MSGID_BLOCK_MAX)
                         : std::clamp(std::bit_ceil(listed + 2), MSGID_BLOCK, MSGID_BLOCK_MAX);
    block = std::max(block, count);
    // The serials end at ffffffff: a block near the top is what is left.
    const uint64_t end = std::min<uint64_t>(uint64_t{*start} + block, uint64_t{UINT32_MAX} + 1);
    if (end - *start < count) {
        unavailable(s,
                    sformat("%s: the MSGID serials are used up to ffffffff: no message is written "
                            "(see \"MSGID serials\" in the README)\n",
                            primary.c_str()),
                    true);
        return false;
    }
    if (!record_last(static_cast<uint32_t>(end - 1))) {
        int err = errno;
        unavailable(s,
                    sformat("can't write %s: no message is written, as its MSGID could repeat "
                            "one sent before; the next run tries again\n",
                            primary.c_str()),
                    false);
        log_reason(primary, err);
        return false;
    }
    s.next = *start;
    s.end = end;
    s.block = block;
    s.reserved = true;
    return true;
}

std::optional<uint32_t> msgid_serial() {
    if (!reserve_msgid_serials(1)) return std::nullopt;
    return static_cast<uint32_t>(run_state().serials.next++);
}

std::optional<std::string> serial_problem() {
    const std::string primary = serial_path(MSGID_FILE);
    const std::string copy = serial_path(MSGID_COPY);
    SerialFiles files =
        judge_serial_files({read_copy(primary), read_copy(copy)}, work_owner_exists());
    if (files.state == SerialState::LOST)
        return sformat("%s and %s hold no MSGID serial: no message can be written", primary.c_str(),
                       copy.c_str());
    if (files.state == SerialState::USED_UP)
        return sformat("%s holds ffffffff, the last MSGID serial: no message can be written",
                       primary.c_str());
    return std::nullopt;
}

bool start_serial_files() {
    const std::string primary = serial_path(MSGID_FILE);
    const std::string copy = serial_path(MSGID_COPY);
    if (read_copy(primary) || read_copy(copy)) return true;
    return record_last(static_cast<uint32_t>(platform::clock_now()) - 1);
}

}  // namespace urnkeep
