#include "platform/Process.h"

#include "platform/glib/ChildLauncher.h"

namespace halvorn::platform {

std::optional<LaunchFailure> startDetached(const LaunchSpec& settings)
{
    // GLib watches every child it starts until it has reaped it, also once
    // nothing here holds it any more.
    auto spawned = spawnChild(settings, ChildRole::Detached);
    if (auto* failure = std::get_if<LaunchFailure>(&spawned))
        return std::move(*failure);
    return std::nullopt;
}

} // namespace halvorn::platform
