#include "platform/QuitSignals.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace halvorn {
namespace {

// Each case runs in a child of its own: the catcher belongs to the whole
// process, once.
class QuitSignalsTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void waitForTheEnd()
{
    for (;;)
        ::pause();
}

TEST_P(QuitSignalsTest, BeforeTheHandOverASignalStopsTheLaunchAndEndsTheProcessByIt)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            auto& signals = *new platform::QuitSignals;
            // Caught while no thread runs yet: answered once one listens,
            // not ended by the signal's default action meanwhile.
            ::raise(signal);
            signals.answerEarly([] { std::fputs("launch stopped\n", stderr); });
            signals.listen();
            waitForTheEnd();
        },
        ::testing::KilledBySignal(signal), "launch stopped");
}

TEST_P(QuitSignalsTest, AfterTheHandOverASignalQuitsThroughTheMainQueue)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            auto& signals = *new platform::QuitSignals;
            signals.answerEarly([] { std::fputs("stopped early\n", stderr); });
            signals.listen();
            auto& main = *new platform::GlibMainQueue;
            signals.handOver(main, [] {
                std::fputs("quit on the main thread\n", stderr);
                ::_exit(0);
            });
            ::raise(signal);
            g_main_loop_run(g_main_loop_new(nullptr, false));
        },
        ::testing::ExitedWithCode(0), "quit on the main thread");
}

INSTANTIATE_TEST_SUITE_P(EachQuitSignal, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
} // namespace halvorn
