#include "results/voter_text.h"

#include <array>

#include "platform/letter_case.h"
#include "results/page_text.h"

namespace urnkeep {

namespace {

using HighHalf = std::array<uint16_t, 128>;  // the characters of the bytes 0x80 to 0xFF

// Indexed by the byte less 0x80: byte 0xE1 is entry 0x61, U+00DF. Entries are 16 bits wide, so a
// character above U+FFFF can come only from UTF-8 text.
constexpr HighHalf CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Close to CP437 but with more accented letters in place of box drawing and symbols: byte 0x9B is
// U+00F8 here and U+00A2 there, so a wrong choice shows only in some texts.
constexpr HighHalf CP850_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The small Cyrillic letters are in two pieces with box drawing between them: 0xAF is U+043F and
// the next letter, U+0440, is at 0xE0. One fixed offset could therefore not replace the table.
constexpr HighHalf CP866_HIGH = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

constexpr uint32_t REPLACEMENT = 0xFFFD;

// `id` is compared whole and without regard to case; several ids may lead to one charset.
struct ChrsName {
    std::string_view id;
    Charset charset;
};
// IBMPC is what many DOS programs write for CP437; the "+7_FIDO" of Russian nodes is CP866.
constexpr ChrsName CHRS_NAMES[] = {
    {"CP437", Charset::CP437},        {"IBMPC", Charset::CP437},   {"CP850", Charset::CP850},
    {"CP866", Charset::CP866},        {"+7_FIDO", Charset::CP866}, {"LATIN-1", Charset::LATIN_1},
    {"ISO-8859-1", Charset::LATIN_1}, {"UTF-8", Charset::UTF_8},
};

// The length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), with its character; 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0Fu;
        // A lower second byte would be an overlong form: E0 9F BF would give U+07FF, which fits in
        // two bytes.
        if (b0 == 0xE0) lo = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07u;
        // F0 8F BF BF would give U+FFFF, which fits in three bytes.
        if (b0 == 0xF0) lo = 0x90;
        // F4 90 80 80 would give 0x110000, one past the last character.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte with no lead before it, C0 or C1 (which could only begin overlong
        // forms), or F5 and above.
        return 0;
    }
    // A sequence cut off by the end of the text; tested before the loop reads its bytes.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. After a return of 0,
        // `cp` may hold such a partial value and must not be used.
        cp = cp << 6 | (b & 0x3Fu);
    }
    return n;
}

