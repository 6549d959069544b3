/*
 * Finds the speech models under a folder and matches them to locale settings. Folder names and
 * locales pass through the same languageTag(), so matching is a plain comparison of strings such
 * as "en-us". findSpeechModels() sorts its list, and modelForLocale() relies on that order when
 * several models share a language.
 */
#include "platform/pocketsphinx/SpeechModels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace halvorn::pocketsphinx {

namespace fs = std::filesystem;

namespace {

// "en_GB.UTF-8@euro" and "en-GB" both give "en-gb".
std::string languageTag(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string tag;
    // tolower() is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (const char c : locale)
        tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tag;
}

std::optional<fs::path> dictionaryIn(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".dict" && entry.is_regular_file(error))
            return entry.path();
    return std::nullopt;
}

} // namespace

std::string SpeechModel::language() const
{
    // Without a hyphen find() gives npos, and the whole name is the language.
    return name.substr(0, name.find('-'));
}

bool SpeechModel::isInstalled() const
{
    std::error_code error;
    return fs::is_directory(acousticModel, error) && fs::is_regular_file(languageModel, error) &&
           fs::is_regular_file(dictionary, error);
}

std::vector<SpeechModel> findSpeechModels(const fs::path& folder)
{
    std::vector<SpeechModel> models;
    std::error_code error;
    // A folder that cannot be opened gives an end iterator, and so an empty list.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_directory(error))
            continue;
        const auto name = entry.path().filename().string();
        const auto dictionary = dictionaryIn(entry.path());
        if (!dictionary)
            continue;
        // The paths keep the folder's own spelling and only the name is normalised: "en_US"
        // becomes model "en-us" with its files at en_US/en_US and en_US/en_US.lm.bin.
        SpeechModel model{languageTag(name), entry.path() / name, entry.path() / (name + ".lm.bin"), *dictionary};
        if (model.isInstalled())
            models.push_back(std::move(model));
    }
    std::ranges::sort(models, {}, &SpeechModel::name);
    return models;
}

std::optional<SpeechModel> modelForLocale(const std::vector<SpeechModel>& models, std::string_view locale)
{
    const auto tag = languageTag(locale);
    if (tag.empty())
        return std::nullopt;
    const auto language = tag.substr(0, tag.find('-'));
    const auto exact = std::ranges::find(models, tag, &SpeechModel::name);
    if (exact != models.end())
        return *exact;
    // With en-gb and en-us installed, "en_AU.UTF-8" gives the tag "en-au", matches neither
    // exactly, and gets en-gb, the first by name.
    const auto sameLanguage = std::ranges::find(models, language, &SpeechModel::language);
    if (sameLanguage != models.end())
        return *sameLanguage;
    return std::nullopt;
}

std::string localeFromEnvironment()
{
    // A variable that is set but empty counts as unset, so the next one is tried.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    return "";
}

std::string spokenLocale(std::string_view userLocale)
{
    // The tag serves only for the test: "C.UTF-8" gives "c" and so "en", while other settings are
    // returned unchanged, encoding included.
    const auto tag = languageTag(userLocale);
    if (tag.empty() || tag == "c" || tag == "posix")
        return "en";
    return std::string(userLocale);
}

} // namespace halvorn::pocketsphinx
