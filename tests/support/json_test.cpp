/*
 * Checks strictness from both sides: one document whose parsed tree is compared value by value,
 * and a table of near-miss texts that must throw.
 */
#include "support/json.h"

#include <gtest/gtest.h>

namespace urnkeep::test {
namespace {

TEST(JsonReader, ReadsValues) {
    Json v = parse_json(R"( {"a": [1, -0.5e3, true, null, "x\u00fc\ud83d\ude00\n"], "b": {}} )");
    ASSERT_EQ(v.kind, Json::OBJECT);
    const Json& a = v.at("a");
    ASSERT_EQ(a.items.size(), 5u);
    EXPECT_EQ(a.items[0].as_int(), 1);
    // The number keeps its spelling; it is not turned into -500.
    EXPECT_EQ(a.items[1].number, "-0.5e3");
    EXPECT_TRUE(a.items[2].boolean);
    EXPECT_EQ(a.items[3].kind, Json::NUL);
    EXPECT_EQ(a.items[4].string, "x\xc3\xbc\xf0\x9f\x98\x80\n");
    EXPECT_EQ(v.at("b").kind, Json::OBJECT);
    EXPECT_EQ(parse_json(json_quote("a\"\\\x01")).string, "a\"\\\x01");
}

TEST(JsonReader, RefusesWhatIsNotJson) {
    const char* bad[] = {
        "",         "{",        "[1,]",         "{\"a\":1,}",       "01",
        "1.",       "+1",       "\"\\x\"",      "\"\\ud800\"",      "\"\\udc00\"",
        "\"a\nb\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "{\"a\":1,\"a\":2}",
        "1 2",      "nul",      "'x'",
    };
    for (const char* text : bad) EXPECT_THROW(parse_json(text), std::runtime_error) << text;
}

}  // namespace
}  // namespace urnkeep::test
