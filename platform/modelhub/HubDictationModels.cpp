/*
 * Reports whether the configured dictation model is ready for use, and drives the two steps that
 * fetch one from the hub. survey() stores its request at once and its findings when they come;
 * download() passes both to fetchHubModel(), so it gets to work only after a survey that
 * succeeded. The callbacks run on the main queue, and the caller keeps the returned work object
 * for as long as it wants the outcome.
 */
#include "platform/modelhub/HubDictationModels.h"

#include "platform/modelhub/DictationModel.h"

#include <glib.h>

namespace halvorn::modelhub {

using platform::DictationModelStatus;

namespace {

// A folder as the user knows it: the home folder as "~".
std::string shownFolder(const std::filesystem::path& folder)
{
    // With a home of /home/u, /home/u/.cache/hub gives ".cache/hub" and is shown as
    // "~/.cache/hub", while /srv/hub gives "../../srv/hub" and is shown in full. The relative path
    // is empty when there is none, as between a relative and an absolute path.
    const std::filesystem::path home = g_get_home_dir();
    const auto inside = folder.lexically_relative(home);
    if (!inside.empty() && *inside.begin() != "..")
        return (std::filesystem::path("~") / inside).string();
    return folder.string();
}

// The hub's work, stopped when the shell drops it.
class HubModelWork final : public platform::ModelWork {
public:
    explicit HubModelWork(std::unique_ptr<HubWork> work) : work_(std::move(work)) {}

private:
    std::unique_ptr<HubWork> work_;
};

} // namespace

HubDictationModels::HubDictationModels(platform::MainQueue& main, std::filesystem::path configuration,
                                       ModelFiles files)
    : main_(main), configuration_(std::move(configuration)), files_(std::move(files))
{
}

DictationModelStatus HubDictationModels::status()
{
    using State = DictationModelStatus::State;
    const auto model = dictationModel(configuration_);
    // A model is used only by an engine that loads.
    const auto here = [this] { return files_.engineInstalled() ? State::Present : State::NoEngine; };
    switch (model.source) {
    case DictationModel::Source::BuiltIn:
        return {};
    case DictationModel::Source::Folder:
        // Missing files are reported ahead of a missing engine: here() looks for the engine only
        // once the folder is complete.
        return {.state = files_.isComplete(model.folder) ? here() : State::Incomplete, .model = model.folder.string()};
    case DictationModel::Source::Hub:
        break;
    }
    const bool present = presentDictationModel(model, hubCacheFolder(), files_.isComplete).has_value();
    return {.state = present ? here() : State::Missing, .model = model.hubName};
}

std::unique_ptr<platform::ModelWork> HubDictationModels::survey(
    std::function<void(std::optional<platform::ModelOffer>, std::string failure)> done)
{
    const auto model = dictationModel(configuration_);
    HubModelRequest request{.endpoint = hubEndpoint(),
                            .cache = hubCacheFolder(),
                            .hubName = model.hubName,
                            .files = files_.names,
                            .isComplete = files_.isComplete};
    surveyed_ = request;
    // Until the new answer is in, download() must not pair this request with the findings of an
    // earlier one.
    found_.reset();
    // The callback writes to this object, so the returned work has to be dropped before the object
    // goes.
    return std::make_unique<HubModelWork>(surveyHubModel(
        main_, std::move(request), [this, done = std::move(done)](HubOutcome<HubModelSurvey> outcome) {
            if (!outcome.value)
                return done(std::nullopt, outcome.failure);
            found_ = outcome.value;
            done(platform::ModelOffer{.model = surveyed_->hubName,
                                      .host = endpointHost(surveyed_->endpoint),
                                      .cacheFolder = shownFolder(surveyed_->cache),
                                      .totalBytes = found_->totalBytes,
                                      .missingBytes = found_->missingBytes},
                 {});
        }));
}

std::unique_ptr<platform::ModelWork> HubDictationModels::download(
    std::function<void(platform::ModelProgress)> progress, std::function<void(std::optional<std::string> failure)> done)
{
    if (!surveyed_ || !found_) {
        // Posted rather than called, so that the caller has its return value before the failure
        // reaches it.
        main_.post([done = std::move(done)] { done("Nothing was asked about the model yet."); });
        return nullptr;
    }
    return std::make_unique<HubModelWork>(fetchHubModel(
        main_, *surveyed_, *found_,
        [progress = std::move(progress)](HubProgress told) {
            progress({.received = told.received, .total = told.total});
        },
        [done = std::move(done)](HubOutcome<std::filesystem::path> outcome) {
            done(outcome.value ? std::nullopt : std::optional(outcome.failure));
        }));
}

} // namespace halvorn::modelhub
