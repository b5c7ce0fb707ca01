#include "msgbase/msgid_serial.h"

#include <algorithm>
#include <bit>

#include "log/log.h"
#include "msgbase/run_state.h"
#include "msgbase/work_owner.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

std::string serial_path(const Config& cfg, const char* name) {
    return cfg.work_dir.value_or("") + name;
}

// A file's text, none when no file is under its name (a link or a FIFO there is not one of
// the robot's files, and is replaced when the files are written). A file that cannot be read,
// or a name that cannot be looked at, gives an empty text, which holds no serial.
std::optional<std::string> read_copy(platform::FileSystem& fs, const std::string& path) {
    platform::Status looked;
    platform::EntryKind kind = platform::entry_kind(fs, path, nullptr, &looked);
    if (!looked.ok()) return std::string();
    if (kind != platform::EntryKind::REGULAR) return std::nullopt;
    platform::FileStream in;
    if (!in.open(fs, path, platform::OpenMode::READ, false).ok()) return std::string();
    return in.read_rest();
}

// What both files tell, and whether the robot worked in this directory before.
SerialFiles read_serial_files(platform::FileSystem& fs, const Config& cfg) {
    return judge_serial_files(
        {read_copy(fs, serial_path(cfg, MSGID_FILE)), read_copy(fs, serial_path(cfg, MSGID_COPY))},
        work_owner_exists(fs, cfg));
}

// Writes the last reserved serial under a temporary name of its own, forces it to the disk
// and renames it over the old file, so that a crash leaves the old file or the new one, never
// a mix. Whatever fails, the failure is about `path`.
platform::Status write_copy(RunContext& run, const std::string& path, uint32_t last) {
    const std::string dir = run.config.work_dir.value_or("");
    std::string temp;
    platform::FileStream out;
    if (platform::Status s = platform::create_temp_file(run.env, dir, 'n', out, temp, false);
        !s.ok())
        return s.about(path);
    platform::Status s = out.write(sformat("%lx\r\n", static_cast<unsigned long>(last)));
    if (s.ok()) s = out.sync();
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    if (s.ok()) s = platform::replace_by(run.env.fs, temp, path);
    if (!s.ok()) (void)platform::remove_file(run.env.fs, temp);  // a name no search matches
    return s.about(path);
}

// Both files, then their names forced: only then may the block be used. One failed attempt
// (a single I/O error) is made again with new files.
platform::Status record_last(RunContext& run, uint32_t last) {
    const std::string dir = run.config.work_dir.value_or("");
    platform::Status s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        s = write_copy(run, serial_path(run.config, MSGID_FILE), last);
        if (s.ok()) s = write_copy(run, serial_path(run.config, MSGID_COPY), last);
        if (s.ok()) s = platform::sync_directory(run.env.fs, dir);
        if (s.ok()) return s;
    }
    return s;
}

