#pragma once

// Audio for the speech tests: sentences spoken by espeak-ng, read as the
// audio tap receives them, and the GLib main loop run until something
// happened.

#include "platform/Speech.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "platform/gstreamer/GstAudioEngine.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::testing {

// Runs the main loop until `done`, or fails after a generous while so that
// a fault shows as a failure rather than a hang.
inline void runUntil(const std::function<bool()>& done, unsigned seconds = 60)
{
    bool gaveUp = false;
    const auto guard = g_timeout_add_seconds(
        seconds,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &gaveUp);
    while (!done() && !gaveUp)
        g_main_context_iteration(nullptr, TRUE);
    if (!gaveUp)
        g_source_remove(guard);
    ASSERT_FALSE(gaveUp) << "gave up waiting";
}

// Runs whatever the main loop already has to do.
inline void settle()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Starts the engine and runs the main loop until the start is answered: none
// when the input works, else the reason it failed to start.
inline std::optional<std::string> startAndWait(platform::AudioEngine& engine)
{
    std::optional<std::optional<std::string>> answer;
    engine.start([&](std::optional<std::string> failure) { answer = std::move(failure); });
    runUntil([&] { return answer.has_value(); });
    return answer.value_or("no answer");
}

// A WAV of `text` (SSML) spoken by espeak-ng in `voice`, or nothing when
// espeak-ng is missing.
inline std::optional<std::filesystem::path> speak(const std::filesystem::path& file, const char* voice,
                                                  const char* text)
{
    const std::string path = file.string();
    const char* argv[] = {"espeak-ng", "-v", voice, "-s", "175", "-m", "-w", path.c_str(), text, nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return file;
}

inline std::string fileSource(const std::filesystem::path& file)
{
    return "filesrc location=\"" + file.string() + "\" ! wavparse";
}

// A recording, or its first `seconds`, as the tap receives it.
inline std::vector<platform::AudioBuffer> capture(const std::filesystem::path& file, double seconds = 3600)
{
    gstreamer::GstAudioEngine engine(fileSource(file), pocketsphinx::decodingSampleRate);
    std::mutex mutex;
    std::vector<platform::AudioBuffer> buffers;
    std::size_t frames = 0;
    bool ended = false;
    const auto wanted = static_cast<std::size_t>(seconds * pocketsphinx::decodingSampleRate);
    engine.installTap(
        1024,
        [&](platform::AudioBuffer buffer) {
            std::lock_guard lock(mutex);
            if (frames >= wanted)
                return;
            frames += buffer.samples.size();
            buffers.push_back(std::move(buffer));
        },
        [&](std::optional<std::string> failure) {
            std::lock_guard lock(mutex);
            EXPECT_FALSE(failure) << *failure;
            ended = true;
        });
    engine.prepare();
    EXPECT_EQ(startAndWait(engine), std::nullopt);
    runUntil([&] {
        std::lock_guard lock(mutex);
        return ended || frames >= wanted;
    });
    engine.removeTap();
    engine.stop();
    return buffers;
}

} // namespace halvorn::testing
