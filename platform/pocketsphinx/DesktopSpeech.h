#pragma once

#include "platform/MainQueue.h"
#include "platform/Speech.h"
#include "platform/pocketsphinx/Pocketsphinx.h"
#include "platform/pocketsphinx/SpeechModels.h"
#include "platform/whisper/WhisperModule.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace halvorn::pocketsphinx {

// Where the system's packages install pocketsphinx models.
std::filesystem::path systemSpeechModels();

// The Whisper model dictation uses: the folder of a complete model, or none
// for pocketsphinx. Asked on the main thread at the start of every session,
// so that a model that arrived meanwhile serves the next dictation.
using WhisperModelSource = std::function<std::optional<std::filesystem::path>()>;

// Where the Whisper engine module is: lib/halvorn/whisper in the bundle.
std::optional<std::filesystem::path> bundledWhisperModule();

// Whether the Whisper engine can be loaded, as far as two file checks tell:
// its module in the bundle, and the OpenBLAS build it runs on, which a
// package only recommends.
bool whisperEngineInstalled();

// Speech services of a plain Linux desktop: Whisper's recogniser when a
// Whisper model is configured and knows the language, else the pocketsphinx
// models installed in a folder. The Whisper engine is a module of its own,
// loaded at the first session that has a model, so a desktop without one
// never loads it. Outside a sandbox the desktop has no switch
// for speech recognition or the microphone, so both are granted; the answers
// still come later, through the main queue, as a permission service's would.
class DesktopSpeech final : public platform::SpeechServices {
public:
    // `userLocale` is the user's locale setting ("en_US.UTF-8"), which ""
    // stands for.
    DesktopSpeech(platform::MainQueue& main, const std::filesystem::path& modelFolder, std::string_view userLocale,
                  WhisperModelSource whisperModel = {}, std::optional<std::filesystem::path> whisperModule = {});

    void requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler) override;
    void requestMicrophoneAccess(std::function<void(bool granted)> handler) override;
    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view locale) override;

private:
    // Recognisers on the configured Whisper model; none without one, or
    // when the engine cannot be loaded.
    whisper::WhisperSpeech* whisper();

    platform::MainQueue& main_;
    const std::string userLocale_;
    const std::vector<SpeechModel> installed_;
    // By model name; each is shared by all recognisers of that model.
    std::map<std::string, std::shared_ptr<PocketsphinxModel>, std::less<>> models_;
    const WhisperModelSource whisperModel_;
    const std::optional<std::filesystem::path> whisperModule_;
    whisper::WhisperSpeechEntry whisperEntry_ = nullptr;
    bool whisperModuleFailed_ = false;
    std::filesystem::path whisperFolder_;
    std::unique_ptr<whisper::WhisperSpeech> whisper_;
};

} // namespace halvorn::pocketsphinx
