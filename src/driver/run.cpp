#include "driver/run.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/check_node.h"
#include "driver/load_control.h"
#include "driver/log.h"
#include "driver/run_lock.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "results/results_switch.h"

namespace urnkeep {

namespace {

void print_console_text(RunStatus status) {
    switch (status) {
        case RUN_OK:
            platform::console_write(sformat("%s successful.\n\r", PROGRAM_NAME));
            break;
        case RUN_CONTROL_FILE:
            platform::console_write(
                sformat("%s Error: While opening/reading .CTL file.\n\r", PROGRAM_NAME));
            break;
        case RUN_CHECKING:
            platform::console_write(
                sformat("%s Error: While checking messages.\n\r", PROGRAM_NAME));
            break;
        case RUN_LOGGING:
            platform::console_write(
                sformat("%s Error: While logging activities.\n\r", PROGRAM_NAME));
            break;
        case RUN_TOO_FEW_ARGUMENTS:
            print_usage();
            platform::console_write(sformat("%s Error: Too few arguments.\n\r", PROGRAM_NAME));
            break;
        case RUN_FILE_NOT_FOUND:
            platform::console_write(sformat("%s Error: File NOT found.\n\r", PROGRAM_NAME));
            break;
        case RUN_TOO_MANY_ADDRESSES:
            platform::console_write(sformat("%s Error: Too many addresses.\n\r", PROGRAM_NAME));
            break;
        case RUN_LOG_OPEN:
        default:
            platform::console_write(
                sformat("%s Error: undocumented error :-( .\n\r", PROGRAM_NAME));
            break;
    }
}

void log_status_text(RunStatus status) {
    int n = status;
    switch (status) {
        case RUN_OK:
        case RUN_CONTROL_FILE:
            return;
        case RUN_CHECKING:
            log_text(sformat("%s Error: While checking messages  (errlev %d)\n", PROGRAM_NAME, n));
            break;
        case RUN_LOGGING:
            log_text(sformat("%s Error: While logging activities  (errlev %d)\n", PROGRAM_NAME, n));
            break;
        case RUN_TOO_FEW_ARGUMENTS:
            log_text(sformat("%s Error: Too few arguments  (errlev %d)\n", PROGRAM_NAME, n));
            break;
        case RUN_FILE_NOT_FOUND:
            log_text(sformat("%s Error: File NOT found  (errlev %d)\n", PROGRAM_NAME, n));
            break;
        case RUN_TOO_MANY_ADDRESSES:
            log_text(sformat("%s Error: Too many addresses  (errlev %d)\n", PROGRAM_NAME, n));
            break;
        case RUN_LOG_OPEN:
        default:
            log_text(sformat("%s Error: undocumented error :-(  (errlev %d)\n", PROGRAM_NAME, n));
            break;
    }
}

void print_help() {
    print_banner();
    print_usage();
    platform::console_write(
        "Options:\n"
        "        -scan            answer the new netmail addressed to the robot\n"
        "        -r <elect_name>  build the reports of an election, post them when it is over\n"
        "        --config FILE    read FILE instead of the control file next to the program\n"
        "        --check          check the control file and the directories it names, write "
        "nothing\n"
        "        --help           show this text\n"
        "        --version        show the program name and version\n");
}

// The arguments after the program path with the Linux options taken out.
struct Arguments {
    std::vector<std::string> walk;
    std::optional<std::string> control_file;
    bool check = false;
};

Arguments split_arguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (arg == "--help") {
            print_help();
            std::exit(RUN_OK);
        }
        if (arg == "--version") {
            platform::console_write(sformat("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION));
            platform::console_write(
                "Copyright (C) 2026 the urnkeep developers\n"
                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n");
            std::exit(RUN_OK);
        }
        if (arg == "--config") {
            // A missing FILE names no control file that could be opened: status 1.
            a.control_file = (i + 1 < argc && argv[i + 1]) ? std::string(argv[++i]) : "";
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
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            // Not one of ours; the walk passes it over (its second character makes no switch).
            platform::error_write(
                sformat("%s: %s: unknown option, ignored\n", PROGRAM_NAME, arg.c_str()));
        }
        a.walk.push_back(arg);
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

// The line on standard error that says why a run found no netmail.
void report_empty_netmail(const ControlFileRead& read) {
    const Config& cfg = config();
    if (!cfg.netmail_dir) {
        platform::error_write(
            sformat("%s: %s: no NETMAIL line\n", PROGRAM_NAME, read.path.c_str()));
        return;
    }
    std::string dir = written_dir(*cfg.netmail_dir);
    std::string why = platform::directory_problem(*cfg.netmail_dir, false);
    if (why.empty()) why = "no message in the netmail directory";
    platform::error_write(sformat("%s: %s: %s\n", PROGRAM_NAME, dir.c_str(), why.c_str()));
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

void end_run(RunStatus status) {
    print_console_text(status);
    log_status_text(status);
    if (status != RUN_CONTROL_FILE) close_log();
    std::exit(status);
}

void walk_arguments(const std::vector<std::string>& args, const std::function<void()>& scan,
                    const std::function<void(const char*)>& results) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) continue;
        char which = arg.size() > 1 ? arg[1] : '\0';
        if (which >= 'a' && which <= 'z') which = static_cast<char>(which - 'a' + 'A');
        if (which == 'R') {
            ++i;
            results(i < args.size() ? args[i].c_str() : nullptr);
        } else if (which == 'S') {
            scan();
        }
    }
}

void run_main(int argc, char** argv) {
    Arguments args = split_arguments(argc, argv);
    std::string path;
    if (args.control_file) {
        path = *args.control_file;
    } else if (argc > 0 && argv[0]) {
        path = find_control_file(platform::program_path(argv[0]));
    }
    if (args.check) {
        // A report, not a run: no banner, no log, no exit texts.
        std::optional<ControlFileRead> read = read_control_file(path);
        std::exit(read ? check_control_file(std::move(*read)) : 1);
    }

    print_banner();
    std::optional<ControlFileRead> read = read_control_file(path);
    if (!read) end_run(RUN_CONTROL_FILE);

    // Another run, or the tosser, may be writing into the netmail directory: the listing, and
    // everything after it, waits until this run holds the node's lock.
    if (!carry_out_effects(*read, [] { take_run_lock(run_lock_wait()); }) &&
        !only_results_switches(args.walk)) {
        report_empty_netmail(*read);
        end_run(RUN_CONTROL_FILE);
    }

    if (args.walk.empty()) end_run(RUN_TOO_FEW_ARGUMENTS);

    walk_arguments(args.walk, scan_switch, results_switch);
    end_run(RUN_OK);
}

}  // namespace urnkeep
