/*
 * Turns JSON text into a Value and a Value back into compact text. For reading, a
 * recursive-descent parser moves one shared position forward through the text; each parse step
 * starts where the last one stopped, and an absent result passes straight up, so one error refuses
 * the whole text. For writing, a visitor appends to one shared string and recurses into arrays and
 * objects, and a false result stops it. Strings are checked as UTF-8 in both directions.
 */
#include "platform/Json.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace halvorn::platform::json {

namespace {

// The outermost value has depth 0 and each array or object adds one for its contents, so a value
// at depth 256 still parses and one at 257 is refused. This bounds the parser's use of the call
// stack.
constexpr int maxDepth = 256;

// Picks the sequence length by the size of the code point, puts the high bits in the lead byte and
// six bits in each byte after it. For example 0x20AC takes the three-byte branch and gives E2 82
// AC. The caller must not pass a surrogate, which has no valid UTF-8 form.
void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Holds a view only, so the text must outlive the parser. The position never passes the end of the
// text, which keeps the substr in consume from throwing. After a failure the position stays where
// it was, so a parser serves for one text only.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Value> document()
    {
        auto value = parseValue(0);
        skipSpace();
        // Only white space may follow the value: "1 2" parses the 1, stops at the 2 and is
        // refused.
        if (!value || pos_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Moves forward only on a full match. It does not look at what follows the word: in "truex" it
    // takes "true", and the "x" left over is refused by whoever reads next.
    bool consume(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // Chooses by the first character after white space, leaving the position on it, so
    // parseObject, parseArray and parseString can each step over their opening character
    // unchecked.
    std::optional<Value> parseValue(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        skipSpace();
        if (pos_ >= text_.size())
            return std::nullopt;
        switch (text_[pos_]) {
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"':
            if (auto text = parseString())
                return Value(std::move(*text));
            return std::nullopt;
        case 't':
            return consume("true") ? std::optional<Value>(true) : std::nullopt;
        case 'f':
            return consume("false") ? std::optional<Value>(false) : std::nullopt;
        case 'n':
            return consume("null") ? std::optional<Value>(nullptr) : std::nullopt;
        // Anything else lands here, a stray "]" or letter included; parseNumber refuses what has
        // no digit.
        default:
            return parseNumber();
        }
    }

    std::optional<Value> parseObject(int depth)
    {
        ++pos_;
        Object object;
        skipSpace();
        // The empty object is accepted only here, before the loop. After a comma the loop demands
        // another key, so {"a":1,} is refused.
        if (consume("}"))
            return Value(std::move(object));
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"')
                return std::nullopt;
            auto key = parseString();
            skipSpace();
            if (!key || !consume(":"))
                return std::nullopt;
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
            object.insert_or_assign(std::move(*key), std::move(*value));
            skipSpace();
            if (consume("}"))
                return Value(std::move(object));
            if (!consume(","))
                return std::nullopt;
        }
    }

    std::optional<Value> parseArray(int depth)
    {
        ++pos_;
        Array array;
        skipSpace();
        // As with objects, only an empty array may close here; in "[1,]" the "]" after the comma
        // is read as a value and fails.
        if (consume("]"))
            return Value(std::move(array));
        for (;;) {
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
            skipSpace();
            if (consume("]"))
                return Value(std::move(array));
            if (!consume(","))
                return std::nullopt;
        }
    }

    // Reads exactly four hex digits. from_chars stops at the first character that is not one, so
    // comparing the end refuses "12G4", which would otherwise pass as 0x12.
    std::optional<std::uint32_t> parseHex4()
    {
        if (pos_ + 4 > text_.size())
            return std::nullopt;
        std::uint32_t unit = 0;
        const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, unit, 16);
        if (error != std::errc() || end != text_.data() + pos_ + 4)
            return std::nullopt;
        pos_ += 4;
        return unit;
    }

    std::optional<std::string> parseString()
    {
        ++pos_;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                // Checked once at the closing quote, since raw bytes are copied one at a time and
                // a single byte cannot be judged alone.
                if (!utf8::isValid(out))
                    return std::nullopt;
                return out;
            }
            // Control characters must come escaped. The cast matters where char is signed: bytes
            // from 0x80 up would be negative and be refused as well.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            if (++pos_ >= text_.size())
                return std::nullopt;
            const char escape = text_[pos_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = parseHex4();
                if (!unit)
                    return std::nullopt;
                std::uint32_t codePoint = *unit;
                // A high surrogate must be followed at once by an escaped low one, and the two
                // give one code point. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    if (!consume("\\u"))
                        return std::nullopt;
                    auto low = parseHex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
                } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
                    // A low surrogate with no high one before it stands for no character.
                    return std::nullopt;
                }
                appendUtf8(out, codePoint);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::optional<Value> parseNumber()
    {
        // JSON's number grammar, checked before converting: from_chars alone
        // would accept forms JSON forbids ("01", ".5", "1.").
        const std::size_t start = pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        // A leading zero ends the integer part, so "01" yields 0 and the "1" left over makes the
        // caller fail.
        if (pos_ < text_.size() && text_[pos_] == '0')
            ++pos_;
        else if (digits() == 0)
            return std::nullopt;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0)
                return std::nullopt;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (digits() == 0)
                return std::nullopt;
        }
        double number = 0;
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, number);
        if (end != text_.data() + pos_ || (error != std::errc() && error != std::errc::result_out_of_range))
            return std::nullopt;
        if (!std::isfinite(number))
            return std::nullopt;
        // Every number becomes a double, so whole numbers beyond 2^53 may lose their last digits.
        return Value(number);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Checks the whole text before adding anything, so a refused string leaves the output as it was.
bool writeString(std::string& out, const std::string& text)
{
    if (!utf8::isValid(text))
        return false;
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return true;
}

// On false the output may already hold part of the value, so the caller must throw it away.
bool write(std::string& out, const Value& value)
{
    struct Writer {
        std::string& out;
        bool operator()(std::nullptr_t) const
        {
            out += "null";
            return true;
        }
        bool operator()(bool b) const
        {
            out += b ? "true" : "false";
            return true;
        }
        bool operator()(double d) const
        {
            if (!std::isfinite(d))
                return false;
            // The shortest text that reads back as the same double; whole
            // numbers carry no fraction ("7", not "7.0").
            char buffer[32];
            const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
            if (error != std::errc())
                return false;
            out.append(buffer, end);
            return true;
        }
        bool operator()(const std::string& s) const { return writeString(out, s); }
        bool operator()(const Array& array) const
        {
            out += '[';
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i > 0)
                    out += ',';
                if (!write(out, array[i]))
                    return false;
            }
            out += ']';
            return true;
        }
        bool operator()(const Object& object) const
        {
            out += '{';
            bool first = true;
            // The map is ordered by key, so members come out sorted by name and not in the order
            // they were parsed.
            for (const auto& [key, member] : object) {
                if (!first)
                    out += ',';
                first = false;
                if (!writeString(out, key))
                    return false;
                out += ':';
                if (!write(out, member))
                    return false;
            }
            out += '}';
            return true;
        }
    };
    return std::visit(Writer{out}, value.data);
}

} // namespace

std::optional<Value> parse(std::string_view text)
{
    return Parser(text).document();
}

std::optional<std::string> serialize(const Value& value)
{
    std::string out;
    if (!write(out, value))
        return std::nullopt;
    return out;
}

} // namespace halvorn::platform::json
