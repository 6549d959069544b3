/*
 * Decides which dictation model is wanted and whether its files are on this machine. The
 * configuration file is first reduced to a choice of built-in, hub or folder; that choice is then
 * resolved to a folder, for a hub model by reading the commit in the cache's ref file and taking
 * that commit's snapshot. The functions share no state and download nothing, and the path helpers
 * only compose names without looking at the disk.
 */
#include "platform/modelhub/DictationModel.h"

#include "platform/SmallFile.h"
#include "platform/glib/Configuration.h"

#include <glib.h>

#include <algorithm>

namespace halvorn::modelhub {

using platform::GUniquePtr;

namespace {

constexpr const char* group = "Dictation";
// A ref file holds one commit id and perhaps a line end.
constexpr std::size_t refLimit = 256;

// A path as the user or the environment writes it: "~/" is the home folder.
std::filesystem::path expandedPath(std::string_view text)
{
    // "~/whisper" drops two characters and gives "whisper" under the home folder. For "~" alone
    // the minimum keeps the offset at 1, as substr throws when it starts past the end. "~other/x"
    // is left as written.
    if (text == "~" || text.starts_with("~/"))
        return std::filesystem::path(g_get_home_dir()) / std::string(text.substr(std::min<std::size_t>(2, text.size())));
    return std::string(text);
}

std::optional<std::filesystem::path> environmentPath(const char* name)
{
    // A variable set to nothing counts as unset, so the next choice applies.
    const char* value = g_getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return expandedPath(value);
}

bool isNamePart(std::string_view part)
{
    const auto allowed = [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.'; };
    // "--" must be refused because folderNameFor() writes it for the slash: "a--b/c" and "a/b--c"
    // would otherwise share one folder. Refusing a leading '.' and ".." keeps a part from meaning
    // a parent or hidden folder.
    return !part.empty() && part.size() <= 96 && std::ranges::all_of(part, allowed) && part.front() != '-' &&
           part.front() != '.' && part.find("--") == std::string_view::npos &&
           part.find("..") == std::string_view::npos;
}

std::string folderNameFor(std::string_view hubName)
{
    // The hub's tools name the folder after the model with "--" for "/",
    // which no name may hold.
    std::string name = "models--";
    for (const char c : hubName) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

} // namespace

DictationModel dictationModel(const std::filesystem::path& configuration)
{
    const DictationModel builtIn{};
    const DictationModel byDefault{.source = DictationModel::Source::Hub, .hubName = std::string(defaultDictationModel)};
    const auto read = platform::readConfiguration(configuration);
    if (read.state == platform::Configuration::State::Absent)
        return byDefault;
    if (read.state == platform::Configuration::State::Unreadable)
        return builtIn;
    // Also false when the whole group is missing.
    if (!g_key_file_has_key(read.keys.get(), group, "Model", nullptr))
        return byDefault;
    // Null although the key exists, when its value cannot be read as a string.
    const GUniquePtr<char> value(g_key_file_get_string(read.keys.get(), group, "Model", nullptr));
    if (!value)
        return builtIn;
    // g_strstrip works in place and returns the same pointer, so `model` is a view into `value`
    // and must not outlive it. The comparison below sees the stripped text as well, in any case:
    // "None" matches.
    const std::string_view model = g_strstrip(value.get());
    if (g_ascii_strcasecmp(value.get(), "none") == 0)
        return builtIn;
    // Tried before the folder, so the relative "models/whisper" is a hub name. An absolute path
    // cannot be mistaken for one: the part before its first slash is empty.
    if (isHubName(model))
        return {.source = DictationModel::Source::Hub, .hubName = std::string(model)};
    // A relative folder is refused, since it would depend on where the program was started.
    // Normalising is done on the text alone: "/home/me/../x" becomes "/home/x" without following
    // links.
    const auto folder = expandedPath(model);
    if (folder.is_absolute())
        return {.source = DictationModel::Source::Folder, .folder = folder.lexically_normal()};
    return builtIn;
}

bool isHubName(std::string_view name)
{
    const auto slash = name.find('/');
    // Split at the first slash; a second one lands in the name, where it is not an allowed
    // character, so "a/b/c" is refused.
    return slash != std::string_view::npos && isNamePart(name.substr(0, slash)) && isNamePart(name.substr(slash + 1));
}

std::filesystem::path hubCacheFolder()
{
    if (auto cache = environmentPath("HF_HUB_CACHE"))
        return *cache;
    if (auto home = environmentPath("HF_HOME"))
        return *home / "hub";
    const auto xdgCache = environmentPath("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory specification requires.
    const auto userCache = xdgCache && xdgCache->is_absolute() ? *xdgCache
                                                                : std::filesystem::path(g_get_home_dir()) / ".cache";
    return userCache / "huggingface" / "hub";
}

std::string hubEndpoint()
{
    const char* value = g_getenv("HF_ENDPOINT");
    std::string endpoint = value && *value ? value : "https://huggingface.co";
    while (endpoint.ends_with('/'))
        endpoint.pop_back();
    return endpoint;
}

std::string endpointHost(const std::string& endpoint)
{
    // Text without a host, or that does not parse as a URI, is returned whole, so there is still
    // something to show.
    GUniquePtr<GUri> uri(g_uri_parse(endpoint.c_str(), G_URI_FLAGS_NONE, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    return host && *host ? host : endpoint;
}

bool isObjectId(std::string_view text)
{
    return (text.size() == 40 || text.size() == 64) &&
           std::ranges::all_of(text, [](char c) { return g_ascii_isdigit(c) || (c >= 'a' && c <= 'f'); });
}

HubRepositoryFolder::HubRepositoryFolder(const std::filesystem::path& cache, std::string_view hubName)
    : folder_(cache / folderNameFor(hubName))
{
}

std::filesystem::path HubRepositoryFolder::blob(std::string_view etag) const
{
    return folder_ / "blobs" / std::string(etag);
}

std::filesystem::path HubRepositoryFolder::partialBlob(std::string_view etag) const
{
    return folder_ / "blobs" / (std::string(etag) + ".incomplete");
}

std::filesystem::path HubRepositoryFolder::snapshot(std::string_view commit) const
{
    return folder_ / "snapshots" / std::string(commit);
}

std::filesystem::path HubRepositoryFolder::ref(std::string_view revision) const
{
    return folder_ / "refs" / std::string(revision);
}

std::filesystem::path HubRepositoryFolder::lock(std::string_view etag) const
{
    return folder_.parent_path() / ".locks" / folder_.filename() / (std::string(etag) + ".lock");
}

std::optional<std::string> HubRepositoryFolder::commitOf(std::string_view revision) const
{
    // Bounded by refLimit, so a wrong file in the ref's place is not read at length.
    auto text = platform::smallRegularFile(ref(revision), refLimit);
    if (!text)
        return std::nullopt;
    std::string commit = g_strstrip(text->data());
    // isObjectId() also accepts 64 digits, which suit a blob but not a commit, hence the extra
    // length check. The result becomes a folder name in snapshot().
    return commit.size() == 40 && isObjectId(commit) ? std::optional(std::move(commit)) : std::nullopt;
}

std::optional<std::filesystem::path> presentDictationModel(
    const DictationModel& model, const std::filesystem::path& hubCache,
    const std::function<bool(const std::filesystem::path&)>& isComplete)
{
    // Stays empty when the ref names no commit, in which case isComplete is not called.
    std::optional<std::filesystem::path> folder;
    switch (model.source) {
    case DictationModel::Source::BuiltIn:
        return std::nullopt;
    case DictationModel::Source::Folder:
        folder = model.folder;
        break;
    case DictationModel::Source::Hub: {
        const HubRepositoryFolder repository(hubCache, model.hubName);
        if (const auto commit = repository.commitOf("main"))
            folder = repository.snapshot(*commit);
        break;
    }
    }
    // A ref or a configured path proves nothing about the files, so both kinds of folder must pass
    // the same check.
    return folder && isComplete(*folder) ? folder : std::nullopt;
}

} // namespace halvorn::modelhub
