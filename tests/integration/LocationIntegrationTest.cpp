/*
 * Exercises reverse geocoding, the place-name configuration and the time-zone lookups through
 * their public entry points, with a real HTTP exchange over loopback, real files and the system's
 * zone tables. In the geocoder tests a lookup goes out as a request to a local server, which
 * records it and picks its answer from the path; the geocoder's callback then posts the placemarks
 * to the main queue, which appends them to a list. Server and queue run only while the test
 * iterates the GLib loop, so a test asks, waits for a number of answers, and then compares answers
 * and recorded requests. The remaining tests call the configuration reader and the zone classes
 * directly, on files they write into temporary folders.
 */
#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/soup/NominatimGeocoder.h"
#include "platform/soup/PlaceNames.h"
#include "platform/timezones/BoundaryTimeZones.h"
#include "platform/timezones/TimeZones.h"
#include "tests/support/BorderPlaces.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GlibLoop.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <span>
#include <thread>

namespace halvorn::platform {

// Sits in Placemark's own namespace because GoogleTest finds a printer by argument-dependent
// lookup; elsewhere a failed comparison would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Placemark& placemark);
std::ostream& operator<<(std::ostream& out, const Placemark& placemark)
{
    // Goes through pointers so that the optionals are not copied. An absent field prints as "-",
    // which keeps the columns in place: a placemark with just a locality and a country reads "Oslo
    // | - | - | - | NO | - | ".
    for (const auto* field : {&placemark.locality, &placemark.subLocality, &placemark.administrativeArea,
                              &placemark.postalCode, &placemark.isoCountryCode, &placemark.timeZone})
        out << (*field ? **field : "-") << " | ";
    return out;
}

} // namespace halvorn::platform

namespace halvorn {
namespace {

using platform::Coordinate;
using platform::GRef;
using platform::Placemark;

// Both tables come from the machine's installed time-zone data, so the expectations built on them
// hold only where that data is present.
const std::filesystem::path zoneTab = "/usr/share/zoneinfo/zone.tab";
const std::filesystem::path zone1970Tab = "/usr/share/zoneinfo/zone1970.tab";
// The boundary data as the build lays it out in the bundle.
const std::filesystem::path boundaryScript = HALVORN_TEST_BOUNDARY_SCRIPT;

// Sets or clears an environment variable for one case and puts it back afterwards.
class EnvironmentVariable {
public:
    // The old value is saved before the new one is set; in the other order the destructor would
    // restore the test's own value.
    EnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        // Copied into a string at once, since the pointer getenv returns may not survive the
        // setenv that follows. If the variable was not set, previous_ stays empty and the
        // destructor unsets it again.
        if (const char* previous = std::getenv(name_.c_str()))
            previous_ = previous;
        set(value);
    }
    // A copy would restore the variable when it ends, while the first object's case may still be
    // running.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    ~EnvironmentVariable() { set(previous_); }

private:
    // No value removes the variable instead of setting it to an empty text; code that reads the
    // environment can tell the two apart.
    void set(const std::optional<std::string>& value) const
    {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    const std::string name_;
    std::optional<std::string> previous_;
};


// Answers as the public service gives them, trimmed to what matters.
const char* const osloAnswer = R"({"place_id":1,"lat":"59.9133","lon":"10.7389","category":"place","type":"suburb",
 "name":"Sentrum","display_name":"Sentrum, Oslo, 0151, Norge",
 "address":{"suburb":"Sentrum","city_district":"Sentrum","city":"Oslo","county":"Oslo","state":"Oslo",
            "ISO3166-2-lvl4":"NO-03","postcode":"0151","country":"Norge","country_code":"no"}})";
const char* const villageAnswer = R"({"place_id":2,"category":"place","type":"village","name":"Tubac",
 "address":{"village":"Tubac","county":"Santa Cruz County","state":"Arizona","postcode":"85646",
            "country":"United States","country_code":"us"}})";
// Has neither state nor postcode, so those two fields must come out absent, and its neighbourhood,
// not a suburb, supplies the sub-locality.
const char* const townAnswer = R"({"place_id":3,"category":"place","type":"neighbourhood","name":"Haugen",
 "address":{"neighbourhood":"Haugen","town":"Longyearbyen","country":"Norge","country_code":"sj"}})";
const char* const borderCityAnswer = R"({"place_id":4,"category":"place","type":"city","name":"Pensacola",
 "address":{"city":"Pensacola","county":"Escambia County","state":"Florida","postcode":"32502",
            "country":"United States","country_code":"us"}})";
// A well-formed reply that says there is no place. The cache test counts it as an answer worth
// keeping, unlike a failed request.
const char* const seaAnswer = R"({"error":"Unable to geocode"})";
// A town on a river that is a zone border: Narva keeps Tallinn's time, the far bank Moscow's.
const char* const riverTownAnswer = R"({"place_id":5,"category":"place","type":"town","name":"Narva",
 "address":{"town":"Narva","state":"Ida-Viru maakond","postcode":"20101","country":"Eesti","country_code":"ee"}})";

