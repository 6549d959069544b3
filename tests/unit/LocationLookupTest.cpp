/*
 * Follows a page's "locate" request through the device bridge to its answer, with the location
 * service, the geocoder and the clock all replaced by fakes. A test makes a request, plays the
 * service by calling the bridge's location delegate, completes the geocoding by hand and drains
 * the main queue; the replies gather in one list in the order they came. Time moves only when a
 * test advances the queue, so the limit of twenty seconds can be tested to the second.
 */
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakeMainQueue.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <thread>

namespace halvorn {
namespace {

using platform::Coordinate;
using platform::LocationAuthorization;
using platform::LocationError;
using platform::Placemark;
using platform::json::Object;
using platform::json::Value;

// Both texts are compared whole with what the page is given, so a change of wording in the bridge
// must be made here as well.
constexpr const char* accessText = "Allow location for Halvorn in your privacy settings, then try again.";
constexpr const char* giveUpText = "Couldn't find where you are. Try again, or type the place.";

// Notes the name of each call that changes something, in order, so tests can count calls or look
// at the last one. Reading the authorization is not noted. Setting the status tells nobody: a test
// must also call locationManagerDidChangeAuthorization, as the real service would.
class FakeLocationManager final : public platform::LocationManager {
public:
    void setDelegate(platform::LocationDelegate* newDelegate) override
    {
        calls.emplace_back("setDelegate");
        delegate = newDelegate;
    }
    void setDesiredAccuracy(platform::LocationAccuracy) override { calls.emplace_back("setDesiredAccuracy"); }
    LocationAuthorization authorizationStatus() override { return status; }
    void requestWhenInUseAuthorization() override { calls.emplace_back("requestWhenInUseAuthorization"); }
    void requestLocation() override { calls.emplace_back("requestLocation"); }
    void startUpdatingLocation() override { calls.emplace_back("startUpdatingLocation"); }
    void stopUpdatingLocation() override { calls.emplace_back("stopUpdatingLocation"); }

    long count(std::string_view call) const { return std::count(calls.begin(), calls.end(), call); }

    // Access is granted by default, so a request goes straight on to requestLocation unless a test
    // sets another status first.
    LocationAuthorization status = LocationAuthorization::AuthorizedWhenInUse;
    // Null until the bridge registers itself; the tests send their news through it.
    platform::LocationDelegate* delegate = nullptr;
    std::vector<std::string> calls;
};

// Holds each lookup until the test completes it, on a thread of its own as a
// real geocoder may.
class FakeGeocoder final : public platform::Geocoder {
public:
    struct Lookup {
        platform::PlaceQuery query;
        std::function<void(std::vector<Placemark>)> completion;
    };

    void reverseGeocode(platform::PlaceQuery query, std::function<void(std::vector<Placemark>)> completion) override
    {
        lookups.push_back({query, std::move(completion)});
    }

    // The thread is joined before returning, which is why it may capture by reference, and the
    // completion has run by then. Whatever it posted to the main queue still waits for a drain.
    // The index must be that of a lookup already held, since an exception from at() on that thread
    // would end the program.
    void completeOnAnotherThread(std::size_t index, std::vector<Placemark> placemarks)
    {
        std::thread([&] { lookups.at(index).completion(std::move(placemarks)); }).join();
    }

