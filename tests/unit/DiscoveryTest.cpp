/*
 * Checks how the shell finds a Python interpreter and a hub folder, working on real files in
 * temporary folders. The interpreter tests lay out executables, links and folders, then compare
 * the path that comes back as that layout changes. The hub tests share a home and a resources
 * folder, plant app/server.py where a hub should count, write the hub-path file in the support
 * folder and read the result. Steps within a test build on each other: what one step removes stays
 * gone for the next.
 */
#include "shell/server/HubFolder.h"
#include "shell/server/Interpreter.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace halvorn {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them and would fail without a
// word. The mode is set by chmod on every call, so it does not depend on the umask.
void write(const fs::path& file, const std::string& text, bool executable = false)
{
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the mode changes and before the caller reads it.
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
}

// An empty app/server.py is enough for a folder to count as a hub; nothing here runs it.
void makeHub(const fs::path& hub)
{
    write(hub / "app/server.py", "");
}

class InterpreterDiscovery : public ::testing::Test {
protected:
    fs::path at(const char* name) const { return folder.path() / name; }
    TemporaryFolder folder;
};

TEST_F(InterpreterDiscovery, PrefersTheBundledInterpreterThenTheCandidatesInOrder)
{
    write(at("first"), "", true);
    write(at("second"), "", true);
    // This one search is reused below. Only the files change between the calls, so each call has
    // to look at them again.
    const InterpreterSearch both{.resources = folder.path(), .candidates = {at("first"), at("second")}};
    EXPECT_EQ(pythonPath(both), at("first").string());

    // Once this file exists it wins over both candidates, although it was created last and is not
    // in the list.
    write(at("python/x86_64/bin/python3"), "", true);
    EXPECT_EQ(pythonPath(both), at("python/x86_64/bin/python3").string());

    ::chmod(at("python/x86_64/bin/python3").c_str(), 0644);
    EXPECT_EQ(bundledPython(folder.path()), std::nullopt) << "a bundled file that cannot be run is skipped";
    EXPECT_EQ(pythonPath(both), at("first").string());
}

TEST_F(InterpreterDiscovery, JudgesLinksByTheirTargets)
{
    write(at("real"), "", true);
    fs::create_symlink(at("real"), at("link"));
    // A symbolic link can be made without its target, which gives a link that leads nowhere.
    fs::create_symlink(at("nowhere"), at("dangling"));
    // A new directory normally has its execute bits set, so a check of the permission alone would
    // accept it.
    fs::create_directory(at("folder"));
    EXPECT_TRUE(isExecutableFile(at("link")));
    EXPECT_FALSE(isExecutableFile(at("dangling")));
    EXPECT_FALSE(isExecutableFile(at("folder")));
    EXPECT_FALSE(isExecutableFile(at("missing")));
}

TEST_F(InterpreterDiscovery, FallsBackToTheSystemInterpreterWhenItCanBeRun)
{
    write(at("python3"), "", true);
    write(at("not-executable"), "", false);
    fs::create_symlink(at("python3"), at("linked"));
    struct Case {
        fs::path system;
        bool found;
    };
    for (const auto& c : std::vector<Case>{{at("python3"), true},
                                           {at("linked"), true},
                                           {at("not-executable"), false},
                                           {at("missing"), false}}) {
        // The only candidate does not exist, so the search has to go on to the system's
        // interpreter in each case.
        const InterpreterSearch search{.candidates = {at("missing-candidate")}, .systemInterpreter = c.system};
        EXPECT_EQ(pythonPath(search), c.found ? std::optional(c.system.string()) : std::nullopt) << c.system;
    }
    const InterpreterSearch both{.candidates = {at("linked")}, .systemInterpreter = at("python3")};
    EXPECT_EQ(pythonPath(both), at("linked").string()) << "the system's interpreter comes last";
}

class HubDiscovery : public ::testing::Test {
protected:
    void remember(const std::string& text) { write(support() / "hub-path", text); }
    fs::path support() const { return home.path() / "support"; }
    // Searches afresh on every call, so a test can change the folders and ask again.
    std::optional<std::string> found() const { return hubPath(support(), resources.path(), home.path()); }

    TemporaryFolder home, resources;
};

