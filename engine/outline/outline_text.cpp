// Markdown task lists and plain indented text, in and out, and the notes' text form.

#include "base/markup_text.h"
#include "outline/outline.h"
#include "outline/outline_readers.h"

#include <algorithm>
#include <cstdint>

namespace nubo {

namespace {

// Strips spaces, tabs, CR and LF from both ends and returns a view into the same buffer, so the
// result lives only as long as the text passed in.
std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// Calls `line` with each line of the text, without its line break.
template <typename F> void forEachLine(std::string_view text, F&& line) {
    std::size_t start = 0;
    // The loop runs while start is at most the size, so text ending in a line break still yields a
    // final empty line, and empty text yields one empty line.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view one = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Dropping a trailing CR makes CRLF text read the same as LF text.
        if (!one.empty() && one.back() == '\r') {
            one.remove_suffix(1);
        }
        // A callback returning false stops the walk; the readers use this to stop at the first
        // limit error.
        if (!line(one)) {
            return;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

// body is a view into the line given to listItemOf; status is set only when the body began with a
// checkbox it recognises.
struct ListItem {
    std::string_view body;
    std::optional<Status> status;
};

/// A Markdown list item ("- ", "* ", "+ ", "1. ", "1) ") and its checkbox, if the text is one.
std::optional<ListItem> listItemOf(std::string_view rest) {
    // marker ends up as the length of the list marker, including the '.' or ')' of a numbered one.
    std::size_t marker = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
        marker = 1;
    } else {
        // Numbered markers take at most nine digits, so "1234567890." fails because the tenth
        // character is a digit, not '.' or ')'.
        while (marker < rest.size() && marker < 9 && rest[marker] >= '0' && rest[marker] <= '9') {
            ++marker;
        }
        // A digit run with nothing after it is not a marker, so a line of just "12" is read as
        // plain text.
        if (marker == 0 || marker >= rest.size() || (rest[marker] != '.' && rest[marker] != ')')) {
            return std::nullopt;
        }
        ++marker;
    }
    // The marker must be followed by a space or tab, or end the line: "-foo" and "1.5" are not
    // items, while a bare "-" is an item with an empty body.
    if (marker < rest.size() && rest[marker] != ' ' && rest[marker] != '\t') {
        return std::nullopt;
    }
    ListItem item;
    item.body = trimmed(rest.substr(std::min(marker, rest.size())));
    // The checkbox must be exactly "[?]" followed by a space or the end, so "[x]done" stays whole;
    // only x, X or a space set a status, and any other mark such as "[-]" leaves the brackets in
    // the title.
    if (item.body.size() >= 3 && item.body[0] == '[' && item.body[2] == ']' &&
        (item.body.size() == 3 || item.body[3] == ' ')) {
        char mark = item.body[1];
        if (mark == 'x' || mark == 'X') {
            item.status = Status::Complete;
        } else if (mark == ' ') {
            item.status = Status::Todo;
        }
        if (item.status) {
            item.body = trimmed(item.body.substr(3));
        }
    }
    return item;
}

std::string levelError(int maxLevels) {
    return "nesting deeper than " + std::to_string(maxLevels) + " levels";
}

std::string countError(std::size_t maxItems) {
    return "more than " + std::to_string(maxItems) + " tasks";
}

// i points at the '&'; on a known name i moves to the ';' so the caller's ++i resumes after it. An
// unknown name, or a ';' more than ten characters away, writes only the '&' and leaves i, so the
// rest is copied as text. A non-breaking space becomes a plain space.
void decodeEntity(std::string_view html, std::size_t& i, std::string& out) {
    auto end = html.find(';', i);
    if (end == std::string_view::npos || end - i > 10) {
        out += '&';
        return;
    }
    std::string_view name = html.substr(i + 1, end - i - 1);
    if (name == "amp") {
        out += '&';
    } else if (name == "lt") {
        out += '<';
    } else if (name == "gt") {
        out += '>';
    } else if (name == "quot") {
        out += '"';
    } else if (name == "apos" || name == "#39") {
        out += '\'';
    } else if (name == "nbsp" || name == "#160") {
        out += ' ';
    } else {
        out += '&';
        return;
    }
    i = end;
}

} // namespace

ReadResult<std::vector<OutlineItem>> readMarkdownOutline(std::string_view text, const OutlineLimits& limits) {
    std::vector<OutlineItem> items;
    std::vector<std::string> noteText; // beside items, the note lines read so far
    std::vector<std::size_t> indents;  // the indentation of each open list level
    std::string error;
    bool lastWasItem = false;
    forEachLine(text, [&](std::string_view line) {
        // A tab counts as four columns and a space as one; at ends at the first non-blank
        // character.
        std::size_t columns = 0;
        std::size_t at = 0;
        for (; at < line.size() && (line[at] == ' ' || line[at] == '\t'); ++at) {
            columns += line[at] == '\t' ? 4 : 1;
        }
        std::string_view rest = line.substr(at);
        // A blank line ends a run-on note, so after it only indented text still joins the last
        // item's note.
        if (trimmed(rest).empty()) {
            lastWasItem = false;
            return true;
        }
        if (auto listItem = listItemOf(rest)) {
            // Levels indented at least as deep as this item are closed, since the item is their
            // sibling or belongs higher: with indents [0, 2], an item at column 2 pops 2 and lands
            // at depth 1.
            while (!indents.empty() && columns <= indents.back()) {
                indents.pop_back();
            }
            // The depth is the number of levels still open, so maxLevels allows depths 0 to
            // maxLevels - 1.
            if (static_cast<int>(indents.size()) >= limits.maxLevels) {
                error = levelError(limits.maxLevels);
                return false;
            }
            OutlineItem item;
            item.depth = static_cast<int>(indents.size());
            item.title = std::string(listItem->body);
            item.status = listItem->status;
            indents.push_back(columns);
            items.push_back(std::move(item));
            noteText.emplace_back();
            lastWasItem = true;
        } else if (!items.empty() && (columns > 0 || lastWasItem)) {
            // Text under an item, indented or running on from it, is that item's note.
            auto& note = noteText.back();
            // A line break goes only between lines of the same note, never before the first.
            note += note.empty() ? "" : "\n";
            note += trimmed(rest);
        } else {
            // Any other line, unindented and not running on from an item, becomes a top-level
            // item; up to six leading '#' followed by a space are dropped as a heading marker, so
            // "## Plan" gives "Plan" while "#tag" is kept whole.
            std::string_view title = trimmed(rest);
            std::size_t hashes = 0;
            while (hashes < title.size() && hashes < 6 && title[hashes] == '#') {
                ++hashes;
            }
            if (hashes > 0 && hashes < title.size() && title[hashes] == ' ') {
                title = trimmed(title.substr(hashes));
            }
            // With no open levels, a list after this line starts again at depth 0.
            indents.clear();
            OutlineItem item;
            item.title = std::string(title);
            items.push_back(std::move(item));
            noteText.emplace_back();
            lastWasItem = true;
        }
        // The count is checked after adding, so exactly maxItems items pass and the next one stops
        // the read.
        if (items.size() > limits.maxItems) {
            error = countError(limits.maxItems);
            return false;
        }
        return true;
    });
    // Any error discards every item read so far.
    if (!error.empty()) {
        return {std::nullopt, error};
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Notes are converted only after all lines are read, because later lines can still add to
        // any item's note.
        items[i].notes = notesTextToHtml(noteText[i]);
    }
    return {std::move(items), {}};
}

ReadResult<std::vector<OutlineItem>> readTextOutline(std::string_view text, const OutlineLimits& limits) {
    std::vector<OutlineItem> items;
    std::string error;
    forEachLine(text, [&](std::string_view line) {
        int level = 0;
        int spaces = 0;
        std::size_t at = 0;
        for (; at < line.size() && (line[at] == ' ' || line[at] == '\t'); ++at) {
            if (line[at] == '\t') {
                // Two spaces make one level; a tab makes one level plus the whole pairs of spaces
                // before it, and an odd space before a tab is dropped: "\t  a" is level 2, and "
                // \t x" is level 2 as well.
                level += 1 + spaces / 2;
                spaces = 0;
            } else {
                ++spaces;
            }
        }
        level += spaces / 2;
        std::string_view title = trimmed(line.substr(at));
        if (title.empty()) {
            return true;
        }
        // Depth is taken as written, so a line may sit several levels below the one before it.
        if (level >= limits.maxLevels) {
            error = levelError(limits.maxLevels);
            return false;
        }
        // Checked before adding, so as in the Markdown reader exactly maxItems items are allowed.
        if (items.size() >= limits.maxItems) {
            error = countError(limits.maxItems);
            return false;
        }
        OutlineItem item;
        item.depth = level;
        item.title = std::string(title);
        items.push_back(std::move(item));
        return true;
    });
    if (!error.empty()) {
        return {std::nullopt, error};
    }
    return {std::move(items), {}};
}

std::string writeMarkdown(const TaskList& tasks) {
    std::string out;
    for (const auto& pointer : tasks) {
        const Task& task = *pointer;
        // Two spaces per depth level, the same indentation readMarkdownOutline reads back as
        // nesting.
        out.append(2 * static_cast<std::size_t>(task.depth), ' ');
        // Only done or not done survives; every status isDone rejects is written as an open box.
        out += isDone(task.status) ? "- [x] " : "- [ ] ";
        for (char c : task.title) {
            // Line breaks in a title become spaces so each task stays on one line.
            out += c == '\n' || c == '\r' ? ' ' : c;
        }
        out += '\n';
        if (task.notes) {
            std::string note = notesHtmlToText(*task.notes);
            // Note lines go one level deeper than the task, so readMarkdownOutline reads them as
            // its note; empty lines are left out.
            forEachLine(note, [&](std::string_view line) {
                if (!line.empty()) {
                    out.append(2 * static_cast<std::size_t>(task.depth + 1), ' ');
                    out += line;
                    out += '\n';
                }
                return true;
            });
        }
    }
    return out;
}

std::string notesHtmlToText(std::string_view html) {
    std::string out;
    // The nesting depth of pre elements: inside one, line breaks are kept as line ends, and
    // outside they become spaces, as in HTML.
    int preformatted = 0;
    // Trims trailing spaces and ends the current line, adding no second break, so runs of block
    // tags leave no empty lines; it adds nothing on empty output or just after a fresh bullet, so
    // "<li><p>x</p></li>" gives "• x".
    auto endLine = [&out] {
        // A list item's own paragraph stays on the item's line.
        constexpr std::string_view BULLET = "• ";
        if (out.size() >= BULLET.size() &&
            std::string_view(out).substr(out.size() - BULLET.size()) == BULLET &&
            (out.size() == BULLET.size() || out[out.size() - BULLET.size() - 1] == '\n')) {
            return;
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
        }
    };
    for (std::size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') {
            // A '<' with no closing '>' ends the conversion and drops the rest.
            auto end = html.find('>', i);
            if (end == std::string_view::npos) {
                break;
            }
            std::string_view tag = html.substr(i + 1, end - i - 1);
            bool closing = !tag.empty() && tag[0] == '/';
            if (closing) {
                tag.remove_prefix(1);
            }
            std::size_t nameEnd = 0;
            // The tag name ends at a space, tab, newline or '/', so "<br/>" gives "br"; attributes
            // are ignored and the name is lowercased in ASCII.
            while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' &&
                   tag[nameEnd] != '\t' && tag[nameEnd] != '\n') {
                ++nameEnd;
            }
            std::string name(tag.substr(0, nameEnd));
            for (char& letter : name) {
                letter = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
            }
            if (name == "pre") {
                // Clamped at zero so a stray closing pre does not turn preformatting off for a
                // later pre.
                preformatted += closing ? -1 : 1;
                preformatted = std::max(preformatted, 0);
            }
            static const std::string_view BLOCKS[] = {"p",  "div", "li", "pre", "blockquote", "h1", "h2",
                                                      "h3", "h4",  "h5", "h6",  "ul",         "ol", "tr"};
            // Opening and closing block tags both end the line, and an opening li then starts a
            // bullet; other tags vanish, keeping their text.
            if (name == "br" || std::find(std::begin(BLOCKS), std::end(BLOCKS), name) != std::end(BLOCKS)) {
                endLine();
                if (name == "li" && !closing) {
                    out += "• ";
                }
            }
            i = end;
        } else if (c == '&') {
            decodeEntity(html, i, out);
        } else if ((c == '\n' || c == '\r') && preformatted == 0) {
            out += ' ';
        } else if (c == '\n') {
            endLine();
            // Inside pre this adds the break even when endLine added none (empty output or a fresh
            // bullet); consecutive breaks still collapse to one.
            if (out.empty() || out.back() != '\n') {
                out += '\n';
            }
        } else {
            out += c;
        }
    }
    // The final endLine trims trailing spaces, and trailing breaks are then removed so the text
    // has no final line break.
    endLine();
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Each non-blank line is trimmed, escaped and wrapped in its own paragraph, blank lines are
// dropped, and text with no such line gives nullopt rather than an empty string.
std::optional<std::string> notesTextToHtml(std::string_view text) {
    std::string html;
    forEachLine(text, [&html](std::string_view line) {
        line = trimmed(line);
        if (!line.empty()) {
            html += "<p>";
            html += escapeMarkup(line);
            html += "</p>";
        }
        return true;
    });
    if (html.empty()) {
        return std::nullopt;
    }
    return html;
}

} // namespace nubo
