#pragma once

// What the speech benchmarks share: their clocks, their wait on the main
// loop and a dictation through the device bridge.

#include "shell/device/DeviceBridge.h"
#include "tests/support/PageRecorder.h"

#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>

namespace halvorn::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of the whole process, every thread's.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the main loop until `done`.
inline void runUntil(const std::function<bool()>& done)
{
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

// Starts a dictation on the bridge and runs the main loop until the session
// ends; what the page was sent.
inline testing::PageLog dictateUntilTheEnd(const std::shared_ptr<DeviceBridge>& bridge)
{
    testing::PageLog events;
    const auto page = std::make_shared<testing::PageRecorder>(events);
    bridge->setWeb(page);
    platform::Reply reply({.resolve = [](platform::json::Value) {}, .reject = [](std::string) {}});
    bridge->handle(platform::json::Object{{"op", "speech-start"}}, reply);
    runUntil([&] { return !events.empty() && events.back() == R"(event {"type":"speech-end"})"; });
    return events;
}

} // namespace halvorn::bench
