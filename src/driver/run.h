// The run driver: banner, control file, the argument walk and the exit statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/run_status.h"
#include "msgbase/run_state.h"
#include "platform/env.h"

namespace urnkeep {

// The constant texts of the banner besides the program name and version.
inline constexpr const char* RELEASE_LINE = "Linux release, December 2026";
inline constexpr const char* CREDIT_LINE = "by the urnkeep developers";

// Prints the status's console text, logs its log text, closes the log (every status but 1) and
// lets go of the run lock. Returns the status, the run's exit code.
RunStatus end_run(RunContext& run, RunStatus status);
void print_usage();
void print_banner();

// Carries out the switches of `args` (the arguments after the program path) from left to
// right: a "/" or "-" first character makes a switch, its second character (any case) says
// which. S calls `scan`; R calls `results` with the next argument, whatever it holds (null
// when R was the last one). Everything else is passed over.
void walk_arguments(const std::vector<std::string>& args, const std::function<void()>& scan,
                    const std::function<void(const char*)>& results);

// The arguments of `args` that the walk takes for switches, that begin with a single "-" and
// that select none ("-h", "-x", "-"): passed over, as every such switch is, but likely a slip.
// The word after a results switch is its election name, never one of them.
std::vector<std::string> unknown_switches(const std::vector<std::string>& args);

// The whole run of the program with the arguments `argv` (the program path first) in `env`;
// returns the exit status. Before the walk, "--config FILE" and "--config=FILE" name the
// control file and are taken out of the arguments, and so are "--check" and "--empty-ok";
// "--help" and "--version" print their text and end the run with status 0 without reading a
// control file. A run with no argument left prints the usage and ends with status 5, without
// reading a control file either, whatever the state of the node. Nothing of one run is left
// for the next: a process may run the program as often as it likes.
int run_main(platform::Env& env, const std::vector<std::string>& argv);

}  // namespace urnkeep
