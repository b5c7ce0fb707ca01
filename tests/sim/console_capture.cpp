/*
 * Swaps descriptors 1 and 2 for one shared memory file while the object lives, and the destructor
 * swaps the saved duplicates back.
 */
#include "sim/console_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace urnkeep::sim {

ConsoleCapture::ConsoleCapture() {
    // Text still buffered from before the capture must reach the terminal, not the sink.
    std::fflush(stdout);
    std::fflush(stderr);
    sink_ = ::memfd_create("urnkeep-sim-console", MFD_CLOEXEC);
    if (sink_ < 0) return;
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(sink_, 1);
    ::dup2(sink_, 2);
}

ConsoleCapture::~ConsoleCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out_ >= 0) ::dup2(saved_out_, 1);
    if (saved_err_ >= 0) ::dup2(saved_err_, 2);
    for (int fd : {saved_out_, saved_err_, sink_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ConsoleCapture::clear() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (sink_ < 0) return;
    // Descriptors 1 and 2 share the sink's offset, so one seek rewinds both; without it the next
    // write would leave a gap of zeros.
    if (::ftruncate(sink_, 0) != 0) return;
    ::lseek(sink_, 0, SEEK_SET);
}

}  // namespace urnkeep::sim
