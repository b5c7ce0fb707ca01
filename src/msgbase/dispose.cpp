#include "msgbase/dispose.h"

#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_number.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

// A move that finds its destination taken looks at the directory again this many times.
constexpr int MAX_NAME_TRIES = 20;

platform::Result<MoveResult> moved(MoveResult r, platform::Status why = {}) {
    return {r, std::move(why)};
}

// Copies the whole of `in` into `out` and forces it to the disk; a source that is not as long
// as it was when the copy began has changed under it, and the copy is no copy.
platform::Status copy_whole(const std::string& src, platform::FileStream& in,
                            platform::FileStream& out) {
    long expected = in.size();
    long copied = 0;
    char buf[8192];
    size_t n;
    while ((n = in.read_bytes(buf, sizeof buf)) > 0) {
        if (platform::Status s = out.write_bytes(buf, n); !s.ok()) return s;
        copied += static_cast<long>(n);
    }
    if (copied != expected) return platform::stale_file(src);
    return out.sync();
}

}  // namespace

platform::Result<MoveResult> copy_and_delete(platform::Env& env, const std::string& src,
                                             const std::string& dst, const CopyNote& note) {
    platform::FileSystem& fs = env.fs;
    platform::FileStream in;
    if (!in.open(fs, src, platform::OpenMode::READ, false).ok())
        return moved(MoveResult::NO_SOURCE);
    if (platform::file_exists(fs, dst)) return moved(MoveResult::EXISTS);
    // The copy is written under a new name of its own in the destination directory (created
    // exclusively, so never through a link; no "*.MSG" search finds it) and given the message
    // name only when it is whole: a run stopped half way leaves no cut message under a real
    // name, and two runs never write into the same file. The name is chosen first, so that the
    // run's journal can hold it before the file exists.
    const std::string dir = dst.substr(0, dst.find_last_of("\\/") + 1);
    const std::string temp = platform::new_temp_name(env, platform::host_path(fs, dir), 'm');
    if (note) {
        std::string head(MSG_HEADER_SIZE, '\0');
        head.resize(in.read_at(0, head.data(), head.size()));
        if (platform::Status s = note(src, head, temp, dst); !s.ok())
            return moved(MoveResult::FAILED, s);
    }
    platform::FileStream out;
    if (platform::Status s = out.open(fs, temp, platform::OpenMode::CREATE_TEMP, false); !s.ok())
        return moved(MoveResult::FAILED, s);
    platform::Status s = copy_whole(src, in, out);
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    (void)in.close();  // only read
    // The rename never replaces a file, in whatever letter case its name is written.
    if (s.ok()) s = platform::rename_file(fs, temp, dst);
    if (!s.ok()) {
        // What the copy wrote goes; its name matches no search should that fail too.
        (void)platform::remove_file(fs, temp);
        return moved(platform::name_taken(s) ? MoveResult::EXISTS : MoveResult::FAILED, s);
    }
    // The copy has its name; the move is done once the source is gone.
    (void)platform::sync_directory(fs, dir);
    // Should the source stay, it carries Recd and is not handled again; the journal's note
    // lets the next run remove it. Its failure goes with MOVED, for the log.
    return moved(MoveResult::MOVED, platform::remove_file(fs, src));
}

platform::Result<MoveResult> move_message(platform::Env& env, const std::string& src,
                                          const std::string& dst, RenameFunction rename,
                                          const CopyNote& note) {
    if (!platform::file_exists(env.fs, src)) return moved(MoveResult::NO_SOURCE);
    platform::Status s = rename(env.fs, src, dst);
    if (s.ok()) return moved(MoveResult::MOVED);
    if (platform::name_taken(s)) return moved(MoveResult::EXISTS);
    // Another file system, or a rename refused: a copy may still do.
    return copy_and_delete(env, src, dst, note);
}

int move_to_directory(RunContext& run, const std::string& path, const std::string& dir,
                      std::string& last, RenameFunction rename, const CopyNote& note) {
    platform::FileSystem& fs = run.env.fs;
    if (!platform::file_exists(fs, path)) return 0;
    for (int tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        std::string name = next_free_message_name(fs, last, dir);
        if (name.empty()) break;
        std::string dst = dir + name;
        platform::Result<MoveResult> r = move_message(run.env, path, dst, rename, note);
        switch (r.value) {
            case MoveResult::MOVED:
                if (!r.status.ok()) {
                    log_failure(run.log,
                                sformat("can't remove %s after copying it to %s", path.c_str(),
                                        dst.c_str()),
                                r.status.about(path));
                }
                return 1;
            case MoveResult::NO_SOURCE:
                return 0;
            case MoveResult::FAILED:
                log_failure(run.log, sformat("cannot move %s to %s", path.c_str(), dst.c_str()),
                            r.status.about(dst));
                return 0;
            case MoveResult::EXISTS:
                break;
        }
        // Someone else has written into the directory: go on after its highest number.
        std::string highest = last;
        scan_highest_message(fs, highest, dir);
        if (message_number(highest) > message_number(last)) last = highest;
    }
    log_failure(run.log, sformat("cannot move %s into %s: no free name", path.c_str(), dir.c_str()),
                platform::no_free_name(dir));
    return 0;
}

void dispose_message(RunContext& run, const std::string& path, const CopyNote& note) {
    const Config& cfg = run.config;
    if (cfg.move_dir) {
        move_to_directory(run, path, *cfg.move_dir, run.state.move_last, platform::rename_file,
                          note);
    } else if (cfg.flags & FLAG_KILL_HANDLED) {
        // A message that cannot be removed stays, marked received: handled all the same, and
        // said, since the sysop asked for it to go.
        if (platform::Status s = platform::remove_file(run.env.fs, path);
            !s.ok() && !platform::name_missing(s))
            log_failure(run.log, sformat("can't delete %s", path.c_str()), s.about(path));
    }
}

}  // namespace urnkeep
