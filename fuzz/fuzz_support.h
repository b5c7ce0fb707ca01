// What the fuzz targets share: a scratch directory per process, small file helpers and the
// checks that turn a silent fault into a crash that libFuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/env.h"

namespace urnkeep::fuzz {

// The process's scratch directory (created on first use, removed at exit), and a path below it.
const std::string& scratch_dir();
std::string scratch(const std::string& rel);

// The kernel's file system and the system clock, for the runs the targets make.
platform::Env& env();

// The log that a target opens.
std::string scratch_log_path();
// Closes the log and removes the scratch log file.
void reset_log(Log& log);

void make_dir(const std::string& path);
// Removes everything inside `path` (not `path` itself).
void clear_dir(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_present(const std::string& path);
// Bare names of the regular files in a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

// Reports a broken invariant with the input's size and aborts, so that libFuzzer keeps the
// input as a crash.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// Checks one reply file of the reply writer (see reply_fault in tests/e2e/file_checks.h).
void check_reply(const std::string& bytes, const std::string& name);

// Checks that a text file written in text mode has only whole CR LF lines.
void check_text_file(const std::string& bytes, const std::string& name);

// Checks one packet of one echomail message (see packet_fault in tests/e2e/file_checks.h).
void check_packet(const std::string& bytes, const std::string& title);

}  // namespace urnkeep::fuzz
