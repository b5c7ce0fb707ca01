#include "ballot/store_file.h"

#include <algorithm>

#include "platform/file_ops.h"

namespace urnkeep {

platform::Result<LedgerWriter*> open_store(platform::FileSystem& fs, std::optional<LedgerWriter>& w,
                                           const std::string& path, platform::OpenMode mode) {
    if (w && w->path == path) {
        long size = w->file.linked_size();
        if (size >= 0) {
            w->size = size;
            return {&*w, {}};
        }
    }
    w.reset();
    LedgerWriter opened;
    opened.path = path;
    if (platform::Status s = opened.file.open(fs, path, mode, true); !s.ok()) return {nullptr, s};
    long size = opened.file.linked_size();
    // Removed or replaced between the open and the look.
    if (size < 0) return {nullptr, platform::stale_file(path)};
    opened.size = size;
    opened.new_file = size == 0;
    if (size > 0) {
        platform::FileStream in;
        char last = '\n';
        // A last byte that cannot be read counts as a line end: a line is never joined to
        // another, at worst one is preceded by an empty one.
        if (in.open(fs, path, platform::OpenMode::READ, false).ok() && in.seek(size - 1).ok())
            in.read_bytes(&last, 1);
        opened.needs_line_end = last != '\n';
    }
    w = std::move(opened);
    return {&*w, {}};
}

platform::Status store_ready(platform::FileSystem& fs, std::optional<LedgerWriter>& writer,
                             const std::string& path, platform::OpenMode mode) {
    if (writer || !platform::file_exists(fs, path)) return {};
    return open_store(fs, writer, path, mode).status;
}

platform::Status append_store_lines(std::optional<LedgerWriter>& writer, const std::string& path,
                                    const std::string& lines) {
    LedgerWriter* w = writer ? &*writer : nullptr;
    if (!w) return platform::stale_file(path);
    platform::FileStream& out = w->file;
    platform::Status s;
    if (w->needs_line_end) s = out.write("\n");
    if (s.ok()) s = out.write(lines);
    if (s.ok()) s = out.flush();
    if (!s.ok()) {
        // Half a line (the disk filled up in the middle of it) is taken back: a reader would
        // count it, and the next line would be joined to it.
        (void)cut_store(writer, w->size);
        return s;
    }
    w->size += static_cast<long>(lines.size()) +
               static_cast<long>(std::count(lines.begin(), lines.end(), '\n')) +
               (w->needs_line_end ? STORE_LINE_END_SIZE : 0);
    w->needs_line_end = false;
    return {};
}

platform::Status force_store(platform::FileSystem& fs, LedgerWriter& writer,
                             const std::string& dir) {
    if (platform::Status s = writer.file.sync(); !s.ok()) return s;
    // A new file's directory entry must survive a crash as well as its first line; a sync that
    // fails is tried again after the next line.
    if (writer.new_file && platform::sync_directory(fs, dir).ok()) writer.new_file = false;
    return {};
}

void store_forced_elsewhere(LedgerWriter& writer) {
    writer.new_file = false;
}

platform::Status write_store_lines(platform::FileSystem& fs, std::optional<LedgerWriter>& writer,
                                   const std::string& path, const std::string& dir,
                                   const std::string& lines) {
    const long before = writer ? writer->size : 0;
    if (platform::Status s = append_store_lines(writer, path, lines); !s.ok()) return s;
    if (platform::Status s = force_store(fs, *writer, dir); !s.ok()) {
        (void)cut_store(writer, before);  // the failure told is the sync's
        return s;
    }
    return {};
}

platform::Status cut_store(std::optional<LedgerWriter>& writer, long size, bool force) {
    platform::Status s;
    if (writer && size >= 0) {
        s = writer->file.truncate(size);
        if (s.ok() && force) s = writer->file.sync();
    }
    writer.reset();
    return s;
}

long store_end(const std::optional<LedgerWriter>& w) {
    return w ? w->size + (w->needs_line_end ? STORE_LINE_END_SIZE : 0) : 0;
}

}  // namespace urnkeep
