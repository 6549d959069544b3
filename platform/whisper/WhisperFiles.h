#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvorn::whisper {

// The files of a Whisper model folder, by name, that a download fetches: the
// model's configuration, its decoding settings, its front end's settings, its
// vocabulary (either form) and its weights.
std::vector<std::string> whisperModelFileNames();

// Whether the folder holds every file the engine reads, each a regular file
// (links followed): config.json, generation_config.json,
// preprocessor_config.json, model.safetensors, and the vocabulary as
// tokenizer.json or as vocab.json with added_tokens.json.
bool holdsWhisperModel(const std::filesystem::path& folder);

} // namespace halvorn::whisper
