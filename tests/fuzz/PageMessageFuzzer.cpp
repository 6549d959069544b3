// Feeds arbitrary text, taken as a page's message body, through the page
// message router and the device bridge. Every request must be answered
// exactly once, whatever it holds, and nothing may crash.

#include "tests/support/FakePlatform.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace halvorn;

testing::ShellFixture& shell()
{
    static testing::ShellFixture fixture;
    return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = platform::json::parse(text);
    auto& fixture = shell();

    constexpr platform::MessageFrame frames[] = {platform::MessageFrame::Main, platform::MessageFrame::Sub,
                                                 platform::MessageFrame::Unguarded, platform::MessageFrame::Unverified};
    for (const auto frame : frames)
        fixture.delegate->didReceiveScriptMessage(frame, body);

    // Before the server is known, only "about" pages count as own: the
    // requests reach the bridge from there, and are refused from elsewhere.
    for (const char* page : {"about:blank", "https://example.org/"}) {
        for (const auto frame : frames) {
            int answers = 0;
            platform::Reply reply({.resolve = [&answers](platform::json::Value) { ++answers; },
                                   .reject = [&answers](std::string) { ++answers; }});
            fixture.delegate->didReceiveScriptMessage(
                {.frame = frame, .mainFrameUrl = platform::Url::parse(page)}, body, std::move(reply));
            // Every timer the request may have started runs out.
            fixture.main.advance(60);
            if (answers != 1)
                std::abort();
        }
    }
    return 0;
}
