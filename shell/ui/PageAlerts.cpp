#include "shell/ui/PageAlerts.h"

namespace halvorn {

void PageAlerts::show(const std::string& message, std::function<void()> done)
{
    if (interruptions_.stopped())
        return done();
    const auto shown = interruptions_.next();
    platform::AlertSpec alert{.message = message,
                              .style = platform::AlertStyle::Informational,
                              .placement = platform::AlertPlacement::Sheet};
    // With no buttons of its own the sheet has the platform's one default button.
    if (shown.stoppable)
        alert.buttons = {"OK", std::string(stopAlertsButton)};
    const unsigned id = shown_++;
    open_.emplace(id, nullptr);
    auto close = dialogs_.showAlert(alert, [this, id, shown, done = std::move(done)](std::size_t button) {
        open_.erase(id);
        interruptions_.answered(shown, button == 1);
        done();
    });
    // An alert answered at once is no longer open.
    if (const auto open = open_.find(id); open != open_.end())
        open->second = std::move(close);
}

void PageAlerts::closeAll()
{
    // Each answer takes its alert off the list.
    while (!open_.empty()) {
        auto close = std::move(open_.begin()->second);
        open_.erase(open_.begin());
        if (close)
            close();
    }
}

void PageAlerts::pageChanged()
{
    interruptions_.pageChanged();
}

} // namespace halvorn
