/*
 * Takes the shell from its start to a loaded page or an alert, with a real Python process as the
 * server and a fake desktop, package installer and clock around it. A test first writes the
 * server's program and the remembered hub folder, then launches on one of two roads, and pumps the
 * main queue until the fake desktop has recorded a load, an alert or a chooser. What the server
 * was given is read back from files it writes into the hub. The other tests call the launch
 * helpers directly: the hub's declaration, the server's environment, the address scan and the
 * token.
 */
#include "shell/server/ServerLaunch.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>

namespace halvorn {
namespace {

using testing::ShellFixture;
namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, the same as an empty file, so
// a test that needs the difference must ask for the file's existence itself.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using testing::Road;

// Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string roadName(const ::testing::TestParamInfo<Road>& road)
{
    return road.param == Road::Usual ? "OnTheUsualRoad" : "WithAHeadStart";
}

// The environment the process started with: ours, and two variables the
// server must see as they were or as they are set for it.
std::vector<std::string> startingEnvironment()
{
    auto entries = platform::processEnvironment();
    entries.push_back("HALVORN_TEST_INHERITED=kept");
    // The launch test expects the server to see 1 here, so a value that was merely passed through
    // would show.
    entries.push_back("PYTHONUNBUFFERED=0");
    return entries;
}

// What a server that exits before its address is reported with.
const std::vector<std::string> exitedBeforeItsAddress{
    "Halvorn couldn’t start. / Details are in ~/Library/Application Support/Halvorn/server.log.",
    "Halvorn stopped unexpectedly. / Details are in ~/Library/Application Support/Halvorn/server.log. Open the app "
    "again to restart it."};

// A hub whose server is the given Python program, remembered in hub-path.
class ServerStart : public ::testing::Test {
protected:
    // The search decides which interpreter the shell finds. The derived fixtures pass an empty
    // candidate list, so that only the system interpreter they name is left to try.
    explicit ServerStart(InterpreterSearch search = {.candidates = {HALVORN_TEST_PYTHON}})
        : shell(std::move(search), std::nullopt, startingEnvironment())
    {
    }

    // Puts the import line before each program, so the programs below use os, sys and time without
    // importing them. It also creates the hub and support folders, so a test that adds files to
    // either calls it first. Each stream is a temporary that closes at the end of its statement,
    // so the files are complete before a launch reads them.
    void serverProgram(const std::string& program)
    {
        fs::create_directories(hub() / "app");
        std::ofstream(hub() / "app/server.py") << "import os, sys, time\n" << program;
        fs::create_directories(shell.supportDir());
        std::ofstream(shell.supportDir() / "hub-path") << hub().string();
    }
    // Not Documents/Halvorn, where the HeadStart test puts a hub that counts as known without
    // hub-path, so the tests here lean on the remembered path.
    fs::path hub() const { return shell.home.path() / "Hub"; }

    // ASSERT_TRUE returns from this function only: after a failed launch the calling test runs on
    // until an assertion of its own stops it.
    void launch(Road road = Road::Usual) { ASSERT_TRUE(shell.finishLaunching(road)); }
    bool pageLoaded()
    {
        return shell.pumpUntil([&] { return !shell.desktop.web->loads.empty(); });
    }
    // The end of the output and the exit are noticed on different threads,
    // so their two reports may come in either order.
    std::vector<std::string> sortedReports(std::size_t count)
    {
        auto shown = reports(count);
        // Puts "couldn’t start" before "stopped unexpectedly", since c sorts before s;
        // exitedBeforeItsAddress is written in that order.
        std::sort(shown.begin(), shown.end());
        return shown;
    }
    // Returns every alert on show, not just the number waited for, so an extra one that is already
    // there makes a comparison of the whole list fail. The alerts stay in the desktop's queue and
    // can still be answered.
    std::vector<std::string> reports(std::size_t count)
    {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(shell.pumpUntil([&] { return shell.desktop.alerts.size() >= count; }));
        std::vector<std::string> texts;
        for (const auto& alert : shell.desktop.alerts)
            texts.push_back(alert.settings.message + " / " + alert.settings.informativeText);
        return texts;
    }

