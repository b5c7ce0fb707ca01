// Whole-file services: existence, rename, delete, file times, the current directory and the
// program's own path, on the file system they are given. Every path is a DOS path text (see
// host_path.h), and a failure is about the path the caller named.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_time.h"
#include "platform/file_system.h"

namespace urnkeep::platform {

// True when a name other than a directory is there (a file, a symbolic link, a FIFO). The
// name is looked at, never opened: opening a FIFO could block.
bool file_exists(FileSystem& fs, std::string_view path);

enum class EntryKind {
    NONE,  // nothing under that name
    REGULAR,
    DIRECTORY,
    OTHER,  // a symbolic link (never followed), a FIFO, a device or a socket
};

// What is under a name, without following a symbolic link; `mtime` receives the modification
// time (seconds since 1970) of what is there. NONE also when the name cannot be looked at;
// `error`, when given, then receives the failure (none when there is simply nothing there).
EntryKind entry_kind(FileSystem& fs, std::string_view path, std::time_t* mtime = nullptr,
                     Status* error = nullptr);

// Renames `from` to `to` without ever replacing an existing file. A failure is about `to`:
// name_taken when the name is taken, across_devices when `to` lies on another file system (a
// copy and a delete must do instead).
Status rename_file(FileSystem& fs, std::string_view from, std::string_view to);

// Removes one file.
Status remove_file(FileSystem& fs, std::string_view path);

// Sets a file's modification time; a symbolic link at the name is not followed.
Status set_file_time(FileSystem& fs, std::string_view path, std::time_t t);

// Forces the directory entries of `dir` (renames, creations) to stable storage.
Status sync_directory(FileSystem& fs, std::string_view dir);

// Forces everything written on the file system that holds `dir` to stable storage.
Status sync_file_system(FileSystem& fs, std::string_view dir);
// True when the directories `a` and `b` are known to lie on one file system, so that one
// sync_file_system forces what is written in either; false when either cannot be looked at.
bool same_file_system(FileSystem& fs, std::string_view a, std::string_view b);

// Why `dir` is no directory that this user can search (and, with `write`, create files in):
// the system's error text, or empty when it is one. A directory text may end in a backslash.
std::string directory_problem(FileSystem& fs, std::string_view dir, bool write);

// Why the file `path` cannot be opened for reading: the system's error text, or empty.
std::string readable_problem(FileSystem& fs, std::string_view path);

// Why this user may not read (and, with `write`, write) the file at `path`, as the file system
// judges: the system's error text, or empty. Nothing there is no problem; a file system
// without owners grants it.
std::string access_problem(FileSystem& fs, std::string_view path, bool write);

// The current directory, in slash form, without a trailing slash except at the root.
std::string current_dir(FileSystem& fs);

// Argument 0 made into the full path of the program: absolute against the current directory
// when it holds a slash, searched on PATH when it does not.
std::string program_path(FileSystem& fs, std::string_view argv0);

}  // namespace urnkeep::platform
