#include "shell/core/SupportFolder.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace halvorn {
namespace {

using testing::TemporaryFolder;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for one test and restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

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

    appLog(support.path(), "two\nlines");
    const auto both = contents(support.path() / "app.log");
    EXPECT_TRUE(both.starts_with(first)) << "earlier lines stay as they were";
    EXPECT_TRUE(both.ends_with("Z  two\nlines\n")) << "a line feed in a message makes a continuation line";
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

} // namespace
} // namespace halvorn
