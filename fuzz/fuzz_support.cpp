/*
 * Gives the fuzz targets a scratch directory, whole-file helpers and checks that abort on a fault.
 * The directory is made on first use and its path kept in g_scratch, so paths from scratch() hold
 * from one input to the next, and so do leftover files until a target removes them. The text,
 * reply and packet checks pass the bytes to a fault finder and take an empty answer as sound; any
 * other answer ends in fail().
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "e2e/file_checks.h"
#include "log/log.h"

namespace urnkeep::fuzz {

namespace {

std::string g_scratch;

// Runs at a normal exit only: abort() skips atexit handlers, so the directory outlives a failed
// check.
void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

const std::string& scratch_dir() {
    if (g_scratch.empty()) {
        // On a memory file system when there is one: the system syncs every file it writes,
        // and a disk's syncs would slow the fuzzer down to a few runs a second.
        std::filesystem::path base = std::filesystem::temp_directory_path();
        // A TMPDIR set by the user wins over the memory file system.
        if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        // mkdtemp overwrites the six X's in place, so the path must be a writable string.
        std::string tmpl = (base / "urnkeep-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_scratch = tmpl;
        std::atexit(remove_scratch);
    }
    return g_scratch;
}

std::string scratch(const std::string& rel) {
    return scratch_dir() + "/" + rel;
}

platform::Env& env() {
    // One for the whole process, as a node's program has one: its directory watches follow the
    // scratch directories from one input to the next.
    static platform::SystemEnv system;
    return system.env;
}

std::string scratch_log_path() {
    return scratch("fuzz.log");
}

// A log file that does not exist is no error here.
void reset_log(Log& log) {
    close_log(log);
    std::error_code ec;
    std::filesystem::remove(scratch_log_path(), ec);
}

void make_dir(const std::string& path) {
    std::filesystem::create_directories(path);
}

// A missing directory gives an empty loop, not an exception.
void clear_dir(const std::string& path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        std::filesystem::remove_all(e.path(), ec);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_present(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting keeps a replayed input's results in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void check_text_file(const std::string& bytes, const std::string& name) {
    std::string f = test::text_fault(bytes);
    check(f.empty(), name + ": " + f);
}

void check_reply(const std::string& bytes, const std::string& name) {
    std::string f = test::reply_fault(bytes);
    check(f.empty(), name + ": " + f);
}

void check_packet(const std::string& bytes, const std::string& title) {
    std::string f = test::packet_fault(bytes, title);
    check(f.empty(), "packet \"" + title + "\": " + f);
}

}  // namespace urnkeep::fuzz
