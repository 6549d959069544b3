#include "platform/glib/GlibHandles.h"
#include "platform/glib/PackageKit.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/GlibLoop.h"
#include "tests/support/PrivateBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace halvorn {
namespace {

using platform::GRef;
using platform::GUniquePtr;
using testing::end;
using testing::spawn;

constexpr const char* installerName = "org.freedesktop.PackageKit";
constexpr const char* installerPath = "/org/freedesktop/PackageKit";

// A private bus stands in for the session bus; each test may put a desktop
// installer on it, and gives the installer a stand-in console client.
class PackageKit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto started = testing::startPrivateBus(G_BUS_TYPE_SESSION);
        bus = std::move(started.daemon);
        session = std::move(started.connection);
        ASSERT_TRUE(session);
    }

    static void TearDownTestSuite()
    {
        // The connection is let go before the daemon at its other end is stopped.
        session = {};
        end(bus);
        bus = {};
    }

    void TearDown() override
    {
        // Also called by hand between the cases of a test, so it must cope with there being no
        // installer. Waiting for the name to lose its owner matters because the bus is shared: the
        // next test could otherwise find the old mock.
        if (desktopInstaller) {
            end(desktopInstaller);
            EXPECT_TRUE(testing::iterateUntil([] { return !hasOwner(); }));
        }
    }

    // A console client that takes a second, then writes down its arguments,
    // its session and its pid next to itself.
    std::string consoleClient()
    {
        const auto script = folder.path() / "pkcon";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it can be run. Field 6 of /proc/PID/stat is the session id. The output is written
        // under another name and then renamed, so whoever sees pkcon.seen sees both lines of it.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "sleep 1\n"
                                 "printf '%s\\n' \"$*\" \"$(cut -d' ' -f6 /proc/$$/stat) $$\" > \"$0.part\"\n"
                                 "mv \"$0.part\" \"$0.seen\"\n";
        ::chmod(script.c_str(), 0755);
        return script.string();
    }
    std::vector<std::string> consoleClientSaw()
    {
        const auto seen = folder.path() / "pkcon.seen";
        // On a timeout the list is empty, which the caller's check for two lines turns into a
        // failure.
        if (!testing::iterateUntil([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(10)))
            return {};
        std::ifstream in(seen);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    void startDesktopInstaller(const char* parameters)
    {
        desktopInstaller = spawn(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, {HALVORN_TEST_PYTHON, "-m", "dbusmock", "--template",
                                                                     HALVORN_PACKAGEKIT_MOCK, "-p", parameters});
        // The process runs before it has claimed its name. A request made in between would find no
        // installer on the bus.
        ASSERT_TRUE(testing::iterateUntil(hasOwner));
    }

    static bool hasOwner()
    {
        // A failed call gives no reply and counts as no owner.
        GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
            session.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", installerName), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        // The "b" format writes a gboolean, which has the size of an int, so a bool would be too
        // small here.
        gboolean owned = FALSE;
        if (reply)
            g_variant_get(reply.get(), "(b)", &owned);
        return owned;
    }

    // The calls the desktop installer received, each as its method and its
    // arguments in GVariant's text form.
    static std::vector<std::string> callsReceived()
    {
        // A failed call looks the same as no calls, so callers poll until the list is no longer
        // empty.
        GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
            session.get(), installerName, installerPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        std::vector<std::string> calls;
        if (!reply)
            return calls;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(a(tsav))", &iter);
        guint64 time = 0;
        const char* method = nullptr;
        GVariant* arguments = nullptr;
        // The loop form releases the previous arguments on each round and the last ones when it
        // runs out, so the body must not free them or break out. The method name is borrowed from
        // the reply.
        while (g_variant_iter_loop(iter, "(t&s@av)", &time, &method, &arguments)) {
            // Without annotation at the top level, values inside variants still show their type
            // where it is not obvious, hence "<uint32 0>" and "<@a{sv} {}>" in the expected calls.
            GUniquePtr<char> text(g_variant_print(arguments, FALSE));
            calls.push_back(std::string(method) + " " + text.get());
        }
        g_variant_iter_free(iter);
        return calls;
    }

    // Asks for python3 and runs the main loop until the request is handed over.
    void requestPython(platform::PackageKitInstaller& installer)
    {
        bool handedOver = false;
        // The callback may run inside this call or later from the main loop; the flag covers both.
        installer.requestInstall({"python3"}, [&] { handedOver = true; });
        ASSERT_TRUE(testing::iterateUntil([&] { return handedOver; }));
    }

    static inline GRef<GSubprocess> bus;
    static inline GRef<GDBusConnection> session;

    testing::TemporaryFolder folder;
    // Null while no mock was started, which TearDown relies on.
    GRef<GSubprocess> desktopInstaller;
};

TEST_F(PackageKit, TheDesktopInstallerIsAskedOnItsNewestInterface)
{
    struct Case {
        const char* offered;
        std::string call;
    };
    // With both interfaces on offer the expected call has the four arguments of Modify2, ending in
    // the desktop file's name and an options dictionary. With Modify alone it has three, led by a
    // number.
    const std::vector<Case> cases{
        {R"({"interfaces": ["Modify2", "Modify"]})",
         "InstallPackageNames [<['python3']>, <''>, <'org.halvorn.Halvorn.desktop'>, <@a{sv} {}>]"},
        {R"({"interfaces": ["Modify"]})", "InstallPackageNames [<uint32 0>, <['python3']>, <''>]"},
    };
    for (const auto& c : cases) {
        startDesktopInstaller(c.offered);
        platform::PackageKitInstaller installer({.consoleClient = consoleClient()});
        requestPython(installer);
        EXPECT_TRUE(testing::iterateUntil([] { return !callsReceived().empty(); }));
        // Comparing the whole list also rules out a second call, such as one on the older
        // interface after the newer.
        EXPECT_EQ(callsReceived(), std::vector<std::string>{c.call}) << c.offered;
        TearDown();
        // Cleared so that the fixture's own TearDown after the last case does not end the same
        // process twice.
        desktopInstaller = {};
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "pkcon.seen")) << "the console client ran as well";
}

