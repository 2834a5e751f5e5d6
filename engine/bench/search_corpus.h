#pragma once

// Realistic task titles for the search benchmarks: a verb, an object, sometimes a qualifier, and inline
// tokens as users type them. tools/search-bench/corpus.mjs makes the same corpus for the side-by-side
// comparison; keep the two in step.

#include "core/task.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nubo::bench {

class CorpusRandom {
public:
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[next() % N];
    }
    bool chance(std::uint32_t percent) { return next() % 100 < percent; }

private:
    std::uint32_t state_ = 2463534242u;
};

inline constexpr std::array<std::string_view, 20> VERBS = {
    "Fix",     "Add",      "Update", "Review",      "Write",   "Refactor", "Deploy",
    "Test",    "Design",   "Plan",   "Investigate", "Migrate", "Document", "Remove",
    "Improve", "Optimize", "Ship",   "Prepare",     "Call",    "Schedule"};
inline constexpr std::array<std::string_view, 25> OBJECTS = {
    "login page",       "API gateway",   "release notes", "onboarding flow",     "billing service",
    "search index",     "dashboard",     "mobile app",    "database schema",     "CI pipeline",
    "staging server",   "user settings", "payment form",  "notification emails", "error logging",
    "cache layer",      "sign-up form",  "dark mode",     "invoice export",      "team offsite",
    "quarterly report", "design system", "auth tokens",   "load balancer",       "analytics events"};
inline constexpr std::array<std::string_view, 12> QUALIFIERS = {
    "for Safari", "before launch", "in production",    "for the demo", "after review",
    "on staging", "for v2",        "with the new API", "on Android",   "for enterprise customers",
    "again",      "(follow-up)"};
inline constexpr std::array<std::string_view, 10> TAGS = {"ui",   "backend", "ops",   "docs",   "bug",
                                                          "perf", "design",  "infra", "mobile", "security"};
inline constexpr std::array<std::string_view, 3> PRIORITY_WORDS = {"high", "med", "low"};
inline constexpr std::array<std::string_view, 6> PEOPLE = {"maya", "sam", "lee", "ana", "bo", "kim"};

/// `count` tasks with titles and the fields their tokens give. Due dates are days of March 2025 at UTC
/// midnight; the benchmarks that read them use a UTC calendar.
inline TaskListPtr makeCorpus(std::size_t count) {
    CorpusRandom random;
    TaskList tasks;
    tasks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Task task;
        task.id = "task-" + std::to_string(i);
        // Picked in separate statements: the order of operands of + is unspecified, and the
        // JavaScript twin picks the verb first.
        task.title = std::string(random.pick(VERBS)) + " ";
        task.title += random.pick(OBJECTS);
        if (random.chance(40)) {
            task.title += " " + std::string(random.pick(QUALIFIERS));
        }
        if (random.chance(40)) {
            std::string_view tag = random.pick(TAGS);
            task.title += " #" + std::string(tag);
            task.tags.emplace_back(tag);
        }
        if (random.chance(20)) {
            std::string_view word = random.pick(PRIORITY_WORDS);
            task.title += " !" + std::string(word);
            task.priority = word == "high"  ? Priority::High
                            : word == "med" ? Priority::Medium
                                            : Priority::Low;
        }
        if (random.chance(10)) {
            std::string_view person = random.pick(PEOPLE);
            task.title += " @" + std::string(person);
            task.assignee = std::string(person);
        }
        if (random.chance(25)) {
            int day = 1 + static_cast<int>(random.next() % 28);
            task.title += " /" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-03-2025";
            task.dueDate = 1'740'787'200'000 + static_cast<TimeMs>(day - 1) * 86'400'000; // 1 March 2025 UTC
        }
        task.status = static_cast<Status>(random.next() % STATUS_COUNT);
        task.pos = 1000.0 * static_cast<double>(i + 1);
        task.createdAt = 1'740'787'200'000;
        task.updatedAt = task.createdAt;
        tasks.push_back(makeTask(std::move(task)));
    }
    return makeList(std::move(tasks));
}

/// Two-word queries with a typo each, as typed into the command bar.
inline constexpr std::array<std::string_view, 5> FUZZY_QUERIES = {
    "deploi staging", "relase notes", "login paeg", "biling servce", "dashbord mobile"};

} // namespace nubo::bench
