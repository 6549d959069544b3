#include "platform/glib/ApplicationName.h"

#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>

namespace halvorn::platform {

namespace {

constexpr guint32 doNotQueue = 4; // DBUS_NAME_FLAG_DO_NOT_QUEUE: an owned name is refused, not queued for
constexpr guint32 nameExists = 3; // DBUS_REQUEST_NAME_REPLY_EXISTS: another connection owns it

} // namespace

Instance claimApplicationName(const std::string& applicationId)
{
    // The shared connection is kept for the life of the process: the name
    // belongs to it, and GApplication registers on the same one.
    static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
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

} // namespace halvorn::platform
