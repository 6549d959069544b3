#pragma once

#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace halvorn::testing {

// A child that ends with the test process, however that ends.
inline platform::GRef<GSubprocess> spawn(GSubprocessFlags flags, const std::vector<const char*>& command)
{
    auto launcher = platform::GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
    g_subprocess_launcher_set_child_setup(
        launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    std::vector<const char*> argv = command;
    argv.push_back(nullptr);
    GError* error = nullptr;
    auto child =
        platform::GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    const platform::GUniquePtr<GError> failure(error);
    if (!child)
        throw std::runtime_error(error->message);
    return child;
}

inline void end(const platform::GRef<GSubprocess>& child)
{
    g_subprocess_force_exit(child.get());
    g_subprocess_wait(child.get(), nullptr, nullptr);
}

// A bus daemon of the test's own, standing in for this process's system or
// session bus: GLib finds it by the variable it is named in.
struct PrivateBus {
    platform::GRef<GSubprocess> daemon;
    platform::GRef<GDBusConnection> connection; // absent when the daemon did not start
};

inline PrivateBus startPrivateBus(GBusType type)
{
    PrivateBus bus;
    bus.daemon = spawn(G_SUBPROCESS_FLAGS_STDOUT_PIPE, {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto lines = platform::GRef<GDataInputStream>::adopt(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus.daemon.get())));
    const platform::GUniquePtr<char> address(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    if (!address)
        return bus;
    setenv(type == G_BUS_TYPE_SYSTEM ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address.get(), 1);
    bus.connection = platform::GRef<GDBusConnection>::adopt(g_bus_get_sync(type, nullptr, nullptr));
    // The bus ends before the process does.
    if (bus.connection)
        g_dbus_connection_set_exit_on_close(bus.connection.get(), FALSE);
    return bus;
}

} // namespace halvorn::testing
