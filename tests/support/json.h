// A strict JSON reader (RFC 8259) for the tests: what the published JSON and the browser's
// DevTools messages are checked with. It refuses whatever a lenient reader would let pass:
// trailing text, leading zeros, bad escapes, lone surrogates, raw control characters,
// ill-formed UTF-8 and duplicate keys.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace urnkeep::test {

struct JsonMember;

struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
    Kind kind = NUL;
    bool boolean = false;
    std::string number;  // the number as written
    std::string string;  // UTF-8
    std::vector<Json> items;
    std::vector<JsonMember> members;  // in the order written

    // The member `key`, or null when there is none (or this is no object).
    const Json* find(std::string_view key) const;
    // The member `key`; throws when there is none.
    const Json& at(std::string_view key) const;
    double as_double() const;
    long long as_int() const;  // throws when the number is not an integer
};

struct JsonMember {
    std::string key;
    Json value;
};

// Throws std::runtime_error, naming the offset, when `text` is not one JSON value.
Json parse_json(std::string_view text);

// `text` as a JSON string, quotes included, for messages this side writes.
std::string json_quote(std::string_view text);

}  // namespace urnkeep::test
