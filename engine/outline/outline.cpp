/*
 * Checks and reads imported or pasted outlines, guesses a pasted text's format, and turns read
 * items into new tasks. readOutline bounds the size, accepts only UTF-8 and strips a byte order
 * mark. It then runs the reader for the format and makes depths relative, with no jump of more
 * than one level. outlineToTasks relies on that rule to link each item to its parent. Items
 * holding a stored record keep it; for the rest, lineOf folds their side fields into the title,
 * which then passes through the same line grammar as typed text.
 */
#include "outline/outline.h"

#include "base/ascii_text.h"
#include "core/tree.h"
#include "outline/outline_readers.h"

#include <algorithm>
#include <cstdint>

namespace nubo {

namespace {

/// The first fault in UTF-8, as a reason; nothing for a valid text.
std::optional<std::string> utf8Problem(std::string_view text) {
    // FF FE or FE FF at the start is a UTF-16 byte order mark.
    if (text.size() >= 2 &&
        ((static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) ||
         (static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF))) {
        return "the file is UTF-16; save it as UTF-8";
    }
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // NUL is valid UTF-8 but marks binary data.
            if (c == 0) {
                return "the file holds a NUL byte; it is not text";
            }
            ++i;
            continue;
        }
        // C2–DF lead two bytes, E0–EF three and F0–F4 four. Stray continuations 80–BF, and C0–C1,
        // which only start overlong forms, give 0.
        std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // F5–FF land in the three-byte branch, and the second test refuses them; the third catches
        // a sequence cut off by the end of the text.
        if (length == 0 || (c >= 0xF0 && length != 4) || i + length > text.size()) {
            return "the file is not valid UTF-8 (at byte " + std::to_string(i) + ")";
        }
        std::uint32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return "the file is not valid UTF-8 (at byte " + std::to_string(i) + ")";
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Examples refused: E0 80 80 decodes to 0, an overlong form; ED A0 80 gives the surrogate
        // 0xD800; F4 90 80 80 gives 0x110000.
        bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return "the file is not valid UTF-8 (at byte " + std::to_string(i) + ")";
        }
        i += length;
    }
    return std::nullopt;
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// lineOf leaves out of the line any tag that fails this test, since it cannot be written as a
// token.
bool isTagText(std::string_view tag) {
    return !tag.empty() && isWordChar(tag[0]) &&
           std::all_of(tag.begin(), tag.end(), [](char c) { return isWordChar(c) || c == '-'; });
}

/// The item's line with the fields written beside it added as tokens, so that the title shows what the
/// task holds and the grammar derives the fields from it as from a typed line.
std::string lineOf(const OutlineItem& item, const DateContext& today) {
    std::string line;
    for (char c : item.title) {
        line += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    }
    // Parsed first, so that only fields the title lacks, or gives differently, are appended as
    // tokens, and none appears twice.
    ParsedLine parsed = parseLine(line, today);
    if (item.priority && parsed.priority != item.priority) {
        line += " !";
        line += priorityName(*item.priority);
    }
    for (const auto& tag : item.tags) {
        if (isTagText(tag) &&
            std::find(parsed.tags.begin(), parsed.tags.end(), asciiLower(tag)) == parsed.tags.end()) {
            line += " #" + tag;
        }
    }
    // An assignee with anything other than word characters cannot be a token and is left out.
    if (item.assignee && !item.assignee->empty() &&
        std::all_of(item.assignee->begin(), item.assignee->end(), isWordChar) &&
        parsed.assignee != asciiLower(*item.assignee)) {
        line += " @" + *item.assignee;
    }
    if (item.dueText) {
        // A readable date is appended as a date token only if the title does not already give that
        // date.
        std::optional<TimeMs> due = resolveDate(*item.dueText, today);
        if (due && today.calendar) {
            if (parsed.dueDate != due) {
                line += " /" + formatDate(*due, *today.calendar);
            }
        } else {
            // Not a date this system can read: kept as the words it was, never guessed.
            line += " " + *item.dueText;
        }
    }
    return line;
}

std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string_view outlineFormatName(OutlineFormat format) {
    switch (format) {
    case OutlineFormat::Opml:
        return "opml";
    case OutlineFormat::Markdown:
        return "markdown";
    case OutlineFormat::Text:
        return "text";
    case OutlineFormat::Json:
        return "json";
    }
    return "text";
}

// An exact, case-sensitive match; any other name gives nothing.
std::optional<OutlineFormat> parseOutlineFormat(std::string_view name) {
    for (auto format :
         {OutlineFormat::Opml, OutlineFormat::Markdown, OutlineFormat::Text, OutlineFormat::Json}) {
        if (outlineFormatName(format) == name) {
            return format;
        }
    }
    return std::nullopt;
}

