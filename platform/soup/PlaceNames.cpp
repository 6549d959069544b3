/*
 * Turns the configuration file into a geocoder. placeNameService reads the file and yields an
 * address or nothing; makePlaceNames turns nothing into a geocoder that answers without any
 * request, and an address into the Nominatim one. A value that is present but unusable ends in
 * nothing rather than in the default, so a new failure path has to return std::nullopt, not
 * publicNominatim.
 */
#include "platform/soup/PlaceNames.h"

#include "platform/glib/Configuration.h"
#include "platform/glib/GlibHandles.h"

#include <glib.h>

#include <string_view>

namespace halvorn::soup {

using platform::GUniquePtr;

namespace {

constexpr const char* group = "Place names";

bool isServiceAddress(const std::string& address)
{
    GUniquePtr<GUri> uri(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return false;
    const std::string_view scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return (scheme == "http" || scheme == "https") && host && *host && !g_uri_get_query(uri.get()) &&
           !g_uri_get_fragment(uri.get());
}

// Place names are off: every lookup finds no place, at once.
class NoPlaceNames final : public platform::Geocoder {
public:
    void reverseGeocode(platform::PlaceQuery, std::function<void(std::vector<platform::Placemark>)> completion) override
    {
        completion({});
    }
};

} // namespace

std::optional<std::string> placeNameService(const std::filesystem::path& configuration)
{
    const auto read = platform::readConfiguration(configuration);
    if (read.state == platform::Configuration::State::Absent)
        return publicNominatim;
    if (read.state == platform::Configuration::State::Unreadable)
        return std::nullopt;
    GKeyFile* file = read.keys.get();

    if (g_key_file_has_key(file, group, "Enabled", nullptr)) {
        GError* error = nullptr;
        // GLib returns false both for a plain false and for a value it cannot parse. Either turns
        // names off, and failure frees the error on both ways out.
        const bool enabled = g_key_file_get_boolean(file, group, "Enabled", &error);
        const GUniquePtr<GError> failure(error);
        if (error || !enabled)
            return std::nullopt;
    }
    if (!g_key_file_has_key(file, group, "Endpoint", nullptr))
        return publicNominatim;
    const GUniquePtr<char> value(g_key_file_get_string(file, group, "Endpoint", nullptr));
    if (!value)
        return std::nullopt;
    // g_strstrip trims in place and returns the buffer that value still owns, so the text is
    // copied here.
    std::string endpoint = g_strstrip(value.get());
    return isServiceAddress(endpoint) ? std::optional(std::move(endpoint)) : std::nullopt;
}

std::unique_ptr<platform::Geocoder> makePlaceNames(platform::MainQueue& main, const std::filesystem::path& configuration,
                                                   ReverseGeocoding settings)
{
    auto service = placeNameService(configuration);
    if (!service)
        return std::make_unique<NoPlaceNames>();
    settings.endpoint = std::move(*service);
    return makeNominatimGeocoder(main, std::move(settings));
}

} // namespace halvorn::soup
