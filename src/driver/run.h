// The run driver: banner, control file, the argument walk and the exit statuses.
#pragma once

#include <cstdint>

namespace urnkeep {

enum RunStatus : uint8_t {
    RUN_OK = 0,
    RUN_CONTROL_FILE = 1,
    RUN_CHECKING = 2,
    RUN_LOGGING = 3,
    RUN_TOO_FEW_ARGUMENTS = 5,
    RUN_FILE_NOT_FOUND = 6,
    RUN_LOG_OPEN = 8,
    RUN_TOO_MANY_ADDRESSES = 10,
};

// Prints the status's console text, logs its log text, closes the log and ends the process.
[[noreturn]] void end_run(RunStatus status);
void print_usage();
// The whole run; never returns.
[[noreturn]] void run_main(int argc, char** argv);

}  // namespace urnkeep
