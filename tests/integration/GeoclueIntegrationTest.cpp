#include "platform/Threads.h"
#include "platform/geoclue/GeoclueLocationManager.h"
#include "platform/glib/GlibHandles.h"
#include "tests/support/GlibLoop.h"
#include "tests/support/PrivateBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace halvorn {
namespace {

using platform::GRef;
using platform::GUniquePtr;
using platform::LocationAuthorization;
using testing::end;
using testing::spawn;

constexpr const char* geoclueName = "org.freedesktop.GeoClue2";
constexpr const char* managerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* controlInterface = "org.halvorn.Test.GeoClue";

// What the manager told its delegate, in order.
class RecordingDelegate final : public platform::LocationDelegate {
public:
    explicit RecordingDelegate(platform::LocationManager& manager) : manager_(manager) {}

    void locationManagerDidChangeAuthorization() override
    {
        // Reads the status during the callback, since a refusal shows only then: afterwards it is
        // NotDetermined again. It is written as the enum's number, so AuthorizedWhenInUse gives
        // "authorization 4".
        events.push_back("authorization " + std::to_string(static_cast<int>(manager_.authorizationStatus())));
        // Runs after the event is stored, so whatever the callback sets off is listed behind it.
        if (onAuthorization)
            onAuthorization();
    }
    void locationManagerDidFail(const platform::LocationError& error) override
    {
        events.push_back("error " + std::to_string(error.code));
    }
    void locationManagerDidUpdate(const std::vector<platform::Coordinate>& locations) override
    {
        // std::to_string writes six decimals: 60.39 becomes "60.390000".
        for (const auto& location : locations)
            events.push_back("fix " + std::to_string(location.latitude) + " " + std::to_string(location.longitude));
    }

    std::vector<std::string> events;
    std::function<void()> onAuthorization;

private:
    platform::LocationManager& manager_;
};

// A private bus stands in for the system bus; each test may put a GeoClue
// stand-in on it.
class Geoclue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto started = testing::startPrivateBus(G_BUS_TYPE_SYSTEM);
        bus = std::move(started.daemon);
        system = std::move(started.connection);
        ASSERT_TRUE(system);
    }

    static void TearDownTestSuite()
    {
        // The connection is let go before the daemon behind it ends.
        system = {};
        end(bus);
        bus = {};
    }

    void SetUp() override
    {
        places->setDelegate(&delegate);
        places->setDesiredAccuracy(platform::LocationAccuracy::Kilometer);
    }

    void TearDown() override
    {
        places.reset();
        if (geoclue) {
            end(geoclue);
            EXPECT_TRUE(testing::iterateUntil([] { return !hasOwner(); }));
        }
    }

    void startGeoclue(const char* startAnswer = "allow")
    {
        geoclue = spawn(G_SUBPROCESS_FLAGS_STDOUT_SILENCE,
                        {HALVORN_TEST_PYTHON, "-m", "dbusmock", "--template", HALVORN_GEOCLUE_MOCK});
        // The process needs time to claim its name, and a control call sent earlier would have no
        // one to answer it.
        ASSERT_TRUE(testing::iterateUntil(hasOwner));
        control("AnswerStartsWith", g_variant_new("(s)", startAnswer));
    }

    static bool hasOwner()
    {
        GRef<GVariant> reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", geoclueName));
        gboolean owned = FALSE;
        if (reply)
            g_variant_get(reply.get(), "(b)", &owned);
        return owned;
    }

    // Blocks until the reply comes. Errors are not passed on: a failed call gives an empty handle,
    // which callers must test for. Floating `arguments` are consumed by the call.
    static GRef<GVariant> call(const char* name, const char* path, const char* interface, const char* method,
                               GVariant* arguments)
    {
        return GRef<GVariant>::adopt(g_dbus_connection_call_sync(system.get(), name, path, interface, method, arguments,
                                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                                 nullptr));
    }

    static void control(const char* method, GVariant* arguments)
    {
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(call(geoclueName, managerPath, controlInterface, method, arguments)) << method;
    }

    // What the stand-in recorded, read as a string or a number.
    static GRef<GVariant> recorded(const char* property)
    {
        GRef<GVariant> reply = call(geoclueName, managerPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", controlInterface, property));
        GVariant* value = nullptr;
        if (reply)
            g_variant_get(reply.get(), "(v)", &value);
        // Unpacking "v" yields a new reference, which the handle takes over. After a failed call
        // the value is null and the handle empty.
        return GRef<GVariant>::adopt(value);
    }

    // Waits for at least `count` events and gives false if they do not come. Callers then compare
    // the whole list, which also shows surplus events.
    bool told(std::size_t count)
    {
        return testing::iterateUntil([this, count] { return delegate.events.size() >= count; });
    }

    // Asks for the decision and, once allowed, for one fix.
    void authoriseAndLocate()
    {
        delegate.onAuthorization = [this] {
            if (places->authorizationStatus() == LocationAuthorization::AuthorizedWhenInUse)
                places->requestLocation();
        };
        places->requestWhenInUseAuthorization();
        // Two events: the authorization, then the fix that the callback asked for.
        ASSERT_TRUE(told(2));
        // Otherwise a later authorization event would ask for another fix and disturb the test's
        // own list.
        delegate.onAuthorization = nullptr;
    }

    static inline GRef<GSubprocess> bus;
    static inline GRef<GDBusConnection> system;

    // The order of these members matters: `places` is made with `main`, and `delegate` with the
    // manager that `places` holds.
    platform::GlibMainQueue main;
    GRef<GSubprocess> geoclue;
    std::unique_ptr<platform::LocationManager> places = geoclue::makeGeoclueLocationManager(main, "org.halvorn.Halvorn");
    RecordingDelegate delegate{*places};
};

