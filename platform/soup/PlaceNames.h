#pragma once

#include "platform/Location.h"
#include "platform/MainQueue.h"
#include "platform/soup/NominatimGeocoder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halvorn::soup {

// The service asked for place names, as the configuration file
// (platform::configurationFile()) chooses it in
// its group [Place names]; absent when place names are off:
//
//   [Place names]
//   Enabled=false                            never ask (default true)
//   Endpoint=https://nominatim.example.org   a Nominatim-compatible service
//                                            (default the public service)
//
// No file, no group or no key keeps the default. A value that cannot be
// read turns place names off: an unreadable file (see readConfiguration), an Enabled that is
// neither true nor false, an Endpoint that is not an http or https address
// with a host and no query. Whoever wrote it meant to change where the
// position goes, and the public service may be what they wanted to avoid.
std::optional<std::string> placeNameService(const std::filesystem::path& configuration);

// The geocoder the configuration file chooses: the service's, or, with place
// names off, one that finds no place and sends nothing anywhere.
std::unique_ptr<platform::Geocoder> makePlaceNames(platform::MainQueue& main, const std::filesystem::path& configuration,
                                                   ReverseGeocoding settings);

} // namespace halvorn::soup
