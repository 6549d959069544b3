#include "platform/Utf8.h"
#include "shell/server/AddressScanner.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace halvorn {
namespace {

const std::regex addressPattern(R"(http://127\.0\.0\.1:\d+/\?t=[A-Za-z0-9_-]+)");

// The plain rule the scanner must agree with: after every read, decode the
// whole output and search it again from its first byte.
std::optional<std::string> reference(const std::vector<std::string>& reads)
{
    std::string output;
    for (const auto& read : reads) {
        output += read;
        if (!platform::utf8::isValid(output))
            continue;
        std::smatch match;
        if (std::regex_search(output, match, addressPattern))
            return match.str();
    }
    return std::nullopt;
}

std::optional<std::string> scan(const std::vector<std::string>& reads)
{
    AddressScanner scanner;
    for (const auto& read : reads) {
        if (auto found = scanner.append(read))
            return found;
    }
    return std::nullopt;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::optional<std::string> expected;
};

TEST(AddressScanner, FindsWhatTheWholeOutputRuleFinds)
{
    const std::string address = "http://127.0.0.1:8123/?t=0A1B2C";
    const std::vector<Case> cases{
        {"banner then address", {"Halvorn hub starting\n", "Serving at " + address + "\n"}, address},
        {"no anchoring", {"xx" + address + "yy!"}, address + "yy"},
        {"first of two wins", {address + " http://127.0.0.1:9/?t=Z\n"}, address},
        {"localhost never matches", {"http://localhost:8123/?t=ABC\n"}, std::nullopt},
        {"https never matches", {"https://127.0.0.1:8123/?t=ABC\n"}, std::nullopt},
        {"no port", {"http://127.0.0.1:/?t=ABC\n"}, std::nullopt},
        {"no token", {"http://127.0.0.1:80/?t= then http://127.0.0.1:81/?t=K\n"}, "http://127.0.0.1:81/?t=K"},
        {"token as far as it has come", {"http://127.0.0.1:80/?t=AB", "CD\n"}, "http://127.0.0.1:80/?t=AB"},
        {"prefix split across reads", {"http://127.0", ".0.1:5/?t", "=Q\n"}, "http://127.0.0.1:5/?t=Q"},
        {"invalid UTF-8 before the address", {"\xff\n", address + "\n"}, std::nullopt},
        {"invalid UTF-8 after the address in the same read", {address + "\n\xc3\x28"}, std::nullopt},
        {"a character split between reads waits one read",
         {"caf\xc3", "\xa9 " + address + "\n"},
         address},
        {"the split character holds the address back", {address + " \xc3", "\xa9"}, address},
        {"surrogate encodings are invalid", {"\xed\xa0\x80" + address}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reference(c.reads), c.expected) << "reference: " << c.name;
        EXPECT_EQ(scan(c.reads), c.expected) << c.name;
    }
}

TEST(AddressScanner, AgreesWithTheRuleHoweverTheOutputIsSplit)
{
    std::mt19937 random(1234);
    const std::vector<std::string> outputs{
        "Serving at http://127.0.0.1:4242/?t=ABCDEF0123 now\n",
        "http://127.0.0.1:4242/http://127.0.0.1:77/?t=x_-Y",
        "h http http://127.0.0.1:1:2/?t=a http://127.0.0.1:12/?tt=b http://127.0.0.1:3/?t=c",
        "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 http://127.0.0.1:8/?t=\xc3\xa9 http://127.0.0.1:8/?t=ok",
        "http://127.0.0.1:99999999999999999999/?t=Z",
    };
    for (const auto& output : outputs) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<std::string> reads;
            for (std::size_t at = 0; at < output.size();) {
                const std::size_t length = 1 + random() % 7;
                reads.push_back(output.substr(at, length));
                at += length;
            }
            ASSERT_EQ(scan(reads), reference(reads)) << output << " trial " << trial;
        }
    }
}

TEST(AddressScanner, FindsTheAddressAfterMegabytesOfOutput)
{
    AddressScanner scanner;
    const std::string noise(64 * 1024, 'h'); // every byte could begin the prefix
    for (int i = 0; i < 48; ++i)
        ASSERT_FALSE(scanner.append(noise));
    EXPECT_EQ(scanner.append("ttp://127.0.0.1:5/?t=A\n"), "http://127.0.0.1:5/?t=A");
}

TEST(AddressScanner, GivesUpForGoodOnOutputThatCanNeverDecode)
{
    AddressScanner scanner;
    EXPECT_FALSE(scanner.append("\xc3\x28"));
    EXPECT_TRUE(scanner.isHopeless());
    EXPECT_FALSE(scanner.append("http://127.0.0.1:5/?t=A\n"));
}

} // namespace
} // namespace halvorn
