/*
 * Names the files of a Whisper model folder and tests whether a folder is complete. Both functions
 * share one list of required files; the vocabulary's two alternative forms are added by each.
 */
#include "platform/whisper/WhisperFiles.h"

#include <algorithm>
#include <array>

namespace halvorn::whisper {

namespace {

constexpr std::array alwaysNeeded{"config.json", "generation_config.json", "preprocessor_config.json",
                                  "model.safetensors"};

bool isRegularFile(const std::filesystem::path& file)
{
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // absent.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

} // namespace

std::vector<std::string> whisperModelFileNames()
{
    std::vector<std::string> names(alwaysNeeded.begin(), alwaysNeeded.end());
    names.insert(names.end(), {"tokenizer.json", "vocab.json", "added_tokens.json"});
    return names;
}

bool holdsWhisperModel(const std::filesystem::path& folder)
{
    const auto has = [&](const char* name) { return isRegularFile(folder / name); };
    return std::ranges::all_of(alwaysNeeded, has) &&
           (has("tokenizer.json") || (has("vocab.json") && has("added_tokens.json")));
}

} // namespace halvorn::whisper
