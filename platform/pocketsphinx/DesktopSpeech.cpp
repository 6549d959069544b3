#include "platform/pocketsphinx/DesktopSpeech.h"

namespace halvorn::pocketsphinx {

std::filesystem::path systemSpeechModels()
{
    return HALVORN_SPEECH_MODELS;
}

DesktopSpeech::DesktopSpeech(platform::MainQueue& main, const std::filesystem::path& modelFolder,
                             std::string_view userLocale)
    : main_(main), userLocale_(spokenLocale(userLocale)), installed_(findSpeechModels(modelFolder))
{
    for (const auto& model : installed_)
        models_.emplace(model.name, makePocketsphinxModel(model));
}

void DesktopSpeech::requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler)
{
    main_.post([handler = std::move(handler)] { handler(platform::SpeechAuthorization::Authorized); });
}

void DesktopSpeech::requestMicrophoneAccess(std::function<void(bool granted)> handler)
{
    main_.post([handler = std::move(handler)] { handler(true); });
}

std::unique_ptr<platform::SpeechRecognizer> DesktopSpeech::recognizer(std::string_view locale)
{
    const auto model = modelForLocale(installed_, locale.empty() ? std::string_view(userLocale_) : locale);
    if (!model)
        return nullptr;
    return std::make_unique<PocketsphinxRecognizer>(main_, models_.at(model->name));
}

} // namespace halvorn::pocketsphinx
