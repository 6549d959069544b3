/*
 * Runs the survey and fetch of a hub model against a local server process and checks what they
 * answer, what they leave in the cache folder and what they asked of the server. The fixture
 * starts a server and an empty cache for each test; a survey's result is handed to a fetch, and
 * both answer through a GLib main loop that the helpers run until the callback comes. The handle
 * that starting returns must be kept meanwhile, as dropping it cancels the work. Tests change the
 * server's behaviour between the steps, and one replaces the process-wide resolver to hold a
 * worker inside a name lookup.
 */
#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/modelhub/DictationModel.h"
#include "platform/modelhub/HubDownload.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GlibLoop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace halvorn::modelhub {
namespace {

using platform::GRef;
using platform::GUniquePtr;
using testing::iterateUntil;
using testing::TemporaryFolder;

constexpr const char* modelName = "openai/whisper-tiny";
// The server is not given this commit by the test, so the script has to report the same one.
constexpr const char* standInCommit = "0123456789abcdef0123456789abcdef01234567";
// 3145745 bytes. The odd 17 keep the size from being a whole number of MiB, and a download cut
// after 1048576 bytes has 2097169 left to fetch.
constexpr std::size_t weightsSize = 3 * 1024 * 1024 + 17;
// Seven names are asked for, of which the server has five. The weights come last, and the resume
// test counts on that: the small files must be complete when the weights are cut.
const std::vector<std::string> modelFiles{"config.json",    "generation_config.json", "preprocessor_config.json",
                                          "vocab.json",     "added_tokens.json",      "tokenizer.json",
                                          "model.safetensors"};

// Reads through symbolic links, so it works on snapshot entries as well as on blobs. A file that
// cannot be opened gives an empty string, not an error.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives the digest as 64 lower-case hex digits. The length is passed along, so zero bytes within
// the weights are hashed like the others.
std::string sha256Of(const std::string& content)
{
    GUniquePtr<char> digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(content.data()),
                                                        content.size()));
    return digest.get();
}

