// Letter case as names, choices, keywords and switches know it: only a to z and A to Z have
// one, whatever the locale says.
#pragma once

#include <string_view>

namespace urnkeep {

constexpr char upper_letter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equality of whole texts without regard to the case of a to z.
constexpr bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper_letter(a[i]) != upper_letter(b[i])) return false;
    }
    return true;
}

}  // namespace urnkeep