    std::vector<Lookup> lookups;
};

// Unlike the placemarks' zones, so that a test sees which one was taken.
class MachineTimeZone final : public platform::TimeZoneSource {
public:
    std::string currentIdentifier() override { return "Europe/Berlin"; }
};

// What one page request got back.
struct Answer {
    // The name a test gave its request, so the list of answers shows who was answered and in what
    // order.
    std::string request;
    // Set when the reply was resolved, while error is set when it was rejected; the two helpers
    // below fill exactly one of them.
    std::optional<Object> place;
    std::optional<std::string> error;
    friend bool operator==(const Answer&, const Answer&) = default;
    // Lets a failed comparison print the answers readably, for example "page <- error none" for
    // one that has neither a place nor an error.
    friend std::ostream& operator<<(std::ostream& out, const Answer& answer)
    {
        out << answer.request << " <- ";
        if (answer.place)
            return out << platform::json::serialize(*answer.place).value_or("?");
        return out << "error " << answer.error.value_or("none");
    }
};

Answer placeFor(std::string request, Object place) { return {std::move(request), std::move(place), std::nullopt}; }
Answer errorFor(std::string request, std::string text) { return {std::move(request), std::nullopt, std::move(text)}; }

const Placemark oslo{
    .locality = "Oslo",
    .subLocality = "Sentrum",
    .administrativeArea = "Oslo",
    .postalCode = "0151",
    .isoCountryCode = "NO",
    .timeZone = "Europe/Oslo",
};
// The coordinates are the fix 59.913489, 10.752245 used throughout, rounded to two decimals. The
// names come from the oslo placemark, with its administrative area as the region.
const Object osloPlace{{"lat", 59.91},   {"lon", 10.75},          {"timezone", "Europe/Oslo"}, {"city", "Oslo"},
                       {"region", "Oslo"}, {"neighbourhood", "Sentrum"}, {"postal", "0151"},      {"country", "NO"}};

// A bridge on a virtual clock with a fake location service and geocoder.
struct Lookup {
    Lookup()
    {
        auto manager = std::make_unique<FakeLocationManager>();
        // The raw pointer is taken before the manager is moved away, because afterwards it is the
        // test's only way to reach it. It must not be used once the bridge is gone.
        places = manager.get();
        bridge = std::make_shared<DeviceBridge>(DeviceServices{
            .main = main,
            .speech = speech,
            .engine = nullptr,
            .places = std::move(manager),
            .geocoder = geocoder,
            .timeZones = timeZones,
        });
    }

    // Sends one request and files its reply under the given name. The reply may come within this
    // call, as when access is already refused, or later from the main queue, so the callbacks hold
    // their own copy of the name. A resolved value must be an object, since it is dereferenced
    // unchecked.
    void locate(const std::string& request)
    {
        platform::Reply reply({
            .resolve = [this, request](Value value) { answers.push_back(placeFor(request, *value.as<Object>())); },
            .reject = [this, request](std::string text) { answers.push_back(errorFor(request, std::move(text))); },
        });
        ASSERT_TRUE(bridge->handle(Object{{"op", "locate"}}, reply));
    }

    platform::LocationDelegate& delegate() const { return *places->delegate; }

    // A fix, then its geocoding completed with the placemarks given.
    void locateAt(Coordinate fix, std::vector<Placemark> placemarks)
    {
        delegate().locationManagerDidUpdate({fix});
        // The newest lookup is the one completed, so a request must be waiting when this is
        // called: a fix that nobody waits for is not geocoded, and there would be no new lookup to
        // complete.
        geocoder.completeOnAnotherThread(geocoder.lookups.size() - 1, std::move(placemarks));
        // The completion only posts the answer; it reaches the page when the queue is drained.
        main.drain();
    }

