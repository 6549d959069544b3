#pragma once

#include "platform/MainQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::modelhub {

// A model of the Hugging Face hub, and where its files go on this machine.
struct HubModelRequest {
    std::string endpoint;          // the hub's address: "https://huggingface.co"
    std::filesystem::path cache;   // the hub cache folder
    std::string hubName;           // "openai/whisper-base"
    std::vector<std::string> files; // the files to fetch; those the hub lacks are left out
    // Whether a snapshot folder holds the whole model: only then does the
    // revision `main` name it.
    std::function<bool(const std::filesystem::path&)> isComplete;
    // A server that sends nothing for this long has failed.
    unsigned idleTimeoutSeconds = 30;
};

// One file of the model, as the hub describes it.
struct HubFile {
    std::string name;
    std::string etag; // the SHA-256 of a large file's content, the Git object id of a small one's
    std::uint64_t size = 0;
};

// What fetching the model takes: the commit the revision `main` names, its
// files, and how much of them this machine does not hold yet.
struct HubModelSurvey {
    std::string commit;
    std::vector<HubFile> files;
    std::uint64_t totalBytes = 0;
    std::uint64_t missingBytes = 0; // what a download would fetch, less what earlier downloads left
};

struct HubProgress {
    std::uint64_t received = 0; // of `total`, counting what an interrupted download left
    std::uint64_t total = 0;    // of the files this download fetches
};

// A value or the reason why there is none, in a sentence for the user.
template <typename Value> struct HubOutcome {
    std::optional<Value> value;
    std::string failure = {};
};

// Work for the hub, on a thread of its own. Destroying it cancels the work
// without waiting for its thread, which stops within one read or write, or
// once a name lookup under way returns: nothing is called back after that.
class HubWork {
public:
    virtual ~HubWork() = default;
};

// Asks the hub for the model's files (a HEAD request each, never following
// the redirect of a large file), and the cache for what it already holds.
// `done` is called once, on the main thread.
std::unique_ptr<HubWork> surveyHubModel(platform::MainQueue& main, HubModelRequest request,
                                        std::function<void(HubOutcome<HubModelSurvey>)> done);

// Fetches the files the survey found into the cache: each into
// blobs/<etag>.incomplete, continuing what an interrupted download left
// there (a range request); checked against its etag (SHA-256 or the Git
// object id, and its size) and only then renamed to blobs/<etag> and linked
// from the snapshot; a file that fails the check is removed. The ref `main`
// is written last, once the snapshot holds the whole model, so a partial
// download is never used. `progress` and then `done` (the snapshot folder,
// or why it failed) are called on the main thread.
std::unique_ptr<HubWork> fetchHubModel(platform::MainQueue& main, HubModelRequest request, HubModelSurvey survey,
                                       std::function<void(HubProgress)> progress,
                                       std::function<void(HubOutcome<std::filesystem::path>)> done);

} // namespace halvorn::modelhub
