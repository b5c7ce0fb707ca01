/*
 * Parses JSON text strictly into a tree of Json values, and quotes strings for writing JSON. One
 * Reader walks the text with a single offset: value() calls itself for the contents of objects and
 * arrays and hands strings and numbers to their own readers, each of which leaves the offset just
 * past what it took. The first error throws a runtime_error naming the offset, so no partial tree
 * is returned. Numbers are kept as their source text and converted only when as_double or as_int
 * asks.
 */
#include "support/json.h"

#include <cstdlib>
#include <stdexcept>

namespace urnkeep::test {

namespace {

// Holds only a view, so the text must outlive the reader. A reader that has thrown is not fit for
// reuse, since its offset and depth stay where the error left them.
struct Reader {
    std::string_view s;
    size_t i = 0;
    int depth = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(i));
    }
    void skip_space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Gives a NUL at the end of the text, so callers can test the next character without a bounds
    // check. A real NUL byte looks the same, but no token starts with one, so both end in an
    // error.
    char peek() const { return i < s.size() ? s[i] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++i;
    }
    // A literal cut short by the end of the text fails the comparison, as substr stops at the end.
    // What follows is left to the caller: in "truex" the x is refused as text after the value.
    void word(std::string_view w) {
        if (s.substr(i, w.size()) != w) fail("bad literal");
        i += w.size();
    }

    Json value() {
        // Bounds the recursion, so deep nesting ends in an exception and not in an exhausted
        // stack. Scalars count as a level too: 200 nested arrays pass if the innermost is empty,
        // but not if it holds a number.
        if (++depth > 200) fail("nested too deep");
        skip_space();
        Json v;
        char c = peek();
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++i;
            skip_space();
            if (peek() == '}') {
                ++i;
            } else {
                for (;;) {
                    skip_space();
                    if (peek() != '"') fail("expected a key");
                    std::string key = string();
                    for (const JsonMember& m : v.members)
                        if (m.key == key) fail("duplicate key " + key);
                    skip_space();
                    expect(':');
                    Json member = value();
                    v.members.push_back({std::move(key), std::move(member)});
                    skip_space();
                    if (peek() == ',') {
                        ++i;
                        // Goes back to where a key is required, so a comma before the closing
                        // brace is an error.
                        continue;
                    }
                    expect('}');
                    break;
                }
            }
        } else if (c == '[') {
            v.kind = Json::ARRAY;
            ++i;
            skip_space();
            if (peek() == ']') {
                ++i;
            } else {
                for (;;) {
                    // After a comma this must find another value, so "[1,]" fails at the bracket.
                    v.items.push_back(value());
                    skip_space();
                    if (peek() == ',') {
                        ++i;
                        continue;
                    }
                    expect(']');
                    break;
                }
            }
        } else if (c == '"') {
            v.kind = Json::STRING;
            v.string = string();
        } else if (c == 't') {
            word("true");
            v.kind = Json::BOOL;
            v.boolean = true;
        } else if (c == 'f') {
            word("false");
            v.kind = Json::BOOL;
        } else if (c == 'n') {
            // Sets no kind: a null is a Json just as it is default-constructed.
            word("null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Json::NUMBER;
            v.number = number();
        } else {
            fail("expected a value");
        }
        // Undoes the increment at the top, so siblings do not add up and only nesting counts.
        --depth;
        return v;
    }

    bool digit() const { return peek() >= '0' && peek() <= '9'; }
    // Checks the grammar and returns the text unconverted, so no digits are lost here. After a
    // leading zero no more digits are taken: "01" yields "0", and the caller then refuses the 1.
    std::string number() {
        size_t start = i;
        if (peek() == '-') ++i;
        if (peek() == '0') {
            ++i;
        } else if (digit()) {
            while (digit()) ++i;
        } else {
            fail("bad number");
        }
        if (peek() == '.') {
            ++i;
            if (!digit()) fail("bad fraction");
            while (digit()) ++i;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i;
            if (peek() == '+' || peek() == '-') ++i;
            if (!digit()) fail("bad exponent");
            while (digit()) ++i;
        }
        return std::string(s.substr(start, i - start));
    }

    unsigned hex4() {
        if (i + 4 > s.size()) fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return v;
    }

    // Expects no surrogates; string() has joined or refused them before. For 0xE9 the two-byte
    // branch gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One raw UTF-8 character of a string, checked for well-formedness.
    void raw_char(std::string& out) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The length in bytes told by the lead byte, 0 when it cannot lead. C0 and C1 could only
        // start overlong forms, and F5 upwards would pass 0x10FFFF.
        size_t n = b < 0x80                 ? 1
                   : b >= 0xC2 && b <= 0xDF ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || i + n > s.size()) fail("ill-formed UTF-8");
        // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        unsigned cp = n == 1 ? b : b & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) fail("ill-formed UTF-8");
            cp = cp << 6 | (c & 0x3Fu);
        }
        // Refuses overlong forms, encoded surrogates and values past 0x10FFFF, which the lead byte
        // alone does not rule out: E0 80 80 decodes to 0, and ED A0 80 to 0xD800.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            fail("ill-formed UTF-8");
        out.append(s.substr(i, n));
        i += n;
    }

    // Reads keys and string values alike, and returns them decoded, without the quotes.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (i >= s.size()) fail("unterminated string");
            char c = s[i];
            if (c == '"') {
                ++i;
                return out;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in a string");
            if (c != '\\') {
                raw_char(out);
                continue;
            }
            ++i;
            char e = peek();
            // Moves on even at the end of the text; the NUL from peek() then falls to the default
            // case, which throws.
            ++i;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate is only half a character, so another escape must follow
                        // at once.
                        if (s.substr(i, 2) != "\\u") fail("lone high surrogate");
                        i += 2;
                        unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone high surrogate");
                        // Each half carries ten bits: for D83D and DE00 this is 0x10000 + 0xF400 +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }
};

}  // namespace

// The pointer leads into this value's own members, so it must not be used after they change or are
// destroyed. A value without members, such as a parsed number, gives null.
const Json* Json::find(std::string_view key) const {
    for (const JsonMember& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

const Json& Json::at(std::string_view key) const {
    if (const Json* v = find(key)) return *v;
    throw std::runtime_error("JSON: no member " + std::string(key));
}

double Json::as_double() const {
    if (kind != NUMBER) throw std::runtime_error("JSON: not a number");
    return std::strtod(number.c_str(), nullptr);
}

// Judges by the spelling, not the value: "1.0" and "1e3" are refused though they are whole. Past
// the range of long long, strtoll returns the nearest limit.
long long Json::as_int() const {
    if (kind != NUMBER || number.find_first_of(".eE") != std::string::npos)
        throw std::runtime_error("JSON: not an integer: " + number);
    return std::strtoll(number.c_str(), nullptr, 10);
}

Json parse_json(std::string_view text) {
    Reader r{text};
    Json v = r.value();
    r.skip_space();
    // Only white space may follow the value: "1 2" fails at offset 2.
    if (r.i != text.size()) r.fail("text after the value");
    return v;
}

std::string json_quote(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace urnkeep::test