// No serial for the rest of the run: said once, on standard error too, for a fault that needs
// the operator.
void unavailable(RunContext& run, const std::string& why, bool for_the_operator) {
    run.state.serials.unavailable = true;
    log_text(run.log, why);
    if (for_the_operator) {
        platform::error_write(sformat("%s: %s", PROGRAM_NAME, why.c_str()));
        run.state.refused = true;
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

bool reserve_msgid_serials(RunContext& run, uint32_t count) {
    MsgidSerials& s = run.state.serials;
    if (s.reserved && s.end - s.next >= count) return true;
    if (s.unavailable) return false;
    const std::string primary = serial_path(run.config, MSGID_FILE);
    const std::string copy = serial_path(run.config, MSGID_COPY);
    // Within a run the block in memory is the last word; the files are read once. What is left
    // of an old block is passed over: a serial need only never come again.
    std::optional<uint32_t> last;
    if (s.reserved) {
        last = static_cast<uint32_t>(s.end - 1);
    } else {
        SerialFiles files = read_serial_files(run.env.fs, run.config);
        switch (files.state) {
            case SerialState::FRESH:
                break;
            case SerialState::KNOWN:
            case SerialState::USED_UP:
                last = files.last;
                break;
            case SerialState::LOST:
                unavailable(run,
                            sformat("%s and %s hold no MSGID serial: no message is written, as its "
                                    "MSGID could repeat one sent before (see \"MSGID serials\" in "
                                    "the README)\n",
                                    primary.c_str(), copy.c_str()),
                            true);
                return false;
        }
    }
    std::optional<uint32_t> start =
        next_block_start(last, static_cast<uint32_t>(run.env.clock.now()));
    if (!start) {
        unavailable(run,
                    sformat("%s holds ffffffff, the last MSGID serial: no message is written (see "
                            "\"MSGID serials\" in the README)\n",
                            primary.c_str()),
                    true);
        return false;
    }
    // The first block is as large as the listing (a reply for each message at the most), so
    // that a scan of many ballots writes the files once, and a small one skips few serials.
    // Each block of a run is twice the one before, so that a long run writes them seldom.
    const uint32_t listed = static_cast<uint32_t>(std::max(run.state.netmail_count, 0));
    uint32_t block = s.reserved
                         ? std::min(s.block * 2, MSGID_BLOCK_MAX)
                         : std::clamp(std::bit_ceil(listed + 2), MSGID_BLOCK, MSGID_BLOCK_MAX);
    block = std::max(block, count);
    // The serials end at ffffffff: a block near the top is what is left.
    const uint64_t end = std::min<uint64_t>(uint64_t{*start} + block, uint64_t{UINT32_MAX} + 1);
    if (end - *start < count) {
        unavailable(run,
                    sformat("%s: the MSGID serials are used up to ffffffff: no message is written "
                            "(see \"MSGID serials\" in the README)\n",
                            primary.c_str()),
                    true);
        return false;
    }
    if (platform::Status r = record_last(run, static_cast<uint32_t>(end - 1)); !r.ok()) {
        unavailable(run,
                    sformat("can't write %s: no message is written, as its MSGID could repeat "
                            "one sent before; the next run tries again\n",
                            primary.c_str()),
                    false);
        log_failure(run.log, {}, r.about(primary));
        return false;
    }
    s.next = *start;
    s.end = end;
    s.block = block;
    s.reserved = true;
    return true;
}

std::optional<uint32_t> msgid_serial(RunContext& run) {
    if (!reserve_msgid_serials(run, 1)) return std::nullopt;
    return static_cast<uint32_t>(run.state.serials.next++);
}

std::optional<std::string> serial_problem(platform::FileSystem& fs, const Config& cfg) {
    const std::string primary = serial_path(cfg, MSGID_FILE);
    const std::string copy = serial_path(cfg, MSGID_COPY);
    SerialFiles files = read_serial_files(fs, cfg);
    if (files.state == SerialState::LOST)
        return sformat("%s and %s hold no MSGID serial: no message can be written", primary.c_str(),
                       copy.c_str());
    if (files.state == SerialState::USED_UP)
        return sformat("%s holds ffffffff, the last MSGID serial: no message can be written",
                       primary.c_str());
    return std::nullopt;
}

platform::Status start_serial_files(RunContext& run) {
    for (const char* name : {MSGID_FILE, MSGID_COPY}) {
        const std::string path = serial_path(run.config, name);
        platform::Status looked;
        platform::EntryKind kind = platform::entry_kind(run.env.fs, path, nullptr, &looked);
        // A name that could not be looked at may hold a file: the claim waits for a run that
        // can tell, since once it is made a work directory without serial files is one whose
        // serials were lost.
        if (!looked.ok()) return looked;
        if (kind == platform::EntryKind::REGULAR) return {};
    }
    return record_last(run, static_cast<uint32_t>(run.env.clock.now()) - 1);
}

}  // namespace urnkeep
