/*
 * Tests the JSON reader and writer. parseJson reads a whole text into a value or an error string.
 * parseJsonArray hands each element of a top-level array to a callback. dump() writes a value back
 * out. The round-trip case needs dump() to reproduce its input byte for byte, which fixes member
 * order, escape choice and number spelling all at once.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

TEST(Json, RoundTripsValuesInMemberOrder) {
    const std::string text =
        R"({"b":1,"a":[true,false,null,-2.5,1e+300],"s":"q\"\\\n\u0001é😀","o":{},"big":1741600800000})";
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_EQ(parsed.value->dump(), text);
}

TEST(Json, ReadsEscapesAndSurrogatePairs) {
    auto parsed = parseJson(R"(["\u00e9\ud83d\ude00\/", "\ud800x"])");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value->asArray()[0].asString(), "é😀/");
    EXPECT_EQ(parsed.value->asArray()[1].asString(), "\xEF\xBF\xBDx"); // lone surrogate becomes U+FFFD
}

TEST(Json, RefusesMalformedTextWithAnError) {
    // Each string fails for a different reason: empty input, an unclosed object, a trailing comma,
    // a missing colon, a leading zero, a bare decimal point, an unclosed string, a cut-off
    // literal, text after the value, a raw control character in a string, and a lone minus.
    for (const char* bad :
         {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"abc", "nul", "[1] 2", "\"\x01\"", "-"}) {
        auto parsed = parseJson(bad);
        EXPECT_FALSE(parsed) << bad;
        EXPECT_FALSE(parsed.error.empty()) << bad;
    }
}

TEST(Json, RefusesNestingBeyondTheLimit) {
    // Two levels past the limit must fail and exactly the limit must pass. JSON_MAX_DEPTH + 1 is
    // not pinned here.
    std::string deep(JSON_MAX_DEPTH + 2, '[');
    deep += std::string(JSON_MAX_DEPTH + 2, ']');
    EXPECT_FALSE(parseJson(deep));
    std::string fine(JSON_MAX_DEPTH, '[');
    fine += std::string(JSON_MAX_DEPTH, ']');
    EXPECT_TRUE(parseJson(fine));
}

TEST(Json, ReadsAnArrayElementByElement) {
    std::vector<std::string> seen;
    // The callback returns true to keep reading, and the index counts elements from 0.
    auto collect = [&](Json& element, std::size_t index) {
        seen.push_back(std::to_string(index) + "=" + element.dump());
        return true;
    };
    auto read = parseJsonArray(R"( [1, [2], {"a":"b"}] )", collect);
    EXPECT_TRUE(read.isArray);
    EXPECT_EQ(read.error, "");
    EXPECT_FALSE(read.stopped);
    EXPECT_EQ(seen, (std::vector<std::string>{"0=1", "1=[2]", R"(2={"a":"b"})"}));

    seen.clear();
    EXPECT_TRUE(parseJsonArray(" [ ] ", collect).error.empty());
    EXPECT_TRUE(seen.empty());

    // Not an array: JSON of another kind, or not JSON at all.
    auto object = parseJsonArray("{}", collect);
    // Valid JSON of another kind gives isArray false with an empty error, so callers can tell it
    // apart from text that is not JSON.
    EXPECT_FALSE(object.isArray);
    EXPECT_EQ(object.error, "");
    auto garbage = parseJsonArray("nope", collect);
    EXPECT_FALSE(garbage.isArray);
    EXPECT_NE(garbage.error, "");
    EXPECT_TRUE(seen.empty());

    // A fault part way hands out what came before it; text after the array is a fault too.
    for (const char* bad : {"[1, 2", "[1, 2,]", "[1, 2] 3", "[1, 2 3]"}) {
        seen.clear();
        // Each case breaks after two good elements, so exactly those two reach the callback before
        // the error.
        auto broken = parseJsonArray(bad, collect);
        EXPECT_NE(broken.error, "") << bad;
        EXPECT_EQ(seen.size(), 2u) << bad;
    }

    for (int depth : {JSON_MAX_DEPTH, JSON_MAX_DEPTH + 2}) {
        std::string nested = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_EQ(parseJsonArray(nested, collect).error.empty(), static_cast<bool>(parseJson(nested)))
            << "the same depth limit as a whole-text parse, at " << depth;
    }

    seen.clear();
    auto stopped = parseJsonArray("[1,2,3]", [&](Json& element, std::size_t index) {
        seen.push_back(element.dump());
        // Returning false at index 1 ends the read after the second element, so stopped is set and
        // 3 is never delivered.
        return index < 1;
    });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(Json, RepeatedMemberKeepsTheLastValue) {
    auto parsed = parseJson(R"({"a":1,"a":2})");
    ASSERT_TRUE(parsed);
    // Duplicate keys collapse to one member that holds the later value.
    EXPECT_EQ(parsed.value->asObject().size(), 1u);
    EXPECT_EQ(parsed.value->find("a")->asNumber(), 2);
}

TEST(Json, WritesShortestRoundTripNumbers) {
    // Numbers print as the shortest text that reads back to the same double. So 1.0/3 needs 16
    // digits, and negative zero prints as 0.
    EXPECT_EQ(Json(0.1).dump(), "0.1");
    EXPECT_EQ(Json(1500.5).dump(), "1500.5");
    EXPECT_EQ(Json(1.0 / 3).dump(), "0.3333333333333333");
    EXPECT_EQ(Json(-0.0).dump(), "0");
}

} // namespace
} // namespace nubo
