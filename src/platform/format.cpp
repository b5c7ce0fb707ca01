/*
 * Formats into a stack buffer and, when the text does not fit, again into a string of the measured
 * length.
 */
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>

namespace urnkeep {

std::string sformat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up `args`; a second pass needs its own copy.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    // `n` leaves out the final NUL: 255 still fits, 256 takes the second pass with 257 bytes.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, copy);
        out.resize(static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

}  // namespace urnkeep
