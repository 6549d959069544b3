/*
 * Launches the server early and holds its two outcomes, the end of the address scan and the exit,
 * until someone takes them over. The callbacks wired in begin lead to scanEnded and serverExited,
 * which call a handler if adopt has set one and otherwise store the event. adopt then posts what
 * was stored to the main queue.
 */
#include "shell/server/ServerHeadStart.h"

#include "shell/server/HubFolder.h"
#include "shell/server/ServerLaunch.h"

#include <utility>

namespace halvorn {

std::shared_ptr<ServerHeadStart> ServerHeadStart::begin(const HeadStartSettings& settings)
{
    const auto hub = hubPath(settings.supportDir, settings.resources, settings.home);
    if (!hub)
        return nullptr;
    const auto interpreter = pythonPath(settings.interpreters);
    if (!interpreter)
        return nullptr;

    std::shared_ptr<ServerHeadStart> start(new ServerHeadStart(settings.main));
    // The callbacks hold the object weakly: it owns the process through launch_, so a strong
    // reference held there could keep both alive for good.
    const std::weak_ptr<ServerHeadStart> weak = start;
    const auto launch = prepareServerLaunch(*interpreter, *hub, settings.environment, settings.supportDir);
    start->launch_ = platform::Process::launch(launch, [weak] {
        if (const auto self = weak.lock())
            self->serverExited();
    });
    // A failed launch has no output to scan. The object is returned all the same, so that adopt
    // can answer the failure.
    if (const auto* process = std::get_if<std::shared_ptr<platform::Process>>(&start->launch_)) {
        watchForAddress(**process, settings.main, [weak](const std::optional<platform::Url>& address) {
            if (const auto self = weak.lock())
                self->scanEnded(address);
        });
    }
    return start;
}

ServerHeadStart::Launch ServerHeadStart::adopt(std::function<void(const std::optional<platform::Url>&)> scanned,
                                               std::function<void()> exited)
{
    scanned_ = std::move(scanned);
    exitHandler_ = std::move(exited);
    // The outer optional says whether the scan has ended, the inner one whether it found an
    // address. The scan's end is posted ahead of a stored exit, whichever happened first.
    if (scan_) {
        main_.post([self = shared_from_this(), address = *std::exchange(scan_, std::nullopt)] {
            self->scanned_(address);
        });
    }
    if (std::exchange(exited_, false))
        main_.post([self = shared_from_this()] { self->exitHandler_(); });
    return launch_;
}

void ServerHeadStart::abandon()
{
    // With no grace: the process ends right after.
    if (const auto* process = std::get_if<std::shared_ptr<platform::Process>>(&launch_))
        (*process)->killAndReap();
}

void ServerHeadStart::stopBeforeExit(double graceSeconds)
{
    if (const auto* process = std::get_if<std::shared_ptr<platform::Process>>(&launch_))
        (*process)->stopAndWait(graceSeconds);
}

void ServerHeadStart::scanEnded(const std::optional<platform::Url>& address)
{
    if (scanned_)
        scanned_(address);
    else
        scan_ = address;
}

void ServerHeadStart::serverExited()
{
    if (exitHandler_)
        exitHandler_();
    else
        exited_ = true;
}

} // namespace halvorn
