#include "driver/load_control.h"

#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/msg_number.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"

namespace urnkeep {

std::optional<ControlFileRead> read_control_file(platform::FileSystem& fs,
                                                 const std::string& path) {
    platform::FileStream in;
    // Read whole and untranslated: the reader does the DOS text rules itself. An empty path
    // names no file, as a missing one does.
    platform::Status s = path.empty() ? platform::no_such_file("(no control file)")
                                      : in.open(fs, path, platform::OpenMode::READ, false);
    if (!s.ok()) {
        platform::error_write(sformat("%s: %s\n", PROGRAM_NAME, s.message().c_str()));
        return std::nullopt;
    }
    std::string text = in.read_rest();
    (void)in.close();  // only read
    return read_control_text(path, text);
}

std::string written_dir(const std::string& dir) {
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/'))
        return dir.substr(0, dir.size() - 1);
    return dir;
}

namespace {

// The log and the ends of the run, in the order of their lines; the status of the first end.
std::optional<RunStatus> carry_out_log_effects(RunContext& run, const ControlFileRead& read) {
    for (const ControlEffect& e : read.effects) {
        switch (e.kind) {
            case EffectKind::OPEN_LOG:
                if (platform::Status s = open_log_at(run.log, e.path); !s.ok()) {
                    platform::error_write(sformat("%s: cannot open log %s: %s\n", PROGRAM_NAME,
                                                  e.path.c_str(), s.text().c_str()));
                    return RUN_LOG_OPEN;
                }
                break;
            case EffectKind::LOG_TEXT:
                log_text(run.log, e.text);
                break;
            case EffectKind::END_RUN:
                platform::error_write(sformat("%s: %s:%d: %s\n", PROGRAM_NAME, read.path.c_str(),
                                              e.line, e.text.c_str()));
                return static_cast<RunStatus>(e.status);
            default:
                break;
        }
    }
    return std::nullopt;
}

// The directories, in the order of their lines, and the count of the listing.
void carry_out_directory_effects(RunContext& run, const ControlFileRead& read, bool scans) {
    RunState& state = run.state;
    for (const ControlEffect& e : read.effects) {
        if (e.kind == EffectKind::LIST_NETMAIL) {
            state.netmail_list = build_msg_list(run.env, e.path + "*.MSG", scans);
        } else if (e.kind == EffectKind::SCAN_MOVE) {
            const Config& cfg = run.config;
            std::string& last =
                e.election < 0
                    ? state.move_last
                    : state.election_move_last[cfg.elections.at(static_cast<size_t>(e.election))
                                                   .name];
            scan_highest_message(run.env.fs, last, e.path);
        }
    }
    if (state.netmail_list) {
        state.netmail_count = msg_list_count(*state.netmail_list);
        if (const std::string* highest = msg_list_highest(*state.netmail_list)) {
            state.netmail_last = *highest;
        }
    }
}

}  // namespace

std::optional<RunStatus> carry_out_effects(
    RunContext& run, ControlFileRead& read,
    const std::function<std::optional<RunStatus>()>& before_directories, bool scans) {
    run.config = std::move(read.config);
    // A fresh run: nothing learnt yet.
    run.state = RunState{};
    // The log and the ends of the run first, so that a run that has to wait for its lock says
    // so in the log; then, under the lock, the directories. Looking into a directory logs
    // nothing and ends nothing, so the texts and statuses come in the order of the lines all
    // the same.
    if (std::optional<RunStatus> ended = carry_out_log_effects(run, read)) return ended;
    if (before_directories) {
        if (std::optional<RunStatus> ended = before_directories()) return ended;
    }
    carry_out_directory_effects(run, read, scans);
    return std::nullopt;
}

std::optional<RunStatus> load_control_file_at(RunContext& run, const std::string& path) {
    std::optional<ControlFileRead> read = read_control_file(run.env.fs, path);
    if (!read) return RUN_CONTROL_FILE;
    return carry_out_effects(run, *read);
}

std::string system_control_dir() {
    std::optional<std::string> dir = platform::environment("URNKEEP_SYSTEM_DIR");
    if (!dir) return SYSTEM_CONTROL_DIR;
    if (!dir->empty() && dir->back() != '/') *dir += '/';
    return *dir;
}

std::string find_control_file(platform::FileSystem& fs, const std::string& program_path,
                              const std::string& system_dir) {
    std::string beside = control_file_path(program_path);
    if (beside.empty() || system_dir.empty() || platform::file_exists(fs, beside)) return beside;
    size_t sep = program_path.find_last_of("/\\");
    std::string name = program_path.substr(sep == std::string::npos ? 0 : sep + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty()) return beside;
    std::string system = system_dir + name + ".ctl";
    return platform::file_exists(fs, system) ? system : beside;
}

}  // namespace urnkeep