// Deeper than any answer is: the levels json-glib would recurse into.
std::string nested(std::size_t levels, std::string_view open, std::string_view inner, std::string_view close)
{
    std::string text;
    // nested(2, "[", "1", "]") gives "[[1]]". The opening and closing texts may differ in length,
    // as with {"a": and }.
    for (std::size_t level = 0; level < levels; ++level)
        text += open;
    text += inner;
    for (std::size_t level = 0; level < levels; ++level)
        text += close;
    return text;
}

// A local stand-in for the reverse-geocoding service. The first part of the
// path chooses how it answers: "/city/reverse?…" answers as for Oslo.
class FixtureService {
public:
    FixtureService() : server_(GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr)))
    {
        // A null path registers the handler for whatever path is asked. The server keeps this as a
        // plain pointer, so the object must stay at its address as long as the server lives.
        soup_server_add_handler(server_.get(), nullptr, &FixtureService::handle, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            throw std::runtime_error(error->message);
        // The chosen port can be read only after listening has begun. The caller owns both the
        // list and its URIs, hence the full free.
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    std::string endpoint(const std::string& behaviour) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + behaviour;
    }

    // Where "/redirect-elsewhere/…" sends its requests.
    std::string elsewhere;

    struct Request {
        std::string path;
        std::map<std::string, std::string> query;
        std::string userAgent;
        std::string acceptLanguage;
        gint64 arrival = 0; // monotonic, in microseconds
    };
    // In order of arrival. The handler runs on the loop the test iterates, so the test can read
    // and clear this without a lock. A test that runs several cases clears it before each count.
    std::vector<Request> requests;

private:
    // Static because libsoup calls it as a C function, with the object passed through data. It is
    // noexcept because an exception must not unwind through C frames; one thrown here ends the
    // program instead.
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                       gpointer data) noexcept
    {
        auto& self = *static_cast<FixtureService*>(data);
        Request request{.path = path, .arrival = g_get_monotonic_time()};
        // The table is null when the URL has no query. Its strings belong to libsoup, so they are
        // copied into the request.
        if (query) {
            GHashTableIter entries;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&entries, query);
            while (g_hash_table_iter_next(&entries, &key, &value))
                request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        // Pairs each header name with the field it fills, by pointer so that the loop writes into
        // request itself. A header the client did not send leaves its field empty.
        for (const auto& [name, field] : {std::pair{"User-Agent", &request.userAgent},
                                          std::pair{"Accept-Language", &request.acceptLanguage}}) {
            if (const char* text = soup_message_headers_get_one(headers, name))
                *field = text;
        }
        // Recorded before the behaviour is looked at, so requests that get no answer, a redirect
        // or an error count as well.
        self.requests.push_back(request);

        // Takes what lies between the first two slashes: in "/city/reverse" the second slash is at
        // 5, so four characters from position 1 give "city". Without a second slash the count
        // becomes huge and substr takes the rest.
        const std::string behaviour = request.path.substr(1, request.path.find('/', 1) - 1);
        if (behaviour == "silent") {
            soup_server_message_pause(message); // the answer never comes
            return;
        }
        SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
        // The body is copied because the server sends it after this handler has returned and its
        // strings are gone.
        const auto answer = [message](guint status, const std::string& body) {
            soup_server_message_set_status(message, status, nullptr);
            soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
        };
        // Five megabytes of a valid answer: only its size can be held against it.
        const auto huge = [] {
            // Drops the closing brace of osloAnswer, adds one more member and closes the object
            // again, so the text stays valid JSON and a parser given all of it would find Oslo.
            return std::string(osloAnswer, std::strlen(osloAnswer) - 1) + R"(,"padding":")" +
                   std::string(5 * 1024 * 1024, 'x') + "\"}";
        };
        // Answers sent with status 200, whatever their body. In "nested-a-little-too-deep" the 31
        // arrays sit inside the address inside the root object, 33 levels in all, and the test
        // expects a refusal. In "brackets-in-a-string" the escaped quote comes before two more
        // braces, so a depth count that ignores escapes would take the string to end too early.
        const std::map<std::string, std::string> answers = {
            {"city", osloAnswer},
            {"village", villageAnswer},
            {"town", townAnswer},
            {"border-city", borderCityAnswer},
            {"river-town", riverTownAnswer},
            {"sea", seaAnswer},
            {"malformed", R"({"address":{"city":"Oslo")"},
            {"empty", ""},
            // About 120 KB of "[", and objects nested inside the address of a
            // real answer: both once crashed the parser's thread. A string
            // full of brackets is no nesting.
            {"nested-arrays", std::string(120 * 1024, '[')},
            {"nested-address", R"({"address":{"city":"Oslo","country_code":"no","more":)" +
                                   nested(100'000, R"({"a":)", "1", "}") + "}}"},
            {"nested-a-little-too-deep", R"({"address":{"city":"Oslo","more":)" + nested(31, "[", "1", "]") + "}}"},
            {"brackets-in-a-string", R"({"address":{"city":"Oslo","note":")" + std::string(100'000, '[') +
                                         R"(\"{{","country_code":"no"}})"},
        };
        // Names outside the table get special handling, and unknown ones such as "nowhere" end in
        // a 404. "failing" sends a good body with a 503, so a client that ignored the status would
        // wrongly find Oslo.
        if (const auto known = answers.find(behaviour); known != answers.end())
            answer(SOUP_STATUS_OK, known->second);
        else if (behaviour == "redirect-loop" || behaviour == "redirect-elsewhere") {
            // The loop's target is the behaviour's own endpoint, so a client that followed it
            // would come back here and show up as extra requests. The other target is a second
            // server, where a followed redirect would be recorded.
            const auto target = behaviour == "redirect-loop" ? self.endpoint(behaviour) : self.elsewhere;
            soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, (target + "/reverse?format=jsonv2").c_str());
        }
        else if (behaviour == "failing")
            answer(SOUP_STATUS_SERVICE_UNAVAILABLE, osloAnswer);
        else if (behaviour == "huge")
            answer(SOUP_STATUS_OK, huge());
        else if (behaviour == "huge-chunked") {
            // Without a length up front: only counting what arrives finds it too big.
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            soup_message_headers_set_encoding(response, SOUP_ENCODING_CHUNKED);
            SoupMessageBody* body = soup_server_message_get_response_body(message);
            const auto text = huge();
            // The padding alone fills 80 pieces of 64 KiB; the rest of the answer makes a shorter
            // last one, where substr stops at the end of the text.
            for (std::size_t at = 0; at < text.size(); at += 64 * 1024) {
                const auto piece = std::string_view(text).substr(at, 64 * 1024);
                soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
            }
            // Marks the end of the body; without it the chunked response would not be finished.
            soup_message_body_complete(body);
        } else
            answer(SOUP_STATUS_NOT_FOUND, "");
    }

    GRef<SoupServer> server_;
    guint port_ = 0;
};

