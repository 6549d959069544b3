/*
 * Checks AddressScanner, which takes server output read by read, against a slow reference that
 * decodes and searches the whole output after every read. A table fixes the expected answers for
 * both, and random splits then compare the two, including the read at which the answer comes. The
 * remaining tests cover what the reference cannot show: the memory held between reads, candidates
 * too long to follow, and output that can never become valid UTF-8. A scanner keeps state between
 * calls to append, so each sequence of reads starts with a new one.
 */
#include "platform/Utf8.h"
#include "shell/server/AddressScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

namespace halvorn {
namespace {

// The port may have any number of digits and its value is not checked. The token ends at the first
// character outside the set, so the bytes of an accented letter end it.
const std::regex addressPattern(R"(http://127\.0\.0\.1:\d+/\?t=[A-Za-z0-9_-]+)");

// The answer to a series of reads: the matched text, and after which read.
struct Answer {
    // Counted from zero.
    std::size_t read;
    std::string text;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// GoogleTest finds this through the Answer template argument, so a failed comparison prints the
// text and the read.
std::ostream& operator<<(std::ostream& out, const std::optional<Answer>& answer)
{
    return answer ? out << answer->text << " after read " << answer->read : out << "no answer";
}

// The plain rule the scanner must agree with: after every read, decode the
// whole output and search it again from its first byte.
std::optional<Answer> answerByTheRule(const std::vector<std::string>& reads)
{
    std::string output;
    for (std::size_t read = 0; read < reads.size(); ++read) {
        output += reads[read];
        // Invalid so far may just mean that a character is cut: "caf\xc3" fails here, and the next
        // read's "\xa9" makes the whole valid. Returning at this point would miss such addresses.
        if (!platform::utf8::isValid(output))
            continue;
        std::smatch match;
        // The match takes the token as far as it has come, so reads ending in "t=AB" and then "CD"
        // give "AB" at read 0.
        if (std::regex_search(output, match, addressPattern))
            return Answer{read, match.str()};
    }
    return std::nullopt;
}

std::optional<Answer> answerOfTheScanner(const std::vector<std::string>& reads)
{
    AddressScanner scanner;
    for (std::size_t read = 0; read < reads.size(); ++read) {
        // Reading stops at the first answer, as in the reference, so what the scanner does
        // afterwards is not compared here.
        if (auto found = scanner.append(reads[read]))
            return Answer{read, *found};
    }
    return std::nullopt;
}

// Drops the read number, since the table below states just the text.
std::optional<std::string> reference(const std::vector<std::string>& reads)
{
    const auto answer = answerByTheRule(reads);
    return answer ? std::optional(answer->text) : std::nullopt;
}

std::optional<std::string> scan(const std::vector<std::string>& reads)
{
    const auto answer = answerOfTheScanner(reads);
    return answer ? std::optional(answer->text) : std::nullopt;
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
        {"a split character that turns out broken", {address + " \xc3", "(\n"}, std::nullopt},
        {"surrogate encodings are invalid", {"\xed\xa0\x80" + address}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The reference is held to the table as well, so a mistake in the rule itself shows here
        // and not as a false agreement in the random test.
        EXPECT_EQ(reference(c.reads), c.expected) << "reference: " << c.name;
        EXPECT_EQ(scan(c.reads), c.expected) << c.name;
    }
}

TEST(AddressScanner, AgreesWithTheRuleHoweverTheOutputIsSplit)
{
    // A fixed seed makes the same outputs and splits on every run, so a failing trial can be
    // repeated.
    std::mt19937 random(1234);
    std::vector<std::string> outputs{
        "Serving at http://127.0.0.1:4242/?t=ABCDEF0123 now\n",
        "http://127.0.0.1:4242/http://127.0.0.1:77/?t=x_-Y",
        "h http http://127.0.0.1:1:2/?t=a http://127.0.0.1:12/?tt=b http://127.0.0.1:3/?t=c",
        "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 http://127.0.0.1:8/?t=\xc3\xa9 http://127.0.0.1:8/?t=ok",
        "http://127.0.0.1:99999999999999999999/?t=Z",
        "x http://127.0.0.1:8/?t=ok\xc3\xa9 tail \xe2\x80\xa6 http://127.0.0.1:9/?t=no",
    };
    // And outputs made of candidates, whole or broken off anywhere, among
    // text, characters that reads will cut, and now and then a stray byte.
    const std::vector<std::string> parts{"http://127.0.0.1:", "4", "2", "/", "?", "t=", "Ab_-"};
    const std::vector<std::string> between{" ", "h", "http", "\xc3\xa9", "\xe2\x80\xa6", "\xf0\x9f\x98\x80"};
    for (int made = 0; made < 100; ++made) {
        std::string output;
        for (std::size_t count = 1 + random() % 6; count > 0; --count) {
            for (const auto& part : parts) {
                if (random() % 12 == 0)
                    break;
                output += part;
            }
            output += between[random() % between.size()];
            // A stray byte usually spoils everything after it, because the whole output has to
            // decode. At one in fifty it leaves plenty of outputs in which an address can still be
            // found.
            if (random() % 50 == 0)
                output += random() % 2 ? "\xa9" : "\xc3"; // a stray continuation, a lead without one
        }
        outputs.push_back(output);
    }
    for (const auto& output : outputs) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<std::string> reads;
            for (std::size_t at = 0; at < output.size();) {
                // Reads of one to seven bytes cut both the address prefix and characters of
                // several bytes. substr shortens the last read when fewer bytes remain.
                const std::size_t length = 1 + random() % 7;
                reads.push_back(output.substr(at, length));
                at += length;
            }
            // With 106 outputs and 200 splits of each, this compares 21,200 sequences.
            ASSERT_EQ(answerOfTheScanner(reads), answerByTheRule(reads)) << output << " trial " << trial;
        }
    }
}

TEST(AddressScanner, FindsTheAddressAfterMegabytesOfOutput)
{
    AddressScanner scanner;
    const std::string noise(64 * 1024, 'h'); // every byte could begin the prefix
    for (int i = 0; i < 48; ++i)
        ASSERT_FALSE(scanner.append(noise));
    // The 48 blocks make 3 MiB of "h", and the last of them is the first letter of this address. A
    // scanner that threw away all its input between reads would miss it.
    EXPECT_EQ(scanner.append("ttp://127.0.0.1:5/?t=A\n"), "http://127.0.0.1:5/?t=A");
}

// Feeds the output in reads of the given size whatever the scanner answers,
// and tells the most it held between two reads.
std::size_t mostHeldWhileReading(const std::string& output, std::size_t readSize)
{
    AddressScanner scanner;
    std::size_t most = 0;
    for (std::size_t at = 0; at < output.size(); at += readSize) {
        // The answer is ignored so that reading goes on past a match, where the limit on held
        // bytes has to hold too.
        scanner.append(std::string_view(output).substr(at, readSize));
        most = std::max(most, scanner.heldBytes());
    }
    return most;
}

// Appends whole pieces, so the text may run past the wanted size but never ends inside a
// character. The piece must not be empty, or the loop would not end.
std::string repeated(std::string_view piece, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text.append(piece);
    return text;
}

TEST(AddressScanner, HoldsOnlyWhatAMatchInProgressNeeds)
{
    constexpr std::size_t megabytes = 8 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string output;
        std::size_t readSize;
    };
    // The 4093-byte reads go with a five-byte piece: 4093 leaves 3 over, so successive cuts fall
    // at offsets 3, 1, 4, 2 and 0 within it, and three of those five are inside a character.
    const std::vector<Case> cases{
        {"log lines", repeated("2026-12-18 INFO loaded team \xC3\x85se caf\xC3\xA9\n", megabytes), 65536},
        {"every byte could begin the prefix", std::string(megabytes, 'h'), 65536},
        {"near misses", repeated("http://127.0.0.1:8080/?x=1 http://127.0.0.1:/?t=a http://127.0.0.1:99/? ", megabytes),
         65536},
        {"characters split by every read", repeated("\xE2\x80\xA6\xC3\xA9", megabytes), 4093},
        {"a port that never ends", "http://127.0.0.1:" + std::string(megabytes, '1'), 65536},
        {"a token that never ends", "http://127.0.0.1:99999/?t=" + std::string(megabytes, 'A'), 65536},
        {"output after the address", "http://127.0.0.1:5/?t=A " + repeated("2026-12-18 INFO \xC3\xA9\n", megabytes),
         65536},
    };
    // The limit does not depend on the size of the output, so holding even a small share of the 8
    // MiB would fail.
    for (const auto& c : cases)
        EXPECT_LE(mostHeldWhileReading(c.output, c.readSize), AddressScanner::longestCandidate + 64) << c.name;
}

