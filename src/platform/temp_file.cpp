#include "platform/temp_file.h"

#include <cstdio>

#include "platform/file_ops.h"
#include "platform/host_path.h"
#include "platform/letter_case.h"

namespace urnkeep::platform {

namespace {

constexpr int TEMP_TRIES = 1000;

// The environment's count of names keeps two names of one run apart; its tag keeps them apart
// from other processes' and other environments'. Nothing else is read: the same environment
// names the same files, run after run.
std::string temp_name(Env& env, const std::string& dir, char tag) {
    const unsigned count = env.temp_names++;
    char name[64];
    // At least nine characters after the dot: never an 8.3 name.
    std::snprintf(name, sizeof name, "urnkeep.%c%06lx%02x%03lx", tag,
                  (env.name_tag >> 12) & 0xffffffUL, count & 0xffu,
                  (env.name_tag + (count >> 8)) & 0xfffUL);
    return dir + name;
}

}  // namespace

std::string new_temp_name(Env& env, const std::string& host_dir, char tag) {
    std::string base = host_dir;
    if (!base.empty() && base.back() != '/') base += '/';
    return temp_name(env, base, tag);
}

Status create_temp_file(Env& env, const std::string& dir, char tag, FileStream& out,
                        std::string& temp, bool text) {
    // The directory is looked up without regard to case once; the new name is then used as
    // it is.
    std::string base = dir.empty() ? std::string() : host_path(env.fs, dir);
    if (!base.empty() && base.back() != '/') base += '/';
    Status s;
    for (int i = 0; i < TEMP_TRIES; ++i) {
        temp = temp_name(env, base, tag);
        s = out.open(env.fs, temp, OpenMode::CREATE_TEMP, text);
        if (!name_taken(s)) return s;
    }
    return s;
}

bool is_temp_name(const std::string& name, char tag) {
    const std::string prefix = std::string("urnkeep.") + tag;
    if (name.size() < prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || is_letter(c))) return false;
    }
    return true;
}

Status replace_by(FileSystem& fs, const std::string& temp, const std::string& path) {
    Status s = fs.rename(slash_path(temp), host_path(fs, path), RenameMode::REPLACE);
    return s.ok() ? s : s.about(path);
}

Result<ExchangeResult> exchange_into(FileSystem& fs, const std::string& temp,
                                     const std::string& path) {
    auto failed = [&](const Status& s) {
        return Result<ExchangeResult>{ExchangeResult::FAILED, s.about(path)};
    };
    const std::string from = slash_path(temp);
    // Another process may take or free the name between two tries; a few tries settle it.
    for (int i = 0; i < TEMP_TRIES; ++i) {
        const std::string to = host_path(fs, path);
        Status s = fs.rename(from, to, RenameMode::EXCHANGE);
        if (s.ok()) return {ExchangeResult::EXCHANGED, {}};
        if (s.code == EINVAL || s.code == ENOSYS || s.code == EOPNOTSUPP)
            return {ExchangeResult::UNSUPPORTED, {}};
        if (s.code != ENOENT || !fs.stat(from, false).ok()) return failed(s);
        s = fs.rename(from, to, RenameMode::NO_REPLACE);  // the name is free
        if (s.ok()) return {ExchangeResult::PLACED, {}};
        if (s.code != EEXIST) return failed(s);
    }
    return failed(Status{EEXIST});
}

Status renew_file(Env& env, const std::string& path, std::string_view contents, std::time_t mtime) {
    const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    FileStream f;
    std::string temp;
    if (Status s = create_temp_file(env, dir, 's', f, temp, false); !s.ok()) return s.about(path);
    Status s = contents.empty() ? Status{} : f.write_bytes(contents.data(), contents.size());
    if (Status closed = f.close(); s.ok()) s = closed;
    if (s.ok()) s = set_file_time(env.fs, temp, mtime);
    if (s.ok()) s = replace_by(env.fs, temp, path);
    if (s.ok()) return s;
    // The clean-up's own failure would hide the reason: it leaves a name no search matches.
    (void)remove_file(env.fs, temp);
    return s.about(path);
}

}  // namespace urnkeep::platform
