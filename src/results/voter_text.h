// Voter text as the published pages show it: names, choices and passwords decoded from their
// 8-bit bytes and escaped for HTML and for JSON.
//
// A ledger keeps every text exactly as the message held it, and no record of its character
// set. A text whose bytes above 127 form well-formed UTF-8 is read as UTF-8, since text in an
// 8-bit code page gives such sequences only by rare chance; any other text is read in the
// node's code page, CP437 unless the sysop names another, FidoNet's usual default. Where the
// CHRS kludge of a text is known, it decides instead. Every byte sequence gives some text: a
// hostile one cannot end an element, an attribute or a JSON string, nor hide or reorder the
// text around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "results/page_text.h"

namespace urnkeep {

enum class Charset : uint8_t { CP437, CP850, CP866, LATIN_1, UTF_8 };

struct TextCoding {
    Charset charset = Charset::CP437;
    // The charset is only the node's default, not the one a kludge named: a text that is
    // well-formed UTF-8 is read as UTF-8.
    bool guess_utf8 = true;
};

// How the node's voter text is read with the code page its control file names: as that code
// page, or as UTF-8 where it is well-formed UTF-8.
TextCoding node_coding(CodePage page);

// The charset of a CHRS (or CHARSET) kludge's value, "<identifier> <level>" as FTS-5003 has it
// ("CP437 2", "IBMPC 2", "UTF-8 4", "LATIN-1 2", "CP866 2"): none for one this system cannot
// read.
std::optional<Charset> charset_of_chrs(std::string_view value);
// The identifier a CHRS kludge gives the charset ("CP437", "UTF-8").
const char* charset_name(Charset c);

// True when every byte is printable ASCII (0x20 to 0x7E): such a text reads the same in every
// charset, and its JSON string holds its exact bytes.
bool plain_text(std::string_view bytes);

// True when every byte is printable ASCII and none is one that HTML or JSON escapes (& < > " '
// and backslash): such a text goes into a page and into a JSON string exactly as it is.
bool escape_free(std::string_view bytes);
// The same for lines of such texts: line feeds are let through.
bool escape_free_lines(std::string_view bytes);

// How `bytes` are read under `coding`.
Charset charset_of(std::string_view bytes, TextCoding coding);

// The text as HTML element content or attribute value, in UTF-8: & < > " ' as references,
// control characters as their visible pictures (U+2400 on), the C1 controls and the
// characters that reorder or hide text (bidirectional overrides, isolates and marks) as
// U+FFFD. At most `max_chars` characters, then "…".
void append_html(PageText& out, std::string_view bytes, TextCoding coding,
                 size_t max_chars = std::string::npos);

// The text as a JSON string, quotes included: the characters as decoded, in pure ASCII (" and
// \ escaped, line feed and tab as \n and \t, every other character, and < > & and the other
// controls, as \u escapes). True when the text was plain (its string holds its exact bytes).
bool append_json(PageText& out, std::string_view bytes, TextCoding coding);

// The bytes as lower-case hexadecimal, two digits each.
void append_hex(PageText& out, std::string_view bytes);

}  // namespace urnkeep