// The stand-in of the hub's file server (hub_stand_in.py) with one model
// whose weights are large enough to arrive in many reads; the model has no
// vocab.json and no added_tokens.json, as a model with only tokenizer.json.
class HubStandIn {
public:
    HubStandIn()
    {
        // The bytes are computed from their position, so they are the same in every run, and a
        // part appended at the wrong offset shows up in the comparison and in the digest.
        std::string weights(weightsSize, '\0');
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<char>((i * 2654435761u) >> 13);
        files_ = {{"config.json", R"({"d_model": 384})"},
                  {"generation_config.json", R"({"no_timestamps_token_id": 50363})"},
                  {"preprocessor_config.json", R"({"feature_size": 80})"},
                  {"tokenizer.json", R"({"model": {"vocab": {}}})"},
                  {"model.safetensors", weights}};
        // The temporary stream closes at the end of each statement, so every file is fully written
        // before the server is started on the folder.
        for (const auto& [name, content] : files_)
            std::ofstream(served_.path() / name, std::ios::binary) << content;

        GError* error = nullptr;
        process_ = GRef<GSubprocess>::adopt(g_subprocess_new(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, HALVORN_TEST_PYTHON, HALVORN_HUB_STAND_IN, modelName,
            served_.path().c_str(), nullptr));
        // Takes over the error so that it is freed however the constructor goes on. The message
        // below is read only if the expectation fails, so a null error is never dereferenced.
        const GUniquePtr<GError> failure(error);
        EXPECT_FALSE(error) << error->message;
        const auto lines = GRef<GDataInputStream>::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        // Blocks until the server prints the port it chose, which also keeps the tests from asking
        // before it has got that far. With no line to read the port becomes 0, and later requests
        // fail.
        const GUniquePtr<char> port(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
        endpoint_ = std::string("http://127.0.0.1:") + (port ? port.get() : "0");
    }
    ~HubStandIn()
    {
        // Killing alone does not wait. Only after the wait is the process gone and its port
        // closed, which the unreachable-hub test relies on, and only then do the members go, the
        // served folder among them.
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }

    const std::string& endpoint() const { return endpoint_; }
    // Throws for a name the server does not have, such as vocab.json.
    const std::string& content(const std::string& name) const { return files_.at(name); }

    // Changes how the server misbehaves from now on.
    void control(const std::string& json) const
    {
        const auto message = GRef<SoupMessage>::adopt(soup_message_new("POST", (endpoint_ + "/control").c_str()));
        const GUniquePtr<GBytes> body(g_bytes_new(json.data(), json.size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json", body.get());
        // The call is synchronous, so the new behaviour is in force when control() returns.
        const GUniquePtr<GBytes> answer(soup_session_send_and_read(session_.get(), message.get(), nullptr, nullptr));
        // A failed ASSERT leaves only this method; the calling test runs on.
        ASSERT_EQ(soup_message_get_status(message.get()), 204u);
    }
    // What it was asked, one line each: method, path and range.
    std::string requests() const
    {
        const auto message = GRef<SoupMessage>::adopt(soup_message_new("GET", (endpoint_ + "/requests").c_str()));
        const GUniquePtr<GBytes> answer(soup_session_send_and_read(session_.get(), message.get(), nullptr, nullptr));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(answer.get(), &size));
        return std::string(data, size);
    }

private:
    TemporaryFolder served_;
    std::map<std::string, std::string> files_;
    GRef<GSubprocess> process_;
    std::string endpoint_;
    GRef<SoupSession> session_ = GRef<SoupSession>::adopt(soup_session_new());
};

// The system's resolver as GLib 2.74 drives it: a lookup heeds no
// cancellable, so a worker asking for a name the network is slow to answer
// stays in the lookup until it returns. Lookups are held until released; a
// lookup held past its bound gives up, which only keeps a broken test from
// hanging.
class HeldLookups {
public:
    // The gate is put in place before the resolver, so no lookup can reach the resolver and find a
    // null gate. By then the members are initialised, so previous_ already holds the resolver
    // being replaced.
    HeldLookups()
    {
        {
            std::lock_guard lock(currentMutex());
            current() = gate_;
        }
        const auto held = GRef<GResolver>::adopt(G_RESOLVER(g_object_new(heldResolverType(), nullptr)));
        // GLib takes its own reference to the default resolver, so the local one may go at the end
        // of the constructor.
        g_resolver_set_default(held.get());
    }
    ~HeldLookups()
    {
        // Releases first, so that a worker still in a lookup can leave it. It holds its own share
        // of the gate and may do so after this object is gone.
        release();
        g_resolver_set_default(previous_.get());
    }
    bool waitForALookup()
    {
        std::unique_lock lock(gate_->mutex);
        // The flag is tested under the lock before any waiting, so a lookup that came earlier
        // counts too. False means that none came within 30 seconds.
        return gate_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate_->entered; });
    }
    // Whether a lookup gave up waiting to be released.
    bool gaveUp()
    {
        std::lock_guard lock(gate_->mutex);
        return gate_->gaveUp;
    }
    void release()
    {
        std::lock_guard lock(gate_->mutex);
        gate_->released = true;
        gate_->changed.notify_all();
    }

private:
    // Shared between the test and the lookups and guarded by its mutex. The flags only go from
    // false to true, so each HeldLookups needs a gate of its own.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, gaveUp = false;
    };
    // Each lookup keeps the gate it came to, however long it outlives it.
    static std::shared_ptr<Gate> gateOfNewLookup()
    {
        std::lock_guard lock(currentMutex());
        return current();
    }
    // Static because GLib calls the lookup functions with nothing that leads to the HeldLookups
    // object. Read and written only under currentMutex().
    static std::shared_ptr<Gate>& current()
    {
        static std::shared_ptr<Gate> gate;
        return gate;
    }
    static std::mutex& currentMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    // Runs on the thread that asks. It reports its arrival, waits for the release and then fails
    // in either case, so no connection ever follows from a held name. The cancellable is ignored
    // on purpose, as that is what the test is about.
    static GList* lookUp(GResolver*, const char* name, GCancellable*, GError** error)
    {
        const auto gate = gateOfNewLookup();
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        // Waiting gives up the lock, which lets release() and gaveUp() take it from the main
        // thread.
        if (!gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->released; }))
            gate->gaveUp = true;
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s is not known", name);
        return nullptr;
    }
    // GResolver has a separate slot for lookups with flags. Both lead to the same function, so a
    // name is held whichever way it is asked for.
    static GList* lookUpWithFlags(GResolver* resolver, const char* name, GResolverNameLookupFlags,
                                  GCancellable* cancellable, GError** error)
    {
        return lookUp(resolver, name, cancellable, error);
    }
    static GType heldResolverType()
    {
        // Registered once per process: GLib refuses a second type of the same name, and the lookup
        // test makes a HeldLookups for each of its cases.
        static const GType type = g_type_register_static_simple(
            G_TYPE_RESOLVER, "HalvornHeldResolver", sizeof(GResolverClass),
            [](gpointer klass, gpointer) {
                auto* resolver = G_RESOLVER_CLASS(klass);
                resolver->lookup_by_name = lookUp;
                resolver->lookup_by_name_with_flags = lookUpWithFlags;
            },
            sizeof(GResolver), nullptr, GTypeFlags{});
        return type;
    }

    const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    // g_resolver_get_default() returns a reference the caller owns, hence adopt.
    const GRef<GResolver> previous_ = GRef<GResolver>::adopt(g_resolver_get_default());
};

