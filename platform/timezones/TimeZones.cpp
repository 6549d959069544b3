/*
 * Finds time-zone names for two separate purposes. For a place, zoneOf tries the boundary data and
 * then scans the table, where the rows of the country compete by distance from the position. For
 * the machine, currentIdentifier goes through the environment, the localtime link and the timezone
 * file and stops at the first usable name. Neither keeps the name it found, so a later call
 * searches again.
 */
#include "platform/timezones/TimeZones.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace halvorn::timezones {

namespace {

// One half of an ISO 6709 position as the table writes it: a sign, then
// degrees, minutes and maybe seconds ("+5955", "-1120424").
std::optional<double> sexagesimal(std::string_view text, std::size_t degreeDigits)
{
    // Degrees take two digits for a latitude and three for a longitude, so the lengths accepted
    // are 5 or 7 and 6 or 8. The fixed offsets below rely on this check.
    if (text.size() != 1 + degreeDigits + 2 && text.size() != 1 + degreeDigits + 4)
        return std::nullopt;
    const double sign = text[0] == '-' ? -1 : text[0] == '+' ? 1 : 0;
    const auto field = [&text](std::size_t from, std::size_t length) {
        int value = -1;
        const auto* begin = text.data() + from;
        const auto [end, error] = std::from_chars(begin, begin + length, value);
        // A field counts only if from_chars consumes it entirely; -1 stands for a failure, and
        // negative values are refused below.
        return error == std::errc{} && end == begin + length ? value : -1;
    };
    const int degrees = field(1, degreeDigits);
    const int minutes = field(1 + degreeDigits, 2);
    const int seconds = text.size() > 1 + degreeDigits + 2 ? field(1 + degreeDigits + 2, 2) : 0;
    if (sign == 0 || degrees < 0 || minutes < 0 || seconds < 0)
        return std::nullopt;
    // The sign applies to the whole sum: -1120424 is -(112 + 4/60 + 24/3600), about -112.0733.
    return sign * (degrees + minutes / 60.0 + seconds / 3600.0);
}

std::optional<platform::Coordinate> iso6709(std::string_view text)
{
    // The search starts at 1 to pass over the latitude's own sign: +5955+01045 splits at 5 into
    // +5955 and +01045, which are 59.9167 and 10.75 degrees.
    const auto split = text.find_first_of("+-", 1);
    if (split == std::string_view::npos)
        return std::nullopt;
    const auto latitude = sexagesimal(text.substr(0, split), 2);
    const auto longitude = sexagesimal(text.substr(split), 3);
    if (!latitude || !longitude)
        return std::nullopt;
    return platform::Coordinate{*latitude, *longitude};
}

// Grows with the great-circle distance (the haversine of the central angle),
// which is all a comparison needs.
double remoteness(platform::Coordinate a, platform::Coordinate b)
{
    constexpr double radians = std::numbers::pi / 180;
    const double latitudes = std::sin((b.latitude - a.latitude) * radians / 2);
    // Squaring the sine takes care of the date line: longitudes 179 and -179 differ by 358, and
    // the sine of 179 degrees squared equals that of 1 degree, as for points two degrees apart.
    const double longitudes = std::sin((b.longitude - a.longitude) * radians / 2);
    return latitudes * latitudes +
           std::cos(a.latitude * radians) * std::cos(b.latitude * radians) * longitudes * longitudes;
}

bool listsCountry(std::string_view codes, std::string_view country)
{
    while (!codes.empty()) {
        const auto comma = codes.find(',');
        // Whole codes are compared: for DE in CH,DE,LI the first round drops CH and its comma, and
        // the second matches.
        if (codes.substr(0, comma) == country)
            return true;
        codes.remove_prefix(comma == std::string_view::npos ? codes.size() : comma + 1);
    }
    return false;
}

// "…/zoneinfo/Europe/Oslo" names Europe/Oslo; the posix/ and right/ trees
// hold the same zones.
std::optional<std::string> zoneInPath(const std::string& path)
{
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = path.rfind(marker);
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view name = std::string_view(path).substr(at + marker.size());
    for (const std::string_view tree : {"posix/", "right/"}) {
        if (name.starts_with(tree))
            name.remove_prefix(tree.size());
    }
    return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

// The zone a path names, itself or through the link it is (as /etc/localtime is).
std::optional<std::string> zoneOfPath(const std::filesystem::path& path)
{
    if (auto zone = zoneInPath(path.string()))
        return zone;
    std::error_code error;
    // Reads one link only, as text. A relative ../usr/share/zoneinfo/Europe/Oslo serves as well,
    // because just the part after the marker counts.
    const auto target = std::filesystem::read_symlink(path, error);
    return error ? std::nullopt : zoneInPath(target.string());
}

} // namespace

std::optional<std::string> nearestZone(const std::filesystem::path& table, std::string_view countryCode,
                                       platform::Coordinate position)
{
    std::ifstream lines(table);
    std::optional<std::string> nearest;
    double nearestRemoteness = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        // Tab-separated: country codes, the principal location, the zone, comments.
        std::string_view fields[3];
        // The fields are views into line, which the next getline overwrites; the zone kept in
        // nearest is therefore a copy.
        std::string_view rest = line;
        for (auto& field : fields) {
            const auto tab = rest.find('\t');
            field = rest.substr(0, tab);
            rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
        }
        if (fields[2].empty() || !listsCountry(fields[0], countryCode))
            continue;
        const auto location = iso6709(fields[1]);
        if (!location)
            continue;
        const double distance = remoteness(position, *location);
        if (!nearest || distance < nearestRemoteness) {
            nearest = std::string(fields[2]);
            nearestRemoteness = distance;
        }
    }
    return nearest;
}

