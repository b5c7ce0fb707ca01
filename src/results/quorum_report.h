#pragma once

#include "config/config.h"

namespace urnkeep {

// Rebuilds the election's .QUO report; 1 when written to its end.
int mkquorum(const Election& e);

}  // namespace urnkeep
