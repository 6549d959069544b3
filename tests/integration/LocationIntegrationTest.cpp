#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/gtk/location/NominatimGeocoder.h"
#include "platform/gtk/location/TimeZones.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GlibLoop.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>

namespace halvorn::platform {

std::ostream& operator<<(std::ostream& out, const Placemark& placemark);
std::ostream& operator<<(std::ostream& out, const Placemark& placemark)
{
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

const std::filesystem::path zoneTab = "/usr/share/zoneinfo/zone.tab";
const std::filesystem::path zone1970Tab = "/usr/share/zoneinfo/zone1970.tab";

// Answers as the public service gives them, trimmed to what matters.
const char* const osloAnswer = R"({"place_id":1,"lat":"59.9133","lon":"10.7389","category":"place","type":"suburb",
 "name":"Sentrum","display_name":"Sentrum, Oslo, 0151, Norge",
 "address":{"suburb":"Sentrum","city_district":"Sentrum","city":"Oslo","county":"Oslo","state":"Oslo",
            "ISO3166-2-lvl4":"NO-03","postcode":"0151","country":"Norge","country_code":"no"}})";
const char* const villageAnswer = R"({"place_id":2,"category":"place","type":"village","name":"Tubac",
 "address":{"village":"Tubac","county":"Santa Cruz County","state":"Arizona","postcode":"85646",
            "country":"United States","country_code":"us"}})";
const char* const townAnswer = R"({"place_id":3,"category":"place","type":"neighbourhood","name":"Haugen",
 "address":{"neighbourhood":"Haugen","town":"Longyearbyen","country":"Norge","country_code":"sj"}})";
const char* const seaAnswer = R"({"error":"Unable to geocode"})";

// A local stand-in for the reverse-geocoding service. The first part of the
// path chooses how it answers: "/city/reverse?…" answers as for Oslo.
class FixtureService {
public:
    FixtureService() : server_(GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr)))
    {
        soup_server_add_handler(server_.get(), nullptr, &FixtureService::handle, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            throw std::runtime_error(error->message);
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    std::string endpoint(const std::string& behaviour) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + behaviour;
    }

    struct Request {
        std::string path;
        std::map<std::string, std::string> query;
        std::string userAgent;
    };
    std::vector<Request> requests;

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                       gpointer data) noexcept
    {
        auto& self = *static_cast<FixtureService*>(data);
        Request request{.path = path, .query = {}, .userAgent = ""};
        if (query) {
            GHashTableIter entries;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&entries, query);
            while (g_hash_table_iter_next(&entries, &key, &value))
                request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        if (const char* agent = soup_message_headers_get_one(headers, "User-Agent"))
            request.userAgent = agent;
        self.requests.push_back(request);

        const std::string behaviour = request.path.substr(1, request.path.find('/', 1) - 1);
        if (behaviour == "silent") {
            soup_server_message_pause(message); // the answer never comes
            return;
        }
        SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
        const auto answer = [message](guint status, const std::string& body) {
            soup_server_message_set_status(message, status, nullptr);
            soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
        };
        // Five megabytes of a valid answer: only its size can be held against it.
        const auto huge = [] {
            return std::string(osloAnswer, std::strlen(osloAnswer) - 1) + R"(,"padding":")" +
                   std::string(5 * 1024 * 1024, 'x') + "\"}";
        };
        if (behaviour == "city")
            answer(SOUP_STATUS_OK, osloAnswer);
        else if (behaviour == "village")
            answer(SOUP_STATUS_OK, villageAnswer);
        else if (behaviour == "town")
            answer(SOUP_STATUS_OK, townAnswer);
        else if (behaviour == "sea")
            answer(SOUP_STATUS_OK, seaAnswer);
        else if (behaviour == "malformed")
            answer(SOUP_STATUS_OK, R"({"address":{"city":"Oslo")");
        else if (behaviour == "empty")
            answer(SOUP_STATUS_OK, "");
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
            for (std::size_t at = 0; at < text.size(); at += 64 * 1024) {
                const auto piece = std::string_view(text).substr(at, 64 * 1024);
                soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
            }
            soup_message_body_complete(body);
        } else
            answer(SOUP_STATUS_NOT_FOUND, "");
    }

    GRef<SoupServer> server_;
    guint port_ = 0;
};

