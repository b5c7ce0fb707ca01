#include "ballot/confirmation_code.h"

#include "platform/letter_case.h"

namespace urnkeep {

namespace {

constexpr char SYMBOLS[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The value of one typed symbol, or -1 for a character that is none.
int symbol_value(char c) {
    c = upper_letter(c);
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
        case 'O':
            return 0;
        case 'I':
        case 'L':
            return 1;
        case 'U':
            return -1;
        default:
            break;
    }
    for (int v = 10; v < 32; ++v) {
        if (SYMBOLS[v] == c) return v;
    }
    return -1;
}

bool is_separator(char c) {
    return c == '-' || c == ' ' || c == '\t';
}

// The code of 16 symbol values, five bits each, the first the highest.
ConfirmationCode from_values(const std::array<uint8_t, CODE_SYMBOLS>& values) {
    ConfirmationCode code;
    for (size_t bit = 0; bit < CODE_BYTES * 8; ++bit) {
        int v = values[bit / 5] >> (4 - bit % 5) & 1;
        code.bytes[bit / 8] = static_cast<uint8_t>(code.bytes[bit / 8] | v << (7 - bit % 8));
    }
    return code;
}

// Reads symbols from `p` on, separators between them passed over, until 16 are read. None when
// fewer come, or when a symbol follows the sixteenth at once.
std::optional<ConfirmationCode> read_symbols(std::string_view text, size_t p) {
    std::array<uint8_t, CODE_SYMBOLS> values{};
    size_t n = 0;
    for (; p < text.size() && n < CODE_SYMBOLS; ++p) {
        if (is_separator(text[p])) continue;
        int v = symbol_value(text[p]);
        if (v < 0) return std::nullopt;
        values[n++] = static_cast<uint8_t>(v);
    }
    if (n < CODE_SYMBOLS) return std::nullopt;
    if (p < text.size() && symbol_value(text[p]) >= 0) return std::nullopt;
    return from_values(values);
}

}  // namespace

platform::Result<ConfirmationCode> draw_code(platform::RandomSource& random) {
    platform::Result<ConfirmationCode> out;
    out.status = random.fill(out.value.bytes.data(), out.value.bytes.size());
    if (!out.ok()) out.value = ConfirmationCode{};
    return out;
}

std::string code_symbols(const ConfirmationCode& code) {
    std::string out;
    for (size_t s = 0; s < CODE_SYMBOLS; ++s) {
        int v = 0;
        for (size_t bit = s * 5; bit < s * 5 + 5; ++bit)
            v = v << 1 | (code.bytes[bit / 8] >> (7 - bit % 8) & 1);
        out += SYMBOLS[v];
    }
    return out;
}

std::string code_text(const ConfirmationCode& code) {
    std::string symbols = code_symbols(code);
    return symbols.substr(0, 4) + "-" + symbols.substr(4, 4) + "-" + symbols.substr(8, 4) + "-" +
           symbols.substr(12, 4);
}

std::optional<ConfirmationCode> read_code(std::string_view text) {
    std::array<uint8_t, CODE_SYMBOLS> values{};
    size_t n = 0;
    for (char c : text) {
        if (is_separator(c)) continue;
        int v = symbol_value(c);
        if (v < 0 || n == CODE_SYMBOLS) return std::nullopt;
        values[n++] = static_cast<uint8_t>(v);
    }
    if (n != CODE_SYMBOLS) return std::nullopt;
    return from_values(values);
}

bool same_code(const ConfirmationCode& a, const ConfirmationCode& b) {
    // Every byte is looked at: the time says nothing about how much of a guess was right.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < CODE_BYTES; ++i)
        diff = static_cast<uint8_t>(diff | (a.bytes[i] ^ b.bytes[i]));
    return diff == 0;
}

ConfirmationText find_confirmation(std::string_view body) {
    ConfirmationText out;
    const std::string_view word = CONFIRM_WORD;
    for (size_t at = body.find('%'); at != std::string_view::npos; at = body.find('%', at + 1)) {
        if (!starts_with_nocase(body.substr(at), word)) continue;
        size_t p = at + word.size();
        // "%CONFIRM: ..." as well as "%CONFIRM ...", on the same line.
        if (p < body.size() && body[p] == ':') ++p;
        while (p < body.size() && is_separator(body[p])) ++p;
        // A symbol straight after the word ("%CONFIRMED") makes no code of it.
        if (p == at + word.size() && p < body.size() && symbol_value(body[p]) >= 0) continue;
        out.asked = true;
        out.code = read_symbols(body, p);
        if (out.code) return out;
    }
    return out;
}

}  // namespace urnkeep
