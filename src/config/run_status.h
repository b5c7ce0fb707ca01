// The exit statuses of a run. The control-file reader names the one its problems end the run
// with; the driver ends the run.
#pragma once

#include <cstdint>

namespace urnkeep {

enum RunStatus : uint8_t {
    RUN_OK = 0,
    RUN_CONTROL_FILE = 1,
    RUN_CHECKING = 2,
    // Some of the run's work could not be done (each failure named on standard error); the
    // rest was.
    RUN_WORK_LEFT = 3,
    RUN_AS_ROOT = 4,  // refused: run as root on a node that belongs to another user
    RUN_TOO_FEW_ARGUMENTS = 5,
    RUN_FILE_NOT_FOUND = 6,
    RUN_LOG_OPEN = 8,
    RUN_TOO_MANY_ADDRESSES = 10,
};

}  // namespace urnkeep