    ShellFixture shell;
};

// What the server is started with and what becomes of it are the same on both roads.
class ServerStartOnEachRoad : public ServerStart, public ::testing::WithParamInterface<Road> {};
INSTANTIATE_TEST_SUITE_P(Roads, ServerStartOnEachRoad, ::testing::Values(Road::Usual, Road::HeadStart), roadName);

TEST_P(ServerStartOnEachRoad, LaunchesTheHubServerAndLoadsItsAddressWithTheToken)
{
    // The server writes down what it was given: its arguments, folder,
    // environment and the descriptors it holds (each one still open once the
    // listing's own is closed).
    serverProgram("import json\n"
                  "fds = [int(fd) for fd in os.listdir('/proc/self/fd')]\n"
                  "fds = sorted(fd for fd in fds if os.path.exists('/proc/self/fd/%d' % fd))\n"
                  "json.dump({'argv': sys.argv, 'cwd': os.getcwd(), 'env': dict(os.environ), 'fds': fds},"
                  " open(os.path.join(os.path.dirname(__file__), 'seen.json'), 'w'))\n"
                  "t = sys.argv[sys.argv.index('--token') + 1]\n"
                  "print('Halvorn hub 1.0', flush=True)\n"
                  "print('Serving at http://127.0.0.1:8123/?t=' + t + ' (ok)', flush=True)\n"
                  "sys.stderr.write('listening\\n'); sys.stderr.flush()\n"
                  "time.sleep(600)\n");
    // The server's log must not be appended to: further down the file is expected to hold this
    // launch's one line and nothing of this one.
    std::ofstream(shell.supportDir() / "server.log") << "a previous launch's errors\n";
    // What the desktop does to this process after it started: switches for
    // its own drawing, and descriptors opened without close-on-exec.
    testing::ScopedEnvironment drawing("GSK_RENDERER", "cairo");
    // Without O_CLOEXEC a descriptor outlives exec by default, so this one and the socket pair
    // would show up in the server's list if the launch did not keep them back.
    const int leaked = ::open("/dev/null", O_RDONLY);
    std::array<int, 2> pair{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    launch(GetParam());
    ASSERT_TRUE(pageLoaded());

    const auto& loaded = shell.desktop.web->loads.front();
    // The server prints a greeting line first and then the address in the middle of a line,
    // followed by " (ok)". Matching the whole string shows that the scan cut out the address
    // alone, token included.
    EXPECT_TRUE(std::regex_match(loaded, std::regex(R"(http://127\.0\.0\.1:8123/\?t=[0-9A-F]{40})"))) << loaded;
    // The page's load is held to the time limit of the shell's loads.
    shell.delegate->loadStarted();
    // The fake page never reports that its load has finished, so moving the clock by the whole
    // limit must stop it exactly once.
    shell.main.advance(PageLoads::limit);
    EXPECT_EQ(shell.desktop.web->stops, 1);
    EXPECT_TRUE(shell.desktop.statusHidden);
    ASSERT_TRUE(shell.delegate->serverAddress());
    // The address kept for later carries no token; only the one that was loaded does.
    EXPECT_EQ(shell.delegate->serverAddress()->text(), "http://127.0.0.1:8123/");

    ASSERT_TRUE(shell.pumpUntil([&] { return fs::exists(hub() / "app/seen.json"); }));
    // The server writes to stderr after it has printed its address, so the page may be loaded
    // before this line is in the log; hence the wait.
    ASSERT_TRUE(shell.pumpUntil([&] { return contents(shell.supportDir() / "server.log") == "listening\n"; }))
        << "server.log holds this launch's errors only";
    const auto seen = contents(hub() / "app/seen.json");
    const std::string token = loaded.substr(loaded.size() - 40);
    // Spelled as Python's json module writes a list, with a comma and a space between items, so
    // that the arguments are checked with their order and nothing between them.
    const std::string argv = "[\"" + (hub() / "app/server.py").string() + "\", \"--no-browser\", \"--token\", \"" +
                             token + "\", \"--parent-pid\", \"" + std::to_string(::getpid()) + "\"]";
    EXPECT_NE(seen.find("\"argv\": " + argv), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"cwd\": \"" + hub().string() + "\""), std::string::npos);
    // The whole value is expected, so the PATH of the machine that runs the tests must not get
    // through to the server.
    EXPECT_NE(seen.find("\"PATH\": \"/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\""),
              std::string::npos);
    EXPECT_NE(seen.find("\"PYTHONUNBUFFERED\": \"1\""), std::string::npos);
    EXPECT_NE(seen.find("\"PYTHONPYCACHEPREFIX\": \"" + (shell.supportDir() / "pycache").string() + "\""),
              std::string::npos);
    EXPECT_NE(seen.find("\"HALVORN_TEST_INHERITED\": \"kept\""), std::string::npos);
    // The variable was set after the fixture had taken its starting environment, so it can reach
    // the server only if the launch reads the live environment.
    EXPECT_EQ(seen.find("GSK_RENDERER"), std::string::npos) << "a switch set after start reached the server";
    // fds is the last key written, so the closing brace ends the object. A fourth descriptor would
    // change the list and fail the match.
    EXPECT_NE(seen.find("\"fds\": [0, 1, 2]}"), std::string::npos) << seen;
    ::close(leaked);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_P(ServerStartOnEachRoad, AHubThatDeclaresItGetsTheTokenInItsEnvironmentAndNotOnItsCommandLine)
{
    // The program reads the variable with os.environ[...], which raises an error when it is
    // missing; then no address is printed and the test stops at the wait for the page.
    serverProgram("import json\n"
                  "json.dump({'argv': sys.argv, 'token': os.environ.get('HALVORN_TOKEN')},"
                  " open(os.path.join(os.path.dirname(__file__), 'seen.json'), 'w'))\n"
                  "print('http://127.0.0.1:8123/?t=' + os.environ['HALVORN_TOKEN'], flush=True)\n"
                  "time.sleep(600)\n");
    std::ofstream(hub() / "app/hub.json") << R"({"name": "Teams", "token": "environment"})";
    launch(GetParam());
    ASSERT_TRUE(pageLoaded());

    const auto& loaded = shell.desktop.web->loads.front();
    ASSERT_TRUE(std::regex_match(loaded, std::regex(R"(http://127\.0\.0\.1:8123/\?t=[0-9A-F]{40})"))) << loaded;
    ASSERT_TRUE(shell.pumpUntil([&] { return fs::exists(hub() / "app/seen.json"); }));
    const auto seen = contents(hub() / "app/seen.json");
    const std::string argv = "[\"" + (hub() / "app/server.py").string() + "\", \"--no-browser\", \"--parent-pid\", \"" +
                             std::to_string(::getpid()) + "\"]";
    // The whole file is compared, which shows at once that no --token argument is left and that
    // the server's token is the one in the page's address.
    EXPECT_EQ(seen, "{\"argv\": " + argv + ", \"token\": \"" + loaded.substr(loaded.size() - 40) + "\"}");
}

TEST_P(ServerStartOnEachRoad, AServerLogThatIsAFifoOrALinkSendsTheServersErrorsNowhere)
{
    serverProgram("sys.stderr.write('listening\\n'); sys.stderr.flush()\n"
                  "print('http://127.0.0.1:8123/?t=A', flush=True)\n"
                  "time.sleep(600)\n");
    // A FIFO nobody reads would hold the launch for ever.
    const auto log = shell.supportDir() / "server.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    launch(GetParam());
    ASSERT_TRUE(pageLoaded());
    // symlink_status looks at the entry itself. The launch must neither replace the FIFO nor write
    // to it.
    EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::fifo);

    // A link would have the errors written over the file it names.
    const auto elsewhere = shell.home.path() / "elsewhere.log";
    std::ofstream(elsewhere) << "another file\n";
    fs::remove(log);
    fs::create_symlink(elsewhere, log);
    // The shell has its server already, so the case of the link is tried with a launch
    // specification built by hand and a server started beside it.
    const auto spec = serverLaunchSpec(HALVORN_TEST_PYTHON, hub().string(), "A", TokenPassing::CommandLine, ::getpid(),
                                       {}, shell.supportDir());
    auto server = std::get<std::shared_ptr<platform::Process>>(platform::Process::launch(spec, [] {}));
    // Two levels: the outer one is empty until the scan reports, the inner one is empty when the
    // scan ended without an address. The wait below asks for the first, the expectation after it
    // for the second.
    std::optional<std::optional<platform::Url>> address;
    watchForAddress(*server, shell.main, [&](const std::optional<platform::Url>& found) { address = found; });
    ASSERT_TRUE(shell.pumpUntil([&] { return address.has_value(); }));
    EXPECT_TRUE(*address);
    EXPECT_EQ(contents(elsewhere), "another file\n");
    server->kill();
}

TEST_P(ServerStartOnEachRoad, KeepsReadingWhatTheServerWritesAfterItsAddress)
{
    // Ten megabytes after the address: a server whose output is not drained
    // would block on the pipe and never reach the last line.
    serverProgram("print('http://127.0.0.1:1/?t=A', flush=True)\n"
                  "chunk = 'x' * 65536\n"
                  "for _ in range(160): sys.stdout.write(chunk)\n"
                  "sys.stdout.flush()\n"
                  "open(os.path.join(os.path.dirname(__file__), 'done'), 'w').close()\n"
                  "time.sleep(600)\n");
    launch(GetParam());
    ASSERT_TRUE(pageLoaded());
    // 160 chunks of 65536 bytes are 10485760 bytes, far more than a pipe holds by default. The
    // file is made only after the flush has returned, so it proves that all of it was read.
    EXPECT_TRUE(shell.pumpUntil([&] { return fs::exists(hub() / "app/done"); }));
}

TEST_P(ServerStartOnEachRoad, ReportsAServerThatExitsBeforeItsAddressTwice)
{
    serverProgram("sys.stderr.write('Traceback: no module named teams\\n'); sys.exit(3)\n");
    launch(GetParam());
    // One report is for the scan, whose output ended without an address, and one for the exit of
    // the process.
    EXPECT_EQ(sortedReports(2), exitedBeforeItsAddress);
    EXPECT_EQ(contents(shell.supportDir() / "server.log"), "Traceback: no module named teams\n");

    // Dismissing either ends the application; the other no longer matters.
    shell.desktop.alerts.front().answer(0);
    EXPECT_TRUE(shell.delegate->isQuitting());
    EXPECT_EQ(shell.desktop.terminations, 1);
}

TEST_P(ServerStartOnEachRoad, ReportsAnUnexpectedExitWhileThePageShows)
{
    serverProgram("print('http://127.0.0.1:1/?t=A', flush=True)\n"
                  "time.sleep(600)\n");
    launch(GetParam());
    ASSERT_TRUE(pageLoaded());
    // Ends the server without going through a quit, so the delegate has to take the exit as
    // unexpected. The address was found before, so the report that the start failed has no place
    // here.
    shell.delegate->serverProcess()->kill();
    EXPECT_EQ(reports(1).front(), "Halvorn stopped unexpectedly. / Details are in ~/Library/Application "
                                  "Support/Halvorn/server.log. Open the app again to restart it.");
}

TEST_F(ServerStart, AsksForTheHubAndRemembersAFolderThatQualifies)
{
    launch();
    ASSERT_TRUE(shell.pumpUntil([&] { return !shell.desktop.alerts.empty(); }));
    // Refers into the first alert, so it has to be checked before pop_front removes that alert.
    const auto& question = shell.desktop.alerts.front().settings;
    EXPECT_EQ(question.message, "Where is your Halvorn folder?");
    EXPECT_EQ(question.informativeText, "Halvorn couldn’t find its folder (the one with the teams, normally "
                                        "Documents › Halvorn). Choose it, or open the installer to set it up.");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Choose Folder…", "Cancel"}));
    // Answers are positions in the list of buttons: 0 is Choose Folder…, 1 is Cancel.
    shell.desktop.alerts.front().answer(0);
    shell.desktop.alerts.pop_front();

    ASSERT_TRUE(shell.pumpUntil([&] { return !shell.desktop.choosers.empty(); }));
    const auto& chooser = shell.desktop.choosers.front().settings;
    EXPECT_TRUE(chooser.chooseFolders);
    EXPECT_EQ(chooser.acceptLabel, "Use This Folder");
    EXPECT_EQ(chooser.startFolder, (shell.home.path() / "Documents").string());

    serverProgram("print('http://127.0.0.1:1/?t=A', flush=True)\ntime.sleep(600)\n");
    // serverProgram has just written hub-path as well. Without removing it, the last expectation
    // would pass even if the shell had remembered nothing.
    fs::remove(shell.supportDir() / "hub-path");
    shell.desktop.choosers.front().answer(std::vector<std::string>{hub().string()});
    ASSERT_TRUE(pageLoaded());
    EXPECT_EQ(contents(shell.supportDir() / "hub-path"), hub().string());
}

TEST_F(ServerStart, EndsWithNotInstalledWhenTheQuestionComesToNothing)
{
    // chosen is what the chooser answers, with nullopt for a cancel; it is not used when the alert
    // itself is cancelled.
    struct Case {
        const char* name;
        bool cancelQuestion;
        std::optional<std::vector<std::string>> chosen;
    };
    for (const auto& c : std::vector<Case>{{"cancel in the alert", true, {}},
                                           {"cancel in the chooser", false, std::nullopt},
                                           {"a folder without a server", false, std::vector<std::string>{"/"}}}) {
        // A shell of its own for each case, since the alerts, choosers and terminations of one
        // would be counted in the next.
        ShellFixture fresh{InterpreterSearch{.candidates = {HALVORN_TEST_PYTHON}}};
        fresh.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(fresh.pumpUntil([&] { return !fresh.desktop.alerts.empty(); })) << c.name;
        // The alert is taken out of the queue before it is answered, so the wait for a non-empty
        // queue further down can only be met by the alert that follows.
        auto question = std::move(fresh.desktop.alerts.front());
        fresh.desktop.alerts.pop_front();
        question.answer(c.cancelQuestion ? 1 : 0);
        if (!c.cancelQuestion) {
            ASSERT_TRUE(fresh.pumpUntil([&] { return !fresh.desktop.choosers.empty(); })) << c.name;
            fresh.desktop.choosers.front().answer(c.chosen);
        }
        ASSERT_TRUE(fresh.pumpUntil([&] { return !fresh.desktop.alerts.empty(); })) << c.name;
        EXPECT_EQ(fresh.desktop.alerts.front().settings.message, "Halvorn isn’t installed yet.") << c.name;
        EXPECT_EQ(fresh.desktop.alerts.front().settings.informativeText,
                  "Open the Halvorn installer first, then open this app again.");
        // Choosers are not removed when answered, so the size counts all that were shown: none
        // after a cancel in the alert, one otherwise.
        EXPECT_EQ(fresh.desktop.choosers.size(), c.cancelQuestion ? 0u : 1u) << "the question is never repeated";
        EXPECT_FALSE(fs::exists(fresh.supportDir() / "hub-path"));
    }
}

class WithoutInterpreter : public ServerStart {
protected:
    WithoutInterpreter() : ServerStart(InterpreterSearch{.candidates = {}, .systemInterpreter = "/nonexistent/python3"}) {}

