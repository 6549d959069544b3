#pragma once

#include "platform/Location.h"
#include "platform/MainQueue.h"
#include "platform/timezones/TimeZones.h"

#include <cstddef>
#include <memory>
#include <string>

namespace halvorn::soup {

// OpenStreetMap's own service.
inline constexpr const char* publicNominatim = "https://nominatim.openstreetmap.org";

struct ReverseGeocoding {
    // An OpenStreetMap Nominatim-compatible service; its /reverse answers.
    std::string endpoint = publicNominatim;
    // Where the places' time zones are looked up.
    timezones::TimeZoneSources zones;
    // A lookup not answered within this time (waiting for its turn included),
    // or answered at greater length, finds no place.
    double timeLimitSeconds = 10;
    std::size_t sizeLimit = 1024 * 1024;
    // How many answers are kept: those of the positions most recently asked for.
    std::size_t cacheSize = 64;
};

// Place names from a reverse-geocoding web service, over libsoup, asked the
// way the public service's usage policy wants: one request at a time and at
// most one a second (a lookup waits for its turn, and joins a lookup of the
// same position that is waiting or running), every answer kept for the next
// lookup of its position, and a User-Agent that names Halvorn, its version
// and its home page. Names come in the user's languages (Accept-Language from
// the locale). The request carries the named position with two decimals
// (about a kilometre), the lookup's key, and nothing that identifies the user;
// each caller's time zone is found from its own exact position. A redirect is
// not followed but taken for an unusable answer, as is an answer nested
// deeper than any real one. The answers are read, the time zones found and
// the completions called on the geocoder's own thread.
std::unique_ptr<platform::Geocoder> makeNominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings = {});

} // namespace halvorn::soup
