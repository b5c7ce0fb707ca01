// Moving a cursor over blanks and words, and copying words. A cursor is a position in a text
// that ends with a NUL. Blanks are space and tab; an end of line is LF or the NUL; word
// delimiters are space, LF, tab, CR, 0x01 and the NUL.
#pragma once

#include <string>
#include <string_view>

#include "platform/letter_case.h"

namespace urnkeep {

// Moves over blanks; false when the cursor then stands at an end of line.
bool skip_blanks(const char*& p);
// Moves forward to the next space, tab or end of line (not over it).
void skip_word(const char*& p);
// The word at `p` after leading blanks; empty when a delimiter follows the blanks.
std::string copy_word(const char* p);

}  // namespace urnkeep
