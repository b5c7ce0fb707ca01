#include "msgbase/dispose.h"

#include <cerrno>

#include "config/config.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_number.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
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

MoveResult copy_and_delete(const std::string& src, const std::string& dst, const CopyNote& note) {
    platform::FileStream in;
    if (!in.open(src, platform::OpenMode::READ, false)) return MoveResult::NO_SOURCE;
    if (platform::file_exists(dst)) return MoveResult::EXISTS;
    // The copy is written under a new name of its own in the destination directory (created
    // exclusively, so never through a link; no "*.MSG" search finds it) and given the message
    // name only when it is whole: a run stopped half way leaves no cut message under a real
    // name, and two runs never write into the same file. The name is chosen first, so that the
    // run's journal can hold it before the file exists.
    const std::string dir = dst.substr(0, dst.find_last_of("\\/") + 1);
    const std::string temp = platform::new_temp_name(platform::host_path(dir), 'm');
    if (note) {
        std::string head(MSG_HEADER_SIZE, '\0');
        head.resize(in.read_at(0, head.data(), head.size()));
        if (!note(src, head, temp, dst)) return MoveResult::FAILED;
    }
    platform::FileStream out;
    if (!out.open(temp, platform::OpenMode::CREATE_TEMP, false)) return MoveResult::FAILED;
    bool ok = copy_whole(in, out);
    ok = out.close() && ok;
    in.close();
    if (!ok) {
        int err = errno;
        platform::remove_file(temp);
        errno = err;
        return MoveResult::FAILED;
    }
    // The rename never replaces a file, in whatever letter case its name is written.
    switch (platform::rename_file(temp, dst)) {
        case platform::RenameResult::OK:
            break;
        case platform::RenameResult::EXISTS:
            platform::remove_file(temp);
            return MoveResult::EXISTS;
        default: {
            int err = errno;
            platform::remove_file(temp);
            errno = err;
            return MoveResult::FAILED;
        }
    }
    platform::sync_directory(dir);
    // Should the source stay, it carries Recd and is not handled again; the journal's note
    // lets the next run remove it.
    if (!platform::remove_file(src)) {
        int err = errno;
        log_text(sformat("can't remove %s after copying it to %s\n", src.c_str(), dst.c_str()));
        log_reason(src, err);
    }
    return MoveResult::MOVED;
}

MoveResult move_message(const std::string& src, const std::string& dst, RenameFunction rename,
                        const CopyNote& note) {
    if (!platform::file_exists(src)) return MoveResult::NO_SOURCE;
    switch (rename(src, dst)) {
        case platform::RenameResult::OK:
            return MoveResult::MOVED;
        case platform::RenameResult::EXISTS:
            return MoveResult::EXISTS;
        case platform::RenameResult::CROSS_DEVICE:
        case platform::RenameResult::FAILED:
            break;
    }
    return copy_and_delete(src, dst, note);
}

int move_to_directory(const std::string& path, const std::string& dir, std::string& last,
                      RenameFunction rename, const CopyNote& note) {
    if (!platform::file_exists(path)) return 0;
    for (int tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        std::string name = next_free_message_name(last, dir);
        if (name.empty()) break;
        std::string dst = dir + name;
        switch (move_message(path, dst, rename, note)) {
            case MoveResult::MOVED:
                return 1;
            case MoveResult::NO_SOURCE:
                return 0;
            case MoveResult::FAILED: {
                int err = errno;
                log_text(sformat("cannot move %s to %s\n", path.c_str(), dst.c_str()));
                log_reason(dst, err);
                return 0;
            }
            case MoveResult::EXISTS:
                break;
        }
        // Someone else has written into the directory: go on after its highest number.
        std::string highest = last;
        scan_highest_message(highest, dir);
        if (message_number(highest) > message_number(last)) last = highest;
    }
    log_text(sformat("cannot move %s into %s: no free name\n", path.c_str(), dir.c_str()));
    return 0;
}

void dispose_message(const std::string& path, const CopyNote& note) {
    Config& cfg = config();
    if (cfg.move_dir) {
        move_to_directory(path, *cfg.move_dir, run_state().move_last, platform::rename_file, note);
    } else if (cfg.flags & FLAG_KILL_HANDLED) {
        platform::remove_file(path);
    }
}

}  // namespace urnkeep