std::filesystem::path boundaryScriptIn(const std::filesystem::path& resources)
{
    return resources / HALVORN_BOUNDARY_SCRIPT;
}

PlaceTimeZones::PlaceTimeZones(TimeZoneSources sources) : zoneTable_(std::move(sources.zoneTable))
{
    if (sources.boundaryScript)
        boundaries_.emplace(std::move(*sources.boundaryScript));
}

std::optional<std::string> PlaceTimeZones::zoneOf(platform::Coordinate position,
                                                  const std::optional<std::string>& countryCode)
{
    if (boundaries_) {
        if (auto zone = boundaries_->zoneAt(position))
            return zone;
    }
    return countryCode ? nearestZone(zoneTable_, *countryCode, position) : std::nullopt;
}

std::string SystemTimeZone::currentIdentifier()
{
    if (auto zone = zoneFromEnvironment())
        return *zone;
    // A localtime that is a copied file rather than a link names no zone and leaves the answer to
    // the timezone file.
    if (auto zone = zoneOfPath(files_.localtime))
        return *zone;
    std::ifstream file(files_.timezone);
    std::string name;
    if (std::getline(file, name) && isZone(name))
        return name;
    return "UTC";
}

std::optional<std::string> SystemTimeZone::zoneFromEnvironment() const
{
    const char* variable = std::getenv("TZ");
    if (!variable)
        return std::nullopt;
    std::string_view value = variable;
    // ":Europe/Oslo" is read as Europe/Oslo, and a lone colon as an empty value.
    if (value.starts_with(':'))
        value.remove_prefix(1);
    if (value.empty())
        return "UTC"; // as the C library reads an empty TZ
    if (value.starts_with('/'))
        return zoneOfPath(std::filesystem::path(value));
    // A name of the database; a POSIX rule such as "CET-1CEST" names no zone.
    std::string name(value);
    return isZone(name) ? std::optional(name) : std::nullopt;
}

bool SystemTimeZone::isZone(const std::string& name) const
{
    // An absolute name would replace the zoneinfo folder when joined to it, and ".." could lead
    // out of it.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
        return false;
    std::error_code error;
    // "Europe" alone is a folder and so no zone; an error counts as no.
    return std::filesystem::is_regular_file(files_.zoneinfo / name, error);
}

} // namespace halvorn::timezones
