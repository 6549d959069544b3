/*
 * Picks a recogniser for each dictation session: Whisper first, and pocketsphinx when Whisper has
 * no model, no engine or no recogniser for the language. The constructor scans the model folder
 * once, so that list stays fixed, while whisper() asks for its model folder on every call. The
 * loaded entry point, the engine and the failure flag are kept between sessions without a lock, so
 * recognizer() has to be called from one thread.
 */
#include "platform/pocketsphinx/DesktopSpeech.h"

#include "platform/Module.h"
#include "platform/Prefix.h"
#include "platform/whisper/WhisperFiles.h"

#include <cstdio>

namespace halvorn::pocketsphinx {

std::filesystem::path systemSpeechModels()
{
    return HALVORN_SPEECH_MODELS;
}

std::optional<std::filesystem::path> bundledWhisperModule()
{
    const auto folder = platform::prefixFolder("lib/halvorn/whisper");
    return folder ? std::optional(*folder / "libhalvorn-whisper.so") : std::nullopt;
}

bool whisperEngineInstalled()
{
    // With an error code, a check that fails counts as "not there" instead of throwing.
    const auto module = bundledWhisperModule();
    std::error_code ignored;
    return module && std::filesystem::is_regular_file(*module, ignored) &&
           std::filesystem::exists(HALVORN_OPENBLAS, ignored);
}

DesktopSpeech::DesktopSpeech(platform::MainQueue& main, const std::filesystem::path& modelFolder,
                             std::string_view userLocale, WhisperModelSource whisperModel,
                             std::optional<std::filesystem::path> whisperModule)
    : main_(main), userLocale_(spokenLocale(userLocale)), installed_(findSpeechModels(modelFolder)),
      whisperModel_(std::move(whisperModel)), whisperModule_(std::move(whisperModule))
{
    // This loads no model data: each model starts a worker thread, which makes a decoder only once
    // a session waits for one.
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

whisper::WhisperSpeech* DesktopSpeech::whisper()
{
    const auto folder = whisperModel_ ? whisperModel_() : std::nullopt;
    if (!folder || !whisper::holdsWhisperModel(*folder))
        return nullptr;
    // An engine is reused while the folder stays the same; another folder replaces it below.
    if (whisper_ && whisperFolder_ == *folder)
        return whisper_.get();
    if (!whisperEntry_ && !whisperModuleFailed_) {
        // The engine leaves OpenBLAS to its loader: the pthread build, which
        // a machine may lack.
        auto blas = platform::loadModuleFunction(HALVORN_OPENBLAS, "cblas_sgemm");
        // A failure to load OpenBLAS is moved into `entry`, so the module is not opened without it
        // and one check below handles every kind of failure.
        auto entry = std::holds_alternative<platform::ModuleFailure>(blas) ? std::move(blas)
                     : whisperModule_ ? platform::loadModuleFunction(*whisperModule_, whisper::whisperSpeechEntryName)
                                      : platform::ModuleFailure{"no module in the bundle"};
        if (const auto* failure = std::get_if<platform::ModuleFailure>(&entry)) {
            // Dictation goes on with pocketsphinx; the module is not tried again.
            std::fprintf(stderr, "halvorn: the Whisper engine cannot be loaded: %s\n", failure->description.c_str());
            whisperModuleFailed_ = true;
            return nullptr;
        }
        whisperEntry_ = reinterpret_cast<whisper::WhisperSpeechEntry>(std::get<void*>(entry));
    }
    // Still null when an earlier session failed to load the module, since the flag then skips the
    // block above.
    if (!whisperEntry_)
        return nullptr;
    // The new engine is made before reset() deletes the old one. If the entry returns null, the
    // next session calls it again.
    whisper_.reset(whisperEntry_(main_, *folder));
    whisperFolder_ = *folder;
    return whisper_.get();
}

std::unique_ptr<platform::SpeechRecognizer> DesktopSpeech::recognizer(std::string_view locale)
{
    const auto spoken = locale.empty() ? std::string_view(userLocale_) : locale;
    if (auto* whisper = this->whisper())
        if (auto recognizer = whisper->recognizer(spoken))
            return recognizer;
    // The names in `installed_` are the keys of `models_`, so at() below finds its entry.
    const auto model = modelForLocale(installed_, spoken);
    if (!model)
        return nullptr;
    return std::make_unique<PocketsphinxRecognizer>(main_, models_.at(model->name));
}

} // namespace halvorn::pocketsphinx
