/*
 * Runs real child processes and checks how they start, report their output and exit, and end
 * together with their process group. The group tests start a Python leader with groupLeader and
 * learn its member's pid with pidFromOutput. That member is the leader's child and not the test's,
 * so its end is watched with isAlive and not through a wait status. Callbacks need a main queue
 * that the test turns with iterateUntil, or drains when it is a fake; within only sleeps.
 */
#include "platform/Process.h"
#include "platform/Threads.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GlibLoop.h"
#include "tests/support/LiveProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace halvorn {
namespace {

using platform::Process;
using testing::isAlive;
namespace fs = std::filesystem;

// Polls every 10 ms without turning the main loop, so a condition that waits for a callback from
// that loop would run into the bound. The condition is tested before the clock, so one that
// already holds passes whatever the bound.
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
    const auto failure = platform::startDetached(
        {.executable = "/bin/sh",
         .arguments = {"-c", "sleep 0.5; echo \"$(cut -d' ' -f6 /proc/$$/stat) $$\" > \"$1.part\"; mv \"$1.part\" \"$1\"",
                       "sh", seen.string()}});
    ASSERT_FALSE(failure) << failure->description;
    // The script writes seen.part and then renames it, so once seen exists it holds both numbers
    // and cannot be read half written.
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return fs::exists(seen); }));
    pid_t session = 0, pid = 0;
    std::ifstream(seen) >> session >> pid;
    // Field 6 of the stat file is the session, and a session's leader has its own pid as session
    // id. In the test's session the two would differ.
    EXPECT_EQ(session, pid);
    // A zombie keeps its entry in /proc until it is reaped, so the entry's going proves the
    // reaping. Nothing turns the main loop here, so the reaping may not depend on it.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "it stayed behind as a zombie";
}

// The first line of the child's output, where these children write a pid;
// the output goes on being read.
pid_t pidFromOutput(Process& child)
{
    // The reader outlives this function, so what it fills is its own.
    struct Output {
        std::string text;
        bool ended = false;
    };
    const auto output = std::make_shared<Output>();
    child.readOutput({.bytes = [output](std::string_view bytes) { output->text += bytes; },
                      .ended = [output] { output->ended = true; }});
    // Also stops at the end of the output, so a child that dies before its first line gives 0 at
    // once.
    testing::iterateUntil([&] { return output->ended || output->text.find('\n') != std::string::npos; });
    // stoi stops at the first character that is no digit: "4711\n" gives 4711, whatever follows.
    // Callers check for 0 before they use the pid, since kill with 0 signals the caller's own
    // process group.
    return output->text.find('\n') == std::string::npos ? 0 : std::stoi(output->text);
}

// A child that leads a group of its own, started by the Python program.
std::shared_ptr<Process> groupLeader(const std::string& program, std::vector<std::string> arguments = {})
{
    arguments.insert(arguments.begin(), {"-c", program});
    auto launched = Process::launch({.executable = HALVORN_TEST_PYTHON,
                                     .arguments = std::move(arguments),
                                     .standardOutput = platform::StreamTarget::pipe(),
                                     .group = platform::ProcessGroup::OwnGroup});
    return std::get<std::shared_ptr<Process>>(std::move(launched));
}

TEST(SupervisedProcess, TellsItsExitOnTheMainLoopAndItsOutputInOrder)
{
    bool exited = false;
    std::string output;
    bool ended = false;
    auto launched = Process::launch({.executable = "/bin/sh",
                                     .arguments = {"-c", "for i in 1 2 3; do echo line $i; sleep 0.05; done; exit 7"},
                                     .standardOutput = platform::StreamTarget::pipe()},
                                    [&] { exited = true; });
    const auto child = std::get<std::shared_ptr<Process>>(std::move(launched));
    child->readOutput({.bytes = [&](std::string_view bytes) { output += bytes; }, .ended = [&] { ended = true; }});
    EXPECT_TRUE(child->isRunning());
    // The exit and the end of the output are separate events; after the exit alone, the last line
    // might still be missing.
    ASSERT_TRUE(testing::iterateUntil([&] { return exited && ended; }));
    EXPECT_EQ(output, "line 1\nline 2\nline 3\n");
    EXPECT_FALSE(child->isRunning());
    ASSERT_TRUE(child->exitStatus());
    // exitStatus holds the raw wait status, in which Linux stores exit 7 as 7 * 256 = 1792, so it
    // has to be read through the macros.
    EXPECT_TRUE(WIFEXITED(*child->exitStatus()) && WEXITSTATUS(*child->exitStatus()) == 7);
}

TEST(SupervisedProcess, ThatCannotBeStartedSaysWhy)
{
    testing::TemporaryFolder folder;
    const auto notExecutable = folder.path() / "server";
    // A file made by ofstream has no execute permission, so the system finds it but refuses to run
    // it.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/nonexistent/server", "No such file or directory"},
        {notExecutable.string(), "Permission denied"},
    };
    for (const auto& [executable, description] : cases) {
        auto launched = Process::launch({.executable = executable});
        const auto* failure = std::get_if<platform::LaunchFailure>(&launched);
        ASSERT_TRUE(failure) << executable;
        EXPECT_EQ(failure->description, description) << executable;
    }
}

