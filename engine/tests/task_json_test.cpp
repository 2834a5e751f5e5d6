/*
 * Tests the task JSON layer: taskToJson builds a tree, appendTaskJson writes text straight into a
 * string, taskListToJsonText writes a whole list, and readTask and parseTaskList read it back. The
 * tests check that a task survives a write and a read unchanged. They check that the direct text
 * writer matches the dumped tree byte for byte, and that the size bounds stay at most 40 bytes
 * above the written text. Reading must accept null, absent and unknown fields, and every rejection
 * must name the task index and the field.
 */
#include "core/task_json.h"
#include "task_samples.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

// Only id, position and both timestamps are set (createdAt 5, updatedAt 6) and everything else
// keeps its default, so the expected JSON below can spell out each default value literally.
Task plainTask(std::string id, double pos) {
    Task task;
    task.id = std::move(id);
    task.pos = pos;
    task.createdAt = 5;
    task.updatedAt = 6;
    return task;
}

TEST(TaskJson, RoundTripsEveryField) {
    Task task = testing::taskWithEveryField();
    auto back = readTask(taskToJson(task));
    // A read result tests true on success; streaming its error into the failure message shows why
    // a read was rejected.
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back.value, task);
    // The text writer and the tree agree.
    std::string text;
    appendTaskJson(text, task);
    // There are two writers for the same output, so comparing the appended text with the tree's
    // dump catches any drift in escaping or number formatting between them.
    EXPECT_EQ(text, taskToJson(task).dump());

    // A full task beside a plain one checks that fields set in one entry do not leak into the next
    // when a whole list is written and parsed.
    auto list = parseTaskList(taskListToJsonText({makeTask(task), makeTask(plainTask("b", 2000))}));
    ASSERT_TRUE(list) << list.error;
    ASSERT_EQ(list.value->size(), 2u);
    EXPECT_EQ(*(*list.value)[0], task);
    EXPECT_EQ((*list.value)[1]->id, "b");
}

TEST(TaskJson, WritesEmptyValuesAsNullAndLeavesAnAbsentStatusChangeOut) {
    const std::string expected =
        R"({"id":"a","title":"","status":"draft","depth":0,"pos":1000,"parentId":null,"notes":null,)"
        R"("tags":[],"priority":null,"dueDate":null,"assignee":null,"createdAt":5,"updatedAt":6})";
    // The expected text fixes the key order and shows the defaults: absent optional fields are
    // written as null, tags as an empty array, and statusChangedAt is left out entirely.
    EXPECT_EQ(taskToJson(plainTask("a", 1000)).dump(), expected);
    EXPECT_EQ(taskListToJsonText({makeTask(plainTask("a", 1000))}), "[" + expected + "]");
}

TEST(TaskJson, SizeBoundCoversTheWrittenTextClosely) {
    // A negative fractional position, notes full of quotes, backslashes and control bytes, and
    // tags holding a quote and an empty string all stretch the escaping cost that the bound must
    // cover.
    Task quoted = plainTask("q", -0.1);
    quoted.notes = R"(<p class="a" title="\"\"">line</p>)" + std::string("\n\r\t\x02");
    quoted.depth = 12;
    quoted.tags = {"a", "\"", ""};
    // A position of 1e300 and a negative 13-digit timestamp give the widest number text, and
    // dueDate 0 checks a value that is present but zero.
    Task huge = plainTask("h", 1e300);
    huge.createdAt = -1'741'600'800'000;
    huge.dueDate = 0;
    const Task cases[] = {plainTask("a", 0), plainTask("b", 1000), testing::taskWithEveryField(), quoted,
                          huge};
    TaskList list;
    for (const Task& task : cases) {
        std::string text;
        appendTaskJson(text, task);
        std::size_t bound = taskJsonSizeBound(task);
        // The bound must never fall below the written size and must stay within 40 bytes above it,
        // so it can be used as a reserve size without waste.
        EXPECT_GE(bound, text.size()) << text;
        EXPECT_LE(bound, text.size() + 40) << text;
        list.push_back(makeTask(task));
    }
    // Made in the one buffer it reserved: a text that outgrew it would have a larger capacity.
    std::string text = taskListToJsonText(list);
    EXPECT_LE(text.size(), taskListJsonSizeBound(list));
    EXPECT_LE(text.capacity(), taskListJsonSizeBound(list));
}

