/*
 * Starts real programs detached from the test and watches them from outside, through a file they
 * write and through /proc, so it needs Linux. One test follows a program from start to reaping,
 * the other checks the error for a program that does not exist.
 */
#include "platform/Process.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace halvorn {
namespace {

using platform::Process;
namespace fs = std::filesystem;

// Polls every 10 ms until the condition holds or the time is up. The condition is tested before
// the clock, so one that already holds costs no wait. The steady clock keeps changes of the system
// time from stretching or cutting the bound.
template <typename Condition> bool within(std::chrono::seconds bound, Condition condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(DetachedProgram, RunsOnInASessionOfItsOwnAndIsReapedWhenItEnds)
{
    testing::TemporaryFolder folder;
    const auto seen = folder.path() / "seen";
    // A stand-in for an installer: it takes a moment, then writes down its
    // session and its pid.
    const auto failure = Process::startDetached(
        {.executable = "/bin/sh",
         .arguments = {"-c", "sleep 0.5; echo \"$(cut -d' ' -f6 /proc/$$/stat) $$\" > \"$1.part\"; mv \"$1.part\" \"$1\"",
                       "sh", seen.string()}});
    ASSERT_FALSE(failure) << failure->description;
    // The script writes to a .part file and renames it at the end, so once this path exists both
    // numbers are complete.
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return fs::exists(seen); }));
    pid_t session = 0, pid = 0;
    std::ifstream(seen) >> session >> pid;
    // Field 6 of the stat file is the session id; it equals the pid only for the process that
    // leads its session.
    EXPECT_EQ(session, pid);
    // An ended process keeps its /proc entry until its parent has waited for it.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "it stayed behind as a zombie";
}

TEST(DetachedProgram, ThatCannotBeStartedSaysWhy)
{
    const auto failure = Process::startDetached({.executable = "/nonexistent/installer"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description, "No such file or directory");
}

} // namespace
} // namespace halvorn
