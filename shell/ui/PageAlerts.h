#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"
#include "shell/ui/InterruptionRun.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace halvorn {

inline constexpr std::string_view stopAlertsButton = "Don’t Show More Alerts";

// The page's alerts, each a sheet with the page's message and one button.
// A page that shows alert after alert cannot hold the user there: from the
// third alert of a quick run on, the sheet also offers to stop them (see
// InterruptionRun); once stopped, the page's alerts are answered at once,
// unshown, until another document takes its place.
class PageAlerts {
public:
    PageAlerts(const platform::MainQueue& clock, platform::Dialogs& dialogs)
        : dialogs_(dialogs), interruptions_(clock)
    {
    }
    PageAlerts(const PageAlerts&) = delete;
    PageAlerts& operator=(const PageAlerts&) = delete;

    // The page called alert(message); its script goes on once `done` has run.
    void show(const std::string& message, std::function<void()> done);
    // A new document is in the page.
    void pageChanged();
    // Closes every alert of the page that is open, each answered as its OK
    // (an alert asks nothing else): before a reload, which WebKit takes only
    // once the page's script goes on, and when the page's web process ends,
    // since its alerts can no longer be answered.
    void closeAll();

private:
    platform::Dialogs& dialogs_;
    InterruptionRun interruptions_;
    // The sheets that are open, by the order they came in.
    std::map<unsigned, platform::CloseAlert> open_;
    unsigned shown_ = 0;
};

} // namespace halvorn
