// The append-only text files of an election that a run keeps open from their first line on: the
// ballot ledger and the pending store. Lines are appended whole, in one write per batch, and
// forced to disk with the file's name; a write that fails half way is taken back; a file that
// was removed or replaced since it was opened is opened again, so that no line goes into a
// file that has no name left; a last line written by hand without its line end is ended first.
#pragma once

#include <memory>
#include <string>

#include "msgbase/run_state.h"
#include "platform/file_stream.h"

namespace urnkeep {

// The file at `path` open for appending in `slot` (opened again when its file was removed or
// replaced since); null, with errno set, when it cannot be opened. `mode` is APPEND or
// APPEND_PRIVATE. Its `size` is where the next line goes.
LedgerWriter* open_store(std::shared_ptr<LedgerWriter>& slot, const std::string& path,
                         platform::OpenMode mode);

// True when the file can take lines: open already, not there yet (created by the first write,
// so that a line never written leaves no empty file behind), or opened now. False, with errno
// set, when it exists and cannot be opened.
bool store_ready(std::shared_ptr<LedgerWriter>& slot, const std::string& path,
                 platform::OpenMode mode);

// Appends whole lines (each with its line end) to the open file in one write and forces them,
// and a new file's name in `work_dir`, to stable storage; false (errno set) when they could not
// be written, and then nothing of them stays and the slot is emptied.
bool write_store_lines(std::shared_ptr<LedgerWriter>& slot, const std::string& lines,
                       const std::string& work_dir);

// Cuts the file back to `size` (nothing when negative) and forgets it.
void cut_store(std::shared_ptr<LedgerWriter>& slot, long size);

// Where the next line goes: after the lines already there and a line end that a last line
// written by hand lacks; 0 for a file not open yet.
long store_end(const LedgerWriter* w);

// The file is a DOS text file: each line ends with CR LF on disk, which is what the offsets of
// its lines count.
inline constexpr long STORE_LINE_END_SIZE = 2;

}  // namespace urnkeep
