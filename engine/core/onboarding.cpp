/*
 * Builds the tutorial task list a new user's first bucket opens with, from a fixed table of rows
 * that each give a title, a status and a depth. makeOnboardingTasks walks the table in order,
 * starts each task from newTask(context), spaces positions one POS_GAP apart, links each indented
 * row to the last row seen one level up, and attaches the sample notes to a single row. The result
 * is a pre-order list whose depths and parentIds agree.
 */
#include "core/tree.h"

#include <array>
#include <vector>

namespace nubo {

namespace {

// One table row; id, position and parent are derived when the list is built, not stored here.
struct OnboardingRow {
    std::string_view title;
    Status status;
    int depth;
};

// The tutorial a new user's first bucket opens with: each row teaches one key by being the thing to try.
constexpr std::array<OnboardingRow, 17> ONBOARDING_ROWS = {{
    {"Draft", Status::Draft, 0},
    {"Todo", Status::Todo, 0},
    {"In progress", Status::InProgress, 0},
    {"Complete", Status::Complete, 0},
    {"Released", Status::Released, 0},
    {"\"Tab\" to Indent", Status::Draft, 1},
    {"As deep as you want", Status::Draft, 2},
    {"That's true", Status::Draft, 3},
    {"Shift + Tab to Outdent", Status::Draft, 0},
    {"Command + \u2B06\uFE0F/\u2B07\uFE0F to Reorder", Status::Draft, 0},
    {"Enter for new item", Status::Draft, 0},
    {"Shift + Command + \u2B05\uFE0F/\u27A1\uFE0F to cycle through Status", Status::Draft, 0},
    {"Finally Command + Enter for Notes", Status::Draft, 0},
    {"And thats all \U0001F389 super minimal \u2728", Status::Draft, 0},
    {"Thanks for giving it a try! Hope to see you use it \U0001F929", Status::Complete, 0},
    {"Made with care for people who think in lists \u2764\uFE0F \u2014 the nubo team", Status::Draft, 0},
    {"", Status::Draft, 0},
}};

// Index into ONBOARDING_ROWS of the row that teaches notes (counting from 0, the "Finally Command
// + Enter for Notes" row); it must be moved along with that row if the table is reordered.
constexpr std::size_t NOTES_ROW = 12;

// Shows what the notes editor can hold: marks, a code block and a link, ending in the empty paragraph
// the editor always keeps at the end.
constexpr std::string_view ONBOARDING_NOTES =
    "<p><strong>Write comments <em>in your editor</em></strong></p>"
    "<p>Integrate comments in your editor's content experience with threaded conversations and inline "
    "suggestions. Peak teamwork and app engagement.</p>"
    "<pre><code>const n = \"hello notes\";console.log(\"Note:\", n);</code></pre>"
    "<p>check: <a target=\"_blank\" rel=\"noopener noreferrer nofollow\" "
    "href=\"https://nubo.app\">https://nubo.app</a></p>"
    "<p></p>";

} // namespace

TaskList makeOnboardingTasks(const OpContext& context) {
    TaskList tasks;
    tasks.reserve(ONBOARDING_ROWS.size());
    std::vector<std::string> lastIdAtDepth;
    for (std::size_t row = 0; row < ONBOARDING_ROWS.size(); ++row) {
        const OnboardingRow& entry = ONBOARDING_ROWS[row];
        Task task = newTask(context);
        task.title = entry.title;
        task.status = entry.status;
        task.depth = entry.depth;
        // Positions start one gap in rather than at zero: row 0 gets POS_GAP, row 16 gets 17 *
        // POS_GAP.
        task.pos = POS_GAP * static_cast<double>(row + 1);
        auto depth = static_cast<std::size_t>(entry.depth);
        // Needs each row's depth to be at most one more than the depth of the row before it, so
        // that lastIdAtDepth already holds an entry for depth - 1.
        if (depth > 0) {
            task.parentId = lastIdAtDepth[depth - 1];
        }
        if (row == NOTES_ROW) {
            task.notes = std::string(ONBOARDING_NOTES);
        }
        // Shrinking drops the ids of deeper levels, so a later row cannot take a parent from a
        // subtree that has already closed; e.g. after row 7 (depth 3), row 8 (depth 0) cuts the
        // vector back to one entry.
        lastIdAtDepth.resize(depth + 1);
        lastIdAtDepth[depth] = task.id;
        tasks.push_back(makeTask(std::move(task)));
    }
    return tasks;
}

} // namespace nubo
