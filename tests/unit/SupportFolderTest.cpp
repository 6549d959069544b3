/*
 * Checks where appLog writes its lines, how it adds them, and what it does when the place of
 * app.log cannot take one. An AppLog test makes a temporary folder, sets or clears HV_SUPPORT,
 * calls appLog and reads the file back whole through contents. HV_SUPPORT overrides the folder
 * passed in, so a test that means its own folder clears the variable first; a value inherited from
 * the shell would send the lines elsewhere. Calls that could block run through endsPromptly, which
 * puts a time limit on them.
 */
#include "platform/Utf8.h"
#include "shell/core/SupportFolder.h"
#include "shell/page/TeamFiles.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace halvorn {
namespace {

using testing::ScopedEnvironment;
using testing::TemporaryFolder;

// A file that cannot be opened gives an empty string and no error, so a missing log shows up only
// in the comparison that follows.
std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pattern has no anchors, so regex_search finds a stamp anywhere in the text. Two spaces part
// the stamp from the message.
const std::regex timestampedLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  )");

TEST(SupportDir, IsUnderTheHomeFolderWhateverHvSupportSays)
{
    ScopedEnvironment moved("HV_SUPPORT", "/somewhere/else");
    EXPECT_EQ(supportDirFor("/home/ada"), "/home/ada/Library/Application Support/Halvorn");
}

TEST(AppLog, CreatesTheFileWithItsFirstLineThenAppends)
{
    TemporaryFolder support;
    ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    // This zone is behind UTC all year; the stamp must keep its Z form whatever the local zone is.
    ScopedEnvironment zone("TZ", "America/Los_Angeles");
    appLog(support.path(), "open: Reds.halv (page ready: false)");
    const auto first = contents(support.path() / "app.log");
    EXPECT_TRUE(std::regex_search(first, timestampedLine));
    EXPECT_TRUE(first.ends_with("Z  open: Reds.halv (page ready: false)\n")) << first;

    appLog(support.path(), "page ready: http://127.0.0.1:8/");
    const auto both = contents(support.path() / "app.log");
    EXPECT_TRUE(both.starts_with(first)) << "earlier lines stay as they were";
    EXPECT_TRUE(both.ends_with("Z  page ready: http://127.0.0.1:8/\n")) << both;
}

TEST(AppLog, GoesWhereHvSupportSaysWhenThatFolderExists)
{
    TemporaryFolder support, elsewhere;
    ScopedEnvironment moved("HV_SUPPORT", elsewhere.path().c_str());
    appLog(support.path(), "page ready: http://127.0.0.1:8/");
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path() / "app.log"));
    EXPECT_FALSE(std::filesystem::exists(support.path() / "app.log"));

    // This later setting is the one in force now. The folder it names does not exist, and appLog
    // must lose the line rather than create the folder.
    ScopedEnvironment missing("HV_SUPPORT", (elsewhere.path() / "missing").c_str());
    appLog(support.path(), "lost");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "missing"));
}

TEST(AppLog, NeverReplacesALogItCannotWrite)
{
    TemporaryFolder support;
    ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    // A folder in the log's place cannot be opened for writing by anyone.
    std::filesystem::create_directory(support.path() / "app.log");
    // The call gives no result to look at, so the test checks what is left: the folder must not
    // have been removed to make room for a file.
    appLog(support.path(), "dropped");
    EXPECT_TRUE(std::filesystem::is_directory(support.path() / "app.log"));
}

// Runs the call on a thread of its own: one that would wait for ever fails
// the test instead of hanging it.
void endsPromptly(const std::function<void()>& call, const std::string& what)
{
    // The promise is shared because the thread is detached: after a timeout this function returns
    // while the call may still be running. std::async would not do, as its future waits for the
    // task when it is destroyed.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    // A failed ASSERT leaves only this function, so the calling test goes on to its next step.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready) << what << ": the call did not end";
}

