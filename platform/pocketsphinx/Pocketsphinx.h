#pragma once

#include "platform/MainQueue.h"
#include "platform/Speech.h"
#include "platform/pocketsphinx/SpeechModels.h"

#include <memory>
#include <string>
#include <vector>

namespace halvorn::pocketsphinx {

// The sample rate of the audio the models are made for; the audio engine
// delivers the microphone at this rate.
inline constexpr int decodingSampleRate = 16000;

// Decoder settings as pocketsphinx's command-line arguments ({"-lw", "9"}),
// laid over its defaults and the model's own feature parameters.
using DecoderSettings = std::vector<std::string>;

// The settings dictation decodes with.
DecoderSettings dictationSettings();

// One installed model with the decoders loaded from it. Recognisers of one
// model share it, so the model is loaded once and not for every session.
class PocketsphinxModel;
std::shared_ptr<PocketsphinxModel> makePocketsphinxModel(SpeechModel files,
                                                         DecoderSettings settings = dictationSettings());

// Speech recognition on this machine with pocketsphinx. Each task decodes on
// a thread of its own and posts its results to the main queue, in order:
// every result holds everything heard since the task began, across the
// speaker's pauses; the final one comes when the audio ends.
class PocketsphinxRecognizer final : public platform::SpeechRecognizer {
public:
    PocketsphinxRecognizer(platform::MainQueue& main, std::shared_ptr<PocketsphinxModel> model);

    bool isAvailable() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::unique_ptr<platform::SpeechTask> recognitionTask(std::shared_ptr<platform::SpeechRequest> request,
                                                          platform::SpeechResultHandler handler) override;

private:
    platform::MainQueue& main_;
    std::shared_ptr<PocketsphinxModel> model_;
};

} // namespace halvorn::pocketsphinx
