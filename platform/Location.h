#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

enum class LocationAuthorization {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
};

struct LocationError {
    static constexpr int denied = 1;
    int code = 0;
    std::string description;
};

// What the location manager tells its delegate, always on the main thread.
class LocationDelegate {
public:
    virtual ~LocationDelegate() = default;
    virtual void locationManagerDidChangeAuthorization() = 0;
    virtual void locationManagerDidFail(const LocationError& error) = 0;
    virtual void locationManagerDidUpdate(const std::vector<Coordinate>& locations) = 0;
};

enum class LocationAccuracy { Kilometer };

// The machine's location service. Its delegate may be told of an
// authorisation change at any time, also right after it is set.
class LocationManager {
public:
    virtual ~LocationManager() = default;
    // The delegate must outlive the manager or be replaced first.
    virtual void setDelegate(LocationDelegate* delegate) = 0;
    virtual void setDesiredAccuracy(LocationAccuracy accuracy) = 0;
    virtual LocationAuthorization authorizationStatus() = 0;
    // Asks once; the answer comes as an authorisation change.
    virtual void requestWhenInUseAuthorization() = 0;
    // One fix or one error, later.
    virtual void requestLocation() = 0;
    // Fixes until stopped; stopping when not updating is harmless.
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
};

struct Placemark {
    std::optional<std::string> locality;
    std::optional<std::string> subLocality;
    std::optional<std::string> administrativeArea;
    std::optional<std::string> postalCode;
    std::optional<std::string> isoCountryCode;
    std::optional<std::string> timeZone; // an IANA identifier
    friend bool operator==(const Placemark&, const Placemark&) = default;
};

// What a reverse geocoding is asked about: the position whose names are
// looked up, which is all that may leave the machine, and the exact one,
// whose time zone is found on the machine, since a coarse position near a
// border may lie in the neighbouring zone.
struct PlaceQuery {
    Coordinate named;
    Coordinate exact;
};

class Geocoder {
public:
    virtual ~Geocoder() = default;
    // Main thread only. Calls the completion once, on any thread, with the
    // placemarks found (none when the lookup failed); lookups still running
    // when the geocoder goes are dropped.
    virtual void reverseGeocode(PlaceQuery query, std::function<void(std::vector<Placemark>)> completion) = 0;
};

// The machine's current time zone, as an IANA identifier. Safe from any
// thread: a geocoder's completion reads it.
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    virtual std::string currentIdentifier() = 0;
};

} // namespace halvorn::platform
