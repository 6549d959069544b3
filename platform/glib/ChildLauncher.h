#pragma once

#include "platform/Process.h"
#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>

#include <variant>

namespace halvorn::platform {

// What a child is to its starter: one it supervises, which ends with it and
// may lead a group of its own, or one it leaves to run on in a session of
// its own.
enum class ChildRole { Supervised, Detached };

// Starts the child a LaunchSpec describes, on the calling thread, with
// GSubprocess: it gets the three standard streams and no other descriptor,
// no blocked signals and every signal's default action. A supervised child
// is asked to end (SIGTERM) by the kernel when the calling thread ends. An
// executable that cannot be run fails here, with the system's text for it.
std::variant<GRef<GSubprocess>, LaunchFailure> spawnChild(const LaunchSpec& settings, ChildRole role);

} // namespace halvorn::platform