TEST_F(Geoclue, AnAllowedStartAuthorisesAndAOneShotRequestGetsOneFixFromANeighbourhoodLevelClient)
{
    startGeoclue();
    EXPECT_EQ(places->authorizationStatus(), LocationAuthorization::NotDetermined);
    authoriseAndLocate();

    EXPECT_EQ(delegate.events, (std::vector<std::string>{"authorization 4", "fix 59.913489 10.752245"}));
    EXPECT_EQ(places->authorizationStatus(), LocationAuthorization::AuthorizedWhenInUse);
    EXPECT_STREQ(g_variant_get_string(recorded("LastDesktopId").get(), nullptr), "org.halvorn.Halvorn");
    // GeoClue's level nearest a kilometre: GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD.
    EXPECT_EQ(g_variant_get_uint32(recorded("LastAccuracyLevel").get()), 5u);
    // The one fix was all that was wanted: the client is gone.
    EXPECT_TRUE(testing::iterateUntil([] { return g_variant_get_uint32(recorded("ClientCount").get()) == 0; }));
}

// Refusals arrive as a status, a broken start as an error. Either way the status is NotDetermined
// afterwards, so the same manager can ask again in the loop's next turn.
TEST_F(Geoclue, ARefusalIsToldOnceAsTheStatusAndTheNextRequestAsksAgain)
{
    const struct {
        const char* answer;
        const char* told;
    } cases[] = {
        {"agent-refuses", "authorization 2"},
        {"disabled", "authorization 1"},
        {"broken", "error 0"},
    };
    startGeoclue();
    for (const auto& [answer, told] : cases) {
        delegate.events.clear();
        control("AnswerStartsWith", g_variant_new("(s)", answer));
        places->requestWhenInUseAuthorization();
        // `this->` is needed because the case's own `told` hides the method.
        ASSERT_TRUE(this->told(1)) << answer;
        EXPECT_EQ(delegate.events, std::vector<std::string>{told}) << answer;
        EXPECT_EQ(places->authorizationStatus(), LocationAuthorization::NotDetermined) << answer;
    }
}

TEST_F(Geoclue, WithoutGeoclueOnTheBusLocationIsRestricted)
{
    places->requestWhenInUseAuthorization();
    ASSERT_TRUE(told(1));
    EXPECT_EQ(delegate.events, std::vector<std::string>{"authorization 1"});
}

// The answer that gave "authorization 2" before any permission gives "error 1" once a start has
// been allowed.
TEST_F(Geoclue, ARefusalAfterAnAllowedStartIsTheDeniedError)
{
    startGeoclue();
    authoriseAndLocate();
    // Drops the two events of the permitted start, so told(1) waits for a new one.
    delegate.events.clear();

    control("AnswerStartsWith", g_variant_new("(s)", "agent-refuses"));
    places->requestLocation();
    ASSERT_TRUE(told(1));
    EXPECT_EQ(delegate.events, std::vector<std::string>{"error 1"});
}

TEST_F(Geoclue, UpdatesFollowThePositionUntilStoppedOrSwitchedOff)
{
    startGeoclue();
    authoriseAndLocate();
    delegate.events.clear();

    places->startUpdatingLocation();
    // The first fix comes without any move; MoveTo then brings the second.
    ASSERT_TRUE(told(1));
    control("MoveTo", g_variant_new("(dd)", 60.39, 5.32));
    ASSERT_TRUE(told(2));
    control("SwitchOff", nullptr);
    ASSERT_TRUE(told(3));
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"fix 59.913489 10.752245", "fix 60.390000 5.320000", "error 1"}));
    // Switching location off must remove the client by itself, as stopUpdatingLocation has not
    // been called.
    EXPECT_TRUE(testing::iterateUntil([] { return g_variant_get_uint32(recorded("ClientCount").get()) == 0; }));

    delegate.events.clear();
    places->startUpdatingLocation();
    // Waits until the new start has been answered before stopping it.
    ASSERT_TRUE(told(1));
    places->stopUpdatingLocation();
    EXPECT_TRUE(testing::iterateUntil([] { return g_variant_get_uint32(recorded("ClientCount").get()) == 0; }));
}

} // namespace
} // namespace halvorn
