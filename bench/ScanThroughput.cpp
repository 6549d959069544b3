// Feeds the address scanner megabytes of server output before the address,
// in 64 KiB reads as the pipe delivers them, and prints how long each scan
// took as one JSON object per line. Linear work shows as a constant time per
// byte whatever the size.
#include "shell/server/AddressScanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t readSize = 64 * 1024;
constexpr std::size_t megabyte = 1024 * 1024;
constexpr std::string_view addressLine = "Serving at http://127.0.0.1:43210/?t=6F1C2B9A0D4E4F1A8B7C6D5E4F3A2B1C0D9E8F7A\n";

struct Output {
    const char* name;
    // Repeated up to the size; read boundaries fall inside its characters.
    std::string_view pattern;
};

constexpr Output outputs[] = {
    // A chatty server's log: text with multi-byte letters.
    {"log lines", "2026-12-18 10:42:07 INFO loaded team \xC3\x85se \xC3\xB8st caf\xC3\xA9 \xE2\x80\x94 12 members\n"},
    // Text that keeps starting the address and breaking off: every candidate
    // is followed and abandoned.
    {"near misses", "http://127.0.0.1:8080/?x=1 http://127.0.0.1:/?t=a http://127.0.0.1:99/? "},
};

std::string outputOf(const Output& output, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + addressLine.size());
    while (text.size() + output.pattern.size() <= bytes)
        text.append(output.pattern);
    text.append(bytes - text.size(), ' ');
    text.append(addressLine);
    return text;
}

// The best of a few scans: the least disturbed by the rest of the machine.
double bestScanSeconds(const std::string& text, bool& found)
{
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        halvorn::AddressScanner scanner;
        std::optional<std::string> address;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < text.size() && !address; at += readSize)
            address = scanner.append(std::string_view(text).substr(at, readSize));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        found = address.has_value();
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main()
{
    for (const auto& output : outputs) {
        for (const std::size_t megabytes : {1, 10, 100}) {
            const auto text = outputOf(output, megabytes * megabyte);
            bool found = false;
            const double seconds = bestScanSeconds(text, found);
            std::printf("{\"output\": \"%s\", \"megabytes\": %zu, \"seconds\": %.6f, \"found\": %s}\n", output.name,
                        megabytes, seconds, found ? "true" : "false");
        }
    }
    return 0;
}
