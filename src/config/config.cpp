/*
 * Keeps one process-wide Config; a reset assigns in place, so references stay valid.
 */
#include "config/config.h"

namespace urnkeep {

namespace {
Config g_config;
}

Config& config() { return g_config; }

void reset_config() { g_config = Config{}; }

}  // namespace urnkeep
