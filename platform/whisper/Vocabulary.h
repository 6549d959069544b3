#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvorn::whisper {

// The model's tokens as its tokenizer files give them: byte-level BPE, where
// each byte of the text is written as one printable character, and special
// tokens ("<|en|>", "<|notimestamps|>") named by their text.
class Vocabulary {
public:
    // From tokenizer.json, else from vocab.json with added_tokens.json.
    static std::variant<Vocabulary, std::string> read(const std::filesystem::path& folder);
    // From the two maps of token text to id, for tests.
    static Vocabulary fromTokens(std::map<std::string, int, std::less<>> tokens);

    // The id of a token given by its text ("<|de|>"), if the model has it.
    std::optional<int> id(std::string_view token) const;

    // The text of ordinary tokens, in order, as UTF-8: their bytes joined,
    // a character cut at the end left out. Ids at or above `firstSpecial` and
    // unknown ids are skipped.
    std::string text(std::span<const int> ids, int firstSpecial) const;

    // The token of an id as written in the files ("Ġthe"), "" when unknown.
    const std::string& token(int id) const;

private:
    std::map<std::string, int, std::less<>> ids_;
    std::vector<std::string> tokens_; // by id
};

} // namespace halvorn::whisper
