/*
 * Takes the app delegate through launch and quit on a fake desktop. The quitting tests run a real
 * Python process as the server, so its signals, process ids and exit statuses are real, while the
 * grace period runs on the virtual clock of shell.main. Such a test launches the server, calls
 * applicationWillTerminate with a callback that sets a flag, and pumps the main loop until the
 * flag is up. The pumping matters because the exit of a process is told only through that loop.
 */
#include "shell/ui/WindowSpec.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/LiveProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>
#include <sys/wait.h>

namespace halvorn {
namespace {

using testing::ShellFixture;
using testing::isAlive;

TEST(AppDelegate, StartsWithTheStateOfALaunchThatHasNotBegun)
{
    ShellFixture shell;
    EXPECT_EQ(shell.desktop.statusText, "Opening Halvorn…");
    EXPECT_FALSE(shell.desktop.statusHidden);
    EXPECT_FALSE(shell.delegate->isQuitting());
    EXPECT_FALSE(shell.delegate->serverAddress());
    EXPECT_FALSE(shell.delegate->serverProcess());
    EXPECT_FALSE(shell.desktop.windowSpec) << "the window is built only once launching has finished";
}

TEST(AppDelegate, BuildsAndShowsTheWindowBeforeTheServerIsStarted)
{
    ShellFixture shell;
    shell.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shell.desktop.windowSpec);
    EXPECT_EQ(shell.desktop.presented, 1);
    const auto& settings = *shell.desktop.windowSpec;
    EXPECT_EQ(settings.title, "Halvorn");
    EXPECT_EQ(settings.contentWidth, 1180);
    EXPECT_EQ(settings.contentHeight, 820);
    EXPECT_EQ(settings.minimumWidth, 700);
    EXPECT_EQ(settings.minimumHeight, 520);
    EXPECT_EQ(settings.frameName, "HalvornMain");
    EXPECT_EQ(settings.lightPaper, (platform::Rgb{233, 234, 230}));
    EXPECT_EQ(settings.darkPaper, (platform::Rgb{21, 24, 21}));
    ASSERT_EQ(settings.userScripts.size(), 2u);
    EXPECT_EQ(settings.userScripts[0].source, DeviceBridge::pageScript);
    EXPECT_EQ(settings.userScripts[1].source,
              "document.documentElement.classList.add('native');window.HV_NATIVE=true;");
    EXPECT_EQ(settings.plainChannel, "hv");
    EXPECT_EQ(settings.replyChannel, "hvBridge");
    EXPECT_TRUE(settings.scriptsCanOpenWindows);
    EXPECT_TRUE(shell.delegate->applicationShouldTerminateAfterLastWindowClosed());
    // With no hub anywhere the worker asks where the hub is.
    ASSERT_TRUE(shell.pumpUntil([&] { return !shell.desktop.alerts.empty(); }));
    EXPECT_EQ(shell.desktop.alerts.front().settings.message, "Where is your Halvorn folder?");
}

TEST(InspectionSwitch, IsOnOnlyForExactlyOne)
{
    EXPECT_TRUE(inspectionRequested("1"));
    // These are near misses: another word for yes, a leading zero, a space on either side. The
    // value is compared whole, neither trimmed nor read as a number, so "01" does not count as 1.
    for (const char* value : {"true", "01", " 1", "1 ", ""})
        EXPECT_FALSE(inspectionRequested(value)) << value;
    EXPECT_FALSE(inspectionRequested(std::nullopt));
}

// A server that exits on SIGTERM, or one that ignores it.
enum class OnTerm { Exit, Ignore };
// Whether the server first starts a worker of its own that ignores SIGTERM.
enum class Worker { None, IgnoringSigterm };

// The hub is a folder inside the shell's own temporary home, and the interpreter search has the
// test Python as its one candidate, so the server script runs under a known interpreter.
class Quitting : public ::testing::Test {
protected:
    void launchServer(OnTerm onTerm, Worker worker = Worker::None, testing::Road road = testing::Road::Usual)
    {
        std::filesystem::create_directories(hub() / "app");
        // The script acts in the order written here: the signal is set and the worker started
        // before the address is printed, so a server whose address has been read already ignores
        // SIGTERM if it was asked to. The address is flushed because Python holds back output to a
        // pipe and the script then sleeps. The stream is a temporary, so the file is closed before
        // the launch below reads it.
        std::ofstream(hub() / "app/server.py")
            << "import os, signal, subprocess, sys, time\n"
            << (onTerm == OnTerm::Ignore ? "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n" : "")
            << (worker == Worker::IgnoringSigterm
                    ? "subprocess.Popen([sys.executable, '-c', 'import os, signal, sys, time\\n"
                      "signal.signal(signal.SIGTERM, signal.SIG_IGN)\\n"
                      "open(sys.argv[1] + \\'.part\\', \\'w\\').write(str(os.getpid()))\\n"
                      "os.rename(sys.argv[1] + \\'.part\\', sys.argv[1])\\n"
                      "time.sleep(600)', os.path.join(os.path.dirname(__file__), 'worker-pid')])\n"
                    : "")
            << "print('http://127.0.0.1:1/?t=T', flush=True)\n"
            << "time.sleep(600)\n";
        std::filesystem::create_directories(shell.supportDir());
        // The path of the hub goes into the support folder before launching; without a known hub
        // the launch would ask the user for it instead of starting the server.
        std::ofstream(shell.supportDir() / "hub-path") << hub().string();
        ASSERT_TRUE(shell.finishLaunching(road));
        ASSERT_TRUE(shell.pumpUntil([&] { return !shell.desktop.web->loads.empty(); }));
    }
    std::filesystem::path hub() const { return shell.home.path() / "hub"; }