// The completeness check given to both the fetch and the search for a present model. It follows
// links, so a snapshot entry whose blob is missing counts as absent. The two files the server
// lacks are not required.
bool holdsTestModel(const std::filesystem::path& folder)
{
    for (const char* name : {"config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json",
                             "model.safetensors"})
        if (!std::filesystem::is_regular_file(folder / name))
            return false;
    return true;
}

class ModelDownload : public ::testing::Test {
protected:
    HubModelRequest request(unsigned idleTimeout = 30) const
    {
        return {.endpoint = hub.endpoint(),
                .cache = cache.path(),
                .hubName = modelName,
                .files = modelFiles,
                .isComplete = holdsTestModel,
                .idleTimeoutSeconds = idleTimeout};
    }

    // Runs a survey to its answer. The handle is declared after the answer and so destroyed before
    // it: if the wait times out, the work is dropped while the variable its callback writes to
    // still exists. A timeout fails the test and gives an empty outcome.
    HubOutcome<HubModelSurvey> survey(const HubModelRequest& asked)
    {
        std::optional<HubOutcome<HubModelSurvey>> answer;
        const auto work = surveyHubModel(main, asked, [&](HubOutcome<HubModelSurvey> outcome) { answer = outcome; });
        EXPECT_TRUE(iterateUntil([&] { return answer.has_value(); }));
        return answer.value_or(HubOutcome<HubModelSurvey>{});
    }
    // For tests that need a good survey to go on from: a failure is reported here, and an empty
    // survey is returned.
    HubModelSurvey surveyed()
    {
        auto answer = survey(request());
        EXPECT_TRUE(answer.value) << answer.failure;
        return answer.value.value_or(HubModelSurvey{});
    }

    struct Fetched {
        HubOutcome<std::filesystem::path> outcome;
        std::vector<HubProgress> progress;
    };
    // Runs a fetch to its end and keeps every progress report in order. Waits up to 60 seconds,
    // well past the one-second idle limit the stalled-server test sets.
    Fetched fetch(const HubModelSurvey& found, unsigned idleTimeout = 30)
    {
        Fetched fetched;
        bool done = false;
        const auto work = fetchHubModel(
            main, request(idleTimeout), found, [&](HubProgress told) { fetched.progress.push_back(told); },
            [&](HubOutcome<std::filesystem::path> outcome) {
                fetched.outcome = std::move(outcome);
                done = true;
            });
        EXPECT_TRUE(iterateUntil([&] { return done; }, std::chrono::seconds(60)));
        return fetched;
    }

    // Looks the model up in the cache on its own, without using what a fetch answered, so tests
    // can check that a failed fetch leaves nothing that passes for a model.
    std::optional<std::filesystem::path> present() const
    {
        return presentDictationModel({.source = DictationModel::Source::Hub, .hubName = modelName}, cache.path(),
                                     holdsTestModel);
    }
    // The server tells the weights by their SHA-256, so the names of their blob, part and lock can
    // be worked out from the content.
    std::string weightsEtag() const { return sha256Of(hub.content("model.safetensors")); }
    std::filesystem::path weightsPart() const { return repository.partialBlob(weightsEtag()); }

    platform::GlibMainQueue main;
    const HubStandIn hub;
    const TemporaryFolder cache;
    // Built from cache.path(), so it has to stay declared after the cache.
    const HubRepositoryFolder repository{cache.path(), modelName};
};

