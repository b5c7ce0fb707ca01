#include "msgbase/work_owner.h"

#include <cerrno>

#include "config/address.h"
#include "log/log.h"
#include "msgbase/msgid_serial.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

std::string netmail_of(const Config& cfg) {
    if (!cfg.netmail_dir) return "(none)";
    std::string h = platform::host_path(*cfg.netmail_dir);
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
std::optional<std::string> read_owner(const std::string& path, std::string& problem) {
    int err = 0;
    switch (platform::entry_kind(path, nullptr, &err)) {
        case platform::EntryKind::NONE:
            if (err)
                problem = sformat("can't look at %s: %s", path.c_str(),
                                  platform::error_text(err).c_str());
            return std::nullopt;
        case platform::EntryKind::REGULAR:
            break;
        default:
            problem = sformat("%s is not a regular file: remove it", path.c_str());
            return std::nullopt;
    }
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, false)) {
        problem = sformat("can't read %s: %s", path.c_str(), platform::error_text(errno).c_str());
        return std::nullopt;
    }
    return in.read_rest();
}

}  // namespace

std::string work_owner_path() {
    return config().work_dir.value_or("") + OWNER_FILE;
}

bool work_owner_exists() {
    return platform::entry_kind(work_owner_path()) != platform::EntryKind::NONE;
}

std::string owner_text(const Config& cfg) {
    return "ADDRESS " + address_of(cfg) + "\r\nNETMAIL " + netmail_of(cfg) + "\r\n";
}

std::optional<std::string> owner_problem(const Config& cfg, const std::string& text) {
    std::optional<std::string> address = field(text, "ADDRESS");
    std::optional<std::string> netmail = field(text, "NETMAIL");
    const std::string where = work_dir_shown(cfg);
    if (!address || !netmail)
        return sformat(
            "%s%s names no robot: remove it if no other robot uses the work directory "
            "%s",
            where.c_str(), OWNER_FILE, where.c_str());
    if (*address == address_of(cfg) && *netmail == netmail_of(cfg)) return std::nullopt;
    return sformat(
        "the work directory %s belongs to the robot at %s with the netmail directory "
        "%s (%s there): give each robot a WORKDIR of its own, or remove that file if "
        "that robot is gone",
        where.c_str(), address->c_str(), netmail->c_str(), OWNER_FILE);
}

std::optional<std::string> check_work_directory(const Config& cfg) {
    if (!cfg.my_address) return std::nullopt;
    std::string problem;
    std::optional<std::string> text = read_owner(cfg.work_dir.value_or("") + OWNER_FILE, problem);
    if (!problem.empty()) return problem;
    return text ? owner_problem(cfg, *text) : std::nullopt;
}

std::optional<std::string> claim_work_directory() {
    const Config& cfg = config();
    if (!cfg.my_address) return std::nullopt;
    const std::string dir = cfg.work_dir.value_or("");
    if (!platform::directory_problem(dir, false).empty()) return std::nullopt;
    const std::string path = work_owner_path();
    std::string problem;
    std::optional<std::string> text = read_owner(path, problem);
    if (!problem.empty()) return problem;
    if (text) return owner_problem(cfg, *text);

    // Not claimed yet: the serial files first, then the owner file, whole or not at all. A
    // claim that cannot be written is made again by the next run; this one goes on.
    std::string temp;
    platform::FileStream out;
    const std::string own = owner_text(cfg);
    bool ok = start_serial_files() && platform::create_temp_file(dir, 'w', out, temp, false) &&
              out.write(own) && out.sync();
    int err = out.status().code ? out.status().code : errno;
    ok = out.close() && ok;
    if (ok && platform::rename_file(temp, path) == platform::RenameResult::OK) {
        platform::sync_directory(dir);
        return std::nullopt;
    }
    if (ok) err = errno;
    if (!temp.empty()) platform::remove_file(temp);
    log_text(sformat("can't write %s, the next run tries again\n", path.c_str()));
    log_reason(path, err);
    return std::nullopt;
}

}  // namespace urnkeep
