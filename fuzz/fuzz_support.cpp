#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "driver/log.h"

// The real functions behind the two stand-ins. Naming them here also makes the link fail
// loudly if their signatures change and the --wrap options no longer catch them.
extern "C" [[noreturn]] void __real__ZN7urnkeep7end_runENS_9RunStatusE(urnkeep::RunStatus);
extern "C" void __real__ZN7urnkeep8open_logEv();

extern "C" [[noreturn]] void __wrap__ZN7urnkeep7end_runENS_9RunStatusE(urnkeep::RunStatus s) {
    urnkeep::close_log();
    throw urnkeep::fuzz::RunEnded{s};
}

extern "C" void __wrap__ZN7urnkeep8open_logEv() {
    urnkeep::Config& cfg = urnkeep::config();
    auto named = cfg.log_path;
    cfg.log_path = urnkeep::fuzz::scratch_log_path();
    __real__ZN7urnkeep8open_logEv();
    cfg.log_path = named;
}

namespace urnkeep::fuzz {

namespace {

// Keeps the real end_run referenced, so that the link checks the symbol still exists.
[[maybe_unused]] void (*const g_real_end_run)(RunStatus) =
    &__real__ZN7urnkeep7end_runENS_9RunStatusE;

std::string g_scratch;

void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

const std::string& scratch_dir() {
    if (g_scratch.empty()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "urnkeep-fuzz-XXXXXX").string();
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

std::string scratch_log_path() {
    return scratch("fuzz.log");
}

void reset_log() {
    close_log();
    std::error_code ec;
    std::filesystem::remove(scratch_log_path(), ec);
}

void make_dir(const std::string& path) {
    std::filesystem::create_directories(path);
}

void clear_dir(const std::string& path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        std::filesystem::remove_all(e.path(), ec);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
    std::sort(names.begin(), names.end());
    return names;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void check_text_file(const std::string& bytes, const std::string& name) {
    check(bytes.empty() || bytes.size() >= 2, name + ": a file of one byte");
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r')
            check(i + 1 < bytes.size() && bytes[i + 1] == '\n', name + ": a CR without LF");
        if (bytes[i] == '\n') check(i > 0 && bytes[i - 1] == '\r', name + ": a LF without CR");
    }
    check(bytes.empty() || bytes.back() == '\n', name + ": the last line has no line end");
}

void check_reply(const std::string& bytes, const std::string& name) {
    const std::string trailer = std::string("\r\n\x01PID: ") + PROGRAM_NAME + " v" +
                                PROGRAM_VERSION + "\r\n" + std::string(1, '\0');
    check(bytes.size() >= 190 + trailer.size(), name + ": shorter than a header and a trailer");
    std::string from = std::string(PROGRAM_NAME) + " v" + PROGRAM_VERSION;
    check(bytes.compare(0, from.size(), from) == 0 && bytes[from.size()] == '\0',
          name + ": fromUserName is not the robot's");
    check(bytes.find('\0', 36) < 72, name + ": toUserName runs over its width");
    check(bytes.find('\0', 72) < 144, name + ": subject runs over its width");
    check(bytes.find('\0', 144) < 164, name + ": DateTime runs over its width");

    std::string text = bytes.substr(190);
    check(text.compare(text.size() - trailer.size(), trailer.size(), trailer) == 0,
          name + ": does not end with the PID line and one NUL");
    check(text.find('\0') == text.size() - 1, name + ": a NUL inside the text");
    check_text_file(text.substr(0, text.size() - 1), name);

    // Kludge lines: only the known ones, only at the top, then none until the PID line.
    size_t pos = 0;
    bool msgid = false;
    while (pos < text.size() && text[pos] == '\x01') {
        size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        bool known = false;
        for (const char* k : {"\x01"
                              "FMPT ",
                              "\x01"
                              "TOPT ",
                              "\x01"
                              "INTL ",
                              "\x01"
                              "MSGID: ",
                              "\x01"
                              "FLAGS DIR"})
            if (line.rfind(k, 0) == 0) known = true;
        if (line.rfind("\x01MSGID: ", 0) == 0) msgid = true;
        check(known, name + ": an unknown kludge line at the top");
        pos = end + 2;
    }
    check(msgid, name + ": no MSGID line");
    size_t pid = text.size() - trailer.size() + 2;
    check(text.find('\x01', pos) == pid, name + ": a 0x01 byte inside the body");
}

}  // namespace urnkeep::fuzz
