#include "platform/glib/ApplicationName.h"

#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>

#include <algorithm>
#include <thread>

namespace halvorn::platform {

namespace {

constexpr guint32 doNotQueue = 4; // DBUS_NAME_FLAG_DO_NOT_QUEUE: an owned name is refused, not queued for
constexpr guint32 nameExists = 3; // DBUS_REQUEST_NAME_REPLY_EXISTS: another connection owns it

// How soon a refused hand-over is tried again.
constexpr auto handOverRetry = std::chrono::milliseconds(20);

// The process's shared session connection, kept for its life: the name
// belongs to it, and GApplication registers on the same one.
GDBusConnection* sessionBus()
{
    static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// Where GApplication puts its object: the identifier with its dots as
// slashes and its dashes as underscores.
std::string objectPathOf(const std::string& applicationId)
{
    std::string path = "/" + applicationId;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

bool hasOwner(GDBusConnection* bus, const std::string& name)
{
    GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = TRUE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// The freedesktop interface's call: Open(as uris, a{sv} platform-data) for
// files, Activate(a{sv} platform-data) without.
GVariant* handOverCall(const std::vector<std::string>& files, const std::optional<std::string>& activationToken)
{
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
    if (activationToken) {
        // Wayland's name for it and X11's; toolkits read the one they know.
        g_variant_builder_add(&platformData, "{sv}", "activation-token", g_variant_new_string(activationToken->c_str()));
        g_variant_builder_add(&platformData, "{sv}", "desktop-startup-id", g_variant_new_string(activationToken->c_str()));
    }
    if (files.empty())
        return g_variant_new("(a{sv})", &platformData);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& file : files) {
        const GRef<GFile> named = GRef<GFile>::adopt(g_file_new_for_commandline_arg(file.c_str()));
        const GUniquePtr<char> uri(g_file_get_uri(named.get()));
        g_variant_builder_add(&uris, "s", uri.get());
    }
    return g_variant_new("(asa{sv})", &uris, &platformData);
}

} // namespace

Instance claimApplicationName(const std::string& applicationId)
{
    GDBusConnection* const bus = sessionBus();
    if (!bus)
        return Instance::Primary;
    GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", applicationId.c_str(), doNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr));
    // A bus that cannot be asked leaves the question to GApplication, which
    // then meets the same bus.
    if (!reply)
        return Instance::Primary;
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    return answer == nameExists ? Instance::Secondary : Instance::Primary;
}

HandOver handOverToPrimary(const std::string& applicationId, const std::vector<std::string>& files,
                           const std::optional<std::string>& activationToken, std::chrono::milliseconds wait)
{
    GDBusConnection* const bus = sessionBus();
    if (!bus)
        return HandOver::PrimaryGone;
    const auto path = objectPathOf(applicationId);
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        GError* failure = nullptr;
        const GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
            bus, applicationId.c_str(), path.c_str(), "org.freedesktop.Application", files.empty() ? "Activate" : "Open",
            handOverCall(files, activationToken), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1)), nullptr, &failure));
        const GUniquePtr<GError> refused(failure);
        if (reply)
            return HandOver::Delivered;
        if (!hasOwner(bus, applicationId))
            return HandOver::PrimaryGone;
        if (std::chrono::steady_clock::now() + handOverRetry >= giveUp)
            return HandOver::Unanswered;
        std::this_thread::sleep_for(handOverRetry);
    }
}

} // namespace halvorn::platform
