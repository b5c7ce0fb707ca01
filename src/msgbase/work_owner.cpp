#include "msgbase/work_owner.h"

#include "config/address.h"
#include "log/log.h"
#include "msgbase/msgid_serial.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

std::string netmail_of(platform::FileSystem& fs, const Config& cfg) {
    if (!cfg.netmail_dir) return "(none)";
    std::string h = platform::host_path(fs, *cfg.netmail_dir);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

std::string address_of(const Config& cfg) {
    return cfg.my_address ? address_text(*cfg.my_address) : "(none)";
}

// The value of a line "<key> <value>" of the owner file, none when there is no such line.
std::optional<std::string> field(const std::string& text, const std::string& key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

std::string work_dir_shown(const Config& cfg) {
    std::string d = cfg.work_dir.value_or("");
    return d.empty() ? "." : d;
}

// The owner file's text; none when there is none. A name that is no regular file, or a file
// that cannot be read, is a problem of its own.
std::optional<std::string> read_owner(platform::FileSystem& fs, const std::string& path,
                                      std::string& problem) {
    platform::Status looked;
    switch (platform::entry_kind(fs, path, nullptr, &looked)) {
        case platform::EntryKind::NONE:
            if (!looked.ok()) problem = "can't look at " + looked.message();
            return std::nullopt;
        case platform::EntryKind::REGULAR:
            break;
        default:
            problem = sformat("%s is not a regular file: remove it", path.c_str());
            return std::nullopt;
    }
    platform::FileStream in;
    if (platform::Status s = in.open(fs, path, platform::OpenMode::READ, false); !s.ok()) {
        problem = "can't read " + s.message();
        return std::nullopt;
    }
    return in.read_rest();
}

}  // namespace

std::string work_owner_path(const Config& cfg) {
    return cfg.work_dir.value_or("") + OWNER_FILE;
}

bool work_owner_exists(platform::FileSystem& fs, const Config& cfg) {
    return platform::entry_kind(fs, work_owner_path(cfg)) != platform::EntryKind::NONE;
}

std::string owner_text(platform::FileSystem& fs, const Config& cfg) {
    return "ADDRESS " + address_of(cfg) + "\r\nNETMAIL " + netmail_of(fs, cfg) + "\r\n";
}

std::optional<std::string> owner_problem(platform::FileSystem& fs, const Config& cfg,
                                         const std::string& text) {
    std::optional<std::string> address = field(text, "ADDRESS");
    std::optional<std::string> netmail = field(text, "NETMAIL");
    const std::string where = work_dir_shown(cfg);
    if (!address || !netmail)
        return sformat(
            "%s%s names no robot: remove it if no other robot uses the work directory "
            "%s",
            where.c_str(), OWNER_FILE, where.c_str());
    if (*address == address_of(cfg) && *netmail == netmail_of(fs, cfg)) return std::nullopt;
    return sformat(
        "the work directory %s belongs to the robot at %s with the netmail directory "
        "%s (%s there): give each robot a WORKDIR of its own, or remove that file if "
        "that robot is gone",
        where.c_str(), address->c_str(), netmail->c_str(), OWNER_FILE);
}

std::optional<std::string> check_work_directory(platform::FileSystem& fs, const Config& cfg) {
    if (!cfg.my_address) return std::nullopt;
    std::string problem;
    std::optional<std::string> text = read_owner(fs, work_owner_path(cfg), problem);
    if (!problem.empty()) return problem;
    return text ? owner_problem(fs, cfg, *text) : std::nullopt;
}

namespace {

// The owner file, whole or not at all: under a temporary name first, forced, then named.
platform::Status write_owner(RunContext& run, const std::string& path) {
    const std::string dir = run.config.work_dir.value_or("");
    std::string temp;
    platform::FileStream out;
    platform::Status s = platform::create_temp_file(run.env, dir, 'w', out, temp, false);
    if (s.ok()) s = out.write(owner_text(run.env.fs, run.config));
    if (s.ok()) s = out.sync();
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    if (s.ok()) s = platform::rename_file(run.env.fs, temp, path);
    if (s.ok()) {
        (void)platform::sync_directory(run.env.fs, dir);  // the next run claims again if lost
        return s;
    }
    if (!temp.empty()) (void)platform::remove_file(run.env.fs, temp);  // no search matches it
    return s.about(path);
}

}  // namespace

std::optional<std::string> claim_work_directory(RunContext& run) {
    const Config& cfg = run.config;
    platform::FileSystem& fs = run.env.fs;
    if (!cfg.my_address) return std::nullopt;
    const std::string dir = cfg.work_dir.value_or("");
    if (!platform::directory_problem(fs, dir, false).empty()) return std::nullopt;
    const std::string path = work_owner_path(cfg);
    std::string problem;
    std::optional<std::string> text = read_owner(fs, path, problem);
    if (!problem.empty()) return problem;
    if (text) return owner_problem(fs, cfg, *text);

    // Not claimed yet: the serial files first, then the owner file, whole or not at all. A
    // claim that cannot be written is made again by the next run; this one goes on.
    platform::Status s = start_serial_files(run);
    if (s.ok()) s = write_owner(run, path);
    if (!s.ok())
        log_failure(run.log, sformat("can't write %s, the next run tries again", path.c_str()),
                    s.about(path));
    return std::nullopt;
}

}  // namespace urnkeep