    // Settles the hub first, so that the alert waited for is about Python and not about the
    // folder. The result refers into the alert queue and is valid only while that alert stays in
    // it.
    const platform::AlertSpec& offer()
    {
        serverProgram("");
        launch();
        EXPECT_TRUE(shell.pumpUntil([&] { return !shell.desktop.alerts.empty(); }));
        return shell.desktop.alerts.front().settings;
    }
};

TEST_F(WithoutInterpreter, OffersPythonAfterTheHubIsSettledAndEndsOnceTheRequestIsHandedOver)
{
    const auto& dialog = offer();
    EXPECT_EQ(dialog.message, "Halvorn needs Python 3");
    EXPECT_EQ(dialog.informativeText, "It’s a one-time download of a few minutes. Open Halvorn again when it finishes.");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Install", "Not now"}));
    EXPECT_EQ(dialog.style, platform::AlertStyle::Warning);
    shell.desktop.alerts.front().answer(0);
    EXPECT_EQ(shell.packages.requests, (std::vector<std::vector<std::string>>{{"python3"}}));
    // The fake holds the request's completion in pending, so the time between asking and handing
    // over can be looked at. Calling it on the next line plays the moment of the hand-over.
    EXPECT_EQ(shell.desktop.terminations, 0) << "the request is handed over before the application ends";
    shell.packages.pending.front()();
    EXPECT_EQ(shell.desktop.terminations, 1);
    EXPECT_FALSE(shell.delegate->isQuitting()) << "no server exists, so nothing needs silencing";
}

TEST_F(WithoutInterpreter, NotNowEndsAtOnceAndAsksForNothing)
{
    offer();
    shell.desktop.alerts.front().answer(1);
    EXPECT_TRUE(shell.packages.requests.empty());
    EXPECT_EQ(shell.desktop.terminations, 1);
}

// The system interpreter is taken on the executable test's word alone, so
// it is the one that can turn out not to run: here a script whose
// interpreter line names nothing.
class UnrunnableInterpreter : public ServerStart {
protected:
    UnrunnableInterpreter() : ServerStart(InterpreterSearch{.candidates = {}, .systemInterpreter = notRunnable()}) {}
    // Static because it is called while the base class is still to be constructed, when no member
    // exists yet. The folder is static too: it has to outlive the call, as the shell is only given
    // the path.
    static std::string notRunnable()
    {
        static testing::TemporaryFolder folder;
        const auto file = folder.path() / "python3";
        // The file exists and is executable, so the test for that passes. Running it fails because
        // the interpreter in its first line is missing, and the system reports that as "No such
        // file or directory" too.
        std::ofstream(file) << "#!/nonexistent/interpreter\n";
        ::chmod(file.c_str(), 0755);
        return file.string();
    }
};

TEST_F(UnrunnableInterpreter, FailsAtLaunchWithTheSystemsDescriptionOnEachRoad)
{
    for (const auto road : {Road::Usual, Road::HeadStart}) {
        serverProgram("");
        fs::remove(shell.supportDir() / "server.log");
        // Both roads run in the same fixture; without this the wait for one report would be met by
        // the first road's alert.
        shell.desktop.alerts.clear();
        launch(road);
        EXPECT_EQ(reports(1).front(), "Halvorn couldn’t start. / No such file or directory");
        EXPECT_FALSE(shell.delegate->serverProcess());
        // Holds for a missing log as well as for an empty one, see contents.
        EXPECT_EQ(contents(shell.supportDir() / "server.log"), "");
    }
}

TEST_F(ServerStart, AHeadStartRunsTheServerBeforeTheWindowIsBuilt)
{
    serverProgram("open(os.path.join(os.path.dirname(__file__), 'ran'), 'w').close()\n"
                  "print('http://127.0.0.1:1/?t=A', flush=True)\n"
                  "time.sleep(600)\n");
    ASSERT_TRUE(shell.beginHeadStart());
    ASSERT_TRUE(shell.pumpUntil([&] { return fs::exists(hub() / "app/ran"); }));
    // The server has proved that it runs by writing its file, and still no window has been asked
    // for.
    EXPECT_FALSE(shell.desktop.windowSpec);
    shell.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(pageLoaded());
    // This program prints a fixed token, and the page loads the address as printed, not one put
    // together from the token the shell made.
    EXPECT_EQ(shell.desktop.web->loads.front(), "http://127.0.0.1:1/?t=A");
    EXPECT_TRUE(shell.delegate->serverProcess()->isRunning());
}

TEST_F(ServerStart, WhatAHeadStartMetIsReportedOnlyOnceTheApplicationIsUp)
{
    serverProgram("sys.exit(3)\n");
    ASSERT_TRUE(shell.beginHeadStart());
    // The server exits and its scan ends long before the window: the main
    // queue runs what they post, and still nothing is shown.
    ASSERT_TRUE(shell.pumpUntil([&] { return shell.headStart->keepsItsEnd(); }));
    EXPECT_TRUE(shell.desktop.alerts.empty());

    shell.delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(shell.desktop.windowSpec);
    EXPECT_TRUE(shell.desktop.alerts.empty()) << "reports come in later turns, after the window";
    // Both reports still come after the window, as on the usual road; an end met early is put off
    // and not lost.
    EXPECT_EQ(sortedReports(2), exitedBeforeItsAddress);
}

TEST(HeadStart, IsNotTakenWhenTheHubOrTheInterpreterIsUnknown)
{
    // Start-up then takes the usual road, which asks or reports in its usual order.
    const InterpreterSearch none{.candidates = {}, .systemInterpreter = "/nonexistent/python3"};
    const InterpreterSearch python{.candidates = {HALVORN_TEST_PYTHON}};
    // Each pair leaves just one thing unknown, so either alone must be enough to refuse the head
    // start.
    for (const auto& [hubKnown, interpreters] : {std::pair{true, none}, std::pair{false, python}}) {
        ShellFixture shell{interpreters};
        if (hubKnown) {
            fs::create_directories(shell.home.path() / "Documents/Halvorn/app");
            std::ofstream(shell.home.path() / "Documents/Halvorn/app/server.py");
        }
        EXPECT_FALSE(shell.beginHeadStart()) << "hub known: " << hubKnown;
    }
}

TEST_F(ServerStart, AHubDeclarationNotUnderstoodKeepsTheCommandLineAndIsSaidInAppLog)
{
    testing::ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    // Looks for --token among its arguments and fails without an address if it is not there, so a
    // loaded page shows that the command line was used.
    serverProgram("t = sys.argv[sys.argv.index('--token') + 1]\n"
                  "print('http://127.0.0.1:8123/?t=' + t, flush=True)\n"
                  "time.sleep(600)\n");
    // The comma before the closing brace makes this invalid JSON. It names the environment all the
    // same, so a reader that searched the text for the word would wrongly move the token.
    std::ofstream(hub() / "app/hub.json") << R"({"token": "environment",})";
    launch();
    ASSERT_TRUE(pageLoaded());
    EXPECT_TRUE(std::regex_match(shell.desktop.web->loads.front(), std::regex(R"(.*\?t=[0-9A-F]{40})")));
    // In this expression a dot does not match a line break, so the whole log must be a single line
    // that ends with the message.
    EXPECT_TRUE(std::regex_match(contents(shell.supportDir() / "app.log"),
                                 std::regex(".*  hub\\.json: " + (hub() / "app/hub.json").string() +
                                            " is not a JSON object; the token goes on the server's command line\n")))
        << contents(shell.supportDir() / "app.log");
}

TEST(TokenDeclaration, OnlyAnObjectNamingTheEnvironmentMovesTheTokenThere)
{
    enum class Said { Nothing, AProblem };
    struct Case {
        const char* name;
        std::optional<std::string> hubJson; // absent: no hub.json at all
        TokenPassing passing;
        Said said;
    };
    // Only the second row moves the token. In the row that is too long the JSON is valid and asks
    // for the environment; the padding alone, as long as the limit itself, takes the file over it
    // and has it refused.
    const Case cases[] = {
        {"no hub.json", std::nullopt, TokenPassing::CommandLine, Said::Nothing},
        {"the declaration", R"({"token": "environment"})", TokenPassing::Environment, Said::Nothing},
        {"other fields only", R"({"name": "Teams"})", TokenPassing::CommandLine, Said::Nothing},
        {"another form", R"({"token": "argument"})", TokenPassing::CommandLine, Said::AProblem},
        {"not a string", R"({"token": ["environment"]})", TokenPassing::CommandLine, Said::AProblem},
        {"an array", R"(["token", "environment"])", TokenPassing::CommandLine, Said::AProblem},
        {"no JSON", "token = environment", TokenPassing::CommandLine, Said::AProblem},
        {"empty", "", TokenPassing::CommandLine, Said::AProblem},
        {"too long", R"({"token": "environment", "pad": ")" + std::string(hubDeclarationLimit, ' ') + "\"}",
         TokenPassing::CommandLine, Said::AProblem},
    };
    for (const auto& each : cases) {
        testing::TemporaryFolder hub;
        fs::create_directories(hub.path() / "app");
        // No file and an empty file are different cases: the first is silent, the second is a
        // problem to report.
        if (each.hubJson)
            std::ofstream(hub.path() / "app/hub.json") << *each.hubJson;
        const auto declaration = declaredTokenPassing(hub.path().string());
        EXPECT_EQ(declaration.passing, each.passing) << each.name;
        EXPECT_EQ(declaration.problem.has_value(), each.said == Said::AProblem) << each.name;
    }

