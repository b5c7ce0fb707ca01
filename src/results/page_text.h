// The text of a published page as it is rendered: gathered in a buffer of its own and written
// to its file in pieces of some 64 KiB, or kept whole where there is no file (a test). A page of
// 100 000 write-ins is some ten million small pieces of text, so putting one in place costs a
// copy into the buffer and nothing more.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_stream.h"

namespace urnkeep {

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
    void add(char c) {
        *room(1) = c;
        ++len_;
    }
    void add_number(unsigned long n);

    // Room for `n` more bytes at the end, which count once `grow` has been told how many of
    // them were written.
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
    static constexpr size_t PIECE = 65536;
    void make_room(size_t n);
    platform::FileStream* file_ = nullptr;
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0, cap_ = 0;
};

}  // namespace urnkeep
