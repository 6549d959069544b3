#include "platform/Process.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace halvorn {
namespace {

using platform::Process;
namespace fs = std::filesystem;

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
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return fs::exists(seen); }));
    pid_t session = 0, pid = 0;
    std::ifstream(seen) >> session >> pid;
    EXPECT_EQ(session, pid);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "it stayed behind as a zombie";
}

// Whether a process is there and has not ended (a zombie has).
bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// The first line of the child's output, where these children write a pid.
pid_t pidFromOutput(Process& child)
{
    std::string output;
    const auto deadline = Process::Clock::now() + std::chrono::seconds(10);
    while (output.find('\n') == std::string::npos) {
        auto read = child.readOutput(deadline);
        const auto* bytes = std::get_if<Process::Bytes>(&read);
        if (!bytes)
            return 0;
        output += bytes->data;
    }
    return std::stoi(output);
}

TEST(SupervisedProcess, GoingAwayKillsEveryMemberOfTheGroupItLeads)
{
    // The leader waits on a member of its group that would outlive it.
    auto launched = Process::launch({.executable = "/bin/sh",
                                     .arguments = {"-c", "sleep 600 & echo $!; wait"},
                                     .standardOutput = platform::StreamTarget::pipe(),
                                     .group = platform::ProcessGroup::OwnGroup});
    auto leader = std::get<std::shared_ptr<Process>>(std::move(launched));
    const pid_t member = pidFromOutput(*leader);
    ASSERT_GT(member, 0);
    ASSERT_TRUE(isAlive(member));
    leader.reset();
    const bool ended = within(std::chrono::seconds(10), [&] { return !isAlive(member); });
    if (!ended)
        ::kill(member, SIGKILL);
    EXPECT_TRUE(ended) << "a member of the group outlived its Process";
}

TEST(SupervisedProcess, StoppingGivesTheGroupItsGraceAfterTheLeaderHasEnded)
{
    // The leader ends at SIGTERM at once; a member of its group takes half
    // a second to finish its work, then ends of its own accord.
    testing::TemporaryFolder folder;
    const auto finished = folder.path() / "finished";
    const char* member = "import os, signal, sys, time\n"
                         "def finish(*_):\n"
                         "    time.sleep(0.5)\n"
                         "    open(sys.argv[1], 'w').close()\n"
                         "    os._exit(0)\n"
                         "signal.signal(signal.SIGTERM, finish)\n"
                         "print('ready', flush=True)\n"
                         "time.sleep(600)\n";
    auto launched = Process::launch(
        {.executable = HALVORN_TEST_PYTHON,
         .arguments = {"-c",
                       "import subprocess, sys, time\n"
                       "member = subprocess.Popen([sys.executable, '-c', sys.argv[1], sys.argv[2]], stdout=subprocess.PIPE)\n"
                       "member.stdout.readline()\n"
                       "print(member.pid, flush=True)\n"
                       "time.sleep(600)\n",
                       member, finished.string()},
         .standardOutput = platform::StreamTarget::pipe(),
         .group = platform::ProcessGroup::OwnGroup});
    auto leader = std::get<std::shared_ptr<Process>>(std::move(launched));
    const pid_t memberPid = pidFromOutput(*leader);
    ASSERT_GT(memberPid, 0);

    leader->stop(std::chrono::seconds(5));
    EXPECT_TRUE(WIFSIGNALED(*leader->exitStatus()) && WTERMSIG(*leader->exitStatus()) == SIGTERM);
    EXPECT_TRUE(fs::exists(finished)) << "the member was killed before its grace was up";
    EXPECT_FALSE(isAlive(memberPid));
}

TEST(DetachedProgram, ThatCannotBeStartedSaysWhy)
{
    const auto failure = Process::startDetached({.executable = "/nonexistent/installer"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description, "No such file or directory");
}

} // namespace
} // namespace halvorn
