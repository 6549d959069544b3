#include "platform/Url.h"

#include "platform/glib/GlibHandles.h"

#include <glib.h>

namespace halvorn::platform {

namespace {

std::optional<std::string> optionalText(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    const std::string owned(text);
    GError* error = nullptr;
    // Non-strict parsing: the shell must see URLs as the web view reports them,
    // and the web view already normalises what it navigates to.
    GUniquePtr<GUri> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Url url;
    url.text_ = owned;
    url.scheme_ = optionalText(g_uri_get_scheme(uri.get()));
    // GUri reports an authority-less URL (about:blank, mailto:x) with no host.
    if (const char* host = g_uri_get_host(uri.get()); host && *host)
        url.host_ = host;
    if (const int port = g_uri_get_port(uri.get()); port >= 0)
        url.port_ = port;
    return url;
}

Url Url::fromFilePath(std::string_view path)
{
    const std::string owned(path);
    GUniquePtr<char> text(g_filename_to_uri(owned.c_str(), nullptr, nullptr));
    if (!text) {
        // A relative path has no file URL of its own; escape it as a path instead.
        GUniquePtr<char> escaped(g_uri_escape_string(owned.c_str(), "/", FALSE));
        text.reset(g_strconcat("file://", escaped.get(), nullptr));
    }
    auto url = parse(text.get());
    g_assert(url);
    return *url;
}

std::optional<Url> Url::withoutQuery() const
{
    GUniquePtr<GUri> uri(g_uri_parse(text_.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return std::nullopt;
    GUniquePtr<GUri> stripped(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()),
                                          g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
                                          g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), nullptr,
                                          g_uri_get_fragment(uri.get())));
    GUniquePtr<char> text(g_uri_to_string(stripped.get()));
    return parse(text.get());
}

std::optional<std::string> Url::filePath() const
{
    if (scheme_ != "file")
        return std::nullopt;
    GUniquePtr<char> path(g_filename_from_uri(text_.c_str(), nullptr, nullptr));
    return optionalText(path.get());
}

} // namespace halvorn::platform
