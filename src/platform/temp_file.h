// Files written under a name of their own and then put in place by one rename.
//
// The directories the robot writes into are shared with the tosser, the mailer, editors and
// possibly other users. A file is therefore never written under a name that someone else may
// have put there first: every temporary file is created exclusively (O_EXCL, which never
// follows a symbolic link) under a name that no other run chooses, and a file that is renewed
// is replaced by a rename, which replaces the entry itself and never writes through a link.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/file_stream.h"

namespace urnkeep::platform {

// Creates a new, empty file in `dir` (a DOS directory text ending in a backslash, or empty for
// the current directory) under a name of the form "urnkeep.<tag><digits>" that no other process
// picks and that no search for 8.3 names ("*.MSG", "*.PKT") matches. `temp` receives its path,
// the failure's context too.
Status create_temp_file(Env& env, const std::string& dir, char tag, FileStream& out,
                        std::string& temp, bool text);

// A name of that form in `host_dir` (a directory as host_path gives it, looked up once by the
// caller), not yet created: for a caller that must write the name down (in a journal) before
// the file exists. It is then created with OpenMode::CREATE_TEMP, which fails rather than use a
// name that is there already.
std::string new_temp_name(Env& env, const std::string& host_dir, char tag);

// True when `name` (without a directory) has the form of create_temp_file's names with `tag`:
// what a recovery may remove as the robot's own.
bool is_temp_name(const std::string& name, char tag);

// Gives the file `temp` the name `path`, replacing whatever had that name (a file, a link or a
// FIFO: the entry is replaced, nothing is written through it). A name that exists in another
// letter case is the one replaced. When the rename fails (a failure about `path`), `temp` stays.
Status replace_by(FileSystem& fs, const std::string& temp, const std::string& path);

enum class ExchangeResult {
    PLACED,       // no file had the name: `temp` took it
    EXCHANGED,    // `temp` now names the file that had the name
    UNSUPPORTED,  // the file system cannot exchange names; nothing was changed
    FAILED,       // the status tells why; nothing was changed
};

// Gives the file `temp` the name `path` in one step, where a file has the name by exchanging the
// two names: a reader of `path` sees the old file or the new, and the caller can look at the old
// one, under `temp`, before it removes it or puts it back with another exchange. The new file is
// not forced to disk (nor, on ext4, flushed as a rename over a file would have it). The
// failure of FAILED is about `path`.
Result<ExchangeResult> exchange_into(FileSystem& fs, const std::string& temp,
                                     const std::string& path);

// Puts a regular file holding `contents`, with the modification time `mtime`, in place of
// `path`; whatever fails, the failure is about `path`, and no temporary file is left. Nothing
// is forced to the disk: after a power failure the name may hold the old file, or the new one
// empty or cut short.
Status renew_file(Env& env, const std::string& path, std::string_view contents, std::time_t mtime);

}  // namespace urnkeep::platform
