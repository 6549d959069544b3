#pragma once

#include "platform/glib/GlibHandles.h"

#include <glib.h>

#include <filesystem>

namespace halvorn::platform {

// Halvorn's configuration file, $XDG_CONFIG_HOME/halvorn/halvorn.conf: a key
// file of the user's choices about place names ([Place names]) and
// dictation ([Dictation]).
std::filesystem::path configurationFile();

// What the configuration file holds. It is read at start-up and again at the
// start of each dictation, so never as a FIFO (which would wait for a
// writer), a device or a file of any size: anything but a key file in a
// regular file of at most 64 KiB, links followed, is unreadable.
struct Configuration {
    enum class State { Absent, Unreadable, Loaded };
    State state = State::Absent;
    GUniquePtr<GKeyFile> keys = nullptr; // when loaded
};
Configuration readConfiguration(const std::filesystem::path& file);

} // namespace halvorn::platform
