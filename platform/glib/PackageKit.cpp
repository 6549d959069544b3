#include "platform/glib/PackageKit.h"

#include "platform/Process.h"
#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace halvorn::platform {

namespace {

constexpr const char* sessionInstaller = "org.freedesktop.PackageKit";
constexpr const char* installerPath = "/org/freedesktop/PackageKit";
constexpr const char* installMethod = "InstallPackageNames";
// The installer's own choice of what to show and ask.
constexpr const char* defaultInteraction = "";

// One request on its way: all that its callbacks need. They never touch the
// installer, which may be gone by the time they run.
struct Request {
    std::vector<std::string> packages;
    std::function<void()> handedOver;
    PackageKitInstaller::Settings settings;
    GRef<GDBusConnection> bus;
};

using RequestPointer = std::unique_ptr<Request>;

// The installer's interfaces that have InstallPackageNames, newest first.
enum class Interface { Modify2, Modify };
constexpr std::array<std::pair<Interface, const char*>, 2> interfaces{{
    {Interface::Modify2, "org.freedesktop.PackageKit.Modify2"},
    {Interface::Modify, "org.freedesktop.PackageKit.Modify"},
}};

struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

void handOver(RequestPointer request)
{
    request->handedOver();
}

// The console client asks PackageKit itself, for as long as that takes.
// Without a terminal it could not ask the user to confirm, and the user has
// confirmed already; the system's policy decides whether it may install.
void startConsoleClient(RequestPointer request)
{
    LaunchSpec client{.executable = request->settings.consoleClient,
                      .arguments = {"--noninteractive", "install"},
                      .standardInput = StreamTarget::nullDevice(),
                      .standardOutput = StreamTarget::nullDevice(),
                      .standardError = StreamTarget::nullDevice()};
    client.arguments.insert(client.arguments.end(), request->packages.begin(), request->packages.end());
    startDetached(client);
    handOver(std::move(request));
}

// What InstallPackageNames of the interface takes, with the packages.
GVariant* installArguments(Interface interface, const std::vector<std::string>& packages)
{
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& package : packages)
        g_variant_builder_add(&names, "s", package.c_str());
    if (interface == Interface::Modify2)
        return g_variant_new("(asss@a{sv})", &names, defaultInteraction, HALVORN_APP_ID ".desktop",
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    // The older interface wants a window id; none is known on this desktop.
    return g_variant_new("(uass)", 0u, &names, defaultInteraction);
}

// Sent without waiting for the answer, which comes only when the
// installation is over: the installer goes on after we have gone.
void askInstaller(RequestPointer request, Interface interface)
{
    const char* name = interfaces[static_cast<std::size_t>(interface)].second;
    GRef<GDBusMessage> message = GRef<GDBusMessage>::adopt(
        g_dbus_message_new_method_call(sessionInstaller, installerPath, name, installMethod));
    g_dbus_message_set_body(message.get(), installArguments(interface, request->packages));
    g_dbus_message_set_flags(message.get(), static_cast<GDBusMessageFlags>(
                                                G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION));
    if (!g_dbus_connection_send_message(request->bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                        nullptr))
        return startConsoleClient(std::move(request));
    // Written out before the application may end and close the connection.
    GDBusConnection* bus = request->bus.get();
    g_dbus_connection_flush(
        bus, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
            handOver(RequestPointer(static_cast<Request*>(data)));
        },
        request.release());
}

// The newest of the interfaces with InstallPackageNames that the installer offers.
std::optional<Interface> offeredInterface(const char* introspection)
{
    const std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node(g_dbus_node_info_new_for_xml(introspection, nullptr));
    if (!node)
        return std::nullopt;
    for (const auto& [interface, name] : interfaces) {
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), name);
        if (info && g_dbus_interface_info_lookup_method(info, installMethod))
            return interface;
    }
    return std::nullopt;
}

void introspected(GObject* source, GAsyncResult* result, gpointer data)
{
    RequestPointer request(static_cast<Request*>(data));
    GUniquePtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    const char* xml = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(&s)", &xml);
    const auto interface = xml ? offeredInterface(xml) : std::nullopt;
    if (!interface)
        return startConsoleClient(std::move(request));
    askInstaller(std::move(request), *interface);
}

void gotSessionBus(GObject*, GAsyncResult* result, gpointer data)
{
    RequestPointer request(static_cast<Request*>(data));
    request->bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
    if (!request->bus)
        return startConsoleClient(std::move(request));
    // Asking the installer what it offers also starts it where the bus
    // starts it on demand.
    GDBusConnection* bus = request->bus.get();
    const int timeout = request->settings.lookupTimeoutMs;
    g_dbus_connection_call(bus, sessionInstaller, installerPath, "org.freedesktop.DBus.Introspectable", "Introspect",
                           nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, introspected,
                           request.release());
}

} // namespace

void PackageKitInstaller::requestInstall(const std::vector<std::string>& packages, std::function<void()> handedOver)
{
    auto request = std::make_unique<Request>(Request{.packages = packages,
                                                     .handedOver = std::move(handedOver),
                                                     .settings = settings_});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, gotSessionBus, request.release());
}

} // namespace halvorn::platform
