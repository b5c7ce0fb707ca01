#include "driver/run.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/control_file.h"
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
        "        --help           show this text\n"
        "        --version        show the program name and version\n");
}

// The arguments after the program path with the Linux options taken out.
struct Arguments {
    std::vector<std::string> walk;
    std::optional<std::string> control_file;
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
        a.walk.push_back(arg);
    }
    return a;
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
    print_banner();

    std::optional<std::vector<DirectoryRead>> reads;
    if (args.control_file) {
        reads = read_control_file_at(*args.control_file);
    } else if (argc > 0 && argv[0]) {
        reads = read_control_file(platform::program_path(argv[0]));
    }
    if (!reads) end_run(RUN_CONTROL_FILE);
    // Another run, or the tosser, may be writing into the netmail directory: the listing, and
    // everything after it, waits until this run holds the node's lock.
    take_run_lock(run_lock_wait());
    if (!read_message_directories(*reads)) end_run(RUN_CONTROL_FILE);

    if (args.walk.empty()) end_run(RUN_TOO_FEW_ARGUMENTS);

    walk_arguments(args.walk, scan_switch, results_switch);
    end_run(RUN_OK);
}

}  // namespace urnkeep
