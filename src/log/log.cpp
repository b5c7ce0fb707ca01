#include "log/log.h"

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/program_name.h"

namespace urnkeep {

std::string time_text(std::time_t t) {
    // hh:mm:ss of the clock text, put together directly: every log line asks for it.
    std::tm tm = platform::local_time(t);
    const int parts[3] = {tm.tm_hour, tm.tm_min, tm.tm_sec};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] < 0 || parts[i] > 99) return platform::clock_text(t).substr(11, 8);
        if (i) out += ':';
        out += static_cast<char>('0' + parts[i] / 10);
        out += static_cast<char>('0' + parts[i] % 10);
    }
    return out;
}

std::string date_text(std::time_t t) {
    // "Www Mmm dd hh:mm:ss yyyy": weekday, day, month and the last two digits of the year.
    std::string c = platform::clock_text(t);
    return c.substr(0, 3) + " " + c.substr(8, 2) + " " + c.substr(4, 3) + " " + c.substr(22, 2);
}

bool open_log_at(Log& log, const std::string& path) {
    log.file.close();
    if (!log.file.open(log.env.fs, path, platform::OpenMode::APPEND_NAMED, true)) return false;
    log.file.write(sformat("----------  %s, %s %s\n", date_text(log.env.clock.now()).c_str(),
                           PROGRAM_NAME, PROGRAM_VERSION));
    log.file.flush();
    return true;
}

int log_text(Log& log, std::string_view text) {
    if (!log.file.is_open()) return 0;
    // The time is formatted once for all the lines of one call: a batch's lines come in one.
    const std::string stamp = "  " + time_text(log.env.clock.now()) + "  ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, std::min(end - pos, LOG_LINE_MAX));
        std::string out = stamp;
        // A Ctrl-Z or NUL from a voter's text would end the log for every text-mode reader.
        for (char c : line) out += (c == '\x1a' || c == '\0') ? '_' : c;
        out += '\n';
        log.file.write(out);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    log.file.flush();
    return 0;
}

void log_reason(Log& log, const std::string& path, int err) {
    log_text(log, sformat("%s: %s\n", path.c_str(), platform::error_text(err).c_str()));
}

void close_log(Log& log) {
    if (!log.file.is_open()) return;
    log.file.write("\n");
    log.file.close();
}

bool log_is_open(const Log& log) {
    return log.file.is_open();
}

}  // namespace urnkeep
