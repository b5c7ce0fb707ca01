// The text of a published page as it is rendered: gathered in a buffer of its own and written
// to its file in pieces of some 512 KiB (the kernel takes a large file in fewer, larger writes
// for less), or kept whole where there is no file (a test). A page of 100 000 write-ins is
// some ten million small pieces of text, so putting one in place costs a copy into the buffer
// and nothing more.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_stream.h"

namespace urnkeep {

// Copies a text of the ledger (a name, an address, a password) to `to` and returns its end. Such
// a text is short and of a length known only as the page is made: it is copied as one or two
// words rather than by a call that would cost more than the copy.
inline char* put_text(char* to, std::string_view s) {
    const size_t n = s.size();
    const char* from = s.data();
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
    return to + n;
}
// Copies a text written in the program and returns its end.
template <size_t N>
inline char* put_literal(char* to, const char (&literal)[N]) {
    std::memcpy(to, literal, N - 1);
    return to + N - 1;
}

class PageText {
  public:
    PageText() = default;  // keeps everything
    explicit PageText(platform::FileStream& file) : file_(&file) {}

    void add(std::string_view s) {
        if (s.empty()) return;  // memcpy wants a buffer even for nothing
        std::memcpy(room(s.size()), s.data(), s.size());
        len_ += s.size();
    }
    // A text written in the program: its length is known when it is compiled.
    template <size_t N>
    void add(const char (&literal)[N]) {
        add(std::string_view(literal, N - 1));
    }
    // A text of the ledger (a name, an address, a password).
    void add_text(std::string_view s) {
        put_text(room(s.size()), s);
        len_ += s.size();
    }
    void add(char c) {
        *room(1) = c;
        ++len_;
    }
    void add_number(unsigned long n);

    // Room for `n` more bytes at the end, which count once `grow` has been told how many of
    // them were written: a row of short pieces is written at once through the pointer.
    char* room(size_t n) {
        if (cap_ - len_ < n) make_room(n);
        return buf_.get() + len_;
    }
    void grow(size_t n) { len_ += n; }
    // The length of what is gathered, and a way back to a shorter one (a text begun in one
    // form and then written in another).
    size_t size() const { return len_; }
    void cut(size_t n) { len_ = n; }

    // A point at which what was gathered may go to the file.
    void spill() {
        if (file_ && len_ >= PIECE) flush();
    }
    void flush();
    // What is gathered and not yet written: everything, without a file.
    std::string_view view() const { return {buf_.get(), len_}; }
    std::string str() const { return std::string(view()); }

  private:
    static constexpr size_t PIECE = 524288;
    void make_room(size_t n);
    platform::FileStream* file_ = nullptr;
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0, cap_ = 0;
};

}  // namespace urnkeep
