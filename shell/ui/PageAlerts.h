#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

inline constexpr std::string_view stopAlertsButton = "Don’t Show More Alerts";

// The page's alerts, each a sheet with the page's message and one button.
// A page that shows alert after alert cannot hold the user there: an alert
// that comes within a few seconds of the answer to the one before continues
// a run, and from the third alert of a run on the sheet also offers to stop
// them. Once stopped, the page's alerts are answered at once, unshown, until
// another document takes its place.
class PageAlerts {
public:
    PageAlerts(const platform::MainQueue& clock, platform::Dialogs& dialogs) : clock_(clock), dialogs_(dialogs) {}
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

    // How soon after the last answer an alert continues the run, and from
    // which alert of a run on it can be stopped.
    static constexpr double runGap = 3.0;
    static constexpr int stoppableFrom = 3;

private:
    void answered(unsigned page, bool stop);

    const platform::MainQueue& clock_;
    platform::Dialogs& dialogs_;
    // The sheets that are open, by the order they came in.
    std::map<unsigned, platform::CloseAlert> open_;
    unsigned shown_ = 0;
    unsigned page_ = 0; // counts documents, so an answer that comes late is not taken for the next page's
    int run_ = 0;
    std::optional<double> lastAnswer_;
    bool stopped_ = false;
};

} // namespace halvorn