TEST_F(ModelDownload, TheSurveyAsksForSizesAndWritesNothing)
{
    const auto found = surveyed();
    EXPECT_EQ(found.commit, standInCommit);
    std::map<std::string, HubFile> byName;
    for (const auto& file : found.files)
        byName[file.name] = file;
    EXPECT_EQ(byName.size(), 5u) << "the files the model lacks are left out";
    EXPECT_FALSE(byName.contains("vocab.json"));
    // A large file is told by the headers of its redirect, a small one by its own.
    EXPECT_EQ(byName["model.safetensors"].etag, weightsEtag());
    EXPECT_EQ(byName["model.safetensors"].size, weightsSize);
    EXPECT_EQ(byName["config.json"].size, hub.content("config.json").size());
    // Small files have a 40-digit etag, unlike the weights with their 64 digits, so both lengths
    // must be accepted.
    EXPECT_EQ(byName["config.json"].etag.size(), 40u);
    // With an empty cache everything is missing.
    EXPECT_EQ(found.missingBytes, found.totalBytes);
    EXPECT_GT(found.totalBytes, weightsSize);

    EXPECT_FALSE(std::filesystem::exists(repository.folder())) << "asking writes nothing";
    const auto asked = hub.requests();
    EXPECT_EQ(asked.find("\"GET\""), std::string::npos) << asked;
    EXPECT_EQ(asked.find("/storage/"), std::string::npos) << "the redirect is not followed";
}

TEST_F(ModelDownload, AFetchLaysTheCacheOutAsTheHubsToolsDoAndTellsItsProgress)
{
    const auto found = surveyed();
    const auto fetched = fetch(found);
    // ASSERT, not EXPECT, because the value is dereferenced below.
    ASSERT_TRUE(fetched.outcome.value) << fetched.outcome.failure;
    const auto snapshot = repository.snapshot(standInCommit);
    EXPECT_EQ(*fetched.outcome.value, snapshot);
    EXPECT_EQ(repository.commitOf("main"), standInCommit);
    EXPECT_EQ(present(), snapshot);

    for (const auto& file : found.files) {
        SCOPED_TRACE(file.name);
        // The links are relative: from snapshots/<commit>/ two steps up lead to the repository
        // folder, and from there to blobs/<etag>. They stay valid if the whole cache is moved.
        EXPECT_EQ(std::filesystem::read_symlink(snapshot / file.name), std::filesystem::path("../../blobs") / file.etag);
        EXPECT_EQ(contentOf(snapshot / file.name), hub.content(file.name));
        EXPECT_FALSE(std::filesystem::exists(repository.partialBlob(file.etag)));
    }

    ASSERT_GE(fetched.progress.size(), 2u);
    for (std::size_t i = 1; i < fetched.progress.size(); ++i)
        EXPECT_LE(fetched.progress[i - 1].received, fetched.progress[i].received);
    EXPECT_EQ(fetched.progress.front().received, 0u);
    EXPECT_EQ(fetched.progress.back().received, found.totalBytes);
    EXPECT_EQ(fetched.progress.back().total, found.totalBytes);

    // What is in the cache is not fetched again.
    const auto again = surveyed();
    EXPECT_EQ(again.missingBytes, 0u);
    // Comparing the two logs works only as long as reading the log adds no line to it.
    const auto before = hub.requests();
    ASSERT_TRUE(fetch(again).outcome.value);
    EXPECT_EQ(hub.requests(), before);
}