TEST(SupervisedProcess, GoingAwayKillsEveryMemberOfTheGroupItLeads)
{
    // The leader waits on a member of its group that would outlive it.
    auto leader = groupLeader("import subprocess, sys, time\n"
                              "member = subprocess.Popen(['sleep', '600'])\n"
                              "print(member.pid, flush=True)\n"
                              "member.wait()\n");
    const pid_t member = pidFromOutput(*leader);
    ASSERT_GT(member, 0);
    ASSERT_TRUE(isAlive(member));
    leader.reset();
    const bool ended = within(std::chrono::seconds(10), [&] { return !isAlive(member); });
    // The result is already taken, so this only keeps a failed run from leaving a sleep of ten
    // minutes behind.
    if (!ended)
        ::kill(member, SIGKILL);
    EXPECT_TRUE(ended) << "a member of the group outlived its Process";
}

// A member of the leader's group that, asked to end, takes half a second to
// finish its work, or ignores the request.
const char* const slowMember = "import os, signal, sys, time\n"
                               "def finish(*_):\n"
                               "    time.sleep(0.5)\n"
                               "    open(sys.argv[1], 'w').close()\n"
                               "    os._exit(0)\n"
                               "signal.signal(signal.SIGTERM, finish if sys.argv[2] == 'finish' else signal.SIG_IGN)\n"
                               "print('ready', flush=True)\n"
                               "time.sleep(600)\n";
// A leader that ends at SIGTERM at once, once its member is ready.
const char* const leaderOfSlowMember =
    "import subprocess, sys, time\n"
    "member = subprocess.Popen([sys.executable, '-c', sys.argv[1], sys.argv[2], sys.argv[3]], stdout=subprocess.PIPE)\n"
    "member.stdout.readline()\n"
    "print(member.pid, flush=True)\n"
    "time.sleep(600)\n";

TEST(SupervisedProcess, StoppingGivesTheGroupItsGraceAfterTheLeaderHasEnded)
{
    testing::TemporaryFolder folder;
    const auto finished = folder.path() / "finished";
    // The leader takes the member's program as argv[1] and hands the other two on, so in the
    // member argv[1] is the file and argv[2] is "finish".
    auto leader = groupLeader(leaderOfSlowMember, {slowMember, finished.string(), "finish"});
    // The leader prints the pid only after the member's ready line, which follows the setting of
    // its SIGTERM handler. Without that order the signal could end the member by the default
    // action.
    const pid_t member = pidFromOutput(*leader);
    ASSERT_GT(member, 0);

    platform::GlibMainQueue main;
    bool stopped = false;
    // This queue is a real one, so the grace is five real seconds, of which the member needs half
    // a second.
    leader->stop(main, 5.0, [&] { stopped = true; });
    EXPECT_FALSE(stopped) << "stopping waits for nothing";
    ASSERT_TRUE(testing::iterateUntil([&] { return stopped; }));
    EXPECT_TRUE(WIFSIGNALED(*leader->exitStatus()) && WTERMSIG(*leader->exitStatus()) == SIGTERM);
    EXPECT_TRUE(fs::exists(finished)) << "the member was killed before its grace was up";
    EXPECT_FALSE(isAlive(member));
}

TEST(SupervisedProcess, StoppingKillsWhatIsLeftOfTheGroupWhenTheGraceIsOver)
{
    testing::TemporaryFolder folder;
    auto leader = groupLeader(leaderOfSlowMember, {slowMember, (folder.path() / "finished").string(), "ignore"});
    const pid_t member = pidFromOutput(*leader);
    ASSERT_GT(member, 0);

    testing::FakeMainQueue main;
    bool stopped = false;
    leader->stop(main, 5.0, [&] { stopped = true; });
    ASSERT_TRUE(testing::iterateUntil([&] { return !leader->isRunning(); }));
    // The fake clock has not moved, so none of the five seconds have passed: draining runs what
    // has been posted so far, and the stop must not be reported yet.
    main.drain();
    EXPECT_FALSE(stopped) << "the member that lives on was not waited for";
    EXPECT_TRUE(isAlive(member));
    main.advance(5.0);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !isAlive(member); }));
    main.drain();
    EXPECT_TRUE(stopped);
}

TEST(SupervisedProcess, StoppingOffTheMainLoopWaitsForTheGroupThenKillsWhatIsLeft)
{
    // As at an early quit, nothing turns the main loop meanwhile.
    for (const std::string member : {"finish", "ignore"}) {
        testing::TemporaryFolder folder;
        const auto finished = folder.path() / "finished";
        auto leader = groupLeader(leaderOfSlowMember, {slowMember, finished.string(), member});
        const pid_t memberPid = pidFromOutput(*leader);
        ASSERT_GT(memberPid, 0) << member;

        // The member that finishes needs 0.5 s of its 5; the one that ignores the request uses up
        // its whole grace, so one second keeps the test short.
        leader->stopAndWait(member == "finish" ? 5.0 : 1.0);
        ASSERT_TRUE(leader->exitStatus()) << member << ": the leader was not reaped";
        EXPECT_TRUE(WIFSIGNALED(*leader->exitStatus()) && WTERMSIG(*leader->exitStatus()) == SIGTERM) << member;
        // With "ignore" the member sets no handler that writes the file, so there it must be
        // missing.
        EXPECT_EQ(fs::exists(finished), member == "finish") << member << ": the member was not given its grace";
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !isAlive(memberPid); })) << member;
    }
}

TEST(DetachedProgram, ThatCannotBeStartedSaysWhy)
{
    const auto failure = platform::startDetached({.executable = "/nonexistent/installer"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description, "No such file or directory");
}

} // namespace
} // namespace halvorn