TEST_F(HubDiscovery, TriesTheRememberedFolderThenTheResourcesThenDocuments)
{
    const auto remembered = home.path() / "Teams";
    makeHub(remembered);
    makeHub(resources.path() / "hub");
    makeHub(home.path() / "Documents/Halvorn");
    remember(remembered.string());
    EXPECT_EQ(found(), remembered.string());

    fs::remove_all(remembered / "app");
    EXPECT_EQ(found(), (resources.path() / "hub").string()) << "a remembered folder without a server is skipped";
    EXPECT_EQ(fs::exists(support() / "hub-path"), true) << "and left in the file";

    fs::remove_all(resources.path() / "hub");
    EXPECT_EQ(found(), (home.path() / "Documents/Halvorn").string());

    fs::remove_all(home.path() / "Documents");
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(HubDiscovery, ReadsTheRememberedFolderTrimmedAndOnlyWhenItIsText)
{
    // The space inside the name shows that trimming touches only the ends of the text.
    const auto hub = home.path() / "My Hub";
    makeHub(hub);
    struct Case {
        std::string text;
        bool found;
    };
    const std::vector<Case> cases{
        {hub.string(), true},
        {"  " + hub.string() + "\n  \n", true},
        {"\xE2\x80\x83" + hub.string() + "\r\n", true}, // Unicode white space counts too
        {hub.string() + "\xff", false},                 // not UTF-8: treated as absent
        {" \n\t", false},                                // only white space: tests "/app/server.py"
    };
    for (const auto& c : cases) {
        remember(c.text);
        // With no resources and no Documents folder made, the remembered path is the one source
        // that can give this hub. An empty result compares unequal to the string.
        EXPECT_EQ(hubPath(support(), std::nullopt, home.path()) == hub.string(), c.found) << c.text;
    }
    // The file left by the last case has to go before a directory can take its name.
    fs::remove(support() / "hub-path");
    fs::create_directories(support() / "hub-path");
    EXPECT_EQ(rememberedHub(support()), std::nullopt) << "an unreadable file is absent";
    EXPECT_EQ(rememberedHub(home.path() / "nowhere"), std::nullopt);
}

// Reads the remembered hub on a thread of its own, so that a read that never
// ends fails the test instead of hanging it.
std::optional<std::optional<std::string>> rememberedWithin(const fs::path& support, std::chrono::seconds bound)
{
    // The promise is shared because this function may return at the bound while the detached
    // thread is still reading. The path is copied into that thread for the same reason.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    std::thread([support, answer] { answer->set_value(rememberedHub(support)); }).detach();
    // The outer optional is empty only when time ran out. A read that ended without finding a hub
    // gives a filled outer optional holding an empty one.
    if (future.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

TEST_F(HubDiscovery, ReadsTheRememberedFolderOnlyFromASmallRegularFile)
{
    const auto hub = home.path() / "My Hub";
    makeHub(hub);
    const auto file = support() / "hub-path";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool found;
    };
    // Newlines are trimmed off again, so the size varies while the path stays the same: a 40-byte
    // path and a size of 100 give 60 newlines. The size must not be smaller than the path, or the
    // subtraction wraps around.
    const auto padded = [&](std::size_t size) { return hub.string() + std::string(size - hub.string().size(), '\n'); };
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end,
    // so a reader that did not look at the kind of file first would never finish on these.
    const std::vector<Case> cases{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, false},
        {"a link to a regular file",
         [&] {
             write(home.path() / "elsewhere", hub.string());
             fs::create_symlink(home.path() / "elsewhere", file);
         },
         true},
        {"the path padded to the limit", [&] { write(file, padded(hubPathLimit)); }, true},
        {"one byte past the limit", [&] { write(file, padded(hubPathLimit + 1)); }, false},
    };
    for (const auto& c : cases) {
        fs::create_directories(support());
        // This removes a link itself and not its target, so /dev/zero is left alone and the next
        // case can create the name anew.
        fs::remove(file);
        c.make();
        const auto remembered = rememberedWithin(support(), std::chrono::seconds(5));
        ASSERT_TRUE(remembered) << c.name << ": the read did not end";
        EXPECT_EQ(*remembered == hub.string(), c.found) << c.name;
    }
}

TEST_F(HubDiscovery, QualifiesByPlainConcatenation)
{
    const auto hub = home.path() / "hub";
    fs::create_directories(hub / "app/server.py"); // a folder in the server's place still counts
    EXPECT_TRUE(qualifiesAsHub(hub.string()));
    EXPECT_TRUE(qualifiesAsHub(hub.string() + "/")) << "a double slash still names the file";
    EXPECT_FALSE(qualifiesAsHub((home.path() / "elsewhere").string()));
}

TEST_F(HubDiscovery, RemembersAChoiceAsExactlyItsPath)
{
    // The support folder does not exist yet, so the call has to create it with its parents.
    rememberHub(support() / "made/on/demand", "/Users/ada/Documents/Halvorn");
    std::ifstream in(support() / "made/on/demand/hub-path", std::ios::binary);
    // Every byte is read as it stands, so even an added newline at the end would make the
    // comparison fail.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "/Users/ada/Documents/Halvorn");
    EXPECT_EQ(fs::directory_iterator(support() / "made/on/demand")->path().filename(), "hub-path")
        << "no temporary file is left behind";
}

} // namespace
} // namespace halvorn
