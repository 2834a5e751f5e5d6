/*
 * Reads and writes JSON text for the Json value type. Writing walks the value tree through dumpTo,
 * with appendNumber and appendJsonString producing the leaves and the size-bound helpers
 * estimating their length ahead of time. Reading goes through a single-use Parser that walks the
 * text with one offset, keeps only the first error with its offset, and refuses nesting deeper
 * than JSON_MAX_DEPTH. The three entry points differ only in where array elements go: into the
 * tree, to a callback for a top-level array, or to a callback for one array member of the
 * top-level object, which is left empty in the tree.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nubo {

// Linear scan in member order that returns the first member with that name; the parser merges
// repeated names, so in parsed objects the first is the only one.
const Json* Json::find(std::string_view key) const {
    if (!isObject()) {
        return nullptr;
    }
    for (const auto& [name, value] : asObject()) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// An existing name has its value replaced in place, so the member keeps its position; a new name
// is appended and so comes last in dumped text. Needs an object, since asObject asserts the kind.
Json& Json::set(std::string_view key, Json value) {
    auto& members = asObject();
    for (auto& [name, existing] : members) {
        if (name == key) {
            existing = std::move(value);
            return existing;
        }
    }
    members.emplace_back(std::string(key), std::move(value));
    return members.back().second;
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that need no escape go in whole: most texts are one such run.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up count as plain here, so UTF-8 sequences pass through unescaped; 0x7f
        // does too.
        if (byte >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Flushes the plain run before this character, then moves the run's start past it.
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xf]);
        }
    }
    // The tail run after the last escaped character, or the whole text when nothing needed
    // escaping.
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

std::size_t jsonStringSizeBound(std::string_view text) {
    std::size_t size = 2;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        size += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
    return size;
}

std::size_t jsonNumberSizeBound(double number) {
    if (!std::isfinite(number)) {
        return 4; // null
    }
    // Fractions and whole values from 2^53 up are written with %g in appendNumber, so they get
    // that form's worst-case length rather than a count.
    if (number != std::floor(number) || std::fabs(number) >= 9007199254740992.0) {
        return 24; // "-1.2345678901234567e-308", the longest %.17g writes
    }
    std::size_t size = number < 0 ? 2 : 1;
    // Whole values take one character per decimal digit plus one for a minus sign. Example: -1234
    // starts at 2 and the loop runs for 1234, 123 and 12, giving 5, the length of "-1234".
    for (double rest = std::fabs(number); rest >= 10; rest = std::floor(rest / 10)) {
        ++size;
    }
    return size;
}

namespace {

// Whole numbers below 2^53 in magnitude, where every integer is exact, are written as integers
// with no point or exponent, so 3.0 becomes "3"; everything else tries 15, 16 and 17 significant
// digits.
void appendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        // JSON has no infinities; null is what JavaScript's JSON.stringify writes too.
        out += "null";
        return;
    }
    char buffer[32];
    if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number));
        out += buffer;
        return;
    }
    // Shortest text that reads back to the same double.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, number);
        // 0.1 stops at 15 digits as "0.1"; 1e300, whole but past 2^53, comes out as "1e+300". If
        // no precision reads back, the 17-digit text of the last pass stays in buffer, and 17
        // digits are enough for any double.
        if (std::strtod(buffer, nullptr) == number) {
            break;
        }
    }
    out += buffer;
}

// Objects up to this size look for repeated names by comparing every pair, which for them is cheaper
// than sorting.
constexpr std::size_t PAIRWISE_NAME_CHECK = 16;

/// A repeated name keeps the last value in the place of the first, as JavaScript's JSON.parse does. Done
/// once the object is read, by sorting, so that an object of many names costs n log n and not n².
void mergeRepeatedNames(Json::Object& members) {
    const std::size_t count = members.size();
    if (count < 2) {
        return;
    }
    // Filled only once a repeated name turns up, so the usual object costs no allocation here.
    std::vector<bool> dropped;
    // Moves the later value into the earlier member's slot and marks the later one for removal;
    // the resize only allocates on the first call.
    auto merge = [&](std::size_t first, std::size_t later) {
        dropped.resize(count, false);
        members[first].second = std::move(members[later].second);
        dropped[later] = true;
    };
    if (count <= PAIRWISE_NAME_CHECK) {
        for (std::size_t later = 1; later < count; ++later) {
            for (std::size_t first = 0; first < later; ++first) {
                // The earliest member with the name is found first, so every repeat merges into it
                // and the last repeat's value is what stays. Example: a=1, b=2, a=3 leaves a=3,
                // b=2.
                if (members[first].first == members[later].first && (dropped.empty() || !dropped[first])) {
                    merge(first, later);
                    break;
                }
            }
        }
    } else {
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        // Equal names stay in the order they were written, so each run starts at the first of them.
        std::sort(order.begin(), order.end(), [&members](std::size_t a, std::size_t b) {
            int compared = members[a].first.compare(members[b].first);
            return compared != 0 ? compared < 0 : a < b;
        });
        // Walks runs of equal names in sorted order; within a run the indices ascend, so
        // order[run] is the first written and order[end - 1] the last.
        for (std::size_t run = 0; run < count;) {
            std::size_t end = run + 1;
            while (end < count && members[order[end]].first == members[order[run]].first) {
                ++end;
            }
            if (end - run > 1) {
                // Only the last value survives, so one move into the first slot is enough; merge
                // marks the last, and the loop below marks those between. merge must run first
                // because it sizes dropped before the loop writes to it. Example: indices 2, 5 and
                // 9 share a name: 9's value moves to 2, and 5 and 9 are dropped.
                merge(order[run], order[end - 1]);
                for (std::size_t k = run + 1; k + 1 < end; ++k) {
                    dropped[order[k]] = true;
                }
            }
            run = end;
        }
    }
    if (dropped.empty()) {
        return;
    }
    // Compacts in place, keeping the survivors in their original order, then trims the tail.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!dropped[i]) {
            if (kept != i) {
                members[kept] = std::move(members[i]);
            }
            ++kept;
        }
    }
    members.resize(kept);
}

using ElementSink = std::function<bool(Json&, std::size_t)>;

// Single-use reader over a borrowed text: a string_view does not own its bytes, so the text must
// outlive the parser, and each entry point uses it for one call. Every method advances at_, and
// failures return false up the call chain with the first message kept in error_.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    /// The top-level object's array member `name` goes to `sink` element by element.
    JsonStreamedParse runStreaming(std::string_view name, const ElementSink& sink) {
        streamedName_ = name;
        streamedSink_ = &sink;
        // Setting the name and sink before run is what lets parseObject divert that member; the
        // count is read after run returns, whether it succeeded or not.
        JsonStreamedParse result{run(), 0};
        result.memberCount = streamedCount_;
        return result;
    }

    JsonParseResult run() {
        Json value;
        if (!parseValue(value, 0)) {
            return {std::nullopt, error_};
        }
        skipSpace();
        // Anything but white space after the first value fails, so "1 2" is not accepted.
        if (at_ != text_.size()) {
            fail("unexpected text after the value");
            return {std::nullopt, error_};
        }
        return {std::move(value), {}};
    }

    // Parses elements one at a time at depth 1, as if each sat inside the top-level array, and
    // hands each to element before reading the separator; an early stop leaves the rest of the
    // text unread and unchecked.
    JsonArrayParse runArray(const std::function<bool(Json&, std::size_t)>& element) {
        JsonArrayParse result;
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != '[') {
            // Not an array, or not JSON at all: which one is for the whole-text parse to say.
            auto whole = Parser(text_).run();
            result.isArray = false;
            // Valid JSON that is not an array leaves error empty; invalid text gets the whole-text
            // parse's message, the same one parseJson would give.
            result.error = whole ? std::string() : whole.error;
            return result;
        }
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
        } else {
            for (std::size_t index = 0;; ++index) {
                Json value;
                if (!parseValue(value, 1)) {
                    result.error = error_;
                    return result;
                }
                // value is not read again after this call, so the callback may take it apart.
                if (!element(value, index)) {
                    result.stopped = true;
                    return result;
                }
                After after = afterElement(']');
                if (after == After::Next) {
                    continue;
                }
                if (after == After::Closed) {
                    break;
                }
                result.error = error_;
                return result;
            }
        }
        skipSpace();
        if (at_ != text_.size()) {
            fail("unexpected text after the value");
            result.error = error_;
        }
        return result;
    }

private:
    // Keeps only the first message, so a later fail on the way out cannot replace the one that
    // says where reading stopped. It always returns false, so callers can return its result
    // directly.
    bool fail(const char* what) {
        if (error_.empty()) {
            error_ = std::string(what) + " at offset " + std::to_string(at_);
        }
        return false;
    }

    enum class After { Next, Closed, Failed };

    /// What follows an element of an array or object: a comma (another element), the closing bracket, or
    /// anything else, which fails.
    After afterElement(char close) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ',') {
            ++at_;
            return After::Next;
        }
        if (at_ < text_.size() && text_[at_] == close) {
            ++at_;
            return After::Closed;
        }
        fail(close == ']' ? "expected ',' or ']'" : "expected ',' or '}'");
        return After::Failed;
    }

    // Only JSON's four white space characters; form feed and vertical tab, which isAsciiSpace
    // accepts, are not space here and make the text fail.
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    bool consume(std::string_view word) {
        // substr clamps at the end of the text, so a literal cut short, like "tru" at the very
        // end, simply fails to match.
        if (text_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    bool parseValue(Json& out, int depth) {
        // Each object or array passes depth + 1 to its members, so the top-level value is at 0,
        // and a value nested 65 levels in fails here before any of it is read.
        if (depth > JSON_MAX_DEPTH) {
            return fail("nesting too deep");
        }
        skipSpace();
        if (at_ >= text_.size()) {
            return fail("unexpected end of text");
        }
        switch (text_[at_]) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"': {
            std::string text;
            if (!parseString(text)) {
                return false;
            }
            out = Json(std::move(text));
            return true;
        }
        case 't':
            if (consume("true")) {
                out = Json(true);
                return true;
            }
            return fail("invalid literal");
        case 'f':
            if (consume("false")) {
                out = Json(false);
                return true;
            }
            return fail("invalid literal");
        case 'n':
            if (consume("null")) {
                out = Json();
                return true;
            }
            return fail("invalid literal");
        default:
            // Every other first character, digits and minus included, goes to parseNumber, which
            // reports anything that cannot start a number as an invalid value.
            return parseNumber(out);
        }
    }

    bool parseObject(Json& out, int depth) {
        // Entered on the '{'. Members are collected in written order, and repeated names are
        // merged once the closing brace is read.
        ++at_;
        Json::Object members;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            out = Json(std::move(members));
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return fail("expected a member name");
            }
            std::string name;
            if (!parseString(name)) {
                return false;
            }
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return fail("expected ':'");
            }
            ++at_;
            Json value;
            skipSpace();
            // Only members of the top-level object are diverted, and only when their value starts
            // with '['; a member of that name holding anything else, or nested deeper, is parsed
            // normally. Passing depth + 1 keeps the elements at the depth they would have in the
            // tree.
            if (depth == 0 && streamedSink_ != nullptr && name == streamedName_ && at_ < text_.size() &&
                text_[at_] == '[') {
                ++streamedCount_;
                if (!parseArray(value, depth + 1, streamedSink_)) {
                    return false;
                }
            } else if (!parseValue(value, depth + 1)) {
                return false;
            }
            // A diverted member is stored too, as the empty array that parseArray left in value.
            members.emplace_back(std::move(name), std::move(value));
            After after = afterElement('}');
            if (after == After::Next) {
                continue;
            }
            if (after == After::Closed) {
                // Merging and assigning happen only on success; on failure the partial object is
                // discarded and out is left untouched.
                mergeRepeatedNames(members);
                out = Json(std::move(members));
            }
            return after == After::Closed;
        }
    }

    /// With `sink`, each element goes to it as soon as it is read and `out` becomes an empty array.
    bool parseArray(Json& out, int depth, const ElementSink* sink = nullptr) {
        // Entered on the '['. Elements handed to a sink still count toward the depth limit.
        ++at_;
        Json::Array items;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            out = Json(std::move(items));
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            Json value;
            if (!parseValue(value, depth + 1)) {
                return false;
            }
            if (sink != nullptr) {
                (*sink)(value, index); // the whole text is still checked, whatever the sink answers
            } else {
                items.push_back(std::move(value));
            }
            After after = afterElement(']');
            if (after == After::Next) {
                continue;
            }
            if (after == After::Closed) {
                out = Json(std::move(items));
            }
            return after == After::Closed;
        }
    }

    // Reads exactly four hex digits in either letter case, most significant first, e.g. "00e9"
    // gives 0xE9; at_ moves past each digit read, including one that fails.
    bool parseHex4(unsigned& out) {
        if (at_ + 4 > text_.size()) {
            return fail("truncated \\u escape");
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return fail("invalid \\u escape");
            }
        }
        return true;
    }

    // Encodes a code point as one to four UTF-8 bytes; parseString passes at most 0x10FFFF and
    // never a surrogate. Example: 0xE9 is below 0x800, giving 0xC3 then 0xA9.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool parseString(std::string& out) {
        // Entered on the opening quote; returns with at_ just past the closing one. Unescaped
        // bytes, UTF-8 included, are copied as they are.
        ++at_; // opening quote
        for (;;) {
            if (at_ >= text_.size()) {
                return fail("unterminated string");
            }
            char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // Raw control bytes, a literal line break among them, are not allowed inside JSON
            // strings and must be written as escapes.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character in string");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return fail("unterminated string");
            }
            char escape = text_[at_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned code = 0;
                if (!parseHex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                    std::size_t save = at_;
                    at_ += 2;
                    unsigned low = 0;
                    if (!parseHex4(low)) {
                        return false;
                    }
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // Not a low surrogate: rewind to the second escape so it is read again as
                        // a character of its own, and the lone high half becomes U+FFFD.
                        at_ = save;
                        code = 0xFFFD;
                    }
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    code = 0xFFFD; // a lone surrogate cannot be written as UTF-8
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    // Checks JSON's number grammar here, since strtod would also accept forms JSON forbids such as
    // "+1", ".5" or "inf"; only the checked span is converted.
    bool parseNumber(Json& out) {
        std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        auto digits = [&] {
            std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
            }
            return at_ - from;
        };
        std::size_t intDigits = digits();
        if (intDigits == 0) {
            return fail("invalid value");
        }
        // Example: "012" fails here, while "0", "-0" and "0.12" pass, since only an integer part
        // of more than one digit is checked.
        if (intDigits > 1 && text_[at_ - intDigits] == '0') {
            return fail("leading zero in number");
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0) {
                return fail("invalid number");
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (digits() == 0) {
                return fail("invalid number");
            }
        }
        // Copied because strtod needs a terminated string and a string_view need not be one. A
        // literal too large for a double, such as 1e400, reads as infinity, which dump writes as
        // null.
        std::string literal(text_.substr(start, at_ - start));
        out = Json(std::strtod(literal.c_str(), nullptr));
        return true;
    }

    std::string_view text_;
    // Offset of the next unread byte; it never goes past text_.size().
    std::size_t at_ = 0;
    std::string error_;
    std::string_view streamedName_;
    // Set only by runStreaming; while it is null, parseObject never diverts a member.
    const ElementSink* streamedSink_ = nullptr;
    // Counts each top-level member of the streamed name whose value is an array, repeats included.
    int streamedCount_ = 0;
};

} // namespace

// Recursive walk that writes no white space; object members come out in stored order, so a text
// parsed and dumped again keeps its member order, with repeated names already merged.
void Json::dumpTo(std::string& out) const {
    switch (kind()) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Bool:
        out += asBool() ? "true" : "false";
        break;
    case Kind::Number:
        appendNumber(out, asNumber());
        break;
    case Kind::String:
        appendJsonString(out, asString());
        break;
    case Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : asArray()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            item.dumpTo(out);
        }
        out.push_back(']');
        break;
    }
    case Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, value] : asObject()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            appendJsonString(out, name);
            out.push_back(':');
            value.dumpTo(out);
        }
        out.push_back('}');
        break;
    }
    }
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

// Each entry point builds a fresh Parser, so no state carries over from one call to the next.
JsonParseResult parseJson(std::string_view text) {
    return Parser(text).run();
}

JsonArrayParse parseJsonArray(std::string_view text, const std::function<bool(Json&, std::size_t)>& element) {
    return Parser(text).runArray(element);
}

JsonStreamedParse parseJsonStreamingMember(std::string_view text, std::string_view name,
                                           const std::function<bool(Json&, std::size_t)>& element) {
    return Parser(text).runStreaming(name, element);
}

} // namespace nubo
