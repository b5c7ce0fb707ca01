#include "platform/console.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace urnkeep::platform {

namespace {

void write_text(std::FILE* f, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    // The DOS texts end their lines in "\n\r" or "\r\n"; a Linux console wants "\n" alone.
    for (char c : text) {
        if (c != '\r') out += c;
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fflush(f);
}

}  // namespace

void detach_console_from_run() {
    std::signal(SIGPIPE, SIG_IGN);
}

void console_write(std::string_view text) {
    write_text(stdout, text);
}

void error_write(std::string_view text) {
    write_text(stderr, text);
}

void report_failure(std::string_view text, const Status& failure) {
    std::string line(text);
    line += ": ";
    line += failure.text();
    line += "\n";
    error_write(line);
}

}  // namespace urnkeep::platform
