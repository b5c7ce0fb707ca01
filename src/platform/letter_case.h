// Letter case as names, choices, keywords, switches and file names know it: only a to z and
// A to Z have one, whatever the locale says. The one set of case helpers of the program.
#pragma once

#include <string>
#include <string_view>

namespace urnkeep {

constexpr bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char upper_letter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char lower_letter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality of whole texts without regard to the case of a to z.
constexpr bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper_letter(a[i]) != upper_letter(b[i])) return false;
    }
    return true;
}

// True when `text` begins with `prefix`, without regard to the case of a to z.
constexpr bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

// The text with A to Z turned into a to z, or a to z into A to Z.
inline std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_letter(c);
    return out;
}
inline std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper_letter(c);
    return out;
}

}  // namespace urnkeep
