#include "results/page_text.h"

#include <charconv>

namespace urnkeep {

void PageText::add_number(unsigned long n) {
    char* p = room(24);
    grow(static_cast<size_t>(std::to_chars(p, p + 24, n).ptr - p));
}

void PageText::flush() {
    if (!file_ || len_ == 0) return;
    file_->write(view());
    len_ = 0;
}

void PageText::make_room(size_t n) {
    // With a file, what is gathered goes first; a piece that does not fit a buffer of twice the
    // piece size (a voter text of megabytes) gets a buffer of its size.
    if (file_) flush();
    size_t cap = cap_ ? cap_ : 2 * PIECE;
    while (cap - len_ < n) cap *= 2;
    if (cap == cap_) return;
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (len_) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
}

}  // namespace urnkeep
