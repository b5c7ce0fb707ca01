#include "log/log.h"

#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/program_name.h"

namespace urnkeep {

namespace {

// The run's activity log; closed until the control file names one.
platform::FileStream g_log;

}  // namespace

std::string time_text() {
    // hh:mm:ss of the clock text, put together directly: every log line asks for it.
    std::tm tm = platform::local_time(platform::clock_now());
    const int parts[3] = {tm.tm_hour, tm.tm_min, tm.tm_sec};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] < 0 || parts[i] > 99)
            return platform::clock_text(platform::clock_now()).substr(11, 8);
        if (i) out += ':';
        out += static_cast<char>('0' + parts[i] / 10);
        out += static_cast<char>('0' + parts[i] % 10);
    }
    return out;
}

std::string date_text() {
    // "Www Mmm dd hh:mm:ss yyyy": weekday, day, month and the last two digits of the year.
    std::string c = platform::clock_text(platform::clock_now());
    return c.substr(0, 3) + " " + c.substr(8, 2) + " " + c.substr(4, 3) + " " + c.substr(22, 2);
}

bool open_log_at(const std::string& path) {
    g_log.close();
    if (!g_log.open(path, platform::OpenMode::APPEND_NAMED, true)) return false;
    g_log.write(
        sformat("----------  %s, %s %s\n", date_text().c_str(), PROGRAM_NAME, PROGRAM_VERSION));
    g_log.flush();
    return true;
}

int log_text(std::string_view text) {
    if (!g_log.is_open()) return 0;
    // The time is formatted once for all the lines of one call: a batch's lines come in one.
    const std::string stamp = "  " + time_text() + "  ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, std::min(end - pos, LOG_LINE_MAX));
        std::string out = stamp;
        // A Ctrl-Z or NUL from a voter's text would end the log for every text-mode reader.
        for (char c : line) out += (c == '\x1a' || c == '\0') ? '_' : c;
        out += '\n';
        g_log.write(out);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    g_log.flush();
    return 0;
}

void log_reason(const std::string& path, int err) {
    log_text(sformat("%s: %s\n", path.c_str(), platform::error_text(err).c_str()));
}

void close_log() {
    if (!g_log.is_open()) return;
    g_log.write("\n");
    g_log.close();
}

bool log_is_open() {
    return g_log.is_open();
}

}  // namespace urnkeep
