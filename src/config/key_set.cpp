#include "config/key_set.h"

namespace urnkeep {

size_t KeySet::slot_of(uint64_t key) const {
    // The parts of an address differ mostly in their low bits: mix them all into the index.
    uint64_t h = key * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
    size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    while (slots_[i] != EMPTY && slots_[i] != key) i = (i + 1) & mask;
    return i;
}

namespace {

// A power of two at least twice `count`, so that the table stays at most half full.
size_t slots_for(size_t count) {
    size_t slots = 64;
    while (slots / 2 < count) slots *= 2;
    return slots;
}

}  // namespace

void KeySet::rehash(size_t slots) {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(slots, EMPTY);
    for (uint64_t k : old) {
        if (k != EMPTY) slots_[slot_of(k)] = k;
    }
}

void KeySet::reserve(size_t count) {
    if (count == 0) return;
    size_t slots = slots_for(count);
    if (slots > slots_.size()) rehash(slots);
}

bool KeySet::insert(uint64_t key) {
    if (key == EMPTY) {
        bool added = !has_empty_key_;
        has_empty_key_ = true;
        size_ += added;
        return added;
    }
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_for(size_ + 1));
    size_t i = slot_of(key);
    if (slots_[i] == key) return false;
    slots_[i] = key;
    ++size_;
    return true;
}

bool KeySet::contains(uint64_t key) const {
    if (key == EMPTY) return has_empty_key_;
    if (slots_.empty()) return false;
    return slots_[slot_of(key)] == key;
}

}  // namespace urnkeep