    testing::FakeMainQueue main;
    testing::AbsentSpeech speech;
    FakeGeocoder geocoder;
    MachineTimeZone timeZones;
    FakeLocationManager* places = nullptr;
    // Declared after the queue, the geocoder and the other fakes it works with, so it is destroyed
    // before them.
    std::shared_ptr<DeviceBridge> bridge;
    std::vector<Answer> answers;
};

TEST(LocationLookup, RequestsWhileALookupRunsShareItsOneFixAndAnswerOldestFirst)
{
    Lookup lookup;
    lookup.locate("first");
    // The second request joins a lookup that is already five seconds old, yet requestLocation is
    // still counted only once.
    lookup.main.advance(5);
    lookup.locate("second");
    EXPECT_EQ(lookup.places->count("requestLocation"), 1);

    lookup.delegate().locationManagerDidUpdate({{59.913489, 10.752245}});
    ASSERT_EQ(lookup.geocoder.lookups.size(), 1u);
    // The names are asked for the page's coarse position, no more; the time
    // zone, found on the machine, for the exact one.
    const auto [named, exact] = lookup.geocoder.lookups[0].query;
    EXPECT_EQ(std::pair(named.latitude, named.longitude), std::pair(59.91, 10.75));
    EXPECT_EQ(std::pair(exact.latitude, exact.longitude), std::pair(59.913489, 10.752245));
    lookup.geocoder.completeOnAnotherThread(0, {oslo});
    EXPECT_TRUE(lookup.answers.empty()) << "answers come through the main queue";
    lookup.main.drain();

    EXPECT_EQ(lookup.answers, (std::vector{placeFor("first", osloPlace), placeFor("second", osloPlace)}));
    // The answer also removes the timer for giving up, which would otherwise fire at twenty
    // seconds.
    EXPECT_EQ(lookup.main.pendingTimers(), 0u);
    EXPECT_EQ(lookup.places->calls.back(), "stopUpdatingLocation");
}

TEST(LocationLookup, WithoutAFixEveryRequestGetsTheGiveUpTextTwentySecondsAfterTheFirst)
{
    Lookup lookup;
    lookup.locate("first");
    lookup.main.advance(5);
    lookup.locate("second");
    // This makes 5 + 14 = 19 seconds since the first request, one short of the limit.
    lookup.main.advance(14);
    EXPECT_TRUE(lookup.answers.empty()) << "a joining request does not restart the timer, nor end it";

    // At twenty seconds both are answered, although the second has waited only fifteen.
    lookup.main.advance(1);
    EXPECT_EQ(lookup.answers, (std::vector{errorFor("first", giveUpText), errorFor("second", giveUpText)}));
    EXPECT_EQ(lookup.places->calls.back(), "stopUpdatingLocation");
}

TEST(LocationLookup, AccessRefusedBeforehandIsAnsweredWithinTheCallAndLaterNewsChangesNothing)
{
    for (const auto refused : {LocationAuthorization::Restricted, LocationAuthorization::Denied}) {
        Lookup lookup;
        lookup.places->status = refused;
        lookup.locate("page");
        EXPECT_EQ(lookup.answers, std::vector{errorFor("page", accessText)});

        // Permission granted afterwards starts nothing, since the only request was already
        // answered and nobody is waiting.
        lookup.places->status = LocationAuthorization::AuthorizedWhenInUse;
        lookup.delegate().locationManagerDidChangeAuthorization();
        EXPECT_EQ(lookup.places->count("requestLocation"), 0);
        EXPECT_EQ(lookup.main.pendingTimers(), 0u);
        EXPECT_EQ(lookup.answers.size(), 1u);
    }
}

TEST(LocationLookup, TheUsersAnswerToThePromptDecidesHowTheLookupGoesOn)
{
    // One answer to the prompt, how often the position is then asked for, and what the page has
    // received by that time. An empty list means that the request is still waiting.
    struct Case {
        LocationAuthorization answer;
        long requestsLocation;
        std::vector<Answer> answers;
    };
    const Case cases[] = {
        {LocationAuthorization::AuthorizedWhenInUse, 1, {}},
        {LocationAuthorization::AuthorizedAlways, 1, {}},
        {LocationAuthorization::Denied, 0, {errorFor("page", accessText)}},
        {LocationAuthorization::Restricted, 0, {errorFor("page", accessText)}},
        {LocationAuthorization::NotDetermined, 0, {}},
    };
    for (const auto& [answer, requestsLocation, answers] : cases) {
        Lookup lookup;
        lookup.places->status = LocationAuthorization::NotDetermined;
        lookup.locate("page");
        EXPECT_EQ(lookup.places->count("requestWhenInUseAuthorization"), 1);
        EXPECT_EQ(lookup.places->count("requestLocation"), 0);

        // The status is changed before the notice is sent, because the notice carries no value and
        // the bridge has to read the status for itself.
        lookup.places->status = answer;
        lookup.delegate().locationManagerDidChangeAuthorization();
        EXPECT_EQ(lookup.places->count("requestLocation"), requestsLocation) << static_cast<int>(answer);
        EXPECT_EQ(lookup.answers, answers) << static_cast<int>(answer);
    }
}

TEST(LocationLookup, PermissionGrantedAfterTenSecondsStillEndsTwentySecondsAfterTheStart)
{
    Lookup lookup;
    lookup.places->status = LocationAuthorization::NotDetermined;
    lookup.locate("page");
    lookup.main.advance(10);
    lookup.places->status = LocationAuthorization::AuthorizedWhenInUse;
    lookup.delegate().locationManagerDidChangeAuthorization();
    EXPECT_EQ(lookup.places->count("requestLocation"), 1);

    // The time spent on the prompt counts too: 10 + 9 = 19 seconds still leave the page waiting,
    // and one more ends the lookup although the position was requested only nine seconds before.
    lookup.main.advance(9);
    EXPECT_TRUE(lookup.answers.empty());
    lookup.main.advance(1);
    EXPECT_EQ(lookup.answers, std::vector{errorFor("page", giveUpText)});
}

TEST(LocationLookup, CoordinatesAreRoundedToTwoDecimalsWithHalvesAwayFromZero)
{
    // 0.125 is exact in binary, so it shows that a half goes away from zero and not to the even
    // digit. 1.005 is stored slightly below the half, and multiplying it by 100 gives
    // 100.49999999999999, which would round to 1.0; the expected 1.01 needs rounding that treats
    // the number as it is written in decimal.
    const std::pair<double, double> cases[] = {
        {0.125, 0.13},  {-0.125, -0.13}, {59.913489, 59.91}, {1.005, 1.01},   {-1.005, -1.01},
        {1.115, 1.12},  {10.75, 10.75},  {-33.4449, -33.44}, {179.995, 180.0}, {-99.999, -100.0},
        {0.004, 0.0},   {7.0, 7.0},
    };
    for (const auto& [degrees, rounded] : cases) {
        Lookup lookup;
        lookup.locate("page");
        // The longitude is the latitude negated, so each case checks both signs in one lookup.
        // Only the rounding matters here, which is why values such as 179.995 may stand as a
        // latitude.
        lookup.locateAt({degrees, -degrees}, {});
        ASSERT_EQ(lookup.answers.size(), 1u);
        ASSERT_TRUE(lookup.answers[0].place) << degrees;
        const auto& place = *lookup.answers[0].place;
        EXPECT_EQ(*place.at("lat").as<double>(), rounded) << degrees;
        EXPECT_EQ(*place.at("lon").as<double>(), -rounded) << degrees;
    }
}

TEST(LocationLookup, ThePlaceObjectHoldsWhatTheFirstPlacemarkKnowsAndAlwaysATimeZone)
{
    // It has no time zone, so a place built from it must take the zone of the machine,
    // Europe/Berlin.
    Placemark village;
    village.locality = "Ny-Ålesund";
    village.subLocality = "";
    village.isoCountryCode = "SJ";
    struct Case {
        const char* name;
        std::vector<Placemark> placemarks;
        Object place;
    };
    // No placemark at all still gives a place with coordinates and a zone. With two, the second
    // adds nothing: the city's answer is the same as if the village were not there.
    const Case cases[] = {
        {"open sea", {}, {{"lat", 59.91}, {"lon", 10.75}, {"timezone", "Europe/Berlin"}}},
        {"a city", {oslo, village}, osloPlace},
        {"a village without zone or neighbourhood",
         {village},
         {{"lat", 59.91}, {"lon", 10.75}, {"timezone", "Europe/Berlin"}, {"city", "Ny-Ålesund"}, {"country", "SJ"}}},
    };
    for (const auto& [name, placemarks, place] : cases) {
        Lookup lookup;
        lookup.locate("page");
        lookup.locateAt({59.913489, 10.752245}, placemarks);
        EXPECT_EQ(lookup.answers, std::vector{placeFor("page", place)}) << name;
    }
}

TEST(LocationLookup, AnErrorOtherThanDeniedSwitchesToContinuousUpdatesUntilAFix)
{
    Lookup lookup;
    lookup.locate("page");
    // Any code but the denied one leaves the request open: the bridge goes over to continuous
    // updates and the page hears nothing yet.
    lookup.delegate().locationManagerDidFail({.code = 0, .description = "position unknown for now"});
    EXPECT_EQ(lookup.places->count("startUpdatingLocation"), 1);
    EXPECT_TRUE(lookup.answers.empty());

    // The newest of the updates is the one geocoded.
    lookup.delegate().locationManagerDidUpdate({{48.0, 2.0}, {59.913489, 10.752245}});
    ASSERT_EQ(lookup.geocoder.lookups.size(), 1u);
    EXPECT_EQ(lookup.geocoder.lookups[0].query.named.latitude, 59.91);
    EXPECT_EQ(lookup.geocoder.lookups[0].query.exact.latitude, 59.913489);
    lookup.geocoder.completeOnAnotherThread(0, {oslo});
    lookup.main.drain();
    EXPECT_EQ(lookup.answers, std::vector{placeFor("page", osloPlace)});
}

TEST(LocationLookup, ADenialReportedLaterAnswersEveryRequestWithTheAccessText)
{
    Lookup lookup;
    lookup.locate("first");
    lookup.locate("second");
    lookup.delegate().locationManagerDidFail({.code = LocationError::denied, .description = "denied"});
    EXPECT_EQ(lookup.answers, (std::vector{errorFor("first", accessText), errorFor("second", accessText)}));
    // A denial is final, so there is no change to continuous updates as there is after other
    // errors.
    EXPECT_EQ(lookup.places->count("startUpdatingLocation"), 0);

    // With nobody waiting, a denial still stops the updates and answers no one.
    lookup.places->calls.clear();
    // The call list was cleared first, so the comparison shows everything this second denial
    // causes.
    lookup.delegate().locationManagerDidFail({.code = LocationError::denied, .description = "denied"});
    EXPECT_EQ(lookup.places->calls, std::vector<std::string>{"stopUpdatingLocation"});
    EXPECT_EQ(lookup.answers.size(), 2u);
}

TEST(LocationLookup, ALocateRightAfterAGiveUpMayBeAnsweredByTheEarlierGeocoding)
{
    Lookup lookup;
    lookup.locate("first");
    lookup.delegate().locationManagerDidUpdate({{59.913489, 10.752245}});
    // The limit covers the geocoding too: the first request is given up although its fix arrived
    // and its lookup is still open.
    lookup.main.advance(20);
    lookup.locate("second");
    // Nobody was waiting any more, so the second request starts a lookup of its own and does not
    // join the old one.
    EXPECT_EQ(lookup.places->count("requestLocation"), 2);

    // This is the geocoding begun for the first request. The second has had no fix yet, but it is
    // the one waiting, so it receives the place.
    lookup.geocoder.completeOnAnotherThread(0, {oslo});
    lookup.main.drain();
    EXPECT_EQ(lookup.answers, (std::vector{errorFor("first", giveUpText), placeFor("second", osloPlace)}));
    EXPECT_EQ(lookup.main.pendingTimers(), 0u) << "the stale answer ends the new lookup and its timer";
}

TEST(LocationLookup, LateNewsFindsNobodyWaitingAndDoesNothing)
{
    Lookup lookup;
    lookup.locate("page");
    lookup.delegate().locationManagerDidUpdate({{59.913489, 10.752245}});
    // The page gets the give-up text here, which leaves the geocoding open with nobody waiting for
    // it.
    lookup.main.advance(20);

    // A fix with nobody waiting only stops the updates: it is not geocoded.
    lookup.places->calls.clear();
    lookup.delegate().locationManagerDidUpdate({{59.913489, 10.752245}});
    EXPECT_EQ(lookup.places->calls, std::vector<std::string>{"stopUpdatingLocation"});
    EXPECT_EQ(lookup.geocoder.lookups.size(), 1u);

    // A geocoding that completes after the bridge is gone answers nobody.
    lookup.bridge.reset();
    lookup.geocoder.completeOnAnotherThread(0, {oslo});
    lookup.main.drain();
    EXPECT_EQ(lookup.answers, std::vector{errorFor("page", giveUpText)});
}

} // namespace
} // namespace halvorn
