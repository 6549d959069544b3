/*
 * Turns a model folder's tokenizer files into a two-way table, token text to id and id to token
 * text, and turns runs of ids back into UTF-8. Reading collects the pairs in one map, which then
 * fills the vector indexed by id. Decoding goes through that vector, undoes the byte-to-character
 * writing of each token and joins the bytes before checking them as UTF-8.
 */
#include "platform/whisper/Vocabulary.h"

#include "platform/Json.h"
#include "platform/SmallFile.h"
#include "platform/Utf8.h"

#include <array>

namespace halvorn::whisper {

namespace json = platform::json;

namespace {

// The largest tokenizer file read; Whisper's are under 3 MB.
constexpr std::size_t largestTokenizerFile = 64 << 20;

// Byte-level BPE writes each byte as one character: the printable bytes of
// Latin-1 as themselves, the others (controls, space, DEL, no-break and soft
// hyphen) as the characters from U+0100 on, in byte order.
std::array<int, 512> charactersToBytes()
{
    std::array<int, 512> bytes{};
    bytes.fill(-1);
    // Bytes 0 to 32 are all unprintable here, so the space (32) takes 256 + 32 = 288, U+0120,
    // which is the "Ġ" that starts many tokens. Characters that stand for no byte stay at -1.
    int next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        bytes[printable ? byte : next++] = byte;
    }
    return bytes;
}

// Appends the bytes a token's characters stand for.
void appendBytes(std::string_view token, std::string& out)
{
    static const auto table = charactersToBytes();
    // A two-byte sequence is enough for the characters of the table. "Ġ" is C4 A0, so the code
    // point is 4 << 6 | 0x20 = 288 and a space is appended.
    for (std::size_t i = 0; i < token.size();) {
        const auto lead = static_cast<unsigned char>(token[i]);
        int codePoint = lead;
        std::size_t length = 1;
        if (lead >= 0xC0 && lead < 0xE0 && i + 1 < token.size()) {
            codePoint = (lead & 0x1F) << 6 | (static_cast<unsigned char>(token[i + 1]) & 0x3F);
            length = 2;
        }
        i += length;
        if (codePoint < static_cast<int>(table.size()) && table[codePoint] >= 0)
            out.push_back(static_cast<char>(table[codePoint]));
    }
}

std::optional<json::Value> readJson(const std::filesystem::path& file)
{
    const auto text = platform::smallRegularFile(file, largestTokenizerFile);
    return text ? json::parse(*text) : std::nullopt;
}

// Adds every "token": id pair of an object.
bool addTokens(const json::Value* object, std::map<std::string, int, std::less<>>& tokens)
{
    const auto* pairs = object ? object->as<json::Object>() : nullptr;
    if (!pairs)
        return false;
    // emplace keeps the id already stored when a token comes twice, so the order of the calls
    // decides which file wins. Entries that are not numbers, or are negative, are passed over
    // without failing.
    for (const auto& [token, id] : *pairs)
        if (const auto* number = id.as<double>(); number && *number >= 0)
            tokens.emplace(token, static_cast<int>(*number));
    return true;
}

// Null in gives null out, so lookups can be chained. The result points into the parsed value and
// lives only as long as it does.
const json::Value* member(const json::Value* value, std::string_view key)
{
    const auto* object = value ? value->as<json::Object>() : nullptr;
    if (!object)
        return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

} // namespace

std::variant<Vocabulary, std::string> Vocabulary::read(const std::filesystem::path& folder)
{
    std::map<std::string, int, std::less<>> tokens;
    // A tokenizer.json that is absent or does not parse leads to the two-file form; one that
    // parses without a vocabulary is an error.
    if (const auto tokenizer = readJson(folder / "tokenizer.json")) {
        if (!addTokens(member(member(&*tokenizer, "model"), "vocab"), tokens))
            return "tokenizer.json has no vocabulary";
        if (const auto* added = member(&*tokenizer, "added_tokens"); added && added->is<json::Array>())
            for (const auto& entry : *added->as<json::Array>()) {
                const auto* content = member(&entry, "content");
                const auto* id = member(&entry, "id");
                if (content && content->is<std::string>() && id && id->is<double>())
                    tokens.emplace(*content->as<std::string>(), static_cast<int>(*id->as<double>()));
            }
    } else {
        const auto vocabulary = readJson(folder / "vocab.json");
        const auto added = readJson(folder / "added_tokens.json");
        if (!vocabulary || !added || !addTokens(&*vocabulary, tokens) || !addTokens(&*added, tokens))
            return "the model's vocabulary cannot be read";
    }
    return fromTokens(std::move(tokens));
}

Vocabulary Vocabulary::fromTokens(std::map<std::string, int, std::less<>> tokens)
{
    Vocabulary vocabulary;
    for (const auto& [token, id] : tokens) {
        // The map runs in order of text, so ids arrive in no order and the vector grows as needed.
        // Ids that no token has keep an empty string.
        if (static_cast<std::size_t>(id) >= vocabulary.tokens_.size())
            vocabulary.tokens_.resize(id + 1);
        vocabulary.tokens_[id] = token;
    }
    vocabulary.ids_ = std::move(tokens);
    return vocabulary;
}

std::optional<int> Vocabulary::id(std::string_view token) const
{
    const auto found = ids_.find(token);
    return found == ids_.end() ? std::nullopt : std::optional(found->second);
}

const std::string& Vocabulary::token(int id) const
{
    // Static, so that the reference returned for an unknown id outlives the call.
    static const std::string unknown;
    return id >= 0 && static_cast<std::size_t>(id) < tokens_.size() ? tokens_[id] : unknown;
}

std::string Vocabulary::text(std::span<const int> ids, int firstSpecial) const
{
    // Joined over all tokens before the check, because one character's bytes may be split between
    // two tokens.
    std::string bytes;
    for (const int id : ids)
        if (id < firstSpecial)
            appendBytes(token(id), bytes);
    // A partial transcription may end inside a character.
    std::size_t valid = 0;
    if (platform::utf8::check(bytes, valid) != platform::utf8::Prefix::Valid)
        bytes.resize(valid);
    return bytes;
}

} // namespace halvorn::whisper
