#pragma once

#include "platform/MainQueue.h"
#include "platform/Process.h"
#include "platform/Url.h"
#include "shell/server/Interpreter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvorn {

// Where the server is found and what it is started with.
struct HeadStartSettings {
    platform::MainQueue& main;
    std::filesystem::path home;
    std::filesystem::path supportDir;
    std::optional<std::filesystem::path> resources;
    InterpreterSearch interpreters;
    std::vector<std::string> environment;
};

// The server, launched before the desktop starts when nothing needs asking:
// the hub and the interpreter are known. It is launched on the main thread
// before the main loop runs, and its output is scanned for the address by
// the main loop once it runs, while the window is being built. The
// application object adopts it once it is up; until then what happens to
// the server is kept and told at adoption, so a failure found early is
// reported no sooner and in no other order than on the usual road.
class ServerHeadStart final : public std::enable_shared_from_this<ServerHeadStart> {
public:
    using Launch = std::variant<std::shared_ptr<platform::Process>, platform::LaunchFailure>;

    // Main thread. Launches the server when the hub and the interpreter are
    // settled without asking; absent when either is not, and start-up then
    // takes the usual road, questions and all.
    static std::shared_ptr<ServerHeadStart> begin(const HeadStartSettings& settings);

    ServerHeadStart(const ServerHeadStart&) = delete;
    ServerHeadStart& operator=(const ServerHeadStart&) = delete;

    // Main thread, once. Answers the launch; the end of the address scan
    // (the address, or none) and the server's exit reach the handlers in
    // later turns of the main queue, also when they came before.
    Launch adopt(std::function<void(const std::optional<platform::Url>&)> scanned, std::function<void()> exited);

    // Ends the server of a launch that goes no further, and all it started,
    // before the process ends.
    void abandon();

    // Off the main loop, for a process about to end: stops the server as
    // quitting would, its group given the grace to end by itself, and
    // waits for that.
    void stopBeforeExit(double graceSeconds);

    // Main thread: whether the scan has ended and the server has exited,
    // both kept until adoption.
    bool keepsItsEnd() const { return scan_ && exited_; }

private:
    explicit ServerHeadStart(platform::MainQueue& main) : main_(main) {}
    void scanEnded(const std::optional<platform::Url>& address);
    void serverExited();

    platform::MainQueue& main_;
    Launch launch_;
    // Main thread only.
    std::optional<std::optional<platform::Url>> scan_; // the scan's end, until adopted
    bool exited_ = false;                              // the exit, until adopted
    std::function<void(const std::optional<platform::Url>&)> scanned_;
    std::function<void()> exitHandler_;
};

} // namespace halvorn
