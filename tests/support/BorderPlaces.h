#pragma once

#include "platform/Location.h"

namespace halvorn::testing {

// A place near a time-zone border: its country's ISO 3166 code, the position
// of its centre to two decimals, and the zone it keeps.
struct BorderPlace {
    const char* name;
    const char* country;
    platform::Coordinate position;
    const char* zone;
};

// Cities on either side of a zone border, where the zone of the nearest
// principal city is often not theirs.
inline constexpr BorderPlace borderCities[] = {
    {"Nashville", "US", {36.16, -86.78}, "America/Chicago"},
    {"Pensacola", "US", {30.42, -87.22}, "America/Chicago"},
    {"Amarillo", "US", {35.22, -101.83}, "America/Chicago"},
    {"El Paso", "US", {31.76, -106.49}, "America/Denver"},
    {"Calgary", "CA", {51.05, -114.07}, "America/Edmonton"},
    {"Knoxville", "US", {35.96, -83.92}, "America/New_York"},
    {"Louisville", "US", {38.25, -85.76}, "America/Kentucky/Louisville"},
    {"Boise", "US", {43.62, -116.20}, "America/Boise"},
    {"Tucson", "US", {32.22, -110.97}, "America/Phoenix"},
    {"Windsor", "CA", {42.31, -83.04}, "America/Toronto"},
    {"Strasbourg", "FR", {48.58, 7.75}, "Europe/Paris"},
    {"Kehl", "DE", {48.57, 7.82}, "Europe/Berlin"},
    {"Porto", "PT", {41.15, -8.61}, "Europe/Lisbon"},
    {"Vigo", "ES", {42.24, -8.72}, "Europe/Madrid"},
    {"Kaliningrad", "RU", {54.71, 20.51}, "Europe/Kaliningrad"},
};

// Towns whose zone differs from that of the city nearest to them.
inline constexpr BorderPlace borderTowns[] = {
    {"Tell City", "US", {37.95, -86.77}, "America/Indiana/Tell_City"},
    {"Knox", "US", {41.30, -86.62}, "America/Indiana/Knox"},
    {"Menominee", "US", {45.11, -87.61}, "America/Menominee"},
    {"Marinette", "US", {45.10, -87.63}, "America/Chicago"},
    {"Ontario, Oregon", "US", {44.03, -116.96}, "America/Boise"},
    {"Tuba City", "US", {36.13, -111.24}, "America/Denver"},
    {"Page", "US", {36.91, -111.46}, "America/Phoenix"},
    {"Lloydminster", "CA", {53.28, -110.00}, "America/Edmonton"},
    {"Creston", "CA", {49.10, -116.51}, "America/Creston"},
    {"Fort Nelson", "CA", {58.81, -122.70}, "America/Fort_Nelson"},
    {"Dawson Creek", "CA", {55.76, -120.24}, "America/Dawson_Creek"},
    {"Ciudad Juárez", "MX", {31.69, -106.42}, "America/Ciudad_Juarez"},
    {"Ojinaga", "MX", {29.56, -104.42}, "America/Ojinaga"},
    {"Büsingen", "DE", {47.70, 8.69}, "Europe/Busingen"},
    {"Narva", "EE", {59.38, 28.19}, "Europe/Tallinn"},
    {"Ivangorod", "RU", {59.37, 28.22}, "Europe/Moscow"},
    {"Heihe", "CN", {50.24, 127.49}, "Asia/Shanghai"},
    {"Blagoveshchensk", "RU", {50.27, 127.53}, "Asia/Yakutsk"},
};

} // namespace halvorn::testing
