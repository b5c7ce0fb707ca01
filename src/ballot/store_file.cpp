#include "ballot/store_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_ops.h"

namespace urnkeep {

LedgerWriter* open_store(std::shared_ptr<LedgerWriter>& slot, const std::string& path,
                         platform::OpenMode mode) {
    if (slot && slot->path == path) {
        long size = slot->file.linked_size();
        if (size >= 0) {
            slot->size = size;
            return slot.get();
        }
    }
    slot.reset();
    auto w = std::make_shared<LedgerWriter>();
    w->path = path;
    if (!w->file.open(path, mode, true)) return nullptr;
    long size = w->file.linked_size();
    if (size < 0) return nullptr;
    w->size = size;
    w->new_file = size == 0;
    if (size > 0) {
        platform::FileStream in;
        char last = '\n';
        if (in.open(path, platform::OpenMode::READ, false) && in.seek(size - 1))
            in.read_bytes(&last, 1);
        w->needs_line_end = last != '\n';
    }
    slot = std::move(w);
    return slot.get();
}

bool store_ready(std::shared_ptr<LedgerWriter>& slot, const std::string& path,
                 platform::OpenMode mode) {
    if (slot || !platform::file_exists(path)) return true;
    return open_store(slot, path, mode) != nullptr;
}

bool write_store_lines(std::shared_ptr<LedgerWriter>& slot, const std::string& lines,
                       const std::string& work_dir) {
    LedgerWriter* w = slot.get();
    if (!w) return false;
    platform::FileStream& out = w->file;
    bool ok = !w->needs_line_end || out.write("\n");
    ok = ok && out.write(lines) && out.sync();
    if (!ok) {
        int err = out.status().code;
        // Half a line (the disk filled up in the middle of it) is taken back: a reader would
        // count it, and the next line would be joined to it.
        cut_store(slot, w->size);
        errno = err;
        return false;
    }
    w->size += static_cast<long>(lines.size()) +
               static_cast<long>(std::count(lines.begin(), lines.end(), '\n')) +
               (w->needs_line_end ? STORE_LINE_END_SIZE : 0);
    w->needs_line_end = false;
    // A new file's directory entry must survive a crash as well as its first line.
    if (w->new_file && platform::sync_directory(work_dir)) w->new_file = false;
    return true;
}

void cut_store(std::shared_ptr<LedgerWriter>& slot, long size) {
    if (slot && size >= 0) slot->file.truncate(size);
    slot.reset();
}

long store_end(const LedgerWriter* w) {
    return w ? w->size + (w->needs_line_end ? STORE_LINE_END_SIZE : 0) : 0;
}

}  // namespace urnkeep
