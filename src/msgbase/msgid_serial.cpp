#include "msgbase/msgid_serial.h"

#include <algorithm>
#include <bit>

#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

std::string serial_path(const RunContext& run) {
    return run.config.work_dir.value_or("") + MSGID_FILE;
}

std::optional<uint32_t> read_last_serial(RunContext& run, const std::string& path) {
    platform::FileStream in;
    // A file that cannot be read holds no serial to go on from: the clock will do.
    if (!in.open(run.env.fs, path, platform::OpenMode::READ, false).ok()) return std::nullopt;
    std::string text = in.read_rest();
    std::optional<uint32_t> last = parse_serial_file(text);
    if (!last)
        log_text(run.log, sformat("%s holds no serial: the MSGID serials go on from the clock\n",
                                  path.c_str()));
    return last;
}

// Writes the last reserved serial under a temporary name of its own, forces it to the disk
// and renames it over the old file, so that a crash leaves the old file or the new one, never
// a mix. Whatever fails, the failure is about the serial file.
platform::Status write_last_serial(RunContext& run, const std::string& path, uint32_t last) {
    platform::Env& env = run.env;
    const std::string dir = run.config.work_dir.value_or("");
    std::string temp;
    platform::FileStream out;
    if (platform::Status s = platform::create_temp_file(env, dir, 'n', out, temp, false); !s.ok())
        return s.about(path);
    platform::Status s = out.write(sformat("%lx\r\n", static_cast<unsigned long>(last)));
    if (s.ok()) s = out.sync();
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    if (s.ok()) s = platform::replace_by(env.fs, temp, path);
    if (!s.ok()) {
        (void)platform::remove_file(env.fs, temp);  // a name no search matches; s says why
        return s.about(path);
    }
    // The new file has its name; whether the name outlives a power cut rests on this sync,
    // whose failure is not told.
    (void)platform::sync_directory(env.fs, dir);
    return {};
}

}  // namespace

uint32_t next_block_start(std::optional<uint32_t> last, uint32_t now) {
    if (last && *last != UINT32_MAX && *last + 1 > now) return *last + 1;
    return now;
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

void reserve_msgid_serials(RunContext& run, uint32_t count) {
    MsgidSerials& s = run.state.serials;
    if (s.reserved && s.end - s.next >= count) return;
    std::string path = serial_path(run);
    // Within a run the block in memory is the last word; the file is read once. What is left
    // of an old block is passed over: a serial need only never come again. Each block of a run
    // is twice the one before, so that a long run writes the file seldom.
    std::optional<uint32_t> last =
        s.reserved ? std::optional<uint32_t>(s.end - 1) : read_last_serial(run, path);
    uint32_t start = next_block_start(last, static_cast<uint32_t>(run.env.clock.now()));
    // The first block is as large as the listing (a reply for each message at the most), so
    // that a scan of many ballots writes the file once, and a small one skips few serials.
    const uint32_t listed = static_cast<uint32_t>(std::max(run.state.netmail_count, 0));
    uint32_t block = s.reserved
                         ? std::min(s.block * 2, MSGID_BLOCK_MAX)
                         : std::clamp(std::bit_ceil(listed + 2), MSGID_BLOCK, MSGID_BLOCK_MAX);
    block = std::max(block, count);
    uint32_t end = start + block < start ? UINT32_MAX : start + block;
    if (platform::Status s = write_last_serial(run, path, end - 1); !s.ok()) {
        log_failure(run.log,
                    sformat("can't write %s: the next run may repeat MSGID serials of this one",
                            path.c_str()),
                    s);
    }
    s.next = start;
    s.end = end;
    s.block = block;
    s.reserved = true;
}

uint32_t msgid_serial(RunContext& run) {
    reserve_msgid_serials(run, 1);
    return run.state.serials.next++;
}

}  // namespace urnkeep
