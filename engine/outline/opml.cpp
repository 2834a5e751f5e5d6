// OPML in and out. The reader is a small XML reader for the subset OPML uses: elements, attributes,
// comments, processing instructions, CDATA and the five predefined entities plus character references.
// A document type declaration is refused outright, so no entity can be declared, expanded or fetched.

#include "base/ascii_text.h"
#include "base/markup_text.h"
#include "core/tree.h"
#include "outline/outline.h"
#include "outline/outline_readers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace nubo {

namespace {

// Reads OPML into a flat list of outline items with nesting depths, and writes a task list back
// out as OPML. OpmlReader makes one forward pass: it checks the text between tags and dispatches
// on what follows each "<". A stack of open elements checks that tags pair up and remembers which
// outline elements added a level. Only outline elements inside the root's body child become items;
// decodeText decodes their attributes and itemOf maps them. writeOpml keeps a stack of open depths
// and closes outline elements once a later task is no deeper.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every byte from 0x80 up counts, so a UTF-8 name passes byte by byte without decoding. A name may
// begin with any of these characters, digits included.
bool isNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || u >= 0x80;
}

// Example: 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// Decodes character data: the predefined entities and character references; any other reference is an
/// error, since nothing can declare it. Literal line breaks and tabs in attribute values read as spaces,
/// as XML normalises them.
std::optional<std::string> decodeText(std::string_view raw, bool attribute, std::string& error) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Text between tags is cut at the next "<" before it gets here, so this refusal applies to
        // attribute values.
        if (c == '<') {
            error = "a \"<\" inside a value";
            return std::nullopt;
        }
        if (c != '&') {
            out += attribute && (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
            continue;
        }
        // The reference must close within 12 bytes of its "&". The first failed search ends the
        // decode, so a scan to the end of the text happens at most once and the work stays linear.
        auto end = raw.find(';', i);
        if (end == std::string_view::npos || end - i > 12) {
            error = "a \"&\" that starts no entity";
            return std::nullopt;
        }
        std::string_view name = raw.substr(i + 1, end - i - 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            if (digits.empty()) {
                error = "an empty character reference";
                return std::nullopt;
            }
            for (char d : digits) {
                int value = -1;
                if (d >= '0' && d <= '9') {
                    value = d - '0';
                } else if (hex && d >= 'a' && d <= 'f') {
                    value = d - 'a' + 10;
                } else if (hex && d >= 'A' && d <= 'F') {
                    value = d - 'A' + 10;
                }
                if (value < 0) {
                    error = "a malformed character reference";
                    return std::nullopt;
                }
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
                // Stops once past Unicode's range, so the value cannot overflow 32 bits; the check
                // below then refuses it.
                if (code > 0x10FFFF) {
                    break;
                }
            }
            // Zero, surrogates and values past 0x10FFFF name no character that UTF-8 can carry.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                error = "a character reference to no character";
                return std::nullopt;
            }
            appendUtf8(out, code);
        } else {
            error = "the entity \"&" + std::string(name) + ";\" is not defined (entities are not accepted)";
            return std::nullopt;
        }
        i = end;
    }
    return out;
}

// The name is a view of the document text and lives no longer than it; the value is the decoded
// copy.
struct Attribute {
    std::string_view name;
    std::string value;
};

/// One reader pass over the document; `pos_` only moves forward, so the work is linear in the text.
class OpmlReader {
public:
    OpmlReader(std::string_view text, const OutlineLimits& limits) : text_(text), limits_(limits) {}

    // Items come out only when the whole document reads cleanly; a failure gives the error alone,
    // never a partial list.
    ReadResult<std::vector<OutlineItem>> read() {
        if (!readDocument()) {
            return {std::nullopt, "not a valid OPML file: " + error_};
        }
        return {std::move(items_), {}};
    }

private:
    // Returns false, so each check can end with return fail(...) and report the first fault.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool startsWith(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }

    bool skipPast(std::string_view terminator, std::string_view what) {
        auto end = text_.find(terminator, pos_);
        if (end == std::string_view::npos) {
            return fail("an unterminated " + std::string(what));
        }
        pos_ = end + terminator.size();
        return true;
    }

