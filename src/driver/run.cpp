#include "driver/run.h"

#include <cstdlib>

// Placeholder until the run driver lands.
namespace urnkeep {
void end_run(RunStatus status) { std::exit(status); }
void print_usage() {}
void run_main(int, char**) { end_run(RUN_OK); }
}  // namespace urnkeep
