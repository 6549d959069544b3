#pragma once

#include "platform/DictationModels.h"
#include "platform/MainQueue.h"
#include "platform/modelhub/HubDownload.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::modelhub {

// The files a recognition model is made of, and whether the engine that
// runs it is on this machine.
struct ModelFiles {
    std::vector<std::string> names; // what a download fetches
    std::function<bool(const std::filesystem::path&)> isComplete; // whether a folder holds the whole model
    std::function<bool()> engineInstalled; // cheap: a few file checks
};

// Dictation's model as the configuration file chooses it, and its download
// from the model hub ($HF_ENDPOINT) into the hub cache. The configuration
// and the environment are read at each question, so a changed setting
// counts at once.
class HubDictationModels final : public platform::DictationModels {
public:
    HubDictationModels(platform::MainQueue& main, std::filesystem::path configuration, ModelFiles files);

    platform::DictationModelStatus status() override;
    std::unique_ptr<platform::ModelWork> survey(
        std::function<void(std::optional<platform::ModelOffer>, std::string failure)> done) override;
    std::unique_ptr<platform::ModelWork> download(std::function<void(platform::ModelProgress)> progress,
                                                  std::function<void(std::optional<std::string> failure)> done) override;

private:
    platform::MainQueue& main_;
    const std::filesystem::path configuration_;
    const ModelFiles files_;
    // What the last survey found, for the download that follows it.
    std::optional<HubModelRequest> surveyed_;
    std::optional<HubModelSurvey> found_;
};

} // namespace halvorn::modelhub