    ShellFixture shell{InterpreterSearch{.candidates = {HALVORN_TEST_PYTHON}}};
};

TEST_F(Quitting, WithNoServerStopsNothing)
{
    bool done = false;
    shell.delegate->applicationWillTerminate([&] { done = true; });
    EXPECT_TRUE(shell.delegate->isQuitting());
    // The callback has already run when applicationWillTerminate returns: with no server there is
    // nothing to wait for, so no pumping is needed.
    EXPECT_TRUE(done);
}

TEST_F(Quitting, SendsSigtermToTheServerAndEndsOnceItHasExited)
{
    for (const auto road : {testing::Road::Usual, testing::Road::HeadStart}) {
        launchServer(OnTerm::Exit, Worker::None, road);
        // The handle is taken before quitting begins, so the exit status can still be read from it
        // afterwards.
        const auto server = shell.delegate->serverProcess();
        ASSERT_TRUE(server) << ::testing::PrintToString(road);
        bool doneWhileRunning = false, done = false;
        shell.delegate->applicationWillTerminate([&] {
            // The state is noted inside the callback. Read after pumpUntil, it could not tell
            // whether the server ended before the callback or just after it.
            doneWhileRunning = server->isRunning();
            done = true;
        });
        ASSERT_TRUE(shell.pumpUntil([&] { return done; }));
        EXPECT_FALSE(doneWhileRunning);
        const auto status = server->exitStatus();
        ASSERT_TRUE(status);
        // The script leaves Python's default action for SIGTERM in place, so the process dies by
        // the signal and has no exit code of its own.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
}

TEST_F(Quitting, KillsAServerThatIgnoresSigtermWhenTheGraceIsOverAndNeverWaitsForIt)
{
    launchServer(OnTerm::Ignore);
    const auto server = shell.delegate->serverProcess();
    bool done = false;
    shell.delegate->applicationWillTerminate([&] { done = true; });
    // The main thread goes on turning meanwhile: the grace is the queue's timer.
    shell.turn();
    // The two steps bracket the grace of five seconds: at 4.9 the server still runs and quitting
    // is not done, and the last 0.1 brings the kill. The clock is virtual, so no real time is
    // spent.
    shell.main.advance(4.9);
    EXPECT_FALSE(done);
    EXPECT_TRUE(server->isRunning());
    shell.main.advance(0.1);
    // The kill strikes a real process, so the loop must still turn until the exit has been
    // reported.
    ASSERT_TRUE(shell.pumpUntil([&] { return done; }));
    const auto status = server->exitStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(Quitting, StopsWhatTheServerStartedAlongWithIt)
{
    launchServer(OnTerm::Exit, Worker::IgnoringSigterm);
    const auto pidFile = hub() / "app/worker-pid";
    // The worker ignores SIGTERM first, then writes its id to a .part file and renames it. Once
    // the final name exists, the id is complete and the worker can no longer be ended by SIGTERM.
    ASSERT_TRUE(shell.pumpUntil([&] { return std::filesystem::exists(pidFile); }));
    pid_t worker = 0;
    std::ifstream(pidFile) >> worker;
    // Without this check the last expectation would also pass for a worker that had never run.
    ASSERT_TRUE(isAlive(worker));

    const auto server = shell.delegate->serverProcess();
    bool done = false;
    shell.delegate->applicationWillTerminate([&] { done = true; });
    ASSERT_TRUE(shell.pumpUntil([&] { return !server->isRunning(); }));
    const auto status = server->exitStatus();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_FALSE(done) << "quitting did not wait for the server's worker";
    // The server itself went at the first signal, but its worker holds the quit open until the
    // grace is over.
    shell.main.advance(5.0);
    EXPECT_TRUE(shell.pumpUntil([&] { return done && !isAlive(worker); })) << "the server's worker outlived the quit";
}

TEST_F(Quitting, LeavesAServerThatHasExitedAloneAndReportsNothing)
{
    launchServer(OnTerm::Exit);
    const auto server = shell.delegate->serverProcess();
    // It ends on its own just as quitting begins: its exit is told after.
    ::kill(server->pid(), SIGKILL);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait sleeps and does not pump, so the process is dead while the main loop has not yet
    // heard of it. The deadline is in real time because the signal takes effect on its own
    // schedule.
    while (isAlive(server->pid()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server->isRunning()) << "the exit is told only by the main loop";
    bool done = false;
    shell.delegate->applicationWillTerminate([&] { done = true; });
    ASSERT_TRUE(shell.pumpUntil([&] { return done; }));
    // SIGKILL in the status is the test's own signal, so quitting did not end the server in some
    // other way.
    EXPECT_TRUE(WIFSIGNALED(*server->exitStatus()) && WTERMSIG(*server->exitStatus()) == SIGKILL);
    EXPECT_TRUE(shell.desktop.alerts.empty());
}

} // namespace
} // namespace halvorn