TEST(AppLog, TakesNoLineWhereSomethingElseThanARegularFileIsInItsPlace)
{
    ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    TemporaryFolder support;
    const auto log = support.path() / "app.log";
    const auto elsewhere = support.path() / "elsewhere.log";
    const std::pair<const char*, std::function<void()>> places[] = {
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"a link to a file", [&] {
             // The stream is a temporary that closes at the end of the statement, so the text is
             // in the file before the link is made.
             std::ofstream(elsewhere) << "another file\n";
             std::filesystem::create_symlink(elsewhere, log);
         }},
        {"a link to nothing", [&] { std::filesystem::create_symlink(elsewhere, log); }},
    };
    for (const auto& [name, make] : places) {
        // Both paths must be free, as neither a FIFO nor a link can be created over an existing
        // name. remove takes away the link itself and not its target, and a path that does not
        // exist is no error.
        std::filesystem::remove(log);
        std::filesystem::remove(elsewhere);
        make();
        // An ordinary open of a FIFO for writing waits until a reader comes, hence the time limit.
        endsPromptly([&] { appLog(support.path(), "page ready: http://127.0.0.1:8/"); }, name);
        // A line written through a link would either create the file or make it longer than its
        // one line.
        EXPECT_TRUE(!std::filesystem::exists(elsewhere) || contents(elsewhere) == "another file\n") << name;
    }

    // A FIFO that someone reads is no log either: the reader gets nothing.
    std::filesystem::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer.
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    endsPromptly([&] { appLog(support.path(), "page ready: http://127.0.0.1:8/"); }, "a FIFO someone reads");
    char byte = 0;
    // read gives 0 when no writer holds the FIFO open, and -1 when one does but has written
    // nothing. A log line would give 1.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST(AppLog, ALineThatDoesNotFitIsCutBackSoTheNextBeginsALineOfItsOwn)
{
    ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    TemporaryFolder support;
    const auto log = support.path() / "app.log";
    appLog(support.path(), "first");
    const auto before = contents(log);

    // A file size limit a few bytes past the log's end stands in for a full
    // disk: the write stops there, short, and the signal it would raise is
    // ignored, as a full disk raises none.
    {
        rlimit usual{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &usual), 0);
        // The signal's default action ends the process, and with it the whole test run.
        const auto signalled = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, since an unprivileged process could not raise the hard
        // one again. The stamp and its two spaces take 22 bytes, so ten bytes of room end just
        // after the date.
        const rlimit nearlyFull{.rlim_cur = before.size() + 10, .rlim_max = usual.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &nearlyFull), 0);
        appLog(support.path(), "a line far longer than the room that is left on the disk");
        ::setrlimit(RLIMIT_FSIZE, &usual);
        ::signal(SIGXFSZ, signalled);
    }
    EXPECT_EQ(contents(log), before) << "half a line was left";

    appLog(support.path(), "next");
    const auto after = contents(log);
    EXPECT_TRUE(after.starts_with(before) && std::regex_match(after.substr(before.size()), std::regex(R"(\S+  next\n)")))
        << after;
}

TEST(AppLog, WritesEachMessageAsOneLineOfTextWithControlsAndStrayBytesEscaped)
{
    TemporaryFolder support;
    ScopedEnvironment unmoved("HV_SUPPORT", nullptr);
    struct Case {
        std::string message;
        std::string written;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases{
        {openLogLine({platform::Url::fromFilePath("/t/caf\xE9.halv")}, false),
         "open: caf\\xE9.halv (page ready: false)"},
        // A team file's name and a text of the page's installer that would
        // write lines of their own, and clear a terminal that shows the log.
        {openLogLine({platform::Url::fromFilePath("/t/nl\n2027-01-01T00:00:00Z  forged line\n.halv")}, true),
         "open: nl\\x0A2027-01-01T00:00:00Z  forged line\\x0A.halv (page ready: true)"},
        {installPreviewLogLine({.error = "Error: x\r\n2027-01-01T00:00:00Z  forged\x1B[2J"}),
         "install preview: nil Error: x\\x0D\\x0A2027-01-01T00:00:00Z  forged\\x1B[2J"},
        {"tab\tnul\0del\x7F"s, "tab\\x09nul\\x00del\\x7F"},
        // C1 controls (NEL, CSI), the line and paragraph separators.
        {"a\xC2\x85" "b\xC2\x9B" "2J c\xE2\x80\xA8" "d\xE2\x80\xA9" "e", "a\\u0085b\\u009B2J c\\u2028d\\u2029e"},
        // Their neighbours are characters like any other: no-break space, ellipsis, hyphenation point.
        {"\xC2\xA0 \xE2\x80\xA6 \xE2\x80\xA7 \xE2\x80\xAA", "\xC2\xA0 \xE2\x80\xA6 \xE2\x80\xA7 \xE2\x80\xAA"},
        {"\xC3\x85se \xE2\x80\xA6 ok", "\xC3\x85se \xE2\x80\xA6 ok"}, // UTF-8 is written as it is
        {"cut \xC3", "cut \\xC3"},
        {"\xE2\x82x", "\\xE2\\x82x"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"stray \x80\xBF continuation", "stray \\x80\\xBF continuation"},
    };
    for (const auto& c : cases)
        appLog(support.path(), c.message);
    const auto log = contents(support.path() / "app.log");
    EXPECT_TRUE(platform::utf8::isValid(log));
    std::istringstream lines(log);
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(line.ends_with("Z  " + c.written)) << line;
    }
    // One line was read for each message. A raw line break in any of them would leave a line over
    // here.
    std::string more;
    EXPECT_FALSE(std::getline(lines, more)) << "a line of its own: " << more;
}

} // namespace
} // namespace halvorn