TEST_F(ModelDownload, AnInterruptedDownloadGoesOnWhereItStopped)
{
    struct Case {
        const char* what;
        const char* server;
    };
    const Case cases[] = {
        {"a server that honours ranges", R"({"ignore_range": null})"},
        {"a server that sends the whole file again", R"({"ignore_range": true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty cache; otherwise the second would find the model already
        // complete.
        std::filesystem::remove_all(repository.folder());
        // Also clears ignore_range, which an earlier case may have set.
        hub.control(R"({"cut_after": 1048576, "ignore_range": null})");
        const auto found = surveyed();
        const auto cut = fetch(found);
        EXPECT_FALSE(cut.outcome.value);
        EXPECT_NE(cut.outcome.failure.find("127.0.0.1"), std::string::npos) << cut.outcome.failure;
        EXPECT_EQ(present(), std::nullopt);
        // The ref is what ties "main" to a commit, so it must not appear before the whole model is
        // there.
        EXPECT_FALSE(std::filesystem::exists(repository.ref("main")));
        EXPECT_EQ(std::filesystem::file_size(weightsPart()), 1048576u);

        hub.control(R"({"cut_after": null})");
        hub.control(c.server);
        const auto resumed = surveyed();
        // The survey counts the part as already had: 3145745 - 1048576 = 2097169 bytes are
        // missing, and the four small files add nothing.
        EXPECT_EQ(resumed.missingBytes, weightsSize - 1048576u) << "the small files came before the cut";
        const auto fetched = fetch(resumed);
        ASSERT_TRUE(fetched.outcome.value) << fetched.outcome.failure;
        EXPECT_EQ(fetched.progress.front().received, 1048576u) << "the bar starts where it stopped";
        // Progress covers only the files not yet complete, so the total is the weights alone:
        // 1048576 already had plus 2097169 to come. It is not the survey's totalBytes.
        EXPECT_EQ(fetched.progress.front().total, weightsSize);
        EXPECT_EQ(contentOf(repository.blob(weightsEtag())), hub.content("model.safetensors"));
        EXPECT_EQ(present(), repository.snapshot(standInCommit));
        EXPECT_NE(hub.requests().find(R"("range": "bytes=1048576-")"), std::string::npos);
    }
}

TEST_F(ModelDownload, ACancelledDownloadStopsAtOnceAndKeepsItsPart)
{
    hub.control(R"({"hang_after": 1048576})");
    const auto found = surveyed();
    std::uint64_t received = 0;
    bool done = false;
    auto work = fetchHubModel(
        main, request(), found, [&](HubProgress told) { received = told.received; },
        [&](HubOutcome<std::filesystem::path>) { done = true; });
    ASSERT_TRUE(iterateUntil([&] { return received >= 1048576; }));
    work.reset(); // with the server still holding the connection open
    // Runs whatever the worker had already posted, without blocking. Without this, a callback
    // still in the queue would go unnoticed and the check on done would prove nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(done) << "nothing is told after a cancel";
    EXPECT_EQ(std::filesystem::file_size(weightsPart()), 1048576u);
    EXPECT_FALSE(std::filesystem::exists(repository.blob(weightsEtag())));
    EXPECT_EQ(present(), std::nullopt);

    hub.control(R"({"hang_after": null})");
    // The part left by the cancel is still in the cache here, so this also shows that a fetch can
    // finish from it.
    ASSERT_TRUE(fetch(surveyed()).outcome.value);
    EXPECT_EQ(present(), repository.snapshot(standInCommit));
}

TEST_F(ModelDownload, ADamagedFileIsThrownAwayAndNeverUsed)
{
    // One file of each etag kind, so that both ways of checking content are put to the test.
    for (const char* damaged : {"model.safetensors", "config.json"}) {
        SCOPED_TRACE(damaged);
        std::filesystem::remove_all(repository.folder());
        hub.control(std::string(R"({"corrupt": ")") + damaged + "\"}");
        const auto found = surveyed();
        const auto fetched = fetch(found);
        EXPECT_FALSE(fetched.outcome.value);
        EXPECT_NE(fetched.outcome.failure.find("damaged"), std::string::npos) << fetched.outcome.failure;
        EXPECT_EQ(present(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(repository.ref("main")));
        // The etag is needed to find the blob and the part, and the survey is where it is told.
        for (const auto& file : found.files) {
            if (file.name != damaged)
                continue;
            EXPECT_FALSE(std::filesystem::exists(repository.blob(file.etag)));
            EXPECT_FALSE(std::filesystem::exists(repository.partialBlob(file.etag))) << "a damaged part is not continued";
            EXPECT_FALSE(std::filesystem::exists(repository.snapshot(standInCommit) / file.name));
        }
        hub.control(R"({"corrupt": null})");
    }
}

TEST_F(ModelDownload, ABlobAnotherProgramIsWritingIsLeftToIt)
{
    // The hub's own tools hold this lock (flock) while they write the blob.
    const auto found = surveyed();
    const auto lockFile = repository.lock(weightsEtag());
    // The slash in the model's name becomes two dashes, and the lock is named after the blob's
    // etag. Other programs respect the lock only if this path is exactly theirs.
    EXPECT_EQ(lockFile, cache.path() / ".locks" / "models--openai--whisper-tiny" / (weightsEtag() + ".lock"));
    std::filesystem::create_directories(lockFile.parent_path());
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, not to the process, so a lock held through this
    // descriptor also shuts out the fetch, which opens the file itself in the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto busy = fetch(found);
    EXPECT_FALSE(busy.outcome.value);
    EXPECT_NE(busy.outcome.failure.find("Another program is downloading"), std::string::npos) << busy.outcome.failure;
    EXPECT_FALSE(std::filesystem::exists(weightsPart())) << "its part is not touched";
    EXPECT_EQ(present(), std::nullopt);

    ::close(held);
    // Closing the only descriptor gave up the lock. The earlier survey still serves, since the
    // model on the server has not changed.
    ASSERT_TRUE(fetch(found).outcome.value);
    EXPECT_EQ(present(), repository.snapshot(standInCommit));
}

TEST_F(ModelDownload, AnAnswerThatDoesNotDescribeTheModelIsRefused)
{
    // An etag becomes a file name in the cache: nothing but an object id is taken.
    for (const char* etag : {"../../../escaped", "", "0123"}) {
        SCOPED_TRACE(etag);
        hub.control(std::string(R"({"etag": ")") + etag + R"("})");
        const auto answer = survey(request());
        EXPECT_FALSE(answer.value);
        EXPECT_NE(answer.failure.find("did not describe"), std::string::npos) << answer.failure;
    }
    EXPECT_FALSE(std::filesystem::exists(repository.folder()));
    EXPECT_FALSE(std::filesystem::exists(cache.path() / "escaped"));
}

TEST_F(ModelDownload, DroppingWorkStuckInANameLookupDoesNotWaitForIt)
{
    const auto found = surveyed();
    const std::string port = hub.endpoint().substr(hub.endpoint().rfind(':'));
    auto asked = request();
    // A host name in place of the numeric address, which needs no lookup. Only this makes the
    // worker call the held resolver.
    asked.endpoint = "http://hub.example" + port;
    // Functions rather than started work, because each must start only after its own HeldLookups
    // is in place.
    const std::pair<const char*, std::function<std::unique_ptr<HubWork>(bool&)>> works[] = {
        {"survey",
         [&](bool& told) { return surveyHubModel(main, asked, [&](HubOutcome<HubModelSurvey>) { told = true; }); }},
        {"fetch",
         [&](bool& told) {
             return fetchHubModel(main, asked, found, [&](HubProgress) {},
                                  [&](HubOutcome<std::filesystem::path>) { told = true; });
         }},
    };
    for (const auto& [name, start] : works) {
        SCOPED_TRACE(name);
        // A new gate for each case; with a shared one the second case would see the first one's
        // lookup as its own.
        HeldLookups lookups;
        bool told = false;
        auto work = start(told);
        ASSERT_TRUE(lookups.waitForALookup());
        work.reset(); // as Cancel does, on the main thread
        // Had the reset waited for the worker, it could have returned only after the lookup's 20
        // seconds ran out, and gaveUp would be set.
        EXPECT_FALSE(lookups.gaveUp()) << "the main thread waited for the lookup";
        bool answered = false;
        // Shows that the main queue still serves other tasks while the lookup is held.
        main.post([&] { answered = true; });
        EXPECT_TRUE(iterateUntil([&] { return answered; }));
        // Let go before the queue is drained, so that an answer from the freed worker has a chance
        // to show itself.
        lookups.release();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_FALSE(told);
    }
}

TEST_F(ModelDownload, AHubThatCannotBeHadIsToldAndNothingIsUsed)
{
    // A port nothing listens on: the stand-in's, once it has gone.
    std::string closedPort;
    {
        // Made only to learn a port that was free to listen on; the end of the block stops the
        // server and closes it.
        const HubStandIn gone;
        closedPort = gone.endpoint();
    }
    auto unreachable = request();
    unreachable.endpoint = closedPort;
    const auto noServer = survey(unreachable);
    EXPECT_FALSE(noServer.value);
    EXPECT_NE(noServer.failure.find("couldn’t reach 127.0.0.1"), std::string::npos) << noServer.failure;

    hub.control(R"({"status": 503})");
    const auto failing = survey(request());
    EXPECT_FALSE(failing.value);
    EXPECT_NE(failing.failure.find("HTTP 503"), std::string::npos) << failing.failure;
    // Cleared so that the survey below succeeds and the fetch has something to start from.
    hub.control(R"({"status": null})");

    // A server that stops sending mid-file fails once the idle limit passes.
    const auto found = surveyed();
    hub.control(R"({"hang_after": 1000})");
    // An idle limit of one second instead of the usual 30, so the stall is noticed well within the
    // wait in fetch().
    const auto stalled = fetch(found, 1);
    EXPECT_FALSE(stalled.outcome.value);
    EXPECT_NE(stalled.outcome.failure.find("couldn’t reach"), std::string::npos) << stalled.outcome.failure;
    EXPECT_EQ(present(), std::nullopt);
}

} // namespace
} // namespace halvorn::modelhub