class ReverseGeocoder : public ::testing::Test {
protected:
    // The one geocoding of a position at the endpoint.
    std::optional<std::vector<Placemark>> geocode(const std::string& behaviour, Coordinate position)
    {
        auto geocoder = gtk::makeNominatimGeocoder(main, {.endpoint = service.endpoint(behaviour),
                                                          .zoneTable = zoneTab,
                                                          .timeLimitSeconds = 1,
                                                          .sizeLimit = 1024 * 1024});
        std::optional<std::vector<Placemark>> found;
        geocoder->reverseGeocode(position, [this, &found](std::vector<Placemark> placemarks) {
            main.post([&found, placemarks = std::move(placemarks)] { found = placemarks; });
        });
        EXPECT_TRUE(testing::iterateUntil([&found] { return found.has_value(); })) << behaviour;
        return found;
    }

    platform::GlibMainQueue main;
    FixtureService service;
};

TEST_F(ReverseGeocoder, NamesThePlaceWithItsCountrysNearestZone)
{
    const struct {
        const char* behaviour;
        Coordinate position;
        Placemark placemark;
    } cases[] = {
        {"city", {59.913489, 10.752245}, {"Oslo", "Sentrum", "Oslo", "0151", "NO", "Europe/Oslo"}},
        {"village", {31.61, -111.05}, {"Tubac", std::nullopt, "Arizona", "85646", "US", "America/Phoenix"}},
        {"town", {78.22, 15.65}, {"Longyearbyen", "Haugen", std::nullopt, std::nullopt, "SJ", "Arctic/Longyearbyen"}},
    };
    for (const auto& [behaviour, position, placemark] : cases)
        EXPECT_EQ(geocode(behaviour, position), std::vector{placemark}) << behaviour;
}

TEST_F(ReverseGeocoder, AsksForTheNeighbourhoodOnceWithARoundedPositionAndItsOwnName)
{
    geocode("city", {59.913489, 10.752245});
    ASSERT_EQ(service.requests.size(), 1u);
    const auto& request = service.requests[0];
    EXPECT_EQ(request.path, "/city/reverse");
    EXPECT_EQ(request.query, (std::map<std::string, std::string>{
                                 {"format", "jsonv2"}, {"lat", "59.913"}, {"lon", "10.752"}, {"zoom", "14"},
                                 {"addressdetails", "1"}}));
    EXPECT_TRUE(request.userAgent.starts_with("Halvorn/1.")) << request.userAgent;
}

TEST_F(ReverseGeocoder, AFailedEmptyMalformedOversizedOrSlowAnswerGivesNoPlacemark)
{
    for (const char* behaviour : {"sea", "malformed", "empty", "failing", "huge", "huge-chunked", "silent", "nowhere"})
        EXPECT_EQ(geocode(behaviour, {59.91, 10.75}), std::vector<Placemark>{}) << behaviour;
}

TEST(NearestZone, IsTheCountrysZoneNearestToThePosition)
{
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
        EXPECT_EQ(gtk::nearestZone(table, country, position), zone) << table << " " << country;
}

// Sets or clears TZ for one case and puts it back afterwards.
class TzVariable {
public:
    explicit TzVariable(const std::optional<std::string>& value)
    {
        if (const char* previous = std::getenv("TZ"))
            previous_ = previous;
        set(value);
    }
    TzVariable(const TzVariable&) = delete;
    TzVariable& operator=(const TzVariable&) = delete;
    ~TzVariable() { set(previous_); }

private:
    static void set(const std::optional<std::string>& value)
    {
        if (value)
            setenv("TZ", value->c_str(), 1);
        else
            unsetenv("TZ");
    }
    std::optional<std::string> previous_;
};

TEST(SystemTimeZone, IsTheZoneOfTzThenOfTheLocaltimeLinkThenOfTheTimezoneFile)
{
    testing::TemporaryFolder folder;
    const auto zoneinfo = folder.path() / "zoneinfo";
    for (const char* zone : {"Europe/Oslo", "America/Phoenix", "Asia/Tokyo"}) {
        std::filesystem::create_directories((zoneinfo / zone).parent_path());
        std::ofstream(zoneinfo / zone) << "TZif";
    }
    const auto linked = folder.path() / "localtime-link";
    std::filesystem::create_symlink("zoneinfo/America/Phoenix", linked);
    const auto copied = folder.path() / "localtime-copy";
    std::filesystem::copy_file(zoneinfo / "Asia/Tokyo", copied);
    const auto named = folder.path() / "timezone";
    std::ofstream(named) << "Europe/Oslo\n";
    const auto none = folder.path() / "nothing";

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
        const TzVariable variable(tz);
        gtk::SystemTimeZone system({.zoneinfo = zoneinfo, .localtime = localtime, .timezone = timezone});
        EXPECT_EQ(system.currentIdentifier(), zone) << tz.value_or("(unset)") << " " << localtime.filename();
    }
}

} // namespace
} // namespace halvorn