    // Every branch moves pos_ forward or fails, so the loop ends. The text up to each "<" is
    // checked before the markup there.
    bool readDocument() {
        bool sawRoot = false;
        while (pos_ < text_.size()) {
            std::size_t lt = text_.find('<', pos_);
            std::string_view chars = text_.substr(pos_, lt == std::string_view::npos ? lt : lt - pos_);
            if (!checkCharacters(chars, !stack_.empty())) {
                return false;
            }
            if (lt == std::string_view::npos) {
                break;
            }
            pos_ = lt;
            if (startsWith("<?")) {
                if (!readProcessingInstruction()) {
                    return false;
                }
            } else if (startsWith("<!--")) {
                if (!skipPast("-->", "comment")) {
                    return false;
                }
            } else if (startsWith("<![CDATA[")) {
                // Skipped unread: no item takes its text from element content.
                if (stack_.empty()) {
                    return fail("character data outside the document's element");
                }
                if (!skipPast("]]>", "CDATA section")) {
                    return false;
                }
            } else if (startsWith("<!")) {
                return fail("document type declarations are not accepted (no entities, no external files)");
            } else if (startsWith("</")) {
                if (!readEndTag()) {
                    return false;
                }
            } else {
                // sawRoot is set before the tag is read, so a second top-level element is refused
                // here.
                if (stack_.empty() && sawRoot) {
                    return fail("more than one document element");
                }
                sawRoot = true;
                if (!readStartTag()) {
                    return false;
                }
            }
        }
        if (!sawRoot) {
            return fail("no <opml> element");
        }
        if (!stack_.empty()) {
            return fail("the element <" + std::string(stack_.back().name) + "> is never closed");
        }
        return true;
    }

    // Inside the root, text is decoded only when it holds an "&", so that bad or undeclared
    // references are refused; the decoded text is not kept.
    bool checkCharacters(std::string_view chars, bool inside) {
        if (!inside) {
            if (!std::all_of(chars.begin(), chars.end(), isSpace)) {
                return fail("text outside the document's element");
            }
            return true;
        }
        std::string error;
        if (chars.find('&') != std::string_view::npos && !decodeText(chars, false, error)) {
            return fail(error);
        }
        return true;
    }

    bool readProcessingInstruction() {
        std::size_t start = pos_;
        if (!skipPast("?>", "processing instruction")) {
            return false;
        }
        // Example: "<?xml version="1.0"?>" at 0 leaves pos_ at 21, so the body is the 17 bytes
        // from offset 2.
        std::string_view body = text_.substr(start + 2, pos_ - start - 4);
        if (body.substr(0, 4) == "xml " || body == "xml") {
            // readOutline strips a byte order mark first, so the declaration can sit at byte 0.
            if (start != 0) {
                return fail("the XML declaration must come first");
            }
            // No encoding means UTF-8. The value is what lies between the first quote after the
            // word and the next quote of the same kind.
            auto at = body.find("encoding");
            if (at != std::string_view::npos) {
                auto quote = body.find_first_of("\"'", at);
                auto close = quote == std::string_view::npos ? quote : body.find(body[quote], quote + 1);
                if (close == std::string_view::npos) {
                    return fail("a malformed XML declaration");
                }
                // Lowercased, so "UTF-8" passes.
                std::string encoding = asciiLower(body.substr(quote + 1, close - quote - 1));
                if (encoding != "utf-8" && encoding != "utf8" && encoding != "us-ascii") {
                    return fail("the file is in the encoding \"" + encoding + "\"; only UTF-8 is read");
                }
            }
        }
        return true;
    }

