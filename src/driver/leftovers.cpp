#include "driver/leftovers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "msgbase/msg_header.h"
#include "platform/dir_search.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"
#include "results/packet.h"

namespace urnkeep {

namespace {

std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void remove_logged(RunContext& run, const std::string& path) {
    platform::Status s = platform::remove_file(run.env.fs, path);
    if (s.ok()) {
        log_text(run.log, sformat("%s left by a stopped run, removed\n", path.c_str()));
    } else if (!platform::name_missing(s)) {
        log_failure(run.log, "", s);
    }
}

// The regular files of a directory whose names are the robot's temporary ones with one of
// `tags`.
std::vector<std::string> temp_files(RunContext& run, const std::string& dos_dir,
                                    const std::string& tags) {
    std::vector<std::string> out;
    const std::string dir = with_slash(platform::host_path(run.env.fs, dos_dir));
    platform::Result<std::vector<std::string>> names = run.env.fs.list_regular_files(dir);
    for (const std::string& name : names.value) {
        for (char tag : tags) {
            if (platform::is_temp_name(name, tag)) out.push_back(dir + name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void remove_stale_packets(RunContext& run) {
    const Config& cfg = run.config;
    if (!cfg.inbound_dir || !cfg.my_address) return;
    const std::string dir = with_slash(platform::host_path(run.env.fs, *cfg.inbound_dir));
    platform::Result<std::vector<std::string>> names = run.env.fs.list_regular_files(dir);
    std::optional<std::vector<std::string>> listed;
    bool looked = false;
    std::sort(names.value.begin(), names.value.end());
    for (const std::string& name : names.value) {
        if (!platform::wildcard_match("????????.TMP", name) ||
            !std::all_of(name.begin(), name.begin() + 8,
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string path = dir + name;
        platform::Result<std::string> read = platform::read_whole_file(run.env.fs, path);
        if (!read.ok()) continue;  // not known to be cut short
        const std::string& bytes = read.value;
        // Only a packet that says it is this robot's is: the mailer's and another robot's files
        // stay, and so does one too short to tell.
        if (!packet_from(bytes, *cfg.my_address)) continue;
        // A marker lists only whole packets, forced to disk before it: any other is what a
        // stopped posting was writing.
        if (whole_packet(bytes)) {
            if (!looked) {
                listed = listed_packets(run);
                looked = true;
            }
            // A marker that could not be read may list it.
            if (!listed || std::find(listed->begin(), listed->end(), path) != listed->end())
                continue;
        }
        remove_logged(run, path);
    }
}

}  // namespace

void remove_stale_replies(RunContext& run) {
    const Config& cfg = run.config;
    if (!cfg.netmail_dir || !cfg.my_address) return;
    const NodeAddress& own = *cfg.my_address;
    for (const std::string& path : temp_files(run, *cfg.netmail_dir, "r")) {
        platform::Result<std::string> read = platform::read_whole_file(run.env.fs, path);
        if (!read.ok()) continue;  // not known to be cut short
        const std::string& bytes = read.value;
        if (bytes.size() >= MSG_HEADER_SIZE) {
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
            const NodeAddress from{h.origZone, h.origNet, h.origNode, h.origPoint};
            // Whole, and another robot's: its own journal may name it.
            if (whole_reply_from(bytes, from) && !(from == own)) continue;
        }
        remove_logged(run, path);
    }
}

void remove_leftovers(RunContext& run, bool netmail) {
    const Config& cfg = run.config;
    for (const std::string& path : temp_files(run, cfg.work_dir.value_or(""), "qnfwj"))
        remove_logged(run, path);
    if (netmail && cfg.netmail_dir) {
        for (const std::string& path : temp_files(run, *cfg.netmail_dir, "s"))
            remove_logged(run, path);
    }
    remove_stale_packets(run);
}

}  // namespace urnkeep
