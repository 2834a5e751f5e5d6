/*
 * Tests the URL text readers: parseFormEncoded turns a query-style string into a name-to-value
 * map, and percentDecode undoes %XX escapes, turning '+' into a space only when asked.
 */
#include "base/url_text.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

using Pairs = std::map<std::string, std::string>;

TEST(FormEncodedTest, ReadsPairsAsBrowsersWriteThem) {
    // A repeated name keeps its last value, and empty segments are skipped. A name without '='
    // maps to an empty value, and only the first '=' splits. A broken escape is kept as written
    // instead of failing the whole text.
    const std::pair<const char*, Pairs> cases[] = {
        {"", {}},
        {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}},
        {"code=abc%2B1%3D", {{"code", "abc+1="}}},
        {"state=first&state=last", {{"state", "last"}}},
        {"&&flag&=empty-name&", {{"flag", ""}, {"", "empty-name"}}},
        {"bad=%zz%4", {{"bad", "%zz%4"}}},
        {"eq=a=b", {{"eq", "a=b"}}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseFormEncoded(text), expected) << text;
    }
}

TEST(PercentDecodeTest, RefusesAnEscapeThatIsNotTwoHexDigits) {
    EXPECT_EQ(percentDecode("a%20b+c"), "a b+c");
    EXPECT_EQ(percentDecode("a%20b+c", true), "a b c");
    // Unlike the form reader, percentDecode answers nullopt for a lone '%', a single digit or a
    // non-hex digit.
    for (const char* bad : {"%", "%2", "%g0", "x%2"}) {
        EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace nubo
