/*
 * Collects the program's arguments as strings, a null entry becoming an empty one, and returns
 * run_main's status as the exit code.
 */
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/console.h"
#include "platform/env.h"

int main(int argc, char** argv) {
    urnkeep::platform::detach_console_from_run();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    urnkeep::platform::SystemEnv system;
    return urnkeep::run_main(system.env, args);
}
