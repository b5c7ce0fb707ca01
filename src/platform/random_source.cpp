#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace urnkeep::platform {

Status KernelRandom::fill(void* buf, size_t n) {
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    // A draw of up to 256 bytes comes whole once the pool is ready; a larger one, or one that a
    // signal interrupts, may come in parts.
    while (done < n) {
        ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status{errno};
        }
        done += static_cast<size_t>(got);
    }
    return {};
}

}  // namespace urnkeep::platform