    std::string_view readName() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && isNameChar(text_[pos_])) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    void skipSpaces() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) {
            ++pos_;
        }
    }

    // The name must match the innermost open element, so tags must nest properly.
    bool readEndTag() {
        pos_ += 2;
        std::string_view name = readName();
        skipSpaces();
        if (pos_ >= text_.size() || text_[pos_] != '>') {
            return fail("a malformed end tag");
        }
        ++pos_;
        if (stack_.empty() || stack_.back().name != name) {
            return fail("the end tag </" + std::string(name) + "> closes no open element");
        }
        if (stack_.back().countsLevel) {
            --outlineLevels_;
        }
        // A size of 2 means this body is the root's direct child, and the item region ends here.
        if (name == "body" && stack_.size() == 2) {
            inBody_ = 0;
        }
        stack_.pop_back();
        return true;
    }

    // Self-closing elements are never pushed, so the stack holds only elements that still await an
    // end tag.
    bool readStartTag() {
        ++pos_;
        std::string_view name = readName();
        if (name.empty()) {
            return fail("a \"<\" that starts no element");
        }
        std::vector<Attribute> attributes;
        bool selfClosing = false;
        for (;;) {
            // If no whitespace was skipped before an attribute, as in <a x="1"y="2">, the tag is
            // refused below.
            std::size_t before = pos_;
            skipSpaces();
            if (pos_ >= text_.size()) {
                return fail("an unterminated tag <" + std::string(name) + ">");
            }
            if (text_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (startsWith("/>")) {
                pos_ += 2;
                selfClosing = true;
                break;
            }
            if (pos_ == before) {
                return fail("attributes of <" + std::string(name) + "> must be separated by spaces");
            }
            std::string_view attributeName = readName();
            skipSpaces();
            if (attributeName.empty() || pos_ >= text_.size() || text_[pos_] != '=') {
                return fail("a malformed attribute in <" + std::string(name) + ">");
            }
            ++pos_;
            skipSpaces();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
                return fail("an attribute value without quotes in <" + std::string(name) + ">");
            }
            char quote = text_[pos_++];
            // The value ends at the next quote of the opening kind, so the other kind may appear
            // inside.
            auto close = text_.find(quote, pos_);
            if (close == std::string_view::npos) {
                return fail("an unterminated attribute value in <" + std::string(name) + ">");
            }
            std::string error;
            auto value = decodeText(text_.substr(pos_, close - pos_), true, error);
            if (!value) {
                return fail(error);
            }
            pos_ = close + 1;
            attributes.push_back({attributeName, std::move(*value)});
        }

        if (stack_.empty() && name != "opml") {
            return fail("the document element is <" + std::string(name) + ">, not <opml>");
        }
        // Only a body directly under <opml> starts the item region.
        if (name == "body" && stack_.size() == 1) {
            inBody_ = 1;
        }
        bool countsLevel = false;
        if (name == "outline" && inBody_ > 0) {
            // outlineLevels_ is this item's depth; with maxLevels 1000, depths 0 to 999 pass.
            if (static_cast<int>(outlineLevels_) >= limits_.maxLevels) {
                return fail("nesting deeper than " + std::to_string(limits_.maxLevels) + " levels");
            }
            if (items_.size() >= limits_.maxItems) {
                return fail("more than " + std::to_string(limits_.maxItems) + " tasks");
            }
            items_.push_back(itemOf(attributes, static_cast<int>(outlineLevels_)));
            // A self-closing outline has no end tag and no children, so it adds no level.
            if (!selfClosing) {
                ++outlineLevels_;
                countsLevel = true;
            }
        }
        if (!selfClosing) {
            // Other elements may nest too; the same bound keeps the stack small.
            if (stack_.size() > static_cast<std::size_t>(limits_.maxLevels) + 8) {
                // At most maxLevels + 9 elements stay open, which is 1009 with the default limit.
                return fail("nesting deeper than " + std::to_string(limits_.maxLevels) + " levels");
            }
            stack_.push_back({name, countsLevel});
        }
        return true;
    }

    // Values are moved out of `attributes`. For a repeated text, status, priority or tags
    // attribute, the last one wins. A non-empty notes beats _note in either order: a later notes
    // replaces it, and a later _note is skipped.
    static OutlineItem itemOf(std::vector<Attribute>& attributes, int depth) {
        OutlineItem item;
        item.depth = depth;
        for (auto& [name, value] : attributes) {
            if (name == "text") {
                item.title = std::move(value);
            } else if (name == "status") {
                item.status = parseStatus(asciiLower(value));
            } else if (name == "priority") {
                item.priority = parsePriority(asciiLower(value));
                if (!item.priority) {
                    item.priority = priorityFromAlias(asciiLower(value));
                }
            } else if (name == "dueDate") {
                // Kept as text; lineOf later resolves it to a date or keeps the words.
                if (!value.empty()) {
                    item.dueText = std::move(value);
                }
            } else if (name == "tags") {
                item.tags = splitTagList(value);
            } else if (name == "assignee") {
                // An empty value or a lone "@" leaves no assignee.
                std::string_view person = value;
                if (!person.empty() && person.front() == '@') {
                    person.remove_prefix(1);
                }
                if (!person.empty()) {
                    item.assignee = std::string(person);
                }
            } else if (name == "notes") {
                if (!value.empty()) {
                    item.notes = std::move(value);
                }
            } else if (name == "_note") {
                // The plain-text note other outliners write.
                if (!item.notes) {
                    item.notes = notesTextToHtml(value);
                }
            }
            // Any other attribute is not ours and is ignored.
        }
        return item;
    }

    std::string_view text_;
    const OutlineLimits& limits_;
    std::size_t pos_ = 0;
    // countsLevel records whether this element raised outlineLevels_, so that its end tag can undo
    // it.
    struct Open {
        std::string_view name;
        bool countsLevel = false;
    };
    std::vector<Open> stack_;
    std::size_t outlineLevels_ = 0;
    // 1 while inside the root's body child, else 0.
    int inBody_ = 0;
    std::vector<OutlineItem> items_;
    std::string error_;
};

