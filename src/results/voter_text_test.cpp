/*
 * Checks how voter text is decoded and escaped, mostly as tables of raw bytes beside the exact
 * output expected. The two small helpers run one text through a fresh PageText, so no case sees
 * another's output. Fixed cases pin down charset choice, escaping and cutting, while a seeded
 * random test checks properties that must hold for whatever bytes come up. The HTML and JSON forms
 * are tested apart because they treat the same character differently: a bidirectional override
 * becomes U+FFFD in HTML but stays itself, as an escape, in JSON.
 */
#include "results/voter_text.h"

#include <gtest/gtest.h>

#include <random>

#include "support/json.h"

namespace urnkeep::test {
namespace {

using namespace std::string_literals;

// Without a coding this reads as a default node does: UTF-8 if well-formed, else CP437.
std::string html(std::string_view bytes, TextCoding c = {}, size_t max = std::string::npos) {
    PageText out;
    append_html(out, bytes, c, max);
    return out.str();
}

std::string json(std::string_view bytes, TextCoding c = {}) {
    PageText out;
    append_json(out, bytes, c);
    return out.str();
}

// With guessing off, the charset is final even for well-formed UTF-8: C3 BC gives two box-drawing
// characters under CP437_ONLY, but one u-umlaut under the default coding.
constexpr TextCoding CP437_ONLY{Charset::CP437, false};
constexpr TextCoding CP866{Charset::CP866, true};
constexpr TextCoding UTF8_KNOWN{Charset::UTF_8, false};

TEST(VoterText, HtmlShowsEveryTextAsText) {
    struct Case {
        const char* what;
        // A std::string rather than a char pointer, so that a case written with the s suffix can
        // hold a zero byte.
        std::string bytes;
        TextCoding coding;
        std::string shown;
    };
    // A literal is split after a hex escape when the next character is itself a hex digit, since
    // the escape would swallow it: \xff followed by b would read as one number. The two malformed
    // cases are tempting to a lax decoder: C0 AF would give "/" (U+002F) and ED A0 80 the
    // surrogate U+D800. Both must fall back to CP437, one character per byte.
    const Case cases[] = {
        {"markup and a script",
         "<script>alert(1)</script>",
         {},
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"quotes that would end an attribute",
         "\"'x' onmouseover=\"",
         {},
         "&quot;&#39;x&#39; onmouseover=&quot;"},
        {"an ampersand that would start a reference", "&amp;&#60;", {}, "&amp;amp;&amp;#60;"},
        {"CP437 by default", "J\x81rgen M\x81ller \xe1", {}, "J\u00fcrgen M\u00fcller \u00df"},
        {"CP866 when the node says so", "\x8f\xe0\xa8\xa2\xa5\xe2", CP866,
         "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"well-formed UTF-8 is taken for UTF-8",
         "J\xc3\xbcrgen \xe2\x82\xac",
         {},
         "J\u00fcrgen \u20ac"},
        {"not when the charset is known", "\xc3\xbc", CP437_ONLY, "\u251c\u255d"},
        {"an overlong form is no UTF-8", "\xc0\xaf", {}, "\u2514\u00bb"},
        {"an encoded surrogate is no UTF-8", "\xed\xa0\x80", {}, "\u03c6\u00e1\u00c7"},
        {"a byte that UTF-8 cannot hold, under a known UTF-8",
         "a\xff"
         "b",
         UTF8_KNOWN,
         "a\ufffd"
         "b"},
        {"control characters as their pictures",
         "a\x01\x1b\x7f"
         "b\0"s,
         {},
         "a\u2401\u241b\u2421b\u2400"},
        {"C1 controls of Latin-1", "x\x85y", TextCoding{Charset::LATIN_1, false}, "x\ufffdy"},
        {"a right-to-left override cannot reverse the cell", "\xe2\x80\xaeSEY", {}, "\ufffdSEY"},
        {"nor an isolate or a mark", "\xe2\x81\xa6x\xe2\x80\x8f", {}, "\ufffdx\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(html(c.bytes, c.coding), c.shown) << c.what;
}

TEST(VoterText, HtmlCutsLongTextsByCharacter) {
    EXPECT_EQ(html("abcdef", {}, 3), "abc\u2026");
    // A text of exactly the limit gets no ellipsis; only a further character brings it.
    EXPECT_EQ(html("abc", {}, 3), "abc");
    // The limit counts characters of the text, not of the output: two references make eight bytes
    // here and still count as two.
    EXPECT_EQ(html("<<<<", {}, 2), "&lt;&lt;\u2026");
    // A character of several bytes is never split.
    EXPECT_EQ(html("\xc3\xbc\xc3\xbc\xc3\xbc", {}, 2), "\u00fc\u00fc\u2026");
    EXPECT_EQ(html("J\x81rgen", {}, 2), "J\u00fc\u2026");
}

TEST(VoterText, JsonIsAsciiWithTheCharactersAsDecoded) {
    struct Case {
        std::string bytes;
        std::string written;
    };
    // The four-byte case needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten
    // bits 0x3D give D83D and whose lower ten 0x200 give DE00.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c</x>&", "\"a\\\"b\\\\c\\u003c/x\\u003e\\u0026\""},
        {"J\x81rgen", "\"J\\u00fcrgen\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"a\0\n\t\r\x1b"s, "\"a\\u0000\\n\\t\\u000d\\u001b\""},
        {"\xe2\x80\xae", "\"\\u202e\""},  // kept: the exact text, for scripts
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.bytes), c.written) << c.bytes;
}

// Any bytes at all: the HTML holds no character that could start or end markup, and is valid
// UTF-8; the JSON is one string that a strict reader takes, and in Latin-1 its characters are
// the bytes themselves.
TEST(VoterText, RandomBytesStayText) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(23);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        for (char& b : bytes) {
            // Mostly the bytes that matter: markup, controls, UTF-8 lead and trail bytes.
            static const char special[] = "<>&\"'\\\x01\x1b\x7f\xc3\xbc\xe2\x80\xae\xf0\xed\xff";
            // The size less one leaves out the literal's closing zero; zero bytes still turn up
            // through the other branch, which draws from all 256 values.
            b = rng() % 2 ? special[rng() % (sizeof special - 1)] : static_cast<char>(rng());
        }
        for (TextCoding c : {TextCoding{}, CP866, UTF8_KNOWN}) {
            std::string h = html(bytes, c);
            EXPECT_EQ(h.find_first_of("<>\"'"), std::string::npos) << h;
            // The search resumes one past each ampersand, so a bare one right behind a good
            // reference is still found.
            for (size_t at = h.find('&'); at != std::string::npos; at = h.find('&', at + 1)) {
                std::string_view ref = std::string_view(h).substr(at);
                EXPECT_TRUE(ref.starts_with("&amp;") || ref.starts_with("&lt;") ||
                            ref.starts_with("&gt;") || ref.starts_with("&quot;") ||
                            ref.starts_with("&#39;"))
                    << h;
            }
            EXPECT_NO_THROW(parse_json(json_quote(h))) << "not UTF-8: " << h;
            std::string j = json(bytes, c);
            // The bound shuts out DEL as well as every byte above 127.
            for (char ch : j) EXPECT_LT(static_cast<unsigned char>(ch), 0x7f);
            EXPECT_NO_THROW(parse_json(j)) << j;
        }
        // Latin-1 maps each byte to the code point of the same number, so the expected UTF-8 can
        // be built by hand, independently of the decoder under test.
        std::string back = parse_json(json(bytes, {Charset::LATIN_1, false})).string;
        std::string latin1;
        for (char ch : bytes) {
            unsigned char b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                latin1 += ch;
            } else {
                // The shift binds tighter than the or. For FC: C0 | 3 is C3, and 80 | 3C is BC.
                latin1 += static_cast<char>(0xC0 | b >> 6);
                latin1 += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        EXPECT_EQ(back, latin1);
    }
}

TEST(VoterText, ChrsKludgesNameTheirCharset) {
    EXPECT_EQ(charset_of_chrs("CP437 2"), Charset::CP437);
    EXPECT_EQ(charset_of_chrs("IBMPC 2"), Charset::CP437);
    // Leading space and lower case are both accepted.
    EXPECT_EQ(charset_of_chrs(" cp866 2"), Charset::CP866);
    EXPECT_EQ(charset_of_chrs("+7_FIDO 2"), Charset::CP866);
    EXPECT_EQ(charset_of_chrs("CP850 2"), Charset::CP850);
    EXPECT_EQ(charset_of_chrs("LATIN-1 2"), Charset::LATIN_1);
    EXPECT_EQ(charset_of_chrs("UTF-8 4"), Charset::UTF_8);
    EXPECT_EQ(charset_of_chrs("KOI8-R 2"), std::nullopt);
    EXPECT_EQ(charset_of_chrs(""), std::nullopt);
    // Without a space before the level, the whole word is the identifier, and no charset has that
    // name.
    EXPECT_EQ(charset_of_chrs("CP4372"), std::nullopt);
    // Each name that charset_name writes must be readable again as the same charset.
    for (Charset c :
         {Charset::CP437, Charset::CP850, Charset::CP866, Charset::LATIN_1, Charset::UTF_8})
        EXPECT_EQ(charset_of_chrs(std::string(charset_name(c)) + " 2"), c);
}

TEST(VoterText, PlainTextAndHex) {
    EXPECT_TRUE(plain_text("Jane_Doe 2:280/1.0 [missing_password]"));
    EXPECT_TRUE(plain_text(""));
    // Tab lies below the printable range, and 0x7F in the next check is the first value above it.
    EXPECT_FALSE(plain_text("tab\there"));
    EXPECT_FALSE(plain_text("\x7f"));
    EXPECT_FALSE(plain_text("J\x81rgen"));
    PageText hex;
    append_hex(hex, "A\x00\xff"s);
    EXPECT_EQ(hex.str(), "4100ff");
}

}  // namespace
}  // namespace urnkeep::test