TEST_F(PackageKit, WithoutADesktopInstallerTheConsoleClientIsStartedAndLeftToRun)
{
    // Null means that nothing owns the name; the empty list means an installer that answers but
    // has neither interface. The cast gives both elements one type, which the braced list needs.
    for (const char* offered : {static_cast<const char*>(nullptr), R"({"interfaces": []})"}) {
        if (offered)
            startDesktopInstaller(offered);
        // The first round's file would otherwise satisfy the second round's wait. Removing a file
        // that is not there is no error.
        std::filesystem::remove(folder.path() / "pkcon.seen");
        {
            platform::PackageKitInstaller installer({.consoleClient = consoleClient()});
            requestPython(installer);
        }
        // The client goes on after the request was handed over and the
        // installer has gone: it finishes its second, in a session of its own.
        const auto saw = consoleClientSaw();
        ASSERT_EQ(saw.size(), 2u) << (offered ? offered : "no installer on the bus");
        EXPECT_EQ(saw[0], "--noninteractive install python3");
        // The line reads "session pid", for example "4711 4711". The two are equal only for a
        // process that leads its own session.
        const auto space = saw[1].find(' ');
        EXPECT_EQ(saw[1].substr(0, space), saw[1].substr(space + 1)) << "its session is its own: " << saw[1];
    }
}

TEST_F(PackageKit, WithNeitherTheRequestIsStillHandedOver)
{
    // No mock is started and the path leads nowhere, so both ways fail, yet the callback has to
    // come.
    platform::PackageKitInstaller installer({.consoleClient = (folder.path() / "missing").string()});
    requestPython(installer);
}

} // namespace
} // namespace halvorn
