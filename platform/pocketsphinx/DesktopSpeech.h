#pragma once

#include "platform/MainQueue.h"
#include "platform/Speech.h"
#include "platform/pocketsphinx/Pocketsphinx.h"
#include "platform/pocketsphinx/SpeechModels.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace halvorn::pocketsphinx {

// Where the system's packages install pocketsphinx models.
std::filesystem::path systemSpeechModels();

// Speech services of a plain Linux desktop: recognisers for the pocketsphinx
// models installed in a folder. Outside a sandbox the desktop has no switch
// for speech recognition or the microphone, so both are granted; the answers
// still come later, through the main queue, as a permission service's would.
class DesktopSpeech final : public platform::SpeechServices {
public:
    // `userLocale` is the user's locale setting ("en_US.UTF-8"), which ""
    // stands for.
    DesktopSpeech(platform::MainQueue& main, const std::filesystem::path& modelFolder, std::string_view userLocale);

    void requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler) override;
    void requestMicrophoneAccess(std::function<void(bool granted)> handler) override;
    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view locale) override;

private:
    platform::MainQueue& main_;
    const std::string userLocale_;
    const std::vector<SpeechModel> installed_;
    // By model name; each is shared by all recognisers of that model.
    std::map<std::string, std::shared_ptr<PocketsphinxModel>, std::less<>> models_;
};

} // namespace halvorn::pocketsphinx
