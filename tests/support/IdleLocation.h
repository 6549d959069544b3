/*
 * Lets a device bridge be built without real location services: requests are accepted and ignored,
 * the authorisation stays undetermined, and the time zone is fixed at UTC.
 */
#pragma once

#include "platform/Location.h"

namespace halvorn::testing {

// Location services for tests that build a device bridge but never locate.
class IdleLocationManager final : public platform::LocationManager {
public:
    void setDelegate(platform::LocationDelegate*) override {}
    void setDesiredAccuracy(platform::LocationAccuracy) override {}
    platform::LocationAuthorization authorizationStatus() override
    {
        return platform::LocationAuthorization::NotDetermined;
    }
    void requestWhenInUseAuthorization() override {}
    void requestLocation() override {}
    void startUpdatingLocation() override {}
    void stopUpdatingLocation() override {}
};

class IdleGeocoder final : public platform::Geocoder {
public:
    // The callback is dropped without being called, so a lookup started on this geocoder never
    // completes; a test must not wait for one.
    void reverseGeocode(platform::Coordinate, std::function<void(std::vector<platform::Placemark>)>) override {}
};

class UtcTimeZone final : public platform::TimeZoneSource {
public:
    std::string currentIdentifier() override { return "UTC"; }
};

} // namespace halvorn::testing