// True for empty and for pure ASCII text as well, so a true result alone does not show that a text
// was meant as UTF-8.
bool well_formed_utf8(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The character at `i` under `c`; `i` moves past it.
uint32_t next_char(std::string_view s, size_t& i, Charset c) {
    // `i` must be inside the text. It moves by at least one byte on each call, which is what ends
    // the callers' loops.
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (c == Charset::UTF_8) {
        uint32_t cp;
        size_t n = utf8_sequence(s, i, cp);
        i += n ? n : 1;  // an ill-formed byte stands for itself, as U+FFFD
        return n ? cp : REPLACEMENT;
    }
    ++i;
    // The lower half is the same in all the charsets, so the tables hold only the upper one.
    if (b < 0x80) return b;
    switch (c) {
        case Charset::CP437:
            return CP437_HIGH[b - 0x80];
        case Charset::CP850:
            return CP850_HIGH[b - 0x80];
        case Charset::CP866:
            return CP866_HIGH[b - 0x80];
        default:
            return b;  // Latin-1 is the first 256 characters
    }
}

// Asks for room for the longest form before the length is known, then grows by the bytes really
// written. U+041F takes the second branch and becomes D0 9F.
void append_utf8(PageText& out, uint32_t cp) {
    char* p = out.room(4);
    size_t n;
    if (cp < 0x80) {
        p[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        p[0] = static_cast<char>(0xC0 | cp >> 6);
        p[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        p[0] = static_cast<char>(0xE0 | cp >> 12);
        p[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        p[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        p[0] = static_cast<char>(0xF0 | cp >> 18);
        p[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        p[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        p[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.grow(n);
}

// Characters that change the order or the visibility of the text around them: a write-in
// could make itself read as another choice, or reverse the cell it stands in.
bool reorders_text(uint32_t cp) {
    // The Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
    // overrides, and the isolates.
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Null means that no reference is needed. The characters here must stay the same as those given to
// `HTML_NEEDS`: `append_html` makes a string_view of the result for each byte marked there, and a
// null would break it.
const char* html_reference(uint32_t cp) {
    switch (cp) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&#39;";
        default:
            return nullptr;
    }
}

// Control characters are made visible instead of dropped: a line feed becomes U+240A. The range
// 0x80 to 0x9F has no such symbols and becomes U+FFFD.
void append_html_char(PageText& out, uint32_t cp) {
    if (const char* ref = html_reference(cp)) {
        out.add(std::string_view(ref));
    } else if (cp < 0x20) {
        append_utf8(out, 0x2400 + cp);  // SYMBOL FOR NULL and on
    } else if (cp == 0x7F) {
        append_utf8(out, 0x2421);  // SYMBOL FOR DELETE
    } else if ((cp >= 0x80 && cp <= 0x9F) || reorders_text(cp)) {
        append_utf8(out, REPLACEMENT);
    } else {
        append_utf8(out, cp);
    }
}

constexpr char HEX[] = "0123456789abcdef";

// What each byte of a text needs, for the common case of plain ASCII to go by in one pass.
enum ByteNeed : uint8_t {
    // The values are separate bits, so the needs of many bytes can be joined with a plain OR.
    AS_IS = 0,
    ESCAPE = 1,  // a reference in HTML, an escape in JSON
    DECODE = 2,  // a control character or a byte above 127: the whole text is decoded
};
using ByteNeeds = std::array<uint8_t, 256>;

// The escaped characters are set last and overwrite what the loop gave them. They must be
// printable ASCII: a control character listed here would lose its DECODE mark.
constexpr ByteNeeds byte_needs(std::string_view escaped) {
    ByteNeeds needs{};
    for (int b = 0; b < 256; ++b) needs[b] = b < 0x20 || b > 0x7E ? DECODE : AS_IS;
    for (char c : escaped) needs[static_cast<unsigned char>(c)] = ESCAPE;
    return needs;
}
constexpr ByteNeeds HTML_NEEDS = byte_needs("&<>\"'");
// JSON itself asks only for the quote and the backslash; the other three are escaped so that the
// text cannot read as markup where the JSON stands inside a page.
constexpr ByteNeeds JSON_NEEDS = byte_needs("\"\\<>&");
constexpr ByteNeeds PLAIN_NEEDS = byte_needs("");
// The HTML and the JSON sets together, so one test answers for both outputs.
constexpr ByteNeeds ESCAPE_FREE_NEEDS = byte_needs("&<>\"'\\");
constexpr ByteNeeds ESCAPE_FREE_LINES_NEEDS = [] {
    ByteNeeds needs = ESCAPE_FREE_NEEDS;
    needs['\n'] = AS_IS;
    return needs;
}();

void append_json_unit(PageText& out, uint32_t unit) {
    char* p = out.room(6);
    p[0] = '\\';
    p[1] = 'u';
    p[2] = HEX[unit >> 12 & 0xF];
    p[3] = HEX[unit >> 8 & 0xF];
    p[4] = HEX[unit >> 4 & 0xF];
    p[5] = HEX[unit & 0xF];
    out.grow(6);
}

void append_json_escape(PageText& out, char ch) {
    if (ch == '"' || ch == '\\') {
        out.add('\\');
        out.add(ch);
    } else {
        append_json_unit(out, static_cast<unsigned char>(ch));
    }
}

}  // namespace

// The `true` lets `charset_of` prefer UTF-8 over the node's code page when the bytes bear it out.
TextCoding node_coding(CodePage page) {
    switch (page) {
        case CodePage::CP850:
            return {Charset::CP850, true};
        case CodePage::CP866:
            return {Charset::CP866, true};
        case CodePage::LATIN_1:
            return {Charset::LATIN_1, true};
        case CodePage::CP437:
            break;
    }
    return {Charset::CP437, true};
}

// The id ends at the first blank or line end, so "CP437 2" is read as CP437. An empty or blank
// value, or an id not in the table, gives no charset.
std::optional<Charset> charset_of_chrs(std::string_view value) {
    size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    value.remove_prefix(start);
    std::string_view id = value.substr(0, value.find_first_of(" \t\r\n"));
    for (const ChrsName& n : CHRS_NAMES) {
        if (equal_nocase(id, n.id)) return n.charset;
    }
    return std::nullopt;
}

// Each name returned is also an id in `CHRS_NAMES`, so `charset_of_chrs` reads it back as the same
// charset.
const char* charset_name(Charset c) {
    switch (c) {
        case Charset::CP437:
            return "CP437";
        case Charset::CP850:
            return "CP850";
        case Charset::CP866:
            return "CP866";
        case Charset::LATIN_1:
            return "LATIN-1";
        case Charset::UTF_8:
            return "UTF-8";
    }
    return "CP437";
}

namespace {

// What the bytes need, all together: AS_IS, or ESCAPE and DECODE as some byte needs them.
uint8_t needs_of(std::string_view bytes, const ByteNeeds& needs) {
    // Unsigned, so that bytes above 127 index the upper half of the table and not before its
    // start.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0, n = bytes.size();
    unsigned all = AS_IS;
    // Eight at a time, the last eight again where they overlap: a ledger of 100 000 write-ins
    // has half a million texts, nearly all short and plain.
    auto eight = [&](size_t at) {
        return needs[p[at]] | needs[p[at + 1]] | needs[p[at + 2]] | needs[p[at + 3]] |
               needs[p[at + 4]] | needs[p[at + 5]] | needs[p[at + 6]] | needs[p[at + 7]];
    };
    if (n >= 8) {
        for (; i + 8 <= n; i += 8) all |= eight(i);
        // With 11 bytes the loop takes 0 to 7 and this takes 3 to 10. Reading 3 to 7 twice does no
        // harm, as an OR gives the same result again.
        if (i < n) all |= eight(n - 8);
    } else {
        for (; i < n; ++i) all |= needs[p[i]];
    }
    return static_cast<uint8_t>(all);
}

// Plain text with some bytes to escape: each such byte by `escape`, the rest as they are.
template <class Escape>
void append_escaped(PageText& out, std::string_view bytes, const ByteNeeds& needs, Escape escape) {
    // `done` is where the bytes not yet copied begin, so each run between escapes is added in one
    // call: `a<b` adds "a", escapes `<`, then adds "b". Any byte not AS_IS goes to `escape`, so
    // callers first make sure that none needs DECODE.
    size_t done = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (needs[static_cast<unsigned char>(bytes[i])] == AS_IS) continue;
        out.add(bytes.substr(done, i - done));
        escape(bytes[i]);
        done = i + 1;
    }
    out.add(bytes.substr(done));
}

}  // namespace

// Quotes, `<` and `&` count as plain here; only control characters and bytes above 127 do not.
bool plain_text(std::string_view bytes) {
    return needs_of(bytes, PLAIN_NEEDS) == AS_IS;
}

// True when the bytes can stand unchanged both in HTML and inside a JSON string.
bool escape_free(std::string_view bytes) {
    return needs_of(bytes, ESCAPE_FREE_NEEDS) == AS_IS;
}

// As `escape_free`, but line feeds may pass; a carriage return or a tab still fails.
bool escape_free_lines(std::string_view bytes) {
    return needs_of(bytes, ESCAPE_FREE_LINES_NEEDS) == AS_IS;
}

Charset charset_of(std::string_view bytes, TextCoding coding) {
    if (coding.guess_utf8 && coding.charset != Charset::UTF_8) {
        // Pure ASCII is well-formed UTF-8 too but reads the same either way, so a guess needs a
        // high byte. The whole text must then be well formed: D0 9F is taken as UTF-8, while a
        // text beginning with 8F keeps the given charset.
        bool high = false;
        for (char ch : bytes) high |= static_cast<unsigned char>(ch) >= 0x80;
        if (high && well_formed_utf8(bytes)) return Charset::UTF_8;
    }
    return coding.charset;
}

// `max_chars` counts characters of the voter's text, not bytes or output: a `<` written as `&lt;`
// counts as one.
void append_html(PageText& out, std::string_view bytes, TextCoding coding, size_t max_chars) {
    const uint8_t need = needs_of(bytes, HTML_NEEDS);
    const bool plain = !(need & DECODE);
    if (plain && bytes.size() <= max_chars) {
        // The common case: plain ASCII, one character a byte, five of which need a reference.
        if (need == AS_IS) {
            out.add(bytes);
        } else {
            append_escaped(out, bytes, HTML_NEEDS, [&](char c) {
                out.add(std::string_view(html_reference(static_cast<unsigned char>(c))));
            });
        }
        return;
    }
    // Plain text gets here only when it is too long. Its bytes are all ASCII, so Latin-1 reads
    // them rightly without a guess.
    Charset c = plain ? Charset::LATIN_1 : charset_of(bytes, coding);
    size_t chars = 0;
    for (size_t i = 0; i < bytes.size(); ++chars) {
        // Tested while a character is still left, so a text of exactly `max_chars` gets no
        // ellipsis: with a limit of 3, "abc" stays whole and "abcd" becomes "abc" and the
        // ellipsis.
        if (chars == max_chars) {
            out.add("\u2026");
            return;
        }
        append_html_char(out, next_char(bytes, i, c));
    }
}

// Returns true when the string gives the bytes one for one, false when the text had to be decoded.
// A single tab is enough for false, even though its escape loses nothing.
bool append_json(PageText& out, std::string_view bytes, TextCoding coding) {
    out.add('"');
    const uint8_t need = needs_of(bytes, JSON_NEEDS);
    if (need == AS_IS) {
        out.add(bytes);
        out.add('"');
        return true;
    }
    if (!(need & DECODE)) {
        append_escaped(out, bytes, JSON_NEEDS, [&](char c) { append_json_escape(out, c); });
        out.add('"');
        return true;
    }
    Charset c = charset_of(bytes, coding);
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = next_char(bytes, i, c);
        // The same characters that `JSON_NEEDS` marks AS_IS; the two must change together, or a
        // text's escapes would depend on whether some other byte had it decoded.
        if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '<' && cp != '>' &&
            cp != '&') {
            out.add(static_cast<char>(cp));
        } else if (cp == '"' || cp == '\\') {
            out.add('\\');
            out.add(static_cast<char>(cp));
        } else if (cp == '\n') {
            out.add("\\n");
        } else if (cp == '\t') {
            out.add("\\t");
        } else if (cp < 0x10000) {
            // Other control characters, 0x7F, `<`, `>`, `&` and all beyond ASCII. Characters that
            // reorder text are kept here as escapes, where the HTML replaces them.
            append_json_unit(out, cp);
        } else {
            // U+1F600 leaves 0xF600: the upper bits 0x3D give D83D, the lower ten 0x200 give DE00.
            cp -= 0x10000;  // a surrogate pair
            append_json_unit(out, 0xD800 + (cp >> 10));
            append_json_unit(out, 0xDC00 + (cp & 0x3FF));
        }
    }
    out.add('"');
    return false;
}

// Two lower-case digits a byte, in the order of the bytes and with no charset applied, so the
// exact bytes can be recovered.
void append_hex(PageText& out, std::string_view bytes) {
    char* p = out.room(2 * bytes.size());
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        *p++ = HEX[b >> 4];
        *p++ = HEX[b & 0xF];
    }
    out.grow(2 * bytes.size());
}

}  // namespace urnkeep
