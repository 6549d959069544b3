#pragma once

#include "platform/Location.h"
#include "platform/timezones/BoundaryTimeZones.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::timezones {

// The tz database's zone for a position in a country: of the zones a table
// in the form of zone.tab lists for the upper-case ISO 3166 code, the one
// whose principal location is nearest on the globe. zone.tab rather than
// zone1970.tab, because only it keeps each country's own zone: Oslo is in
// Europe/Oslo, not in the Europe/Berlin that zone1970.tab merges it into.
// Absent when the table cannot be read or lists no zone for the country.
std::optional<std::string> nearestZone(const std::filesystem::path& table, std::string_view countryCode,
                                       platform::Coordinate position);

// Where the time zone of a place is looked up.
struct TimeZoneSources {
    // The boundary data's script; without it, zones come from the table.
    std::optional<std::filesystem::path> boundaryScript;
    std::filesystem::path zoneTable = "/usr/share/zoneinfo/zone.tab";
};

// Where the bundle's resources keep the boundary data's script.
std::filesystem::path boundaryScriptIn(const std::filesystem::path& resources);

// The time zone of a place: the zone whose boundaries hold its position,
// else, when the boundary data is missing or has no answer, the zone of its
// country that nearestZone finds in the table. Bound to one thread, as the
// boundary data is.
class PlaceTimeZones {
public:
    explicit PlaceTimeZones(TimeZoneSources sources);

    // The country is the place's upper-case ISO 3166 code, if known.
    std::optional<std::string> zoneOf(platform::Coordinate position, const std::optional<std::string>& countryCode);

private:
    std::optional<BoundaryTimeZones> boundaries_;
    const std::filesystem::path zoneTable_;
};

// Where the system keeps its time-zone settings and database.
struct TimeZoneFiles {
    std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
    std::filesystem::path localtime = "/etc/localtime";
    std::filesystem::path timezone = "/etc/timezone";
};

// The machine's time zone as an IANA name, read afresh each time, since the
// user may change it while Halvorn runs: TZ first, then the zone that
// /etc/localtime links to, then /etc/timezone, else "UTC".
class SystemTimeZone final : public platform::TimeZoneSource {
public:
    explicit SystemTimeZone(TimeZoneFiles files = {}) : files_(std::move(files)) {}
    std::string currentIdentifier() override;

private:
    std::optional<std::string> zoneFromEnvironment() const;
    bool isZone(const std::string& name) const;

    TimeZoneFiles files_;
};

} // namespace halvorn::timezones
