#include "platform/geoclue/GeoclueLocationManager.h"

#include "platform/glib/Cancellable.h"
#include "platform/glib/GlibHandles.h"
#include "platform/glib/SignalConnection.h"

#include <geoclue.h>

#include <cstring>
#include <utility>

namespace halvorn::geoclue {

using platform::Cancellable;
using platform::GRef;
using platform::GUniquePtr;
using platform::LocationAuthorization;
using platform::SignalConnection;

namespace {

// The pause before continuous updates try again to start a client.
constexpr double retryPauseSeconds = 2;

enum class Failure {
    Refused,     // GeoClue's agent or configuration keeps Halvorn from the position
    Disabled,    // the user has switched location services off
    Unreachable, // no GeoClue on the system bus, or no system bus
    Passing,     // anything else: a later start may do better
};

// GeoClue answers every refusal with AccessDenied; only its text tells the
// user's switch for the whole service ("Geolocation disabled for UID 1000")
// from a refusal of Halvorn alone.
Failure failureOf(const GError& error, Failure otherwise)
{
    if (!g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
        return otherwise;
    return std::strstr(error.message, "disabled") ? Failure::Disabled : Failure::Refused;
}

// GeoClue's levels run country, city, neighbourhood, street, exact; the
// neighbourhood is the one nearest a kilometre.
GClueAccuracyLevel accuracyLevel(platform::LocationAccuracy accuracy)
{
    switch (accuracy) {
    case platform::LocationAccuracy::Kilometer:
        return GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD;
    }
    return GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD;
}

// GeoClue decides whether Halvorn may know the position when a client starts,
// and tells nothing in advance. So the status is not determined until a start
// has been answered, and authorised once one was allowed. A refusal is told
// once and then forgotten: the user may switch location services on again,
// and the next request then asks anew. Fixes come only while a client runs;
// the client is deleted (which stops it) after the one fix a one-shot request
// wants, or when updates are stopped.
class GeoclueLocationManager final : public platform::LocationManager {
public:
    GeoclueLocationManager(platform::MainQueue& main, std::string desktopId)
        : main_(main), desktopId_(std::move(desktopId))
    {
    }

    void setDelegate(platform::LocationDelegate* delegate) override { delegate_ = delegate; }
    void setDesiredAccuracy(platform::LocationAccuracy accuracy) override { accuracy_ = accuracyLevel(accuracy); }
    LocationAuthorization authorizationStatus() override { return status_; }

    void requestWhenInUseAuthorization() override
    {
        // Starting a client is how GeoClue is asked; a start under way will answer as well.
        if (status_ == LocationAuthorization::NotDetermined && wanted_ == Wanted::Nothing) {
            wanted_ = Wanted::Decision;
            start();
        }
    }
    void requestLocation() override { want(Wanted::OneFix); }
    void startUpdatingLocation() override { want(Wanted::Updates); }
    void stopUpdatingLocation() override
    {
        wanted_ = Wanted::Nothing;
        retry_.reset();
        client_.reset();
    }

private:
    enum class Wanted { Nothing, Decision, OneFix, Updates };

    // One GeoClue client, from its creation until it is deleted.
    struct Client {
        GRef<GClueClient> proxy;
        bool started = false;
        SignalConnection updates, activity, presence;
        Cancellable cancellable; // last, so that it is cancelled first
    };

    void want(Wanted wanted)
    {
        // Running updates are not narrowed to one fix.
        if (wanted_ != Wanted::Updates)
            wanted_ = wanted;
        if (!client_ && !retry_)
            start();
    }

    void start()
    {
        client_ = std::make_unique<Client>();
        gclue_client_proxy_create_full(desktopId_.c_str(), accuracy_, GCLUE_CLIENT_PROXY_CREATE_AUTO_DELETE,
                                       client_->cancellable.get(), &GeoclueLocationManager::created, this);
    }

    static void created(GObject*, GAsyncResult* result, gpointer data) noexcept
    {
        GError* error = nullptr;
        auto proxy = GRef<GClueClient>::adopt(gclue_client_proxy_create_full_finish(result, &error));
        const GUniquePtr<GError> failure(error);
        if (Cancellable::wasCancelled(error))
            return;
        auto* self = static_cast<GeoclueLocationManager*>(data);
        if (!proxy)
            return self->fail(failureOf(*error, Failure::Unreachable), error->message);

        auto& client = *self->client_;
        client.proxy = std::move(proxy);
        auto* instance = client.proxy.get();
        // The user may take their time over the agent's question.
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(instance), G_MAXINT);
        client.updates = SignalConnection(instance, "location-updated", G_CALLBACK(&updated), self);
        client.activity = SignalConnection(instance, "notify::active", G_CALLBACK(&activityChanged), self);
        client.presence = SignalConnection(instance, "notify::g-name-owner", G_CALLBACK(&presenceChanged), self);
        gclue_client_call_start(instance, client.cancellable.get(), &GeoclueLocationManager::startAnswered, self);
    }

    static void startAnswered(GObject* proxy, GAsyncResult* result, gpointer data) noexcept
    {
        GError* error = nullptr;
        const bool started = gclue_client_call_start_finish(GCLUE_CLIENT(proxy), result, &error);
        const GUniquePtr<GError> failure(error);
        if (Cancellable::wasCancelled(error))
            return;
        auto* self = static_cast<GeoclueLocationManager*>(data);
        if (!started)
            return self->fail(failureOf(*error, Failure::Passing), error->message);
        self->allowed();
    }

    void allowed()
    {
        client_->started = true;
        const bool newlyAllowed = status_ != LocationAuthorization::AuthorizedWhenInUse;
        status_ = LocationAuthorization::AuthorizedWhenInUse;
        if (newlyAllowed && delegate_)
            delegate_->locationManagerDidChangeAuthorization();
        // Asked for the decision alone: nobody wants the position.
        if (wanted_ == Wanted::Decision)
            stopUpdatingLocation();
    }

    static void updated(GClueClient* proxy, const char*, const char* location, gpointer data) noexcept
    {
        auto* self = static_cast<GeoclueLocationManager*>(data);
        gclue_location_proxy_new(g_dbus_proxy_get_connection(G_DBUS_PROXY(proxy)), G_DBUS_PROXY_FLAGS_NONE,
                                 g_dbus_proxy_get_name(G_DBUS_PROXY(proxy)), location,
                                 self->client_->cancellable.get(), &GeoclueLocationManager::locationRead, self);
    }

    static void locationRead(GObject*, GAsyncResult* result, gpointer data) noexcept
    {
        GError* error = nullptr;
        auto location = GRef<GClueLocation>::adopt(gclue_location_proxy_new_finish(result, &error));
        const GUniquePtr<GError> failure(error);
        if (Cancellable::wasCancelled(error))
            return;
        auto* self = static_cast<GeoclueLocationManager*>(data);
        if (!location)
            return self->fail(Failure::Passing, error->message);
        self->fixed({gclue_location_get_latitude(location.get()), gclue_location_get_longitude(location.get())});
    }

    void fixed(platform::Coordinate fix)
    {
        if (wanted_ != Wanted::OneFix && wanted_ != Wanted::Updates)
            return; // nobody has asked for the position
        if (wanted_ == Wanted::OneFix)
            stopUpdatingLocation();
        if (delegate_)
            delegate_->locationManagerDidUpdate({fix});
    }

    // GeoClue stops a running client when the user switches location services off.
    static void activityChanged(GClueClient* proxy, GParamSpec*, gpointer data) noexcept
    {
        auto* self = static_cast<GeoclueLocationManager*>(data);
        if (self->client_->started && !gclue_client_get_active(proxy))
            self->fail(Failure::Disabled, "location services were switched off");
    }

    // GeoClue left the bus, and its clients with it.
    static void presenceChanged(GClueClient* proxy, GParamSpec*, gpointer data) noexcept
    {
        const GUniquePtr<char> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy)));
        if (!owner)
            static_cast<GeoclueLocationManager*>(data)->fail(Failure::Passing, "the location service went away");
    }

    void fail(Failure failure, const char* description)
    {
        client_.reset();
        if (failure == Failure::Passing) {
            if (wanted_ == Wanted::Updates) {
                // Updates run until they are stopped.
                retry_ = main_.schedule(retryPauseSeconds, [this] {
                    retry_.reset();
                    start();
                });
                return;
            }
            wanted_ = Wanted::Nothing;
            if (delegate_)
                delegate_->locationManagerDidFail({.code = 0, .description = description});
            return;
        }

        wanted_ = Wanted::Nothing;
        const bool wasUndecided = status_ == LocationAuthorization::NotDetermined;
        status_ = failure == Failure::Refused ? LocationAuthorization::Denied : LocationAuthorization::Restricted;
        if (delegate_) {
            if (wasUndecided)
                delegate_->locationManagerDidChangeAuthorization();
            else
                delegate_->locationManagerDidFail({.code = platform::LocationError::denied, .description = description});
        }
        status_ = LocationAuthorization::NotDetermined;
    }

    platform::MainQueue& main_;
    const std::string desktopId_;
    platform::LocationDelegate* delegate_ = nullptr;
    GClueAccuracyLevel accuracy_ = GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD;
    LocationAuthorization status_ = LocationAuthorization::NotDetermined;
    Wanted wanted_ = Wanted::Nothing;
    std::unique_ptr<platform::Timer> retry_;
    std::unique_ptr<Client> client_;
};

} // namespace

std::unique_ptr<platform::LocationManager> makeGeoclueLocationManager(platform::MainQueue& main, std::string desktopId)
{
    return std::make_unique<GeoclueLocationManager>(main, std::move(desktopId));
}

} // namespace halvorn::geoclue
