#pragma once

#include "config/config.h"

namespace urnkeep {

// Rebuilds the election's .RES report, then its .QUO report; 1 when written to its end.
int mkresults(const Election& e);

}  // namespace urnkeep
