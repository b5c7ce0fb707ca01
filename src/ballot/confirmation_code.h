// The code that confirms a ballot waiting for its voter's node: 80 bits drawn from the kernel's
// random source, written for people as 16 symbols of Crockford's base 32 in four groups of four
// ("7KQ2-M9XD-4HTR-0WPA"). The alphabet has no I, L, O or U, and reading it back forgives what a
// person typing it gets wrong: letter case, hyphens and spaces, I and L for 1, O for 0.
//
// A code is compared in constant time (all of its bytes, whatever the first difference), and
// only one code is read from a message, so that a guesser learns nothing from the robot's
// timing and gets one guess per message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/random_source.h"
#include "reply/reply_kind.h"

namespace urnkeep {

inline constexpr size_t CODE_BYTES = 10;
inline constexpr size_t CODE_SYMBOLS = 16;

struct ConfirmationCode {
    std::array<uint8_t, CODE_BYTES> bytes{};
};

// A new code; the failure of the random source when it gives none (then no code may be made up).
platform::Result<ConfirmationCode> draw_code(platform::RandomSource& random);

// The 16 symbols, as the pending store keeps them.
std::string code_symbols(const ConfirmationCode& code);
// The symbols in groups of four with hyphens between, as the voter reads them.
std::string code_text(const ConfirmationCode& code);

// The code a text spells: exactly 16 symbols once hyphens and spaces are dropped, read as above.
std::optional<ConfirmationCode> read_code(std::string_view text);

// True when the two codes are the same, in a time that does not depend on where they differ.
bool same_code(const ConfirmationCode& a, const ConfirmationCode& b);

// What a message's text says about confirming. `asked` when it holds the word "%CONFIRM" (in any
// case); `code`, the code after the first such word that is followed by one, on the same line:
// 16 symbols, with hyphens and blanks between them, and no further symbol after them. A text that
// asks with no readable code has guessed wrong all the same.
struct ConfirmationText {
    bool asked = false;
    std::optional<ConfirmationCode> code;
};
ConfirmationText find_confirmation(std::string_view body);

}  // namespace urnkeep
