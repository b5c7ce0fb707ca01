// The append-only text files of an election that a scan keeps open from their first line on: the
// ballot ledger and the pending store. Lines are appended whole, in one write per batch, and
// forced to disk with the file's name; a write that fails half way is taken back; a file that
// was removed or replaced since it was opened is opened again, so that no line goes into a
// file that has no name left; a last line written by hand without its line end is ended first.
#pragma once

#include <optional>
#include <string>

#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace urnkeep {

// One such file kept open for appending, from its first line on.
struct LedgerWriter {
    std::string path;
    platform::FileStream file;
    long size = 0;                // its size before the line being written
    bool new_file = false;        // empty when opened: its directory entry is synced after a line
    bool needs_line_end = false;  // its last line (written by hand) has no line end yet
};

// The file at `path` open for appending in `writer` (opened again when its file was removed or
// replaced since); null, with the reason, when it cannot be opened. `mode` is APPEND or
// APPEND_PRIVATE. Its `size` is where the next line goes.
platform::Result<LedgerWriter*> open_store(platform::FileSystem& fs,
                                           std::optional<LedgerWriter>& writer,
                                           const std::string& path, platform::OpenMode mode);

// Whether the file can take lines: open already, not there yet (created by the first write, so
// that a line never written leaves no empty file behind), or opened now. Fails when it exists
// and cannot be opened.
platform::Status store_ready(platform::FileSystem& fs, std::optional<LedgerWriter>& writer,
                             const std::string& path, platform::OpenMode mode);

// Appends whole lines (each with its line end) to the open file in one write and forces them,
// and a new file's name in `dir`, to stable storage; when they could not be written, nothing of
// them stays and the writer is gone.
platform::Status write_store_lines(platform::FileSystem& fs, std::optional<LedgerWriter>& writer,
                                   const std::string& path, const std::string& dir,
                                   const std::string& lines);
// The same in two steps, for a caller that forces several files at once: the lines handed to
// the kernel (when they could not be, nothing of them stays and the writer is gone), then
// forced with a new file's name. `forced_elsewhere` tells that a sync of the whole file system
// has forced both already.
platform::Status append_store_lines(std::optional<LedgerWriter>& writer, const std::string& path,
                                    const std::string& lines);
platform::Status force_store(platform::FileSystem& fs, LedgerWriter& writer,
                             const std::string& dir);
void store_forced_elsewhere(LedgerWriter& writer);

// Cuts the file back to `size` (nothing when negative) and forgets it; with `force`, the cut
// is forced to disk too, for lines that were. The failure when the cut could not be made, or
// forced (the lines stay, or may come back).
platform::Status cut_store(std::optional<LedgerWriter>& writer, long size, bool force = false);

// Where the next line goes: after the lines already there and a line end that a last line
// written by hand lacks; 0 for a file not open yet.
long store_end(const std::optional<LedgerWriter>& writer);

// The files are DOS text files: each line ends with CR LF on disk, which is what the offsets of
// their lines count.
inline constexpr long STORE_LINE_END_SIZE = 2;

}  // namespace urnkeep