// Builds an expected value by position: the arguments fill the members of Placemark in their
// order. A null pointer stands for an absent field, which does not compare equal to an empty text.
Placemark placemark(const char* locality, const char* subLocality, const char* region, const char* postal,
                    const char* country, const char* zone)
{
    const auto given = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    return {given(locality), given(subLocality), given(region), given(postal), given(country), given(zone)};
}

// What osloAnswer should become: the suburb turns into the sub-locality and "no" into "NO". The
// zone is not in the JSON at all; it comes from the boundary data.
const Placemark osloPlacemark = placemark("Oslo", "Sentrum", "Oslo", "0151", "NO", "Europe/Oslo");

// Holds the queue, the server and the collected answers for one test. Posted callbacks capture the
// fixture's address, which is why the queue must be drained before the members are destroyed.
class ReverseGeocoder : public ::testing::Test {
protected:
    // Answers still on their way to the main queue must not outlive the test.
    void TearDown() override
    {
        // Runs whatever is ready without blocking and stops once nothing is, so it does not wait
        // for events still to come.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // The short default limit lets the "silent" case end after about a second. Tests that expect
    // several spaced requests to be answered pass 10 seconds.
    static soup::ReverseGeocoding settings(double timeLimitSeconds = 1)
    {
        return {.zones = {.boundaryScript = boundaryScript, .zoneTable = zoneTab},
                .timeLimitSeconds = timeLimitSeconds};
    }

    // Overwrites any endpoint in chosen. Each call makes a new geocoder with nothing cached, so
    // request counts of one case do not depend on the one before.
    std::unique_ptr<platform::Geocoder> geocoderFor(const std::string& behaviour,
                                                    soup::ReverseGeocoding chosen = settings())
    {
        chosen.endpoint = service.endpoint(behaviour);
        return soup::makeNominatimGeocoder(main, std::move(chosen));
    }

    // Asks without waiting; the answers are kept in the order they come.
    void ask(platform::Geocoder& geocoder, Coordinate position) { askAbout(geocoder, {.named = position, .exact = position}); }
    // The callback does not touch answers itself but posts to the main queue, so the list changes
    // only while the test iterates the loop, whichever thread the callback runs on.
    void askAbout(platform::Geocoder& geocoder, platform::PlaceQuery query)
    {
        geocoder.reverseGeocode(query, [this](std::vector<Placemark> placemarks) {
            main.post([this, placemarks = std::move(placemarks)] { answers.push_back(placemarks); });
        });
    }

    // Counts the whole list, not just new answers: a test either clears answers first or asks for
    // a growing total, as with 10 and then 11. More than count also passes, so exact numbers are
    // checked separately.
    bool answered(std::size_t count)
    {
        return testing::iterateUntil([this, count] { return answers.size() >= count; });
    }

    // The one geocoding of a position at the endpoint.
    std::vector<Placemark> geocode(const std::string& behaviour, Coordinate position)
    {
        answers.clear();
        const auto geocoder = geocoderFor(behaviour);
        ask(*geocoder, position);
        EXPECT_TRUE(answered(1)) << behaviour;
        // A lookup without an answer has already failed the expectation above; the empty list
        // merely avoids calling front() on nothing.
        return answers.empty() ? std::vector<Placemark>{} : answers.front();
    }

    platform::GlibMainQueue main;
    FixtureService service;
    std::vector<std::vector<Placemark>> answers;
};

TEST_F(ReverseGeocoder, NamesThePlaceWithTheZoneItsBoundariesHold)
{
    // The server answers by path alone, so the position in each case affects the zone and not the
    // names. A village or town stands in for the city as locality, and a missing sub-locality,
    // region or postcode stays absent.
    const struct {
        const char* behaviour;
        Coordinate position;
        Placemark placemark;
    } cases[] = {
        {"city", {59.913489, 10.752245}, osloPlacemark},
        {"village", {31.61, -111.05}, placemark("Tubac", nullptr, "Arizona", "85646", "US", "America/Phoenix")},
        {"town", {78.22, 15.65}, placemark("Longyearbyen", "Haugen", nullptr, nullptr, "SJ", "Arctic/Longyearbyen")},
        // The nearest principal city of the United States is New York's.
        {"border-city", {30.42, -87.22},
         placemark("Pensacola", nullptr, "Florida", "32502", "US", "America/Chicago")},
    };
    for (const auto& [behaviour, position, expected] : cases)
        EXPECT_EQ(geocode(behaviour, position), std::vector{expected}) << behaviour;
}

TEST_F(ReverseGeocoder, AsksForTheNeighbourhoodOfATwoDecimalPositionInItsOwnNameAndTheUsersLanguages)
{
    // Set before the geocoder is made and kept to the end of the test, so that it is in force when
    // the request's headers are written.
    const EnvironmentVariable languages("LANGUAGE", "nb_NO:de");
    geocode("city", {59.913489, 10.752245});
    ASSERT_EQ(service.requests.size(), 1u);
    const auto& request = service.requests[0];
    EXPECT_EQ(request.path, "/city/reverse");
    // Compares the whole map, so an additional parameter fails as much as a missing one. 59.913489
    // and 10.752245 must arrive as 59.91 and 10.75: the service must not see the finer digits.
    EXPECT_EQ(request.query, (std::map<std::string, std::string>{
                                 {"format", "jsonv2"}, {"lat", "59.91"}, {"lon", "10.75"}, {"zoom", "14"},
                                 {"addressdetails", "1"}}));
    // Checks the shape and not the full text, so the minor version can change without touching the
    // test.
    EXPECT_TRUE(request.userAgent.starts_with("Halvorn/1.") && request.userAgent.ends_with(")") &&
                request.userAgent.find(" (+https://") != std::string::npos)
        << request.userAgent;
    EXPECT_TRUE(request.acceptLanguage.starts_with("nb") && request.acceptLanguage.find("de") != std::string::npos)
        << request.acceptLanguage;
}

TEST_F(ReverseGeocoder, AFailedEmptyMalformedOversizedDeeplyNestedOrSlowAnswerFindsNoPlace)
{
    // No place still means an answer: geocode() fails if the callback does not come, so each of
    // these must report an empty list. "silent" gets there through the one-second limit.
    for (const char* behaviour : {"sea", "malformed", "empty", "failing", "huge", "huge-chunked", "silent", "nowhere",
                                  "nested-arrays", "nested-address", "nested-a-little-too-deep"})
        EXPECT_EQ(geocode(behaviour, {59.91, 10.75}), std::vector<Placemark>{}) << behaviour;
    // The counterpart to the nested cases: 100,000 brackets inside a string must not count as
    // depth, so the place is found as usual.
    EXPECT_EQ(geocode("brackets-in-a-string", {59.91, 10.75}),
              std::vector{placemark("Oslo", nullptr, nullptr, nullptr, "NO", "Europe/Oslo")});
}

TEST_F(ReverseGeocoder, ARedirectIsFollowedNowhereAndEveryRequestWaitsItsTurn)
{
    // A second server on its own port. It must see no request at all, which is checked after both
    // cases.
    FixtureService other;
    service.elsewhere = other.endpoint("city");
    for (const char* behaviour : {"redirect-loop", "redirect-elsewhere"}) {
        service.requests.clear();
        answers.clear();
        const auto geocoder = geocoderFor(behaviour, settings(10));
        ask(*geocoder, {59.91, 10.75});
        ask(*geocoder, {59.92, 10.75});
        ASSERT_TRUE(answered(2)) << behaviour;
        // A redirect counts as a failed lookup: the caller gets an empty list, not the place the
        // target would have named.
        EXPECT_EQ(answers, std::vector(2, std::vector<Placemark>{})) << behaviour;
        ASSERT_EQ(service.requests.size(), 2u) << behaviour << ": one request a lookup, no more";
        const auto gap = service.requests[1].arrival - service.requests[0].arrival;
        // The arrival times are in microseconds, so this asks for 0.9 seconds, leaving a tenth of
        // the one-second spacing for delays on the way. It shows that a failed request uses up its
        // turn too.
        EXPECT_GE(gap, 900'000) << behaviour << ": the second request came " << gap << " µs after the first";
    }
    EXPECT_TRUE(other.requests.empty()) << "the position went to the host a redirect named";
}

TEST_F(ReverseGeocoder, EachCallerGetsTheZoneOfItsExactPositionWithTheNamesOfTheCoarseOne)
{
    // Both lie in the square of 59.33, 28.17, on either bank of the border river.
    const Coordinate coarse{59.33, 28.17};
    // Both exact positions round to the coarse one: 28.1652 and 28.1718 both give 28.17. Had the
    // zone been taken from the coarse position, the two callers would get the same one.
    const auto geocoder = geocoderFor("river-town");
    askAbout(*geocoder, {.named = coarse, .exact = {59.3301, 28.1652}});
    askAbout(*geocoder, {.named = coarse, .exact = {59.3301, 28.1718}});
    ASSERT_TRUE(answered(2));
    const auto narva = [](const char* zone) {
        return std::vector{placemark("Narva", nullptr, "Ida-Viru maakond", "20101", "EE", zone)};
    };
    // Also fixes the order: answers come in the order of asking, although one request serves both.
    EXPECT_EQ(answers, (std::vector{narva("Europe/Tallinn"), narva("Europe/Moscow")}));
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(std::pair(service.requests[0].query.at("lat"), service.requests[0].query.at("lon")),
              std::pair(std::string("59.33"), std::string("28.17")));

    // A kept answer, too, gets the zone of the position asked about.
    askAbout(*geocoder, {.named = coarse, .exact = {59.3301, 28.1652}});
    // The total is now three answers, while the request count below stays at one.
    ASSERT_TRUE(answered(3));
    EXPECT_EQ(answers.back(), narva("Europe/Tallinn"));
    EXPECT_EQ(service.requests.size(), 1u);
}

TEST_F(ReverseGeocoder, TenLookupsOfOnePositionMakeOneRequestAndItsAnswerServesTheNext)
{
    const auto geocoder = geocoderFor("city");
    // Positions a few metres apart, one position to two decimals.
    for (int lookup = 0; lookup < 10; ++lookup)
        ask(*geocoder, {59.911 + lookup * 0.0003, 10.752});
    ASSERT_TRUE(answered(10));
    EXPECT_EQ(answers, std::vector(10, std::vector{osloPlacemark}));
    EXPECT_EQ(service.requests.size(), 1u);

    // Asked after the first request has finished, so this one is served from the cache and not by
    // joining a running lookup.
    ask(*geocoder, {59.913489, 10.752245});
    ASSERT_TRUE(answered(11));
    EXPECT_EQ(answers.back(), std::vector{osloPlacemark});
    EXPECT_EQ(service.requests.size(), 1u) << "a known position is not asked for again";
}

TEST_F(ReverseGeocoder, LookupsOfOtherPositionsWaitTheirTurnAtOneRequestASecond)
{
    const auto geocoder = geocoderFor("city", settings(10));
    // Steps of 0.01 are the smallest that remain different after rounding to two decimals, so none
    // of these can share a request.
    const double latitudes[] = {59.91, 59.92, 59.93};
    for (const double latitude : latitudes)
        ask(*geocoder, {latitude, 10.75});
    ASSERT_TRUE(answered(3));
    ASSERT_EQ(service.requests.size(), 3u);
    for (std::size_t at = 0; at < 3; ++at) {
        // Requests must leave in the order of asking, not just at the right pace.
        EXPECT_EQ(service.requests[at].query.at("lat"), (std::array{"59.91", "59.92", "59.93"}[at]));
        if (at > 0) {
            // Measured where the requests arrive, which can only bring them closer.
            const auto gap = service.requests[at].arrival - service.requests[at - 1].arrival;
            EXPECT_GE(gap, 900'000) << "request " << at << " came " << gap << " µs after the one before";
        }
    }
}

TEST_F(ReverseGeocoder, KeepsWhatTheServiceAnsweredForTheMostRecentPositions)
{
    // The last column is the number of requests the lookups may cause. With room for one position,
    // 59.92 pushes out 59.91, so asking for 59.91 again makes the third request.
    const struct {
        const char* behaviour;
        std::size_t cacheSize;
        std::vector<Coordinate> lookups;
        std::size_t requests;
    } cases[] = {
        {"city", 64, {{59.91, 10.75}, {59.91, 10.75}}, 1},
        {"sea", 64, {{59.91, 10.75}, {59.91, 10.75}}, 1},
        // A failure may pass: the next lookup asks again.
        {"failing", 64, {{59.91, 10.75}, {59.91, 10.75}}, 2},
        {"malformed", 64, {{59.91, 10.75}, {59.91, 10.75}}, 2},
        // Only the most recent positions are kept.
        {"city", 1, {{59.91, 10.75}, {59.92, 10.75}, {59.91, 10.75}}, 3},
    };
    for (const auto& [behaviour, cacheSize, lookups, requests] : cases) {
        service.requests.clear();
        answers.clear();
        auto chosen = settings(10);
        chosen.cacheSize = cacheSize;
        const auto geocoder = geocoderFor(behaviour, chosen);
        for (const auto& position : lookups) {
            ask(*geocoder, position);
            // Waits for one answer more than there are now, so each lookup is over before the next
            // begins. A repeat can then save its request only through the cache, not by joining
            // one still running.
            ASSERT_TRUE(answered(answers.size() + 1)) << behaviour;
        }
        EXPECT_EQ(service.requests.size(), requests) << behaviour << ", keeping " << cacheSize;
    }
}

TEST_F(ReverseGeocoder, LookupsStillRunningWhenTheGeocoderGoesAreDropped)
{
    for (const char* behaviour : {"city", "silent"}) {
        answers.clear();
        service.requests.clear();
        auto geocoder = geocoderFor(behaviour);
        ask(*geocoder, {59.91, 10.75});
        ask(*geocoder, {59.92, 10.75}); // waiting for its turn
        // Waits until the first request has reached the server, so that the geocoder goes away
        // with one lookup running and another still in its queue.
        ASSERT_TRUE(testing::iterateUntil([this] { return !service.requests.empty(); })) << behaviour;
        geocoder.reset();
        // The condition is never true, so the loop simply runs for a second and gives a late
        // answer or the queued request a chance to appear.
        testing::iterateUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_TRUE(answers.empty()) << behaviour;
        EXPECT_EQ(service.requests.size(), 1u) << behaviour;
    }
}

TEST(PlaceNameService, IsTheConfigurationFilesChoiceOrNoneWhenOffOrUnreadable)
{
    testing::TemporaryFolder folder;
    const std::string publicService = soup::publicNominatim;
    // No service in the last column means place names are off. A file that leaves the setting out
    // gets the public service, but an endpoint that is present and unusable turns the lookup off
    // and does not fall back to the public one.
    const struct {
        const char* name;
        std::optional<std::string> contents; // none: no file
        std::optional<std::string> service;
    } cases[] = {
        {"no file", std::nullopt, publicService},
        {"an empty file", "", publicService},
        {"another group", "[Window]\nEndpoint=https://geo.example.org\n", publicService},
        {"an endpoint", "[Place names]\nEndpoint=https://geo.example.org/nominatim\n",
         "https://geo.example.org/nominatim"},
        {"a spaced endpoint", "[Place names]\nEndpoint=  http://127.0.0.1:8080  \n", "http://127.0.0.1:8080"},
        {"switched on", "[Place names]\nEnabled=true\n", publicService},
        {"switched off", "[Place names]\nEnabled=false\nEndpoint=https://geo.example.org\n", std::nullopt},
        {"switched off in words", "[Place names]\nEnabled=no\n", std::nullopt},
        {"an empty endpoint", "[Place names]\nEndpoint=\n", std::nullopt},
        {"another scheme", "[Place names]\nEndpoint=ftp://geo.example.org\n", std::nullopt},
        {"no host", "[Place names]\nEndpoint=https:///reverse\n", std::nullopt},
        {"a query", "[Place names]\nEndpoint=https://geo.example.org/?key=1\n", std::nullopt},
        {"no key file", "Endpoint: https://geo.example.org\n", std::nullopt},
    };
    for (const auto& [name, contents, service] : cases) {
        const auto file = folder.path() / "halvorn.conf";
        // Starts each case without the file of the one before; removing a file that is not there
        // is no error. The temporary stream below closes at the end of its statement, so the
        // contents are on disk before they are read.
        std::filesystem::remove(file);
        if (contents)
            std::ofstream(file) << *contents;
        EXPECT_EQ(soup::placeNameService(file), service) << name;
    }
    EXPECT_EQ(soup::placeNameService(folder.path()), std::nullopt) << "a folder in the file's place";

    // Anything but a small regular file turns place names off, at once: the
    // file is read on a thread of its own, so a read that never ends fails
    // the test instead of hanging it.
    const auto file = folder.path() / "halvorn.conf";
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends. The last
    // file is 65,550 bytes, 14 for the group line and 65,536 of comment; it is otherwise valid, so
    // its size alone must refuse it.
    const std::pair<const char*, std::function<void()>> unreadable[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"a file past 64 KiB", [&] { std::ofstream(file) << "[Place names]\n" << std::string(64 * 1024, '#'); }},
    };
    for (const auto& [name, make] : unreadable) {
        // Removes the link itself, not what it points to, which matters after the /dev/zero case.
        std::filesystem::remove(file);
        make();
        // Shared with the thread, which may outlive this test if its read never ends; for the same
        // reason the thread takes its own copy of the path.
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = answer->get_future();
        // Detached because joining, or destroying a future from std::async, would wait for the
        // very read that may hang.
        std::thread([file, answer] { answer->set_value(soup::placeNameService(file)); }).detach();
        // Has to stop the test here: get() below would block for as long as the read does.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name << ": the read did not end";
        EXPECT_EQ(future.get(), std::nullopt) << name;
    }
}

TEST_F(ReverseGeocoder, TheConfiguredServiceIsAskedAndNoneWhenPlaceNamesAreOff)
{
    testing::TemporaryFolder folder;
    const auto configuration = folder.path() / "halvorn.conf";
    // Switched off, the lookup must still be answered, with an empty list, and the server must not
    // hear of it even though the file names its endpoint.
    const struct {
        std::string contents;
        std::vector<Placemark> placemarks;
        std::size_t requests;
    } cases[] = {
        {"[Place names]\nEndpoint=" + service.endpoint("city") + "\n", {osloPlacemark}, 1},
        {"[Place names]\nEnabled=false\nEndpoint=" + service.endpoint("city") + "\n", {}, 0},
    };
    for (const auto& [contents, placemarks, requests] : cases) {
        service.requests.clear();
        answers.clear();
        // Opening the stream empties the file, so nothing of the previous case is left in it.
        std::ofstream(configuration) << contents;
        // settings() names no endpoint, so a request that reaches the server shows that the one in
        // the file was used.
        const auto geocoder = soup::makePlaceNames(main, configuration, settings());
        ask(*geocoder, {59.91, 10.75});
        ASSERT_TRUE(answered(1)) << contents;
        EXPECT_EQ(answers[0], placemarks) << contents;
        EXPECT_EQ(service.requests.size(), requests) << contents;
    }
}

TEST(BoundaryTimeZones, BorderPlacesGetTheZoneTheirBoundariesHold)
{
    // One object serves both lists, so the lookups also run one after another on the same loaded
    // script.
    timezones::BoundaryTimeZones zones(boundaryScript);
    using Places = std::span<const testing::BorderPlace>;
    // Spans give the two tables one type, whatever their lengths, so a single loop can walk both.
    for (const Places places : {Places(testing::borderCities), Places(testing::borderTowns)}) {
        for (const auto& place : places)
            EXPECT_EQ(zones.zoneAt(place.position), place.zone) << place.name;
    }
}

TEST(PlaceTimeZones, WithoutUsableBoundaryDataTheZoneIsTheCountrysNearestInTheTable)
{
    testing::TemporaryFolder folder;
    // Each script breaks at another stage: parsing, finding the function, loading, calling, and
    // the kind of value returned. Where one names a zone it is America/Chicago, which is wrong for
    // the position below and would show that the broken script had been used.
    const std::pair<const char*, const char*> scripts[] = {
        {"a syntax error", "function tzlookup(latitude, longitude) { return"},
        {"no function", "var tzlookup = 'America/Chicago';"},
        {"a failure while loading", "throw new Error('broken'); function tzlookup() { return 'America/Chicago'; }"},
        {"a failing lookup", "function tzlookup() { throw new RangeError('invalid coordinates'); }"},
        {"a number", "function tzlookup() { return 7; }"},
        {"an empty name", "function tzlookup() { return ''; }"},
    };
    std::vector<std::pair<std::string, std::filesystem::path>> sources = {{"no script", folder.path() / "absent.js"}};
    for (const auto& [name, code] : scripts) {
        // Named by the number of sources so far. The absent script is already in the list, so
        // these files start at "1.js".
        const auto file = folder.path() / (std::to_string(sources.size()) + ".js");
        std::ofstream(file) << code;
        sources.emplace_back(name, file);
    }
    const Coordinate phoenix{33.45, -112.07};
    for (const auto& [name, script] : sources) {
        timezones::PlaceTimeZones zones({.boundaryScript = script, .zoneTable = zoneTab});
        // Twice: a script that failed once is not trusted again.
        for (int lookup = 0; lookup < 2; ++lookup)
            EXPECT_EQ(zones.zoneOf(phoenix, "US"), "America/Phoenix") << name;
        // The table is searched by country, so without one there is nothing to fall back to and
        // the zone stays unknown.
        EXPECT_EQ(zones.zoneOf(phoenix, std::nullopt), std::nullopt) << name;
    }

    // A position the boundary data refuses is looked up in the table, and
    // the next one in the boundary data again.
    timezones::PlaceTimeZones zones({.boundaryScript = boundaryScript, .zoneTable = zoneTab});
    // Latitude 95 does not exist, yet the table can still answer for Norway.
    EXPECT_EQ(zones.zoneOf({95, 10.75}, "NO"), "Europe/Oslo");
    // The table alone would give New York's zone here, so Chicago proves that one refused position
    // did not switch the boundary data off.
    EXPECT_EQ(zones.zoneOf({30.42, -87.22}, "US"), "America/Chicago");
}

TEST(NearestZone, IsTheCountrysZoneNearestToThePosition)
{
    // The same position can have a different zone in each table: for Norway zone.tab names
    // Europe/Oslo and zone1970.tab Europe/Berlin. A country without a line and a table that cannot
    // be read both give no zone instead of an error.
    const struct {
        std::filesystem::path table;
        const char* country;
        Coordinate position;
        std::optional<std::string> zone;
    } cases[] = {
        {zoneTab, "NO", {59.91, 10.75}, "Europe/Oslo"},
        {zoneTab, "US", {33.45, -112.07}, "America/Phoenix"},
        {zoneTab, "US", {40.71, -74.01}, "America/New_York"},
        {zoneTab, "DE", {47.70, 8.68}, "Europe/Busingen"},
        // zone1970.tab lists several countries a line: Büsingen shares Zurich's zone.
        {zone1970Tab, "DE", {47.70, 8.68}, "Europe/Zurich"},
        {zone1970Tab, "NO", {59.91, 10.75}, "Europe/Berlin"},
        {zoneTab, "XX", {0, 0}, std::nullopt},
        {"/nonexistent/zone.tab", "NO", {59.91, 10.75}, std::nullopt},
    };
    for (const auto& [table, country, position, zone] : cases)
        EXPECT_EQ(timezones::nearestZone(table, country, position), zone) << table << " " << country;
}

TEST(SystemTimeZone, IsTheZoneOfTzThenOfTheLocaltimeLinkThenOfTheTimezoneFile)
{
    testing::TemporaryFolder folder;
    const auto zoneinfo = folder.path() / "zoneinfo";
    // A small zone folder of the test's own, so the results do not depend on the machine's
    // settings. The files hold four bytes and no rules: a zone is told by its name and place in
    // the folder.
    for (const char* zone : {"Europe/Oslo", "America/Phoenix", "Asia/Tokyo"}) {
        std::filesystem::create_directories((zoneinfo / zone).parent_path());
        std::ofstream(zoneinfo / zone) << "TZif";
    }
    const auto linked = folder.path() / "localtime-link";
    // The target is relative and so resolves from the link's own folder, where zoneinfo lies.
    std::filesystem::create_symlink("zoneinfo/America/Phoenix", linked);
    const auto copied = folder.path() / "localtime-copy";
    // A plain copy has no link target that could name its zone, so the timezone file has to
    // decide.
    std::filesystem::copy_file(zoneinfo / "Asia/Tokyo", copied);
    const auto named = folder.path() / "timezone";
    // The newline at the end must not become part of the identifier.
    std::ofstream(named) << "Europe/Oslo\n";
    const auto none = folder.path() / "nothing";

    // A leading colon is dropped, and a full path is cut down to the zone's name. "CET-1CEST" is a
    // rule, not the name of a zone file, so the link decides. "../zoneinfo/Asia/Tokyo" would lead
    // to an existing file but is passed over for leaving the folder, and the timezone file
    // decides.
    const struct {
        std::optional<std::string> tz;
        std::filesystem::path localtime;
        std::filesystem::path timezone;
        const char* zone;
    } cases[] = {
        {std::nullopt, linked, named, "America/Phoenix"},
        {std::nullopt, copied, named, "Europe/Oslo"},
        {std::nullopt, none, none, "UTC"},
        {"Asia/Tokyo", linked, named, "Asia/Tokyo"},
        {":Asia/Tokyo", linked, named, "Asia/Tokyo"},
        {":/usr/share/zoneinfo/posix/Asia/Tokyo", linked, named, "Asia/Tokyo"},
        {"CET-1CEST", linked, named, "America/Phoenix"},
        {"../zoneinfo/Asia/Tokyo", none, named, "Europe/Oslo"},
        {"", linked, named, "UTC"},
    };
    for (const auto& [tz, localtime, timezone, zone] : cases) {
        // Declared inside the loop so that TZ is put back after each case, and before the object
        // under test so that the variable is in place both when that object is made and when it is
        // asked.
        const EnvironmentVariable variable("TZ", tz);
        timezones::SystemTimeZone system({.zoneinfo = zoneinfo, .localtime = localtime, .timezone = timezone});
        EXPECT_EQ(system.currentIdentifier(), zone) << tz.value_or("(unset)") << " " << localtime.filename();
    }
}

} // namespace
} // namespace halvorn
