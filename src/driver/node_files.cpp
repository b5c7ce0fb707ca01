/*
 * Works out from the configuration which directories and files a run uses, then asks the file
 * system who owns them. node_files takes only the configuration, so an entry may not exist on
 * disk; foreign_owner walks that list in order and stops at the first entry that belongs to
 * another user or is a directory a group other than root's can write to.
 */
#include "driver/node_files.h"

#include "driver/load_control.h"
#include "driver/run_lock.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/program_name.h"
#include "results/published_results.h"

namespace urnkeep {

namespace {

// Keeps the trailing separator: "/ftn/work/a.jnl" gives "/ftn/work/". A bare name gives ".", as
// for the lock file when no work directory is set.
std::string directory_of(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return ".";
    return sep == 0 ? path.substr(0, 1) : path.substr(0, sep + 1);
}

// Adds no separator, so `dir` must already end in one.
std::string own_file(const std::string& dir, const char* ext) {
    return dir + PROGRAM_NAME + ext;
}

// What owns `f`: the file when it is there, else the directory it would be made in.
std::optional<platform::Ownership> owner_of(platform::FileSystem& fs, const NodeFile& f) {
    if (std::optional<platform::Ownership> o = platform::ownership_of(fs, f.path)) return o;
    // A missing directory is not judged by its parent; foreign_owner passes over it.
    if (f.directory) return std::nullopt;
    return platform::ownership_of(fs, directory_of(f.path));
}

}  // namespace

std::vector<NodeFile> node_files(const Config& cfg) {
    std::vector<NodeFile> out;
    auto dir = [&](const std::optional<std::string>& d, std::string what) {
        if (d) out.push_back({*d, std::move(what), true, true});
    };
    // Directories go in before files: foreign_owner reports the first match, so a foreign
    // directory is named rather than a file in it.
    dir(cfg.netmail_dir, "the netmail directory");
    dir(cfg.work_dir, "the work directory");
    dir(cfg.inbound_dir, "the inbound directory");
    dir(cfg.move_dir, "the move directory");
    for (const Election& e : cfg.elections) dir(e.move_dir, "the move directory of " + e.name);
    dir(cfg.gazette_dir, "the publish directory");
    if (cfg.log_path) out.push_back({*cfg.log_path, "the log", false, true});
    for (const RunLockPath& l : run_lock_paths(cfg))
        out.push_back({l.path, "the lock file", false, false});
    if (cfg.netmail_dir)
        out.push_back({own_file(*cfg.netmail_dir, ".tim"), "the scan stamp", false, false});
    if (cfg.work_dir) {
        const std::string& w = *cfg.work_dir;
        out.push_back({own_file(w, ".msgid"), "the MSGID serial file", false, false});
        out.push_back({own_file(w, ".msgid2"), "the MSGID serial file's copy", false, false});
        out.push_back({own_file(w, ".own"), "the work directory's owner file", false, false});
        out.push_back({own_file(w, ".jnl"), "the journal", false, true});
        // With the work directory "/ftn/work/", election ELECT1 gets "/ftn/work/ELECT1.VOT".
        for (const Election& e : cfg.elections) {
            out.push_back({w + e.name + ".VOT", "the ledger of " + e.name, false, true});
            if (e.flags & ELECTION_CONFIRM)
                out.push_back({w + e.name + ".PND", "the pending store of " + e.name, false, true});
            for (const char* ext : {".RES", ".QUO", ".FLG"})
                out.push_back({w + e.name + ext, "a report of " + e.name, false, false});
        }
    }
    if (cfg.gazette_dir) {
        for (const std::string& name : published_names(cfg.elections))
            out.push_back({*cfg.gazette_dir + name, "a published file", false, false});
    }
    return out;
}

std::optional<ForeignOwner> foreign_owner(platform::FileSystem& fs, const Config& cfg) {
    for (const NodeFile& f : node_files(cfg)) {
        std::optional<platform::Ownership> o = owner_of(fs, f);
        if (!o) continue;
        std::string shown = written_dir(f.path);
        // Tested before the group, so a group-shared directory of another user still names that
        // user as the one to run as.
        if (o->uid != 0) {
            std::string user = platform::user_name(o->uid);
            return ForeignOwner{shown + " belongs to " + user, user};
        }
        // A directory shared with a group: root's files in it would be root's group's.
        if (f.directory && o->gid != 0 && (o->mode & 020)) {
            // 020 is the group's write bit: mode 0775 gets here, 0755 does not.
            std::string group = platform::group_name(o->gid);
            return ForeignOwner{shown + " is shared with the group " + group,
                                "a member of the group " + group};
        }
    }
    // Also the result when no entry's owner could be told.
    return std::nullopt;
}

}  // namespace urnkeep
