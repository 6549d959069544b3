#include "platform/Utf8.h"
#include "shell/core/SupportFolder.h"
#include "shell/page/TeamFiles.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

namespace halvorn {
namespace {

using testing::ScopedEnvironment;
using testing::TemporaryFolder;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    appLog(support.path(), "dropped");
    EXPECT_TRUE(std::filesystem::is_directory(support.path() / "app.log"));
}

// A file system without RENAME_NOREPLACE, as the rename's refusal says it.
RenameWithoutReplacing refusing(int error)
{
    return [error](const char*, const char*) {
        errno = error;
        return -1;
    };
}

std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(AppLog, IsCreatedWholeWhereTheFileSystemRefusesNoReplace)
{
    for (const int refusal : {EINVAL, ENOSYS}) {
        TemporaryFolder support;
        const auto log = support.path() / "app.log";
        ASSERT_TRUE(createWhole(log, "first line\n", refusing(refusal))) << refusal;
        EXPECT_EQ(contents(log), "first line\n");
        EXPECT_EQ(namesIn(support.path()), std::vector<std::string>{"app.log"}) << "the temporary name is gone";

        // Never in place of a log that is there.
        EXPECT_FALSE(createWhole(log, "second\n", refusing(refusal)));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(contents(log), "first line\n");
        EXPECT_EQ(namesIn(support.path()), std::vector<std::string>{"app.log"});
    }

    // Any other failure of the rename is a failure: no second way is tried.
    TemporaryFolder support;
    EXPECT_FALSE(createWhole(support.path() / "app.log", "line\n", refusing(EACCES)));
    EXPECT_TRUE(namesIn(support.path()).empty());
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
    std::string more;
    EXPECT_FALSE(std::getline(lines, more)) << "a line of its own: " << more;
}

} // namespace
} // namespace halvorn
