#include "platform/env.h"

#include <unistd.h>

#include <ctime>

namespace urnkeep::platform {

unsigned long process_name_tag() {
    // Another process with the same id (an earlier one, a child forked by a test) differs in
    // the moment; a name taken all the same is passed over by the exclusive creation.
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<unsigned long>(::getpid()) & 0xffffffUL) << 12 |
           (static_cast<unsigned long>(ts.tv_nsec) & 0xfffUL);
}

}  // namespace urnkeep::platform
