#pragma once

#include "platform/Location.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halvorn::timezones {

// The time zone at a position, from the time-zone boundary data of
// tz-lookup: a script that defines tzlookup(latitude, longitude). The script
// runs in a JavaScriptCore context of its own, made at the first lookup. A
// context belongs to the thread that made it, so an object is made, used and
// destroyed on one thread, never the main one: the first lookup takes some
// milliseconds, and each later one a few microseconds.
class BoundaryTimeZones {
public:
    explicit BoundaryTimeZones(std::filesystem::path script);
    BoundaryTimeZones(const BoundaryTimeZones&) = delete;
    BoundaryTimeZones& operator=(const BoundaryTimeZones&) = delete;
    ~BoundaryTimeZones();

    // Absent when the script cannot be read or run (it is not tried again),
    // or has no zone for the position.
    std::optional<std::string> zoneAt(platform::Coordinate position);

private:
    struct Script;

    const std::filesystem::path path_;
    bool loaded_ = false;
    std::unique_ptr<Script> script_;
};

} // namespace halvorn::timezones
