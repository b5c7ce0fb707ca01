#include "log/log.h"

#include "platform/clock.h"
#include "platform/console.h"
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

platform::Status open_log_at(Log& log, const std::string& path) {
    // What failed in the log before cannot be told anywhere.
    (void)log.file.close();
    if (platform::Status s =
            log.file.open(log.env.fs, path, platform::OpenMode::APPEND_NAMED, true);
        !s.ok())
        return s;
    log.file.write(sformat("----------  %s, %s %s\n", date_text(log.env.clock.now()).c_str(),
                           PROGRAM_NAME, PROGRAM_VERSION));
    // A log that cannot be written loses its lines; the run goes on (nowhere to say so).
    (void)log.file.flush();
    return {};
}

void log_text(Log& log, std::string_view text) {
    if (!log.file.is_open()) return;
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
    (void)log.file.flush();  // see open_log_at
}

void log_failure(Log& log, std::string_view what, const platform::Status& status) {
    // One call, one write: the lines stand together in the log.
    std::string text(what);
    if (!text.empty() && text.back() != '\n') text += '\n';
    log_text(log, text + status.message() + "\n");
    // One line on standard error: the file and the reason first, as every Unix tool says it,
    // then what was not done, as the log says it.
    std::string said = status.message();
    std::string_view rest = what;
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    if (!rest.empty()) {
        said += " (";
        for (char c : rest) {
            if (c == '\n') {
                said += "; ";
            } else {
                said += c;
            }
        }
        said += ")";
    }
    note_failure(log, said);
}

void note_failure(Log& log, std::string_view said) {
    ++log.failures;
    platform::error_write(
        sformat("%s: %.*s\n", PROGRAM_NAME, static_cast<int>(said.size()), said.data()));
}

void close_log(Log& log) {
    if (!log.file.is_open()) return;
    log.file.write("\n");
    (void)log.file.close();  // see open_log_at
}

}  // namespace urnkeep
