// A set of 64-bit keys in one flat table (open addressing, linear probing): the addresses of a
// ledger of tens of thousands of voters go in without an allocation for each, and the whole
// set is freed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace urnkeep {

class KeySet {
  public:
    // True when the key was not in the set yet.
    bool insert(uint64_t key);
    bool contains(uint64_t key) const;
    size_t size() const { return size_; }
    // Makes room for `count` keys in all, so that inserting up to that many never grows the
    // table: a set filled from a file of known length is sized once, and never holds a
    // smaller table beside the one it is copied into.
    void reserve(size_t count);
    // The bytes the table takes.
    size_t table_bytes() const { return slots_.capacity() * sizeof(uint64_t); }

  private:
    // The one key value that marks an empty slot is kept apart.
    static constexpr uint64_t EMPTY = ~uint64_t{0};
    std::vector<uint64_t> slots_;  // a power of two long, at most half full
    size_t size_ = 0;
    bool has_empty_key_ = false;
    size_t slot_of(uint64_t key) const;
    void rehash(size_t slots);
};

}  // namespace urnkeep
