/*
 * Keeps the replaceable current clock behind two accessors; the system clock takes its reading
 * from system_clock_now().
 */
#include "platform/clock_source.h"

#include "platform/clock.h"

namespace urnkeep::platform {

namespace {

Replaceable<ClockSource, SystemClock> g_clock_source;

}  // namespace

std::time_t SystemClock::now() {
    return system_clock_now();
}

ClockSource& clock_source() {
    return g_clock_source.get();
}

// Later clock_source() calls yield the new clock; passing the returned pointer back in restores
// the earlier one.
ClockSource* install_clock_source(ClockSource* c) {
    return g_clock_source.install(c);
}

}  // namespace urnkeep::platform
