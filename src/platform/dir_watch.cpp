#include "platform/dir_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/letter_case.h"

namespace urnkeep::platform {

namespace {

// File systems whose every change is made through this machine's kernel, so that a watch sees
// it. Network file systems are not among them.
bool local_file_system(const std::string& dir) {
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
            return true;
        default:
            return false;
    }
}

uint64_t name_key(const char* name, size_t n) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the name in upper case
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(upper_letter(name[i]));
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// The names of one watched directory, as counts of their keys: the listing, sorted, and the
// changes since, which are folded into it now and then.
struct Names {
    std::vector<uint64_t> listed;                  // sorted, a key once for every name
    std::unordered_map<uint64_t, int64_t> change;  // names come (+1) and gone (-1)

    void list(FileSystem& fs, const std::string& dir) {
        listed.clear();
        change.clear();
        Result<std::vector<std::string>> names = fs.list_dir(dir);
        for (const std::string& n : names.value) listed.push_back(name_key(n.data(), n.size()));
        std::sort(listed.begin(), listed.end());
    }
    void add(uint64_t key, int64_t n) {
        // A name that is not counted is not taken off: it went before it was listed.
        if (n < 0 && count(key) <= 0) return;
        if ((change[key] += n) == 0) change.erase(key);
        if (change.size() > 1024 && change.size() > listed.size() / 4) fold();
    }
    // One merge of the sorted listing with the sorted changes: each name that went is dropped
    // once for every time it went, and the names that came are merged in.
    void fold() {
        std::vector<uint64_t> came;
        std::vector<std::pair<uint64_t, int64_t>> went;
        for (const auto& [key, n] : change) {
            if (n < 0) went.emplace_back(key, -n);
            for (int64_t i = 0; i < n; ++i) came.push_back(key);
        }
        change.clear();
        std::sort(came.begin(), came.end());
        std::sort(went.begin(), went.end());
        std::vector<uint64_t> merged;
        merged.reserve(listed.size() + came.size());
        auto c = came.begin();
        auto g = went.begin();
        for (uint64_t key : listed) {
            while (c != came.end() && *c < key) merged.push_back(*c++);
            while (g != went.end() && g->first < key) ++g;
            if (g != went.end() && g->first == key && g->second > 0) {
                --g->second;
                continue;
            }
            merged.push_back(key);
        }
        merged.insert(merged.end(), c, came.end());
        listed.swap(merged);
    }
    // Never below the truth: a name that is there always counts.
    int64_t count(uint64_t key) const {
        auto range = std::equal_range(listed.begin(), listed.end(), key);
        auto c = change.find(key);
        return (range.second - range.first) + (c == change.end() ? 0 : c->second);
    }
};

}  // namespace

struct DirWatch::Watch {
    int fd = -1;
    bool unusable = false;
    std::unordered_map<int, Names> by_wd;
    std::unordered_map<std::string, int> wd_by_dir;

    void forget(int wd) {
        by_wd.erase(wd);
        for (auto it = wd_by_dir.begin(); it != wd_by_dir.end();) {
            it = it->second == wd ? wd_by_dir.erase(it) : std::next(it);
        }
    }
    void forget_all() {
        for (const auto& [wd, names] : by_wd) ::inotify_rm_watch(fd, wd);
        by_wd.clear();
        wd_by_dir.clear();
    }

    // Applies every change that the kernel has queued.
    void drain() {
        alignas(struct inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;  // nothing more queued (EAGAIN)
            // A read that left room for another event took all that was queued.
            bool all =
                static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    forget_all();  // changes were lost: list again when asked
                    continue;
                }
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    if (!(ev->mask & IN_IGNORED)) ::inotify_rm_watch(fd, ev->wd);
                    forget(ev->wd);
                    continue;
                }
                auto it = by_wd.find(ev->wd);
                if (it == by_wd.end() || ev->len == 0) continue;
                uint64_t key = name_key(ev->name, ::strnlen(ev->name, ev->len));
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) it->second.add(key, +1);
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) it->second.add(key, -1);
            }
            if (all) return;
        }
    }

    Names* names_of(FileSystem& fs, const std::string& dir) {
        if (unusable) return nullptr;
        if (fd < 0) {
            fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) {
                unusable = true;
                return nullptr;
            }
        }
        drain();
        if (auto it = wd_by_dir.find(dir); it != wd_by_dir.end()) return &by_wd[it->second];
        if (!local_file_system(dir)) return nullptr;
        // Watched first and listed then, so that no change falls between the two.
        int wd = ::inotify_add_watch(fd, dir.c_str(),
                                     IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) return nullptr;
        wd_by_dir[dir] = wd;
        auto [it, added] = by_wd.try_emplace(wd);
        if (added) it->second.list(fs, dir);
        return &it->second;
    }
};

DirWatch::DirWatch() : watch_(std::make_unique<Watch>()) {}

DirWatch::~DirWatch() {
    if (watch_->fd >= 0) ::close(watch_->fd);
}

bool DirWatch::known_absent(FileSystem& fs, const std::string& dir, const std::string& name) {
    Names* names = watch_->names_of(fs, dir);
    return names && names->count(name_key(name.data(), name.size())) <= 0;
}

}  // namespace urnkeep::platform
