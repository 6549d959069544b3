/*
 * Exercises the JSON serializer and parser on literal texts and values, with a round trip through
 * both and inputs that each must refuse.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::json::Array;
using platform::json::Object;
using platform::json::Value;
namespace json = platform::json;

TEST(JsonSerializer, WritesCompactTextWithEverySlashEscaped)
{
    const Value value(Array{Value("/Users/me/Teams/Reds.halv")});
    EXPECT_EQ(json::serialize(value), R"(["\/Users\/me\/Teams\/Reds.halv"])");
    // Keys come out sorted, not in the order given: type is listed first here but written after n.
    const Value event(Object{{"type", "speech"}, {"final", true}, {"n", 7}, {"x", 59.91}});
    EXPECT_EQ(json::serialize(event), R"({"final":true,"n":7,"type":"speech","x":59.91})");
}

TEST(JsonSerializer, EscapesQuotesBackslashesAndControlsButKeepsNonAscii)
{
    EXPECT_EQ(json::serialize(Value("a\"b\\c\nd\te\x01 Åse ø")), "\"a\\\"b\\\\c\\nd\\te\\u0001 Åse ø\"");
}

TEST(JsonSerializer, RefusesWhatJsonCannotExpress)
{
    EXPECT_FALSE(json::serialize(Value(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(json::serialize(Value(std::string("\xff"))));
}

TEST(JsonParser, ReadsWhatTheSerializerWrites)
{
    const Value original(Object{{"text", "quote \" slash / back \\ line\nÅ 😀"}, {"list", Array{1, nullptr, false}}});
    const auto text = json::serialize(original);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text), original);
    // The two escapes form one character: 0x3d * 0x400 + 0x200 + 0x10000 = 0x1f600.
    EXPECT_EQ(json::parse(R"("\ud83d\ude00")"), Value("😀"));
}

TEST(JsonParser, RefusesMalformedText)
{
    // The last two hold a raw control byte and a UTF-8 lead byte without its continuation.
    for (const char* text : {"", "{", "[1,]", "01", "1.", ".5", "{\"a\" 1}", "\"\\ud800\"", "tru", "[1] x",
                             "\"\x01\"", "\"\xc3\""}) {
        EXPECT_FALSE(json::parse(text)) << text;
    }
    // Arrays nested 300 deep are well-formed, so this refusal comes from a limit on depth.
    EXPECT_FALSE(json::parse(std::string(300, '[') + std::string(300, ']')));
}

} // namespace
} // namespace halvorn
