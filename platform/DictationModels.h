#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvorn::platform {

// Where dictation's recognition model stands, before anything is fetched.
struct DictationModelStatus {
    enum class State {
        BuiltInChosen, // the user chose the built-in recogniser
        Present,       // the chosen model is here and dictation uses it
        Missing,       // the chosen model is on the hub, not yet here
        Incomplete,    // the chosen folder lacks some of the model's files
        NoEngine,      // the chosen model is here, but the engine that runs it is not
    };
    State state = State::BuiltInChosen;
    std::string model = {}; // its name on the hub, or its folder
};

// What fetching the chosen model takes, as the hub describes it.
struct ModelOffer {
    std::string model;       // "openai/whisper-base"
    std::string host;        // the hub's host: "huggingface.co"
    std::string cacheFolder; // where it goes
    std::uint64_t totalBytes = 0;
    std::uint64_t missingBytes = 0; // what a download fetches, less what an interrupted one left
};

struct ModelProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// Work on its way. Destroying it cancels it, and nothing is called back.
class ModelWork {
public:
    virtual ~ModelWork() = default;
};

// Dictation's model and its download from the model hub. Nothing is fetched
// but by `download`, which the shell calls only with the user's yes.
class DictationModels {
public:
    virtual ~DictationModels() = default;
    // Main thread; cheap (a small file and a few file checks).
    virtual DictationModelStatus status() = 0;
    // Asks the hub what the chosen model's files are, writing nothing. The
    // answer comes once, on the main thread: an offer, or why there is none,
    // in a sentence for the user.
    virtual std::unique_ptr<ModelWork> survey(std::function<void(std::optional<ModelOffer>, std::string failure)> done) = 0;
    // Fetches what the last survey found. `progress` and then `done` (why it
    // failed, or nothing once dictation can use the model) come on the main
    // thread.
    virtual std::unique_ptr<ModelWork> download(std::function<void(ModelProgress)> progress,
                                                std::function<void(std::optional<std::string> failure)> done) = 0;
};

} // namespace halvorn::platform
