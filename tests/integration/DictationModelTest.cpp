/*
 * Checks how the dictation model is chosen, where the hub's files are looked for, and when a model
 * counts as present. A configuration text becomes a DictationModel; for a hub model the cache's
 * "main" ref leads to a snapshot folder, which a completeness check supplied by the caller then
 * accepts or turns down. The last test puts these steps together through HubDictationModels and
 * reads the resulting status. Files live in temporary folders and environment variables are set
 * per scope, so a case depends on neither the user's cache nor their settings.
 */
#include "platform/modelhub/DictationModel.h"
#include "platform/modelhub/HubDictationModels.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <glib.h>

namespace halvorn::modelhub {
namespace {

using testing::ScopedEnvironment;
using testing::TemporaryFolder;
using Source = DictationModel::Source;

// A setting that is absent (no file, group or key) gives the base hub model. A value that is there
// but unusable gives the built-in one, and so does text that is no key file: a typing mistake does
// not lead to another model's download.
TEST(DictationSetting, TheConfigurationFileChoosesTheModel)
{
    const TemporaryFolder folder;
    const auto file = folder.path() / "halvorn.conf";
    // Taken from GLib, so the expected "~/models/whisper" holds for whichever user runs the test.
    const std::string home = g_get_home_dir();
    struct Case {
        const char* what;
        std::optional<std::string> text; // none: no file
        DictationModel expected;
    };
    const DictationModel base{.source = Source::Hub, .hubName = "openai/whisper-base"};
    const DictationModel builtIn{};
    const Case cases[] = {
        {"no file", std::nullopt, base},
        {"another group only", "[Place names]\nEnabled=false\n", base},
        {"no model key", "[Dictation]\n", base},
        {"a hub name", "[Dictation]\nModel=openai/whisper-tiny\n", {.source = Source::Hub, .hubName = "openai/whisper-tiny"}},
        {"a spaced hub name", "[Dictation]\nModel=  openai/whisper-small \n",
         {.source = Source::Hub, .hubName = "openai/whisper-small"}},
        {"none", "[Dictation]\nModel=none\n", builtIn},
        {"None in capitals", "[Dictation]\nModel=None\n", builtIn},
        {"a folder", "[Dictation]\nModel=/opt/models/whisper/\n", {.source = Source::Folder, .folder = "/opt/models/whisper/"}},
        {"a folder in the home folder", "[Dictation]\nModel=~/models/whisper\n",
         {.source = Source::Folder, .folder = home + "/models/whisper"}},
        {"a relative folder", "[Dictation]\nModel=models/whisper/base\n", builtIn},
        {"a name that climbs", "[Dictation]\nModel=../whisper\n", builtIn},
        {"an empty value", "[Dictation]\nModel=\n", builtIn},
        {"no key file", "Model=openai/whisper-base\n", builtIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no file, so one without text really tests a missing file.
        std::filesystem::remove(file);
        // The stream is a temporary, closed at the end of its statement, so the text is on disk
        // before dictationModel reads it.
        if (c.text)
            std::ofstream(file) << *c.text;
        EXPECT_EQ(dictationModel(file), c.expected);
    }
}

// A name has exactly one slash with text on both sides. Two dashes in a row are refused: the cache
// folder writes the slash as "--", so "openai/whisper--base" could not be told apart from a
// separator there.
TEST(DictationSetting, HubNamesAreTheHubsOwnShape)
{
    for (const char* name : {"openai/whisper-base", "Org_1/model.v2", "a/b"})
        EXPECT_TRUE(isHubName(name)) << name;
    for (const char* name : {"whisper-base", "openai/", "/whisper", "openai/whisper/base", "open ai/whisper",
                             "openai/../x", "openai/.hidden", "-x/y", "openai/whisper--base", "openai/whisper\n"})
        EXPECT_FALSE(isHubName(name)) << name;
}

// The first variable with a usable value wins, and each adds a different tail: HF_HUB_CACHE none,
// HF_HOME "/hub", XDG_CACHE_HOME "/huggingface/hub". So "/hf" gives "/hf/hub".
TEST(HubCache, TheFolderIsTheOneTheHubsToolsUse)
{
    const std::string home = g_get_home_dir();
    struct Case {
        const char* what;
        const char *hubCache, *hfHome, *xdgCache;
        std::string expected;
    };
    const Case cases[] = {
        {"the hub cache variable first", "/cache/hub", "/hf", "/xdg", "/cache/hub"},
        {"then the hub's home", nullptr, "/hf", "/xdg", "/hf/hub"},
        {"then the desktop's cache", nullptr, nullptr, "/xdg", "/xdg/huggingface/hub"},
        {"an empty variable counts as none", "", "", "/xdg", "/xdg/huggingface/hub"},
        {"a relative desktop cache is ignored", nullptr, nullptr, "cache", home + "/.cache/huggingface/hub"},
        {"else the home folder's", nullptr, nullptr, nullptr, home + "/.cache/huggingface/hub"},
        {"a home folder written with ~", "~/hub", nullptr, nullptr, home + "/hub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three are given in each case, null meaning absent, so the expected path does not
        // hang on the environment the test was started in. They hold until the end of the loop's
        // turn.
        const ScopedEnvironment hubCache("HF_HUB_CACHE", c.hubCache), hfHome("HF_HOME", c.hfHome),
            xdgCache("XDG_CACHE_HOME", c.xdgCache);
        EXPECT_EQ(hubCacheFolder(), c.expected);
    }
}

TEST(HubCache, TheEndpointIsTheHubsUnlessTheEnvironmentNamesAnother)
{
    {
        // The inner block ends this scope before the second value is set.
        const ScopedEnvironment endpoint("HF_ENDPOINT", nullptr);
        EXPECT_EQ(hubEndpoint(), "https://huggingface.co");
    }
    // Both trailing slashes must go, not just one.
    const ScopedEnvironment endpoint("HF_ENDPOINT", "http://127.0.0.1:8080/mirror//");
    EXPECT_EQ(hubEndpoint(), "http://127.0.0.1:8080/mirror");
}

// A cache folder with one model laid out by hand, as a download or the
// hub's own tools leave it.
class CachedModel : public ::testing::Test {
protected:
    // Forty lowercase hex digits, the shape a ref must have to count as a commit.
    static constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";

    // Each test starts with an empty snapshot folder and no ref, so it must add both the weights
    // and the ref before the hub model counts as present.
    void SetUp() override { std::filesystem::create_directories(repository.snapshot(commit)); }
    // Writes the text as given, without a line end, so tests can also store malformed refs.
    void writeRef(const std::string& text)
    {
        std::filesystem::create_directories(repository.ref("main").parent_path());
        std::ofstream(repository.ref("main")) << text;
    }
    // The completeness check asks for one file only and notes each folder it is shown, which lets
    // a test prove that no folder was looked at. That note is why `checked` is mutable.
    std::optional<std::filesystem::path> present(const DictationModel& model) const
    {
        return presentDictationModel(model, cache.path(), [this](const std::filesystem::path& folder) {
            checked.push_back(folder);
            return std::filesystem::exists(folder / "model.safetensors");
        });
    }
    void completeSnapshot() const { std::ofstream(repository.snapshot(commit) / "model.safetensors") << "weights"; }

    // Must be declared before `repository`, which is built from its path.
    const TemporaryFolder cache;
    const HubRepositoryFolder repository{cache.path(), "openai/whisper-tiny"};
    const DictationModel tiny{.source = Source::Hub, .hubName = "openai/whisper-tiny"};
    mutable std::vector<std::filesystem::path> checked;
};

TEST_F(CachedModel, TheRepositoryFolderIsNamedAsTheHubsToolsNameIt)
{
    EXPECT_EQ(repository.folder(), cache.path() / "models--openai--whisper-tiny");
    EXPECT_EQ(repository.blob("ab12"), repository.folder() / "blobs" / "ab12");
    EXPECT_EQ(repository.partialBlob("ab12"), repository.folder() / "blobs" / "ab12.incomplete");
}

TEST_F(CachedModel, TheSnapshotThatMainNamesIsUsedOnlyWhenComplete)
{
    completeSnapshot();
    EXPECT_EQ(present(tiny), std::nullopt) << "no ref yet: a download has not finished";
    // The line end after the commit is accepted.
    writeRef(std::string(commit) + "\n");
    EXPECT_EQ(present(tiny), repository.snapshot(commit));

    std::filesystem::remove(repository.snapshot(commit) / "model.safetensors");
    EXPECT_EQ(present(tiny), std::nullopt) << "a file gone from the snapshot";
}

TEST_F(CachedModel, ARefThatNamesNoCommitIsNoModel)
{
    // With the snapshot whole, a refusal can only come from the ref. The last text begins with a
    // valid commit but has 300 spaces after it, and "../../../../etc" would lead out of the cache
    // if it were joined to a path.
    completeSnapshot();
    for (const std::string& text : std::vector<std::string>{"", "main", "0123456789ABCDEF0123456789ABCDEF01234567", "../../../../etc",
                                   std::string(commit) + std::string(300, ' ')}) {
        SCOPED_TRACE(text);
        writeRef(text);
        EXPECT_EQ(present(tiny), std::nullopt);
    }
}

// A folder needs no ref or snapshot, but still has to pass the completeness check.
TEST_F(CachedModel, AFolderIsUsedAsItIsAndTheBuiltInChoiceLooksAtNothing)
{
    const TemporaryFolder folder;
    const DictationModel own{.source = Source::Folder, .folder = folder.path()};
    EXPECT_EQ(present(own), std::nullopt);
    std::ofstream(folder.path() / "model.safetensors") << "weights";
    EXPECT_EQ(present(own), folder.path());

    // Forgets the folders noted for `own`, so the list shows only what the built-in choice looked
    // at.
    checked.clear();
    EXPECT_EQ(present(DictationModel{}), std::nullopt);
    EXPECT_TRUE(checked.empty());
}

TEST_F(CachedModel, TheMenusOfferSeesWhatTheSettingAndTheCacheHold)
{
    using State = platform::DictationModelStatus::State;
    const TemporaryFolder config, folder;
    const auto file = config.path() / "halvorn.conf";
    // Points the hub's cache at the fixture's folder, so `models` finds the repository laid out
    // there.
    const ScopedEnvironment hubCache("HF_HUB_CACHE", cache.path().c_str());
    testing::FakeMainQueue main;
    // Captured by reference below: changing it later reaches `models` without building a new one.
    bool engineInstalled = true;
    HubDictationModels models(main, file,
                              {.names = {"model.safetensors"},
                               .isComplete = [](const auto& at) { return std::filesystem::exists(at / "model.safetensors"); },
                               .engineInstalled = [&] { return engineInstalled; }});
    struct Case {
        std::string setting;
        State state;
        std::string model;
    };
    // The two unfinished models differ: the hub one has no ref yet and is Missing, while the
    // folder exists without its weights and is Incomplete. The code below picks cases by index, so
    // their order matters.
    const std::vector<Case> cases{
        {"[Dictation]\nModel=none\n", State::BuiltInChosen, ""},
        {"[Dictation]\nModel=openai/whisper-tiny\n", State::Missing, "openai/whisper-tiny"},
        {"[Dictation]\nModel=" + folder.path().string() + "\n", State::Incomplete, folder.path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Opening the stream empties the file, and the same `models` must see the new setting at
        // its next status().
        std::ofstream(file) << c.setting;
        const auto status = models.status();
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.model, c.model);
    }

    // Once the model is whole, each reads as there, if the engine is.
    completeSnapshot();
    writeRef(commit);
    std::ofstream(folder.path() / "model.safetensors") << "weights";
    for (const auto& c : {cases[1], cases[2]}) {
        SCOPED_TRACE(c.setting);
        std::ofstream(file) << c.setting;
        engineInstalled = true;
        EXPECT_EQ(models.status().state, State::Present);
        // The files stay whole; only the engine goes, and that alone turns Present into NoEngine.
        engineInstalled = false;
        EXPECT_EQ(models.status().state, State::NoEngine);
    }
    // Nothing is there to run without an engine either way.
    std::ofstream(file) << cases[0].setting;
    // engineInstalled is still false from the loop's last turn.
    EXPECT_EQ(models.status().state, State::BuiltInChosen);
}

} // namespace
} // namespace halvorn::modelhub
