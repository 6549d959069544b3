/*
 * Offers speech recognition from the models found in one folder at construction. A locale is
 * matched to an installed model, and each recogniser made for that model shares its one loaded
 * copy.
 */
#include "platform/gtk/speech/DesktopSpeech.h"

namespace halvorn::gtk {

std::filesystem::path systemSpeechModels()
{
    return HALVORN_SPEECH_MODELS;
}

DesktopSpeech::DesktopSpeech(platform::MainQueue& main, const std::filesystem::path& modelFolder,
                             std::string userLocale)
    : main_(main), userLocale_(std::move(userLocale)), installed_(findSpeechModels(modelFolder))
{
    // Cheap even with many models: a decoder is loaded only when a task first borrows one.
    for (const auto& model : installed_)
        models_.emplace(model.name, makePocketsphinxModel(model));
}

void DesktopSpeech::requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler)
{
    // Nothing is asked of the user here; the answer is posted so that it arrives through the main
    // queue, as a real prompt's would.
    main_.post([handler = std::move(handler)] { handler(platform::SpeechAuthorization::Authorized); });
}

void DesktopSpeech::requestMicrophoneAccess(std::function<void(bool granted)> handler)
{
    main_.post([handler = std::move(handler)] { handler(true); });
}

std::unique_ptr<platform::SpeechRecognizer> DesktopSpeech::recognizer(std::string_view locale)
{
    return recognizerFor(modelForLocale(installed_, locale.empty() ? std::string_view(userLocale_) : locale));
}

std::unique_ptr<platform::SpeechRecognizer> DesktopSpeech::defaultRecognizer()
{
    if (auto forUser = recognizerFor(modelForLocale(installed_, userLocale_)))
        return forUser;
    // With no model for the user's locale the first installed one serves; with none installed the
    // result is null.
    return recognizerFor(installed_.empty() ? std::nullopt : std::optional(installed_.front()));
}

std::unique_ptr<platform::SpeechRecognizer> DesktopSpeech::recognizerFor(const std::optional<SpeechModel>& model)
{
    if (!model)
        return nullptr;
    // The lookup cannot miss, since models_ has an entry for each name in installed_.
    return std::make_unique<PocketsphinxRecognizer>(main_, models_.at(model->name));
}

} // namespace halvorn::gtk
