/*
 * Locates the user's key file and loads it in one capped read, parsing from memory.
 */
#include "platform/glib/Configuration.h"

#include "platform/SmallFile.h"

namespace halvorn::platform {

namespace {

// Far more than any real setting needs.
constexpr std::size_t configurationLimit = 64 * 1024;

} // namespace

std::filesystem::path configurationFile()
{
    return std::filesystem::path(g_get_user_config_dir()) / "halvorn" / "halvorn.conf";
}

Configuration readConfiguration(const std::filesystem::path& file)
{
    std::error_code ignored;
    // Only a missing path, or a link to a missing target, counts as Absent; any other status error
    // goes on to the read.
    if (std::filesystem::status(file, ignored).type() == std::filesystem::file_type::not_found)
        return {};
    const auto text = smallRegularFile(file, configurationLimit);
    GUniquePtr<GKeyFile> keys(g_key_file_new());
    // The text is tested first, so a failed read never reaches the parser.
    if (!text || !g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        return {.state = Configuration::State::Unreadable};
    return {.state = Configuration::State::Loaded, .keys = std::move(keys)};
}

} // namespace halvorn::platform
