#include "driver/run.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/check_node.h"
#include "driver/leftovers.h"
#include "driver/load_control.h"
#include "driver/node_files.h"
#include "driver/run_lock.h"
#include "driver/scan_switch.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "msgbase/work_owner.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "platform/letter_case.h"
#include "results/results_switch.h"

namespace urnkeep {

namespace {

// The console and log texts of each exit status, after the program name; the log text is
// followed by the status number, and a status without one logs nothing. A status that is not
// in the table has the last entry's texts.
struct StatusTexts {
    RunStatus status;
    const char* console;
    const char* log;
};
constexpr StatusTexts STATUS_TEXTS[] = {
    {RUN_OK, " successful.\n\r", nullptr},
    {RUN_CONTROL_FILE, " Error: While opening/reading .CTL file.\n\r", nullptr},
    {RUN_CHECKING, " Error: While checking messages.\n\r", " Error: While checking messages"},
    {RUN_WORK_LEFT, " Error: Some work could not be done.\n\r",
     " Error: Some work could not be done"},
    {RUN_TOO_FEW_ARGUMENTS, " Error: Too few arguments.\n\r", " Error: Too few arguments"},
    {RUN_FILE_NOT_FOUND, " Error: File NOT found.\n\r", " Error: File NOT found"},
    {RUN_AS_ROOT, " Error: Refused to run as root.\n\r", nullptr},
    {RUN_TOO_MANY_ADDRESSES, " Error: Too many addresses.\n\r", " Error: Too many addresses"},
    {RUN_LOG_OPEN, " Error: undocumented error :-( .\n\r", " Error: undocumented error :-("},
};

const StatusTexts& status_texts(RunStatus status) {
    for (const StatusTexts& t : STATUS_TEXTS) {
        if (t.status == status) return t;
    }
    return STATUS_TEXTS[std::size(STATUS_TEXTS) - 1];
}

void print_console_text(RunStatus status) {
    if (status == RUN_TOO_FEW_ARGUMENTS) print_usage();
    platform::console_write(sformat("%s%s", PROGRAM_NAME, status_texts(status).console));
}

void log_status_text(Log& log, RunStatus status) {
    if (const char* text = status_texts(status).log)
        log_text(log, sformat("%s%s  (errlev %d)\n", PROGRAM_NAME, text, static_cast<int>(status)));
}

void print_help() {
    print_banner();
    print_usage();
    platform::console_write(
        "Options:\n"
        "  -scan            answer the new netmail addressed to the robot\n"
        "  -r <elect_name>  build the reports of an election, post them when it is over\n"
        "  --config FILE    read FILE instead of the control file next to the program\n"
        "  --check          check the control file and the files it names, write nothing\n"
        "  --empty-ok       a netmail directory without messages is no failure\n"
        "  --help           show this text\n"
        "  --version        show the program name and version\n"
        "\n"
        "The control file: the one --config names, else the program's own path with\n"
        "everything from the first \".\" of its file name replaced by \".CTL\" (in any letter\n"
        "case), else /etc/urnkeep/<name>.ctl with <name> the program's file name up to\n"
        "its first \".\".\n"
        "\n"
        "Exit status:\n"
        "  0   successful\n"
        "  1   the control file could not be read, or the netmail directory holds no\n"
        "      message (not with --empty-ok, nor for a run of -r switches alone)\n"
        "  2   the run lock was held too long, or a lock file could not be opened; or\n"
        "      the work was refused: another robot's work directory, a journal the\n"
        "      scan cannot finish, no MSGID serial it can be sure of\n"
        "  3   some work could not be done (a file not written, a request left for a\n"
        "      later run, an unknown election): standard error names each failure;\n"
        "      the rest was done, so export what was written\n"
        "  4   refused to run as root on a node that belongs to another user\n"
        "  5   no argument was given\n"
        "  6   requests waited: the nodelist (or pointlist) that ELECTORATE names is\n"
        "      missing, unreadable, damaged or too old\n"
        "  8   the activity log could not be opened\n"
        "  10  a VALID or REJECT list holds more than 600 addresses\n"
        "  --check ends with 0 when it found nothing, 1 when it found a problem.\n"
        "\n"
        "Environment:\n"
        "  TZ                  the local time zone, such as CET-1CEST\n"
        "  URNKEEP_LOCK_WAIT   the most seconds a run waits for its run lock (300)\n"
        "  URNKEEP_CLOCK       seconds since 1970 at which the clock stands (for tests)\n"
        "  URNKEEP_SYSTEM_DIR  the directory to read instead of /etc/urnkeep (for tests)\n"
        "\n"
        "See urnkeep(1).\n");
}

void print_version() {
    platform::console_write(sformat("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION));
    platform::console_write(
        "Copyright (C) 2026 the urnkeep developers\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The arguments after the program path with the Linux options taken out.
struct Arguments {
    std::vector<std::string> walk;
    std::optional<std::string> control_file;
    bool check = false;
    bool empty_ok = false;
    bool help = false;     // "--help" came before any "--version"
    bool version = false;  // "--version" came before any "--help"
};

Arguments split_arguments(const std::vector<std::string>& argv) {
    Arguments a;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // The first of them is carried out at once; nothing after it is looked at.
        if (arg == "--help" || arg == "--version") {
            a.help = arg == "--help";
            a.version = !a.help;
            return a;
        }
        if (arg == "--config") {
            // A missing FILE names no control file that could be opened: status 1.
            a.control_file = i + 1 < argv.size() ? argv[++i] : "";
            continue;
        }
        if (arg.rfind("--config=", 0) == 0) {
            a.control_file = arg.substr(9);
            continue;
        }
        if (arg == "--check") {
            a.check = true;
            continue;
        }
        if (arg == "--empty-ok") {
            a.empty_ok = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            // Not one of ours; the walk passes it over (its second character makes no switch).
            platform::error_write(
                sformat("%s: %s: unknown option, ignored\n", PROGRAM_NAME, arg.c_str()));
        }
        a.walk.push_back(arg);
    }
    for (const std::string& arg : unknown_switches(a.walk)) {
        platform::error_write(sformat("%s: %s: unknown switch, ignored (see %s --help)\n",
                                      PROGRAM_NAME, arg.c_str(), PROGRAM_NAME));
    }
    return a;
}

// True when the walk has switches and every one is a results switch: such a run needs no
// netmail, so an empty netmail directory does not stop it.
bool only_results_switches(const std::vector<std::string>& walk) {
    bool results = false, other = false;
    walk_arguments(
        walk, [&] { other = true; }, [&](const char*) { results = true; });
    return results && !other;
}

// A netmail directory that is there and can be listed, and holds no message: no failure for a
// run with --empty-ok.
bool netmail_directory_is_empty(RunContext& run) {
    const Config& cfg = run.config;
    return cfg.netmail_dir &&
           platform::directory_problem(run.env.fs, *cfg.netmail_dir, false).empty();
}

// The line on standard error that says why a run found no netmail.
void report_empty_netmail(RunContext& run, const ControlFileRead& read) {
    const Config& cfg = run.config;
    if (!cfg.netmail_dir) {
        platform::error_write(
            sformat("%s: %s: no NETMAIL line\n", PROGRAM_NAME, read.path.c_str()));
        return;
    }
    std::string dir = written_dir(*cfg.netmail_dir);
    std::string why = platform::directory_problem(run.env.fs, *cfg.netmail_dir, false);
    if (why.empty()) why = "no message in the netmail directory";
    platform::error_write(sformat("%s: %s: %s\n", PROGRAM_NAME, dir.c_str(), why.c_str()));
}

// A work directory that another robot uses is not touched: the run says why and is to end with
// status 2, as when it cannot take its lock.
std::optional<RunStatus> refuse_another_robot(RunContext& run) {
    std::optional<std::string> why = claim_work_directory(run);
    if (!why) return std::nullopt;
    const std::string text = sformat("run refused: %s\n", why->c_str());
    platform::console_write(text);
    log_text(run.log, text);
    platform::error_write(sformat("%s: %s", PROGRAM_NAME, text.c_str()));
    return RUN_CHECKING;
}

// As root, every file this run created would be root's: on a node that belongs to another
// user the run is refused before the log is opened.
std::optional<RunStatus> refuse_root(platform::FileSystem& fs, const Config& cfg) {
    if (platform::effective_user() != 0) return std::nullopt;
    std::optional<ForeignOwner> owner = foreign_owner(fs, cfg);
    if (!owner) return std::nullopt;
    platform::error_write(sformat("%s: refused to run as root: %s; run it as %s\n", PROGRAM_NAME,
                                  owner->reason.c_str(), owner->run_as.c_str()));
    return RUN_AS_ROOT;
}

}  // namespace

void print_banner() {
    platform::console_write(sformat("%s --- v%s  %s\n\r%s\n\r", PROGRAM_NAME, PROGRAM_VERSION,
                                    RELEASE_LINE, CREDIT_LINE));
}

void print_usage() {
    platform::console_write("\n\rUsage:\n\r");
    platform::console_write(
        sformat("        %s  [-scan] { [-r <elect_name>] ... }\n\r\n", PROGRAM_NAME));
}

RunStatus end_run(RunContext& run, RunStatus status) {
    print_console_text(status);
    log_status_text(run.log, status);
    if (status != RUN_CONTROL_FILE) close_log(run.log);
    release_run_lock(run);
    return status;
}

namespace {

// The walk itself; `other` hears of every switch that selects nothing.
void walk(const std::vector<std::string>& args, const std::function<void()>& scan,
          const std::function<void(const char*)>& results,
          const std::function<void(const std::string&)>& other) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) continue;
        const char which = upper_letter(arg.size() > 1 ? arg[1] : '\0');
        if (which == 'R') {
            ++i;
            results(i < args.size() ? args[i].c_str() : nullptr);
        } else if (which == 'S') {
            scan();
        } else if (other) {
            other(arg);
        }
    }
}

}  // namespace

void walk_arguments(const std::vector<std::string>& args, const std::function<void()>& scan,
                    const std::function<void(const char*)>& results) {
    walk(args, scan, results, {});
}

std::vector<std::string> unknown_switches(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    walk(
        args, [] {}, [](const char*) {},
        [&](const std::string& arg) {
            // "/x" may be a path, "--x" is an option of its own (reported as one).
            if (arg[0] == '-' && arg.rfind("--", 0) != 0) out.push_back(arg);
        });
    return out;
}

int run_main(platform::Env& env, const std::vector<std::string>& argv) {
    Arguments args = split_arguments(argv);
    if (args.help || args.version) {
        if (args.help) print_help();
        if (args.version) print_version();
        return RUN_OK;
    }
    std::string path;
    if (args.control_file) {
        path = *args.control_file;
    } else if (!argv.empty()) {
        path = find_control_file(env.fs, platform::program_path(env.fs, argv[0]));
    }
    if (args.check) {
        // A report, not a run: no banner, no log, no exit texts.
        std::optional<ControlFileRead> read = read_control_file(env.fs, path);
        return read ? check_control_file(env, std::move(*read)) : RUN_CONTROL_FILE;
    }

    print_banner();
    RunContext run(env);
    // Nothing to do: the usage, whatever the node's state. Reading the control file first
    // would open (and, for another user, create) the node's log for a mistyped command.
    if (args.walk.empty()) return end_run(run, RUN_TOO_FEW_ARGUMENTS);
    std::optional<ControlFileRead> read = read_control_file(env.fs, path);
    if (!read) return end_run(run, RUN_CONTROL_FILE);
    // Before the log is opened.
    if (std::optional<RunStatus> refused = refuse_root(env.fs, read->config))
        return end_run(run, *refused);

    // Another run, or the tosser, may be writing into the netmail directory: the listing, and
    // everything after it, waits until this run holds the node's lock; and a work directory of
    // another robot's is not worked in.
    auto lock = [&run]() -> std::optional<RunStatus> {
        if (std::optional<RunStatus> ended = take_run_lock(run, run_lock_wait())) return ended;
        return refuse_another_robot(run);
    };
    const bool results_only = only_results_switches(args.walk);
    if (std::optional<RunStatus> ended = carry_out_effects(run, *read, lock, !results_only))
        return end_run(run, *ended);
    // Under the lock, in the robot's own work directory: nobody else can be writing them.
    remove_leftovers(run, !results_only);
    if (run.state.netmail_count == 0 && !results_only &&
        !(args.empty_ok && netmail_directory_is_empty(run))) {
        report_empty_netmail(run, *read);
        return end_run(run, RUN_CONTROL_FILE);
    }

    walk_arguments(
        args.walk, [&run] { scan_switch(run); },
        [&run](const char* name) { results_switch(run, name); });
    // Every switch had its turn; what failed on the way decides the status: a refusal first,
    // then work that could not be done, then requests that wait for the lists.
    if (run.state.refused) return end_run(run, RUN_CHECKING);
    if (run.log.failures > 0) return end_run(run, RUN_WORK_LEFT);
    return end_run(run, run.state.lists_waited ? RUN_FILE_NOT_FOUND : RUN_OK);
}

}  // namespace urnkeep
