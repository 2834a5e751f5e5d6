// Every parser that reads outside input does work in step with the input: an eightfold input costs
// about eightfold, never the square of it.
#include "base/json.h"
#include "complexity.h"
#include "core/task_json.h"
#include "core/tokens.h"
#include "native/native_host.h"
#include "search/search_query.h"
#include "sync/changes.h"
#include "sync/room_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace nubo {
namespace {

using testing::eightfoldGrowth;
using testing::LINEAR_GROWTH_BOUND;

/// `count` copies of `item(i)` joined by `separator`.
template <typename Item>
std::string repeated(std::size_t count, Item item, std::string_view separator = ",") {
    // The separator goes only between items, so zero items give an empty string.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += separator;
        }
        out += item(i);
    }
    return out;
}

std::string taskText(std::size_t i) {
    char id[48];
    // Ids differ per i, and positions rise as 1000 * (i + 1), so the list is well formed at any
    // size.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    return std::string(R"({"id":")") + id + R"(","title":"t #a !high","status":"todo","depth":0,"pos":)" +
           std::to_string(1000 * (i + 1)) +
           R"(,"parentId":null,"notes":null,"tags":["a"],"priority":"high","dueDate":null,"assignee":null,)"
           R"("createdAt":1,"updatedAt":2})";
}

// n is the smaller size; the work is timed at n and at 8n.
struct Case {
    const char* name;
    std::size_t n;
    std::function<std::string(std::size_t)> input;
    std::function<void(const std::string&)> parse;
};

TEST(Complexity, OutsideInputParsersAreLinear) {
    if (!testing::TIMING_IS_MEANINGFUL) {
        GTEST_SKIP() << "timing under a sanitizer";
    }
    LocalCalendar calendar;
    // A fixed instant, so every run parses the token lines against the same day.
    DateContext today{1741600800000, &calendar};
    auto json = [](const std::string& text) { (void)parseJson(text); };
    const Case cases[] = {
        {"an object of distinct names", 4000,
         [](std::size_t n) {
             return "{" + repeated(n, [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; }) + "}";
         },
         json},
        {"an object of one repeated name", 16000,
         [](std::size_t n) {
             // Every member has the same name, which stresses how repeated names are found.
             return "{" + repeated(n, [](std::size_t) { return std::string("\"k\":0"); }) + "}";
         },
         json},
        {"names sharing a long prefix", 4000,
         [](std::size_t n) {
             return "{" +
                    repeated(n,
                             [](std::size_t i) {
                                 // The 200-character shared prefix makes each name comparison long
                                 // unless names are told apart some other way.
                                 return "\"" + std::string(200, 'p') + std::to_string(i) + "\":0";
                             }) +
                    "}";
         },
         json},
        {"nested arrays and long strings", 16000,
         [](std::size_t n) {
             return "[" +
                    repeated(n,
                             [](std::size_t) { return std::string("[\"\\u00e9x\\n\",[1.5e3,true,null]]"); }) +
                    "]";
         },
         json},
        {"a task list", 2000, [](std::size_t n) { return "[" + repeated(n, taskText) + "]"; },
         [](const std::string& text) { (void)parseTaskList(text); }},
        {"a task with many unknown members", 8000,
         [](std::size_t n) {
             std::string task = taskText(0);
             // Dropping the closing brace lets the unknown members be appended inside the task
             // object.
             task.pop_back();
             return task + "," +
                    repeated(n, [](std::size_t i) { return "\"x" + std::to_string(i) + "\":1"; }) + "}";
         },
         [](const std::string& text) { (void)readTask(*parseJson(text).value); }},
        {"a patch of many changes", 2000,
         [](std::size_t n) {
             return R"({"type":"patch","seq":1,"origin":"o","changes":[)" +
                    repeated(n,
                             [](std::size_t i) { return R"({"op":"create","task":)" + taskText(i) + "}"; }) +
                    "]}";
         },
         [](const std::string& text) { (void)parseRoomMessage(text, UnknownOps::Reject); }},
        {"updates of many fields", 8000,
         [](std::size_t n) {
             // One title member repeated n times inside a single fields object.
             return R"({"type":"updateField","taskId":"a","fields":{"updatedAt":2,)" +
                    repeated(n, [](std::size_t i) { return "\"title\":\"" + std::to_string(i) + "\""; }) +
                    "}}";
         },
         [](const std::string& text) { (void)parseRoomMessage(text); }},
        {"a line of many tokens", 8000,
         [](std::size_t n) {
             return repeated(
                 n, [](std::size_t i) { return "#t" + std::to_string(i % 50) + " !high /today @ann word"; },
                 " ");
         },
         [&today](const std::string& text) { (void)parseLine(text, today); }},
        {"a line without spaces", 32000, [](std::size_t n) { return std::string(n, '#'); },
         [&today](const std::string& text) { (void)parseLine(text, today); }},
        {"a query of many terms", 8000,
         [](std::size_t n) {
             return repeated(
                 n, [](std::size_t i) { return "#t" + std::to_string(i) + " !low /today word"; }, " ");
         },
         [](const std::string& text) { (void)parseQuery(text); }},
    };
    for (const Case& c : cases) {
        double growth = eightfoldGrowth(
            [&c](std::size_t n) {
                // The input is built before timing starts. The shared pointer lets the returned
                // work be copied without copying the text.
                auto text = std::make_shared<std::string>(c.input(n));
                return [&c, text] { c.parse(*text); };
            },
            c.n);
        // Each case is checked separately and named on failure.
        EXPECT_LT(growth, LINEAR_GROWTH_BOUND) << c.name;
    }
}

TEST(Json, RepeatedNamesKeepTheLastValueInThePlaceOfTheFirst) {
    // Small objects and large ones find repeated names differently; both keep the same rule.
    for (std::size_t extra : {0u, 40u}) {
        // a occurs three times and b twice; the padding switches object building to its other
        // path.
        std::string text = R"({"a":1,"b":2,"a":3,"c":4,"a":5)";
        for (std::size_t i = 0; i < extra; ++i) {
            text += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
        }
        text += R"(,"b":6})";
        auto parsed = parseJson(text);
        ASSERT_TRUE(parsed) << parsed.error;
        const auto& members = parsed.value->asObject();
        // Three distinct names plus x0 through x(extra − 1).
        ASSERT_EQ(members.size(), 3 + extra);
        // a keeps the place of its first occurrence but takes its last value, 5; b does the same
        // and takes 6.
        EXPECT_EQ(members[0], Json::Member("a", Json(5))) << extra;
        EXPECT_EQ(members[1], Json::Member("b", Json(6))) << extra;
        EXPECT_EQ(members[2], Json::Member("c", Json(4))) << extra;
        if (extra > 0) {
            EXPECT_EQ(members.back(), Json::Member("x39", Json(39)));
        }
    }
}

} // namespace
} // namespace nubo