// The name is written raw, so callers pass fixed names; the value is escaped for a double-quoted
// attribute.
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscapedMarkup(out, value, MarkupPlace::Attribute);
    out += '"';
}

std::string isoDate(TimeMs time, const Calendar& calendar) {
    LocalDate date = calendar.dateOf(time);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

} // namespace

// Example: "#Work, home work" gives work, then home, and the repeated work is dropped. Only "#"
// signs that open a tag are dropped; "a#b" keeps its "#".
std::vector<std::string> splitTagList(std::string_view text) {
    std::vector<std::string> tags;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            std::string tag = asciiLower(current);
            if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
                tags.push_back(std::move(tag));
            }
            current.clear();
        }
    };
    for (char c : text) {
        if (c == ',' || isSpace(c)) {
            flush();
        } else if (c == '#' && current.empty()) {
            continue;
        } else {
            current += c;
        }
    }
    flush();
    return tags;
}

ReadResult<std::vector<OutlineItem>> readOpml(std::string_view text, const OutlineLimits& limits) {
    OpmlReader reader(text, limits);
    return reader.read();
}

std::string writeOpml(std::string_view name, const TaskList& tasks, const Calendar& calendar) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head>\n    <title>";
    out += escapeMarkup(name);
    out += "</title>\n  </head>\n  <body>\n";
    // Open elements, closed when a later task is not deeper. Indentation stops growing at some depth so
    // that a very deep tree does not write quadratic whitespace.
    std::vector<int> open;
    // Two levels for opml and body, plus the depth capped at 32: level 0 indents 4 spaces and
    // level 40 indents 68.
    auto indent = [&out](std::size_t level) { out.append(2 * (std::min<std::size_t>(level, 32) + 2), ' '); };
    // Example: with depths 0 and 1 open, a task at depth 1 closes the depth-1 element and becomes
    // its sibling.
    auto closeTo = [&](int depth) {
        while (!open.empty() && open.back() >= depth) {
            indent(open.size() - 1);
            out += "</outline>\n";
            open.pop_back();
        }
    };
    // Children are read off the next task's depth, so tasks must come in tree order, each parent
    // before its descendants.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = *tasks[i];
        closeTo(task.depth);
        indent(open.size());
        out += "<outline";
        appendAttribute(out, "text", task.title);
        appendAttribute(out, "status", statusName(task.status));
        if (task.priority) {
            appendAttribute(out, "priority", priorityName(*task.priority));
        }
        if (task.dueDate) {
            appendAttribute(out, "dueDate", isoDate(*task.dueDate, calendar));
        }
        if (!task.tags.empty()) {
            std::string joined;
            for (const auto& tag : task.tags) {
                // Comma-joined, as splitTagList splits them on reading.
                joined += joined.empty() ? "" : ",";
                joined += tag;
            }
            appendAttribute(out, "tags", joined);
        }
        if (task.assignee) {
            appendAttribute(out, "assignee", *task.assignee);
        }
        if (task.notes) {
            appendAttribute(out, "notes", *task.notes);
        }
        // Only a task whose next task is deeper opens an element.
        bool hasChildren = i + 1 < tasks.size() && tasks[i + 1]->depth > task.depth;
        if (hasChildren) {
            out += ">\n";
            open.push_back(task.depth);
        } else {
            out += "/>\n";
        }
    }
    closeTo(0);
    out += "  </body>\n</opml>\n";
    return out;
}

} // namespace nubo
