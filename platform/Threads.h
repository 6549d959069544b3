#pragma once

#include "platform/MainQueue.h"

namespace halvorn::platform {

// The main queue on the GLib main context of the main thread.
class GlibMainQueue final : public MainQueue {
public:
    void post(Task task) override;
    std::unique_ptr<Timer> schedule(double seconds, Task task) override;
    void postAfter(double seconds, Task task) override;
    double now() const override;
};

// Each submitted task runs on a thread of its own. The threads are not
// joined: a worker may be blocked on a server's output when the application
// ends, and the process exit ends it.
class ThreadBackgroundQueue final : public BackgroundQueue {
public:
    void submit(Task task) override;
};

} // namespace halvorn::platform
