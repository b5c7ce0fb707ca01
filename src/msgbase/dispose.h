// Moving handled messages away, or deleting them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "msgbase/run_state.h"
#include "platform/env.h"
#include "platform/file_ops.h"

namespace urnkeep {

enum class MoveResult {
    NO_SOURCE,  // the source does not exist: nothing was done
    MOVED,
    EXISTS,  // the destination name is taken (in any letter case): nothing was done
    FAILED,  // neither rename nor copy worked: the source stays
};

using RenameFunction = platform::Status (*)(platform::FileSystem& fs, std::string_view from,
                                            std::string_view to);

// Told of a copy to another file system before the copy's file is created: the source, the
// first bytes of the source (its header), the copy's temporary file and its destination. The
// run notes them in its journal, forced to disk, so that a run stopped half way leaves the next
// one enough to remove either the copy or the original, never neither. A failure: the copy is
// not made.
using CopyNote = std::function<platform::Status(const std::string& src, const std::string& head,
                                                const std::string& temp, const std::string& dst)>;

// Moves `src` to `dst`, never over an existing file: by a rename, or, when the rename cannot
// be done (another file system), by a copy that is written whole under a new temporary name of
// its own in the destination directory, synced, and renamed to `dst` before the source is
// deleted. A failed copy removes what it wrote and leaves the source. `rename` is the seam
// through which tests stand in for another file system; `note` hears of a copy before it is
// made. The status tells why a move FAILED, and of a copy MOVED whose source could not be
// removed afterwards.
platform::Result<MoveResult> move_message(platform::Env& env, const std::string& src,
                                          const std::string& dst,
                                          RenameFunction rename = platform::rename_file,
                                          const CopyNote& note = {});
// The copy-and-delete half of a move.
platform::Result<MoveResult> copy_and_delete(platform::Env& env, const std::string& src,
                                             const std::string& dst, const CopyNote& note = {});

// Moves `path` into `dir` (which ends in a backslash) under the next number of `last`. A name
// that turns out to be taken is passed over for the next free number of that directory. A
// source that is gone takes no number. Returns 1 when the message was moved, else 0 (logged in
// the run's log when it could not be).
int move_to_directory(RunContext& run, const std::string& path, const std::string& dir,
                      std::string& last, RenameFunction rename = platform::rename_file,
                      const CopyNote& note = {});

// The general disposal of a handled message: into Config.move_dir when it is set, else deleted
// when kill_handled is set, else left where it is.
void dispose_message(RunContext& run, const std::string& path, const CopyNote& note = {});

}  // namespace urnkeep
