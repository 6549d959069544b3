#include "platform/Threads.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace halvorn::platform {

namespace {

guint milliseconds(double seconds)
{
    return static_cast<guint>(std::lround(std::max(0.0, seconds) * 1000.0));
}

class GlibTimer final : public Timer {
public:
    GlibTimer(double seconds, Task task) : task_(std::move(task))
    {
        sourceId_ = g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), &GlibTimer::fire, this, nullptr);
    }
    GlibTimer(const GlibTimer&) = delete;
    GlibTimer& operator=(const GlibTimer&) = delete;
    ~GlibTimer() override
    {
        if (sourceId_ != 0)
            g_source_remove(sourceId_);
    }

private:
    static gboolean fire(gpointer data)
    {
        auto* self = static_cast<GlibTimer*>(data);
        self->sourceId_ = 0;
        // The task may destroy this timer (a timer that replaces itself), so
        // nothing of it is touched once the task has started.
        auto task = std::move(self->task_);
        task();
        return G_SOURCE_REMOVE;
    }

    Task task_;
    guint sourceId_ = 0;
};

} // namespace

void GlibMainQueue::post(Task task)
{
    // An idle source per task, always dispatched in a later turn, even when
    // posted from the main thread; sources of one priority run in the order
    // they were added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

std::unique_ptr<Timer> GlibMainQueue::schedule(double seconds, Task task)
{
    return std::make_unique<GlibTimer>(seconds, std::move(task));
}

void GlibMainQueue::postAfter(double seconds, Task task)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds(seconds),
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

double GlibMainQueue::now() const
{
    // The main context's timeouts are counted on the monotonic clock.
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

void ThreadBackgroundQueue::submit(Task task)
{
    std::thread(std::move(task)).detach();
}

} // namespace halvorn::platform
