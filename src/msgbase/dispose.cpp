#include "msgbase/dispose.h"

#include <cerrno>

#include "log/log.h"
#include "msgbase/msg_number.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

// A move that finds its destination taken looks at the directory again this many times.
constexpr int MAX_NAME_TRIES = 20;

bool copy_whole(platform::FileStream& in, platform::FileStream& out) {
    long expected = in.size();
    long copied = 0;
    char buf[8192];
    size_t n;
    while ((n = in.read_bytes(buf, sizeof buf)) > 0) {
        if (!out.write_bytes(buf, n)) return false;
        copied += static_cast<long>(n);
    }
    return copied == expected && out.sync();
}

}  // namespace

MoveResult copy_and_delete(platform::Env& env, const std::string& src, const std::string& dst) {
    platform::FileSystem& fs = env.fs;
    platform::FileStream in;
    if (!in.open(fs, src, platform::OpenMode::READ, false)) return MoveResult::NO_SOURCE;
    if (platform::file_exists(fs, dst)) return MoveResult::EXISTS;
    // The copy is written under a new name of its own in the destination directory (created
    // exclusively, so never through a link; no "*.MSG" search finds it) and given the message
    // name only when it is whole: a run stopped half way leaves no cut message under a real
    // name, and two runs never write into the same file.
    const std::string dir = dst.substr(0, dst.find_last_of("\\/") + 1);
    std::string temp;
    platform::FileStream out;
    if (!platform::create_temp_file(env, dir, 'm', out, temp, false)) return MoveResult::FAILED;
    bool ok = copy_whole(in, out);
    ok = out.close() && ok;
    in.close();
    if (!ok) {
        platform::remove_file(fs, temp);
        return MoveResult::FAILED;
    }
    // The rename never replaces a file, in whatever letter case its name is written.
    switch (platform::rename_file(fs, temp, dst)) {
        case platform::RenameResult::OK:
            break;
        case platform::RenameResult::EXISTS:
            platform::remove_file(fs, temp);
            return MoveResult::EXISTS;
        default:
            platform::remove_file(fs, temp);
            return MoveResult::FAILED;
    }
    platform::sync_directory(fs, dir);
    // Should the source stay, it carries Recd and is not handled again.
    platform::remove_file(fs, src);
    return MoveResult::MOVED;
}

MoveResult move_message(platform::Env& env, const std::string& src, const std::string& dst,
                        RenameFunction rename) {
    if (!platform::file_exists(env.fs, src)) return MoveResult::NO_SOURCE;
    switch (rename(env.fs, src, dst)) {
        case platform::RenameResult::OK:
            return MoveResult::MOVED;
        case platform::RenameResult::EXISTS:
            return MoveResult::EXISTS;
        case platform::RenameResult::CROSS_DEVICE:
        case platform::RenameResult::FAILED:
            break;
    }
    return copy_and_delete(env, src, dst);
}

int move_to_directory(RunContext& run, const std::string& path, const std::string& dir,
                      std::string& last, RenameFunction rename) {
    platform::FileSystem& fs = run.env.fs;
    if (!platform::file_exists(fs, path)) return 0;
    for (int tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        std::string name = next_free_message_name(fs, last, dir);
        if (name.empty()) break;
        std::string dst = dir + name;
        switch (move_message(run.env, path, dst, rename)) {
            case MoveResult::MOVED:
                return 1;
            case MoveResult::NO_SOURCE:
                return 0;
            case MoveResult::FAILED: {
                int err = errno;
                log_text(run.log, sformat("cannot move %s to %s\n", path.c_str(), dst.c_str()));
                log_reason(run.log, dst, err);
                return 0;
            }
            case MoveResult::EXISTS:
                break;
        }
        // Someone else has written into the directory: go on after its highest number.
        std::string highest = last;
        scan_highest_message(fs, highest, dir);
        if (message_number(highest) > message_number(last)) last = highest;
    }
    log_text(run.log, sformat("cannot move %s into %s: no free name\n", path.c_str(), dir.c_str()));
    return 0;
}

void dispose_message(RunContext& run, const std::string& path) {
    const Config& cfg = run.config;
    if (cfg.move_dir) {
        move_to_directory(run, path, *cfg.move_dir, run.state.move_last);
    } else if (cfg.flags & FLAG_KILL_HANDLED) {
        platform::remove_file(run.env.fs, path);
    }
}

}  // namespace urnkeep
