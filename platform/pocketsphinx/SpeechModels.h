#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::pocketsphinx {

// One installed speech model: an acoustic model with its language model and
// pronunciation dictionary, for one language.
struct SpeechModel {
    std::string name; // a language tag in lower case: "en-us"
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;

    // The language alone: "en" for "en-us".
    std::string language() const;
    // Whether its files are still there.
    bool isInstalled() const;
};

// The models in a folder, in name order. Each has a subfolder of its own, laid
// out as the system's pocketsphinx packages install them: for "en-us", the
// acoustic model in en-us/en-us/, the language model en-us/en-us.lm.bin and a
// dictionary en-us/*.dict.
std::vector<SpeechModel> findSpeechModels(const std::filesystem::path& folder);

// The model for a locale identifier ("en-US", "en_GB.UTF-8", "en"): the one
// for its language and region when there is one, else one for its language.
std::optional<SpeechModel> modelForLocale(const std::vector<SpeechModel>& models, std::string_view locale);

// The user's locale as the environment gives it (LC_ALL, then LC_MESSAGES,
// then LANG); "" when none is set.
std::string localeFromEnvironment();

// The locale of the language a user of this locale setting speaks: the
// setting itself, or English for the C and POSIX locales (and for no setting
// at all), whose messages are English.
std::string spokenLocale(std::string_view userLocale);

} // namespace halvorn::pocketsphinx