ReadResult<std::vector<OutlineItem>> readJsonOutline(std::string_view text, const OutlineLimits& limits) {
    std::vector<OutlineItem> items;
    std::string error;
    JsonArrayParse parse = parseJsonArray(text, [&](Json& element, std::size_t index) {
        if (index >= limits.maxItems) {
            error = "more than " + std::to_string(limits.maxItems) + " tasks";
            return false;
        }
        auto task = readTask(element);
        if (!task) {
            error = "task " + std::to_string(index) + ": " + task.error;
            return false;
        }
        // The depth must lie in 0 to maxLevels - 1, the same bound that OPML nesting has.
        if (task.value->depth < 0 || task.value->depth >= limits.maxLevels) {
            error = "nesting deeper than " + std::to_string(limits.maxLevels) + " levels";
            return false;
        }
        OutlineItem item;
        item.depth = task.value->depth;
        item.title = task.value->title;
        item.record = std::move(*task.value);
        items.push_back(std::move(item));
        return true;
    });
    if (!parse.isArray) {
        return {std::nullopt, "not a nubo JSON file: expected a list of tasks"};
    }
    if (!parse.error.empty()) {
        return {std::nullopt, "not valid JSON: " + parse.error};
    }
    if (!error.empty()) {
        return {std::nullopt, error};
    }
    return {std::move(items), {}};
}

ReadResult<std::vector<OutlineItem>> readOutline(std::string_view text, OutlineFormat format,
                                                 const OutlineLimits& limits) {
    if (text.size() > limits.maxBytes) {
        return {std::nullopt, "the file is larger than " + std::to_string(limits.maxBytes) + " bytes"};
    }
    // A leading byte order mark passes this check, being the valid sequence EF BB BF, and is
    // stripped next.
    if (auto problem = utf8Problem(text)) {
        return {std::nullopt, *problem};
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    ReadResult<std::vector<OutlineItem>> read;
    switch (format) {
    case OutlineFormat::Opml:
        read = readOpml(text, limits);
        break;
    case OutlineFormat::Markdown:
        read = readMarkdownOutline(text, limits);
        break;
    case OutlineFormat::Text:
        read = readTextOutline(text, limits);
        break;
    case OutlineFormat::Json:
        read = readJsonOutline(text, limits);
        break;
    }
    if (!read) {
        return read;
    }
    // Relative nesting: the shallowest items become top-level, and a jump of several levels is one step,
    // so the items always form a tree wherever they are put.
    auto& items = *read.value;
    // Example: depths 2, 3, 5, 2 become 0, 1, 3, 0, and the clamp to one more than the previous
    // item then gives 0, 1, 2, 0. The first item always ends at 0.
    int shallowest = items.empty() ? 0 : items.front().depth;
    for (const auto& item : items) {
        shallowest = std::min(shallowest, item.depth);
    }
    int previous = -1;
    for (auto& item : items) {
        item.depth = std::min(item.depth - shallowest, previous + 1);
        previous = item.depth;
    }
    return read;
}

// Trailing blanks and breaks, and leading breaks, are ignored: "buy milk\n" is one line and "a\nb"
// is two.
bool isMultiLineText(std::string_view text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    return text.find('\n') != std::string_view::npos;
}

OutlineFormat detectOutlineFormat(std::string_view text) {
    std::string_view start = trimmedView(text);
    while (!start.empty() && (start.front() == '\n' || start.front() == '\r' || start.front() == ' ')) {
        start.remove_prefix(1);
    }
    if (start.substr(0, 5) == "<?xml" || start.substr(0, 5) == "<opml") {
        return OutlineFormat::Opml;
    }
    // A line that, once trimmed, starts with "-", "*" or "+" followed by a space makes the text
    // Markdown.
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        std::string_view line =
            trimmedView(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
            return OutlineFormat::Markdown;
        }
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    return OutlineFormat::Text;
}

TaskList outlineToTasks(const std::vector<OutlineItem>& items, const OutlinePlacement& placement,
                        const DateContext& today, IdSource& ids) {
    TaskList tasks;
    tasks.reserve(items.size());
    // Example: between posAfter 10 and posBefore 20, four items get step 2 and positions 12, 14,
    // 16, 18. With only posBefore, they end POS_GAP before it, POS_GAP apart; otherwise they start
    // POS_GAP after posAfter, or after 0.
    const double count = static_cast<double>(items.size());
    double first = 0;
    double step = POS_GAP;
    if (placement.posBefore) {
        double after =
            placement.posAfter ? *placement.posAfter : *placement.posBefore - POS_GAP * (count + 1);
        step = (*placement.posBefore - after) / (count + 1);
        first = after + step;
    } else {
        first = (placement.posAfter ? *placement.posAfter : 0) + POS_GAP;
    }
    std::vector<std::string> parents;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const OutlineItem& item = items[i];
        Task task;
        if (item.record) {
            task = *item.record;
        } else {
            // Built from the title line with the side fields as tokens, then given the item's
            // status (Draft if none) and its notes, as a task created now.
            task = commitLine(task, lineOf(item, today), today);
            task.status = item.status.value_or(Status::Draft);
            task.notes = item.notes;
            task.createdAt = today.now;
            task.statusChangedAt.reset();
        }
        if (task.notes && task.notes->empty()) {
            task.notes.reset();
        }
        task.updatedAt = today.now;
        // Stored records get fresh ids too, so a record's own id and parent are replaced.
        task.id = generateId(ids);
        task.depth = placement.depth + item.depth;
        task.pos = first + step * static_cast<double>(i);
        // parents holds the latest id at each shallower depth, so truncating it to this depth
        // leaves the parent at the back. This needs readOutline's rule: the first item is at 0,
        // and no item is more than one level below the one before.
        parents.resize(static_cast<std::size_t>(item.depth));
        task.parentId = item.depth == 0 ? placement.parentId : std::optional<std::string>(parents.back());
        parents.push_back(task.id);
        tasks.push_back(makeTask(std::move(task)));
    }
    return tasks;
}

} // namespace nubo
