#include "shell/ui/PageAlerts.h"

namespace halvorn {

void PageAlerts::show(const std::string& message, std::function<void()> done)
{
    if (stopped_)
        return done();
    const bool continuesRun = lastAnswer_ && clock_.now() - *lastAnswer_ < runGap;
    run_ = continuesRun ? run_ + 1 : 1;
    platform::AlertSpec alert{.message = message,
                              .style = platform::AlertStyle::Informational,
                              .placement = platform::AlertPlacement::Sheet};
    // With no buttons of its own the sheet has the platform's one default button.
    const bool stoppable = run_ >= stoppableFrom;
    if (stoppable)
        alert.buttons = {"OK", std::string(stopAlertsButton)};
    const unsigned id = shown_++;
    open_.emplace(id, nullptr);
    auto close = dialogs_.showAlert(alert, [this, id, page = page_, stoppable, done = std::move(done)](std::size_t button) {
        open_.erase(id);
        answered(page, stoppable && button == 1);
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

void PageAlerts::answered(unsigned page, bool stop)
{
    if (page != page_)
        return;
    lastAnswer_ = clock_.now();
    stopped_ = stop;
}

void PageAlerts::pageChanged()
{
    ++page_;
    run_ = 0;
    lastAnswer_.reset();
    stopped_ = false;
}

} // namespace halvorn
