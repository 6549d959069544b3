#include "shell/device/DeviceBridge.h"

#include <array>
#include <charconv>
#include <utility>

namespace halvorn {

using platform::LocationAuthorization;
using platform::json::Object;

namespace {

constexpr double giveUpSeconds = 20.0;
constexpr std::string_view accessText = "Allow location for Halvorn in your privacy settings, then try again.";
constexpr std::string_view giveUpText = "Couldn't find where you are. Try again, or type the place.";

enum class Access { Refused, Undecided, Granted };

Access accessFor(LocationAuthorization status)
{
    switch (status) {
    case LocationAuthorization::Restricted:
    case LocationAuthorization::Denied:
        return Access::Refused;
    case LocationAuthorization::NotDetermined:
        return Access::Undecided;
    case LocationAuthorization::AuthorizedAlways:
    case LocationAuthorization::AuthorizedWhenInUse:
        return Access::Granted;
    }
    return Access::Undecided;
}

// Two decimals, halves away from zero, applied to the number as it reads:
// the double nearest 1.005 lies just below it, and multiplying by 100 would
// round it down, yet 1.005 rounds to 1.01.
double roundToHundredths(double degrees)
{
    // The shortest fixed-point text that reads back as the same double.
    std::array<char, 512> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), degrees, std::chars_format::fixed);
    if (written.ec != std::errc{})
        return degrees;
    std::string_view number(text.data(), static_cast<std::size_t>(written.ptr - text.data()));
    const bool negative = number.starts_with('-');
    if (negative)
        number.remove_prefix(1);
    const auto point = number.find('.');
    if (point == std::string_view::npos || number.size() - point <= 3)
        return degrees; // no third decimal: nothing to round (also NaN and infinities)

    // The magnitude as a whole number of hundredths, rounded up when the
    // first dropped digit is 5 or more.
    std::string hundredths = std::string(number.substr(0, point)) + std::string(number.substr(point + 1, 2));
    if (number[point + 3] >= '5') {
        auto digit = hundredths.rbegin();
        for (; digit != hundredths.rend() && *digit == '9'; ++digit)
            *digit = '0';
        if (digit == hundredths.rend())
            hundredths = '1' + hundredths;
        else
            ++*digit;
    }
    const auto units = hundredths.size() - 2;
    const std::string decimal = (negative ? "-" : "") + hundredths.substr(0, units) + '.' + hundredths.substr(units);
    double rounded = degrees;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), rounded);
    return rounded;
}

// The position to two decimals: all that the page is told, and all that
// leaves the machine to find the place's names. The time zone is found on the
// machine from the exact position.
platform::Coordinate coarse(platform::Coordinate fix)
{
    return {.latitude = roundToHundredths(fix.latitude), .longitude = roundToHundredths(fix.longitude)};
}

// The place object: the coarse position, the place's names where the first
// placemark knows them, and a time zone, always.
Object placeObject(platform::Coordinate position, const std::vector<platform::Placemark>& placemarks,
                   platform::TimeZoneSource& timeZones)
{
    const auto known = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    const platform::Placemark* first = placemarks.empty() ? nullptr : &placemarks.front();

    Object place{
        {"lat", position.latitude},
        {"lon", position.longitude},
        {"timezone", first && known(first->timeZone) ? *first->timeZone : timeZones.currentIdentifier()},
    };
    if (!first)
        return place;
    const std::pair<const char*, const std::optional<std::string>*> names[] = {
        {"city", &first->locality},           {"neighbourhood", &first->subLocality},
        {"region", &first->administrativeArea}, {"postal", &first->postalCode},
        {"country", &first->isoCountryCode},
    };
    for (const auto& [key, value] : names) {
        if (known(*value))
            place.emplace(key, **value);
    }
    return place;
}

} // namespace

void DeviceBridge::locate(platform::Reply reply)
{
    // Requests that arrive while a lookup runs join it: one fix answers them all.
    waiting.push_back(std::move(reply));
    if (waiting.size() > 1)
        return;

    places->setDelegate(this);
    places->setDesiredAccuracy(platform::LocationAccuracy::Kilometer);
    giveUp = main_.schedule(giveUpSeconds, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->finishLookup(giveUpText);
    });

    switch (accessFor(places->authorizationStatus())) {
    case Access::Refused:
        finishLookup(accessText);
        break;
    case Access::Undecided:
        places->requestWhenInUseAuthorization();
        break;
    case Access::Granted:
        places->requestLocation();
        break;
    }
}

void DeviceBridge::locationManagerDidChangeAuthorization()
{
    if (waiting.empty())
        return;
    switch (accessFor(places->authorizationStatus())) {
    case Access::Refused:
        finishLookup(accessText);
        break;
    case Access::Undecided:
        break; // the give-up timer bounds the wait for the user's answer
    case Access::Granted:
        places->requestLocation();
        break;
    }
}

void DeviceBridge::locationManagerDidFail(const platform::LocationError& error)
{
    if (error.code == platform::LocationError::denied) {
        // Also with nobody waiting: the updates must stop all the same.
        finishLookup(accessText);
        return;
    }
    // The position may be found in a moment: keep looking until a fix or the give-up.
    if (!waiting.empty())
        places->startUpdatingLocation();
}

void DeviceBridge::locationManagerDidUpdate(const std::vector<platform::Coordinate>& locations)
{
    places->stopUpdatingLocation();
    if (locations.empty() || waiting.empty())
        return; // nobody asked: the position goes nowhere
    const auto fix = locations.back();
    const auto position = coarse(fix);

    // The completion comes on any thread; it builds the place object there
    // and finishes on the main thread. The bridge may be gone by then.
    const platform::PlaceQuery query{.named = position, .exact = fix};
    geocoder_.reverseGeocode(query, [weak = weak_from_this(), position, &main = main_,
                                     &timeZones = timeZones_](std::vector<platform::Placemark> placemarks) {
        main.post([weak, place = placeObject(position, placemarks, timeZones)] {
            if (const auto self = weak.lock())
                self->finishLookup(place);
        });
    });
}

std::vector<platform::Reply> DeviceBridge::endLookup()
{
    giveUp.reset();
    places->stopUpdatingLocation();
    return std::exchange(waiting, {});
}

void DeviceBridge::finishLookup(const Object& place)
{
    for (auto& reply : endLookup())
        std::move(reply).resolve(place);
}

void DeviceBridge::finishLookup(std::string_view error)
{
    for (auto& reply : endLookup())
        std::move(reply).reject(std::string(error));
}

} // namespace halvorn
