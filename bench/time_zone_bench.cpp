// The time zone of a place, before and after the boundary data: over the
// border places of the tests, the zone of the nearest principal city in
// tzdata's table and the zone the boundary data holds, each against the zone
// the place keeps (a different name with the same UTC offsets in January and
// July is told apart from a wrong offset); then the cost of a lookup in the
// boundary data: the first (the script read, its context made, the lookup)
// and each later one, and what the context adds to the resident memory.
//
//   build/bench/time-zone-bench [--lookups N] [--script PATH]

#include "platform/timezones/BoundaryTimeZones.h"
#include "platform/timezones/TimeZones.h"
#include "tests/support/BorderPlaces.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvorn::testing::BorderPlace;
using Clock = std::chrono::steady_clock;

const std::filesystem::path zoneTable = "/usr/share/zoneinfo/zone.tab";

// Places the boundary data gets wrong, with the zone they keep.
constexpr BorderPlace boundaryMisses[] = {
    {"Center, North Dakota", "US", {47.12, -101.30}, "America/North_Dakota/Center"},
    {"New Salem, North Dakota", "US", {46.84, -101.41}, "America/North_Dakota/New_Salem"},
    {"Tornio", "FI", {65.85, 24.15}, "Europe/Helsinki"},
};

// The UTC offsets of a zone in the middle of January and of July this year.
std::optional<std::pair<int, int>> offsets(const std::string& zone)
{
    GTimeZone* timeZone = g_time_zone_new_identifier(zone.c_str());
    if (!timeZone)
        return std::nullopt;
    GDateTime* now = g_date_time_new_now_utc();
    const int year = g_date_time_get_year(now);
    g_date_time_unref(now);
    const auto offsetOn = [timeZone, year](int month) {
        GDateTime* day = g_date_time_new(timeZone, year, month, 15, 12, 0, 0);
        const auto seconds = static_cast<int>(g_date_time_get_utc_offset(day) / G_USEC_PER_SEC);
        g_date_time_unref(day);
        return seconds;
    };
    std::pair result{offsetOn(1), offsetOn(7)};
    g_time_zone_unref(timeZone);
    return result;
}

// "right", "name" (another zone, the same clock) or "OFFSET" (a wrong clock).
const char* verdict(const std::optional<std::string>& found, const char* kept)
{
    if (found == kept)
        return "right";
    const auto expected = offsets(kept);
    return found && expected && offsets(*found) == expected ? "name" : "OFFSET";
}

struct Tally {
    int right = 0;
    int names = 0;
    int offsets = 0;
    void count(const char* seen)
    {
        right += std::strcmp(seen, "right") == 0;
        names += std::strcmp(seen, "name") == 0;
        offsets += std::strcmp(seen, "OFFSET") == 0;
    }
};

void compare(const char* title, std::span<const BorderPlace> places, halvorn::timezones::BoundaryTimeZones& boundaries)
{
    std::printf("\n%s\n", title);
    std::printf("| place | keeps | nearest principal city (tzdata) | | boundary data | |\n|---|---|---|---|---|---|\n");
    Tally before, after;
    for (const auto& place : places) {
        const auto nearest = halvorn::timezones::nearestZone(zoneTable, place.country, place.position);
        const auto bounded = boundaries.zoneAt(place.position);
        const char* wasSeen = verdict(nearest, place.zone);
        const char* isSeen = verdict(bounded, place.zone);
        before.count(wasSeen);
        after.count(isSeen);
        std::printf("| %s | %s | %s | %s | %s | %s |\n", place.name, place.zone, nearest.value_or("-").c_str(), wasSeen,
                    bounded.value_or("-").c_str(), isSeen);
    }
    for (const auto& [name, tally] : {std::pair{"tzdata", before}, std::pair{"boundary data", after}})
        std::printf("%s: %d of %zu right; %d other names of the same clock, %d wrong offsets\n", name, tally.right,
                    places.size(), tally.names, tally.offsets);
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    int lookups = 10000;
    std::filesystem::path script = HALVORN_BENCH_BOUNDARY_SCRIPT;
    for (int at = 1; at + 1 < argc; at += 2) {
        if (std::strcmp(argv[at], "--lookups") == 0)
            lookups = std::max(1, std::atoi(argv[at + 1]));
        else if (std::strcmp(argv[at], "--script") == 0)
            script = argv[at + 1];
    }

    // On a thread of its own, as in Halvorn, where the geocoder's thread does it.
    std::thread([&] {
        const long residentBefore = residentKilobytes();
        halvorn::timezones::BoundaryTimeZones boundaries(script);
        const auto firstStart = Clock::now();
        const auto first = boundaries.zoneAt(halvorn::testing::borderCities[0].position);
        const auto firstTime = Clock::now() - firstStart;
        const long residentAfter = residentKilobytes();
        if (!first) {
            std::fprintf(stderr, "The boundary data at %s gives no zone.\n", script.c_str());
            std::exit(1);
        }

        std::vector<double> later;
        later.reserve(static_cast<std::size_t>(lookups));
        const std::span<const BorderPlace> places(halvorn::testing::borderTowns);
        for (int lookup = 0; lookup < lookups; ++lookup) {
            const auto start = Clock::now();
            const auto zone = boundaries.zoneAt(places[static_cast<std::size_t>(lookup) % places.size()].position);
            later.push_back(microseconds(Clock::now() - start));
            if (!zone)
                std::exit(1);
        }
        std::ranges::sort(later);
        double total = 0;
        for (const double time : later)
            total += time;

        const auto tableStart = Clock::now();
        for (const auto& place : places)
            (void)halvorn::timezones::nearestZone(zoneTable, place.country, place.position);
        const double tableEach = microseconds(Clock::now() - tableStart) / static_cast<double>(places.size());

        std::printf("Boundary data: first lookup %.1f ms (reading the script, making its context, the lookup), "
                    "resident memory +%.1f MiB\n",
                    microseconds(firstTime) / 1000, static_cast<double>(residentAfter - residentBefore) / 1024);
        std::printf("Later lookups (%d): mean %.1f µs, median %.1f µs, 99th percentile %.1f µs\n", lookups,
                    total / static_cast<double>(later.size()), later[later.size() / 2], later[later.size() * 99 / 100]);
        std::printf("tzdata's table, for comparison: %.1f µs a lookup (the table read each time)\n", tableEach);

        compare("Border cities", halvorn::testing::borderCities, boundaries);
        compare("Border towns", halvorn::testing::borderTowns, boundaries);
        compare("Places the boundary data misses", boundaryMisses, boundaries);
    }).join();
    return 0;
}