    // What is no regular file is never opened for reading: a FIFO would wait
    // for a writer for ever.
    testing::TemporaryFolder hub;
    fs::create_directories(hub.path() / "app");
    for (const auto& make : std::initializer_list<std::function<void(const fs::path&)>>{
             [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
             [](const fs::path& file) { fs::create_directory(file); },
             [](const fs::path& file) { fs::create_symlink("missing.json", file); }}) {
        const auto file = hub.path() / "app/hub.json";
        make(file);
        const auto declaration = declaredTokenPassing(hub.path().string());
        EXPECT_EQ(declaration.passing, TokenPassing::CommandLine);
        // A link to a missing file is a problem too, though opening it would fail just as it does
        // with no file, which is passed over in silence.
        EXPECT_TRUE(declaration.problem && declaration.problem->find("cannot be read") != std::string::npos);
        // Clears the name for the next case. For a link this removes the link itself, and the
        // directory can go because it is empty.
        fs::remove(file);
    }
}

TEST(ServerEnvironment, CarriesOnlyThisLaunchsTokenAndOnlyWhenItGoesThere)
{
    // STALE stands for a token left in the environment by an earlier launch.
    const std::vector<std::string> inherited{"HOME=/home/a", "HALVORN_TOKEN=STALE"};
    const auto tokens = [](const std::vector<std::string>& environment) {
        std::vector<std::string> found;
        std::copy_if(environment.begin(), environment.end(), std::back_inserter(found),
                     [](const std::string& entry) { return entry.starts_with("HALVORN_TOKEN="); });
        return found;
    };
    // With no token to pass, the inherited one must still be dropped; otherwise the server would
    // see a token that is not this launch's.
    EXPECT_EQ(tokens(serverEnvironment(inherited, "/support", std::nullopt)), std::vector<std::string>{});
    // Exactly one entry is expected: adding the fresh token beside the old one would leave it open
    // which of them the server reads.
    EXPECT_EQ(tokens(serverEnvironment(inherited, "/support", "FRESH")), std::vector<std::string>{"HALVORN_TOKEN=FRESH"});
}

TEST(AddressWatch, GivesUpAtTheTimeLimitAndLeavesTheServerRunning)
{
    // exec puts sleep in the shell's place, so the process that is launched and watched is the one
    // that stays silent, and no second process is left when it is ended.
    auto launched = platform::Process::launch({.executable = "/bin/sh",
                                               .arguments = {"-c", "echo starting; exec sleep 30"},
                                               .standardOutput = platform::StreamTarget::pipe()});
    const auto silent = std::get<std::shared_ptr<platform::Process>>(std::move(launched));
    testing::FakeMainQueue main;
    std::optional<std::optional<platform::Url>> ended;
    watchForAddress(*silent, main, [&](const std::optional<platform::Url>& address) { ended = address; });
    // Stops a tenth of a second short of the limit and then goes the rest of the way, which pins
    // the end of the scan to the limit from both sides. The clock is a fake, so no real time is
    // spent.
    main.advance(addressTimeLimitSeconds - 0.1);
    EXPECT_FALSE(ended);
    main.advance(0.1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, std::nullopt);
    EXPECT_TRUE(silent->isRunning()) << "the server keeps running after the scan gives up";
}

TEST(AccessToken, IsFortyUpperCaseHexDigitsFreshEachTime)
{
    const auto first = makeAccessToken();
    // 40 hexadecimal digits of 4 bits each make 160 bits, so two equal tokens in a row would mean
    // that the value is not made afresh.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{40}"))) << first;
    EXPECT_NE(first, makeAccessToken());
}

} // namespace
} // namespace halvorn