TEST(AddressScanner, PassesOverACandidateLongerThanAnyAddress)
{
    // Read by read, a port that runs on for ever is given up once it is
    // longer than any real address, and the scan goes on after it.
    AddressScanner scanner;
    EXPECT_FALSE(scanner.append("http://127.0.0.1:"));
    for (int read = 0; read < 64; ++read)
        ASSERT_FALSE(scanner.append(std::string(65536, '1')));
    // The pattern alone would accept the 4 MiB port once "/?t=Z" arrives. The scanner departs from
    // the plain rule here, so an output like this does not belong in the comparison with the
    // reference.
    EXPECT_EQ(scanner.append("/?t=Z then http://127.0.0.1:5/?t=A\n"), "http://127.0.0.1:5/?t=A");

    // Up to that length it is followed like any other.
    AddressScanner patient;
    EXPECT_FALSE(patient.append("http://127.0.0.1:"));
    // The prefix has 17 bytes, so the candidate stands at 917 after this read and reaches 923 with
    // the "8/?t=A" that completes it.
    EXPECT_FALSE(patient.append(std::string(900, '0')));
    EXPECT_EQ(patient.append("8/?t=A\n"), "http://127.0.0.1:" + std::string(900, '0') + "8/?t=A");
}

TEST(AddressScanner, GivesUpForGoodOnOutputThatCanNeverDecode)
{
    AddressScanner scanner;
    // The byte \xc3 needs a continuation byte after it and \x28 is not one, so no later read can
    // repair this. A lone \xc3 at the end of a read would still be open.
    EXPECT_FALSE(scanner.append("\xc3\x28"));
    EXPECT_TRUE(scanner.isHopeless());
    EXPECT_FALSE(scanner.append("http://127.0.0.1:5/?t=A\n"));
}

} // namespace
} // namespace halvorn
