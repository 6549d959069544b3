#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace halvorn::testing {

// Runs the thread's default main context until the condition holds, looking
// at it after every event and every 10 ms (for conditions that ask another
// process). The bound only keeps a broken test from hanging; it is no claim
// about speed.
inline bool iterateUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30))
{
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto overdue = std::chrono::steady_clock::now() + bound;
    bool held = condition();
    while (!held && std::chrono::steady_clock::now() < overdue) {
        g_main_context_iteration(nullptr, TRUE);
        held = condition();
    }
    g_source_remove(tick);
    return held;
}

} // namespace halvorn::testing
