#pragma once

#include "platform/MainQueue.h"

#include <memory>
#include <optional>

namespace halvorn {

// Brings the page back after its web process ended: one reload for each
// end, at once while ends are rare. A page that ends its process again soon
// after the reload that brought it back is reloaded later each time: 1 s
// later, then twice as long each time, up to 30 s. A page that then runs a
// minute is reloaded at once again.
class ReloadPacing {
public:
    explicit ReloadPacing(platform::MainQueue& main) : main_(main) {}
    ReloadPacing(const ReloadPacing&) = delete;
    ReloadPacing& operator=(const ReloadPacing&) = delete;

    // The page's web process ended; `reload` runs once, now or later. An end
    // while a reload is still waiting is brought back by that reload.
    void processEnded(platform::Task reload);

    static constexpr double soon = 10.0;   // an end this soon after a reload counts against the page
    static constexpr double calm = 60.0;   // a page that runs this long is forgiven
    static constexpr double firstDelay = 1.0;
    static constexpr double longestDelay = 30.0;

private:
    void reloadNow(const platform::Task& reload);

    platform::MainQueue& main_;
    double delay_ = 0;
    std::optional<double> reloadedAt_;
    std::unique_ptr<platform::Timer> waiting_;
};

} // namespace halvorn
