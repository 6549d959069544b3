#pragma once

#include <glib.h>

#include <functional>

namespace halvorn::testing {

// Runs the thread's default main context until the condition holds, which
// only work dispatched there can change. The bound only keeps a broken test
// from hanging; it is no claim about speed.
inline bool iterateUntil(const std::function<bool()>& condition, guint boundSeconds = 30)
{
    bool overdue = false;
    const guint bound = g_timeout_add_seconds(
        boundSeconds,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &overdue);
    while (!condition() && !overdue)
        g_main_context_iteration(nullptr, TRUE);
    if (!overdue)
        g_source_remove(bound);
    return condition();
}

} // namespace halvorn::testing
