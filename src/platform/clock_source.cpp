#include "platform/clock_source.h"

#include <utility>

#include "platform/clock.h"

namespace urnkeep::platform {

namespace {

ClockSource* g_installed = nullptr;

}  // namespace

std::time_t SystemClock::now() {
    return clock_now();
}

ClockSource& clock_source() {
    if (g_installed) return *g_installed;
    static SystemClock system;
    return system;
}

ClockSource* install_clock_source(ClockSource* c) {
    return std::exchange(g_installed, c);
}

}  // namespace urnkeep::platform
