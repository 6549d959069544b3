#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvorn::platform::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A JSON value as the page posts it and as the shell sends it back.
struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data;

    Value() : data(nullptr) {}
    Value(std::nullptr_t) : data(nullptr) {}
    Value(bool b) : data(b) {}
    Value(double d) : data(d) {}
    Value(int i) : data(static_cast<double>(i)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    template <typename T> bool is() const { return std::holds_alternative<T>(data); }
    template <typename T> const T* as() const { return std::get_if<T>(&data); }

    friend bool operator==(const Value&, const Value&) = default;
};

// Strict RFC 8259 parsing of a whole text; absent when it is not JSON.
// Nesting deeper than 256 levels is refused rather than recursed into.
std::optional<Value> parse(std::string_view text);

// Compact JSON: no white space, every "/" written as "\/", control characters
// escaped, other characters (non-ASCII included) as they are. Absent when the
// value holds a number JSON cannot express (NaN, infinity) or a string that is
// not valid UTF-8.
std::optional<std::string> serialize(const Value& value);

} // namespace halvorn::platform::json
