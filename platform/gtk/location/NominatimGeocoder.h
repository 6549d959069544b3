#pragma once

#include "platform/Location.h"
#include "platform/MainQueue.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace halvorn::gtk {

struct ReverseGeocoding {
    // An OpenStreetMap Nominatim-compatible service; its /reverse answers.
    std::string endpoint = "https://nominatim.openstreetmap.org";
    // Where the place's time zone is looked up.
    std::filesystem::path zoneTable = "/usr/share/zoneinfo/zone.tab";
    // A slower answer, or a larger one, gives no placemark.
    double timeLimitSeconds = 10;
    std::size_t sizeLimit = 1024 * 1024;
};

// Place names from a reverse-geocoding web service, over libsoup. The public
// service is used as its usage policy asks: one request per lookup, a
// User-Agent that names Halvorn and its version. The request carries the
// position with three decimals (about 100 m), all that a neighbourhood's name
// needs, and nothing that identifies the user. The completion comes on a
// worker thread, where the answer is read, or on the main thread when there
// is no answer to read.
std::unique_ptr<platform::Geocoder> makeNominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings = {});

} // namespace halvorn::gtk
