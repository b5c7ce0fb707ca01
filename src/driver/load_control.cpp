#include "driver/load_control.h"

#include <cerrno>

#include "config/config.h"
#include "driver/run.h"
#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/msg_number.h"
#include "msgbase/run_state.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"

namespace urnkeep {

std::optional<ControlFileRead> read_control_file(const std::string& path) {
    platform::FileStream in;
    // Read whole and untranslated: the reader does the DOS text rules itself.
    if (path.empty() || !in.open(path, platform::OpenMode::READ, false)) {
        int err = path.empty() ? ENOENT : errno;
        platform::error_write(sformat("%s: %s: %s\n", PROGRAM_NAME,
                                      path.empty() ? "(no control file)" : path.c_str(),
                                      platform::error_text(err).c_str()));
        return std::nullopt;
    }
    std::string text = in.read_rest();
    in.close();
    return read_control_text(path, text);
}

std::string written_dir(const std::string& dir) {
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/'))
        return dir.substr(0, dir.size() - 1);
    return dir;
}

bool carry_out_effects(ControlFileRead& read, const std::function<void()>& before_directories,
                       bool scans) {
    Config& cfg = config();
    cfg = std::move(read.config);
    // A fresh run: nothing learnt yet, nothing open.
    reset_run_state();
    RunState& run = run_state();
    auto is_directory = [](const ControlEffect& e) {
        return e.kind == EffectKind::LIST_NETMAIL || e.kind == EffectKind::SCAN_MOVE;
    };
    // The log and the ends of the run first, in the order of their lines, so that a run that
    // has to wait for its lock says so in the log; then, under the lock, the directories in
    // the order of theirs. Looking into a directory logs nothing and ends nothing, so the texts
    // and statuses come in the order of the lines all the same.
    for (const ControlEffect& e : read.effects) {
        switch (e.kind) {
            case EffectKind::OPEN_LOG:
                if (!open_log_at(e.path)) {
                    platform::error_write(sformat("%s: cannot open log %s: %s\n", PROGRAM_NAME,
                                                  e.path.c_str(),
                                                  platform::error_text(errno).c_str()));
                    end_run(RUN_LOG_OPEN);
                }
                break;
            case EffectKind::LOG_TEXT:
                log_text(e.text);
                break;
            case EffectKind::END_RUN:
                platform::error_write(sformat("%s: %s:%d: %s\n", PROGRAM_NAME, read.path.c_str(),
                                              e.line, e.text.c_str()));
                end_run(static_cast<RunStatus>(e.status));
            default:
                break;
        }
    }
    if (before_directories) before_directories();
    for (const ControlEffect& e : read.effects) {
        if (!is_directory(e)) continue;
        if (e.kind == EffectKind::LIST_NETMAIL) {
            run.netmail_list = build_msg_list(e.path + "*.MSG", scans);
        } else {
            scan_highest_message(
                e.election < 0
                    ? run.move_last
                    : election_state(cfg.elections.at(static_cast<size_t>(e.election))).move_last,
                e.path);
        }
    }
    if (run.netmail_list) {
        run.netmail_count = msg_list_count(*run.netmail_list);
        if (const std::string* highest = msg_list_highest(*run.netmail_list)) {
            run.netmail_last = *highest;
        }
    }
    return run.netmail_count != 0;
}

bool load_control_file_at(const std::string& path) {
    std::optional<ControlFileRead> read = read_control_file(path);
    return read && carry_out_effects(*read);
}

std::string system_control_dir() {
    std::optional<std::string> dir = platform::environment("URNKEEP_SYSTEM_DIR");
    if (!dir) return SYSTEM_CONTROL_DIR;
    if (!dir->empty() && dir->back() != '/') *dir += '/';
    return *dir;
}

std::string find_control_file(const std::string& program_path, const std::string& system_dir) {
    std::string beside = control_file_path(program_path);
    if (beside.empty() || system_dir.empty() || platform::file_exists(beside)) return beside;
    size_t sep = program_path.find_last_of("/\\");
    std::string name = program_path.substr(sep == std::string::npos ? 0 : sep + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty()) return beside;
    std::string system = system_dir + name + ".ctl";
    return platform::file_exists(system) ? system : beside;
}

bool load_control_file(const std::string& program_path) {
    return load_control_file_at(find_control_file(program_path));
}

}  // namespace urnkeep