TEST(TaskJson, NormalisesTasksReadFromStorage) {
    // Stored tasks may leave out tags and the optional fields, carry them as null, or carry
    // unknown keys such as "extra"; every one of these must read as the default.
    auto list = parseTaskList(
        R"([{"id":"a","title":"x","status":"todo","depth":0,"pos":1000,"parentId":null,"notes":null,)"
        R"("createdAt":1,"updatedAt":2},)"
        R"({"id":"b","title":"y","status":"todo","depth":1,"pos":2000,"parentId":"a","notes":"<p>n</p>",)"
        R"("createdAt":1,"updatedAt":2,"tags":null,"statusChangedAt":null,"extra":true}])");
    ASSERT_TRUE(list) << list.error;
    for (const auto& task : *list.value) {
        EXPECT_TRUE(task->tags.empty());
        EXPECT_FALSE(task->priority);
        EXPECT_FALSE(task->dueDate);
        EXPECT_FALSE(task->assignee);
        EXPECT_FALSE(task->statusChangedAt);
    }
    // Optional values that are present still come through unchanged.
    EXPECT_EQ((*list.value)[1]->parentId, "a");
    EXPECT_EQ((*list.value)[1]->notes, "<p>n</p>");
}

TEST(TaskJson, MalformedInputGivesAnErrorNamingTaskAndField) {
    // Every required field except id, valid. Each case adds an id and breaks at most one field, so
    // a failure can only come from the field under test.
    const std::string good = R"("title":"x","status":"todo","depth":0,"pos":1,"createdAt":1,"updatedAt":2)";
    struct Case {
        std::string text;
        std::string error;
    };
    // Expected errors are matched as substrings, so a message may carry more detail after the
    // quoted part. Task indices count from zero, as the "task 1" case for the second element
    // shows.
    const Case cases[] = {
        {"{}", "expected an array of tasks"},
        {"", "not JSON"},
        {"[1", "not JSON"},
        {"{\"a\"", "not JSON"},
        {R"([{"id":"a",)" + good + "}] x", "not JSON"},
        {"[{" + good + "}]", "task 0: field \"id\": missing"},
        {R"([{"id":"a",)" + good + R"(},{"id":7,)" + good + "}]", "task 1: field \"id\""},
        {R"([{"id":"",)" + good + "}]", "task 0: field \"id\""},
        {R"([{"id":"a","title":"x","status":"doing","depth":0,"pos":1,"createdAt":1,"updatedAt":2}])",
         "task 0: field \"status\": unknown status \"doing\""},
        {R"([{"id":"a","title":"x","status":"todo","depth":-1,"pos":1,"createdAt":1,"updatedAt":2}])",
         "task 0: field \"depth\""},
        {R"([{"id":"a","title":"x","status":"todo","depth":0.5,"pos":1,"createdAt":1,"updatedAt":2}])",
         "task 0: field \"depth\""},
        {R"([{"id":"a","title":"x","status":"todo","depth":0,"pos":"1","createdAt":1,"updatedAt":2}])",
         "task 0: field \"pos\""},
        {R"([{"id":"a","title":null,"status":"todo","depth":0,"pos":1,"createdAt":1,"updatedAt":2}])",
         "task 0: field \"title\""},
        {R"([{"id":"a","status":"todo","depth":0,"pos":1,"createdAt":1,"updatedAt":2}])",
         "task 0: field \"title\": missing"},
        {R"([{"id":"a",)" + good + R"(,"tags":["a",1]}])", "task 0: field \"tags\""},
        {R"([{"id":"a",)" + good + R"(,"priority":"urgent"}])",
         "task 0: field \"priority\": unknown priority"},
        {R"([{"id":"a",)" + good + R"(,"dueDate":1.5}])", "task 0: field \"dueDate\""},
        {R"([{"id":"a",)" + good + R"(,"parentId":3}])", "task 0: field \"parentId\""},
        {R"([{"id":"a","title":"x","status":"todo","depth":0,"pos":1,"createdAt":"1","updatedAt":2}])",
         "task 0: field \"createdAt\""},
        {R"([{"id":"a","title":"x","status":"todo","depth":0,"pos":1,"createdAt":1,"updatedAt":1e300}])",
         "task 0: field \"updatedAt\""},
        {"[[]]", "task 0: expected an object"},
    };
    for (const auto& c : cases) {
        auto result = parseTaskList(c.text);
        // Every case must fail, and its error must contain the expected text.
        EXPECT_FALSE(result) << c.text;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.text << " gave: " << result.error;
    }
}

} // namespace
} // namespace nubo
