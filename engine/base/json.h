#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nubo {

/// A JSON value. Small and exception-free so the same code runs natively and in WebAssembly; objects keep
/// their members in insertion order so that written texts are stable.
class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool value) : value_(value) {}
    Json(double value) : value_(value) {}
    Json(int value) : value_(static_cast<double>(value)) {}
    Json(std::int64_t value) : value_(static_cast<double>(value)) {}
    Json(std::size_t value) : value_(static_cast<double>(value)) {}
    Json(std::string value) : value_(std::move(value)) {}
    Json(std::string_view value) : value_(std::string(value)) {}
    Json(const char* value) : value_(std::string(value)) {}
    Json(Array value) : value_(std::move(value)) {}
    Json(Object value) : value_(std::move(value)) {}
    template <typename T> Json(const std::optional<T>& value) {
        if (value) {
            *this = Json(*value);
        }
    }

    static Json array() { return Json(Array{}); }
    static Json object() { return Json(Object{}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Accessors assert the kind; check it first when reading outside input.
    bool asBool() const { return std::get<bool>(value_); }
    double asNumber() const { return std::get<double>(value_); }
    const std::string& asString() const { return std::get<std::string>(value_); }
    const Array& asArray() const { return std::get<Array>(value_); }
    Array& asArray() { return std::get<Array>(value_); }
    const Object& asObject() const { return std::get<Object>(value_); }
    Object& asObject() { return std::get<Object>(value_); }

    /// The member named `key` of an object; null for a missing member or a value that is not an object.
    const Json* find(std::string_view key) const;
    /// Sets a member of an object, replacing an existing one of that name.
    Json& set(std::string_view key, Json value);
    /// Appends to an array.
    void push(Json value) { asArray().push_back(std::move(value)); }

    /// Compact JSON text.
    std::string dump() const;
    void dumpTo(std::string& out) const;

    bool operator==(const Json&) const = default;

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_;
};

/// The outcome of reading a JSON text: a value, or an error text saying what and where.
struct JsonParseResult {
    std::optional<Json> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

/// Nesting deeper than this is refused rather than risk the stack on hostile input.
inline constexpr int JSON_MAX_DEPTH = 64;

[[nodiscard]] JsonParseResult parseJson(std::string_view text);

/// The outcome of parseJsonArray.
struct JsonArrayParse {
    /// False when the text is JSON but its value is not an array; `element` was not called.
    bool isArray = true;
    /// What is wrong with the text as JSON, or empty; the elements before the fault were handed out.
    std::string error;
    /// True when `element` asked to stop.
    bool stopped = false;
};

/// Reads a JSON text whose value is an array, handing each element to `element` (with its index) as soon
/// as it is read, so a long list never exists as one tree: reading a large list element by element needs
/// a fraction of the memory, and most of the time of a whole-text parse is spent obtaining that memory.
/// `element` may take the value apart; it answers false to stop.
[[nodiscard]] JsonArrayParse
parseJsonArray(std::string_view text, const std::function<bool(Json& element, std::size_t index)>& element);

/// The outcome of parseJsonStreamingMember.
struct JsonStreamedParse {
    JsonParseResult parsed;
    /// How often the streamed member was met as an array: more than once, the elements of every one were
    /// handed out, where a whole-text parse keeps only the last.
    int memberCount = 0;
};

/// Reads a JSON text like parseJson, except that the elements of the array member `name` of the
/// top-level object go to `element` one by one as they are read (as parseJsonArray hands them out), and
/// that member is an empty array in the value returned: a message whose bulk is one long list then never
/// exists as one tree. `element`'s answer is ignored; the whole text is always checked.
[[nodiscard]] JsonStreamedParse
parseJsonStreamingMember(std::string_view text, std::string_view name,
                         const std::function<bool(Json&, std::size_t)>& element);

/// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);
/// At least the length appendJsonString writes for `text`, and close to it: for reserving a buffer once.
std::size_t jsonStringSizeBound(std::string_view text);
/// At least the length of `number` as a JSON value (exact for whole numbers).
std::size_t jsonNumberSizeBound(double number);

} // namespace nubo
