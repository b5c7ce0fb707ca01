#pragma once

namespace urnkeep {

// The -r switch; `name` is null when the switch was the last argument.
void results_switch(const char* name);

}  // namespace urnkeep
