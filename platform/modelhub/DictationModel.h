#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::modelhub {

inline constexpr std::string_view defaultDictationModel = "openai/whisper-base";

// The model dictation is set to use, as the configuration file chooses it in
// its group [Dictation]:
//
//   [Dictation]
//   Model=openai/whisper-base       a model of the Hugging Face hub, by name (the default)
//   Model=/home/me/whisper-small    a folder holding a model's files (~/ for the home folder)
//   Model=none                      the built-in recogniser only
//
// No file, no group or no key keeps the default. A value that cannot be read
// (an unreadable file, neither a hub name nor an absolute folder) keeps the
// built-in recogniser only, so that nothing is offered for download on a
// setting that meant something else.
struct DictationModel {
    enum class Source { BuiltIn, Hub, Folder };
    Source source = Source::BuiltIn;
    std::string hubName = {};          // "openai/whisper-base", for a hub model
    std::filesystem::path folder = {}; // for a folder

    friend bool operator==(const DictationModel&, const DictationModel&) = default;
};
DictationModel dictationModel(const std::filesystem::path& configuration);

// Whether a text is a model's name on the hub: an owner and a name of
// letters, digits, '-', '_' and '.', neither starting with '-' or '.' nor
// holding "--" or "..".
bool isHubName(std::string_view name);

// Where the hub's models are kept on this machine, shared with the hub's own
// tools: $HF_HUB_CACHE, else $HF_HOME/hub, else
// $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub. Read from
// the environment at each call.
std::filesystem::path hubCacheFolder();

// The hub's address, $HF_ENDPOINT or https://huggingface.co, with no
// trailing slash.
std::string hubEndpoint();

// The host of the hub's address, as the user would name it: "huggingface.co".
std::string endpointHost(const std::string& endpoint);

// Whether a text can be a blob's etag (the SHA-256 of a large file's
// content, or the Git object id of a small file's) or a commit: lower-case
// hexadecimal of that length. Both become file names, so nothing else is
// taken from a server.
bool isObjectId(std::string_view text);

// One model's folder in the hub cache, laid out as the hub's own tools lay
// it out, so that each reuses what the other downloaded:
//
//   models--openai--whisper-base/
//     blobs/<etag>                         each file's content, named by its etag
//     blobs/<etag>.incomplete              a download on its way, never read as the file
//     snapshots/<commit>/<file>            -> ../../blobs/<etag>
//     refs/main                            the commit the revision `main` names
//   .locks/models--openai--whisper-base/<etag>.lock   held (flock) while a blob is written
class HubRepositoryFolder {
public:
    HubRepositoryFolder(const std::filesystem::path& cache, std::string_view hubName);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path blob(std::string_view etag) const;
    std::filesystem::path partialBlob(std::string_view etag) const;
    std::filesystem::path snapshot(std::string_view commit) const;
    std::filesystem::path ref(std::string_view revision) const;
    std::filesystem::path lock(std::string_view etag) const;

    // The commit a revision names, when its ref file holds one.
    std::optional<std::string> commitOf(std::string_view revision) const;

private:
    std::filesystem::path folder_;
};

// The folder of the model dictation uses: the configured folder, or the hub
// cache's snapshot of the revision `main`, when `isComplete` finds the
// model's every file there; none otherwise (the built-in recogniser then).
// Cheap enough for the start of each dictation: one small file read and a
// few file checks.
std::optional<std::filesystem::path> presentDictationModel(
    const DictationModel& model, const std::filesystem::path& hubCache,
    const std::function<bool(const std::filesystem::path&)>& isComplete);

} // namespace halvorn::modelhub
