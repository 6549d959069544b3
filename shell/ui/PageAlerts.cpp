/*
 * Keeps count of alerts that follow closely on an answer and, once the user stops them, runs their
 * callbacks unshown.
 */
#include "shell/ui/PageAlerts.h"

namespace halvorn {

void PageAlerts::show(const std::string& message, std::function<void()> done)
{
    if (stopped_)
        return done();
    // An alert 2.9 s after the answer continues the run; at exactly 3 s it starts a new one.
    const bool continuesRun = lastAnswer_ && clock_.now() - *lastAnswer_ < runGap;
    run_ = continuesRun ? run_ + 1 : 1;
    platform::AlertSpec alert{.message = message,
                              .style = platform::AlertStyle::Informational,
                              .placement = platform::AlertPlacement::Sheet};
    // With no buttons of its own the sheet has the platform's one default button.
    const bool stoppable = run_ >= stoppableFrom;
    if (stoppable)
        alert.buttons = {"OK", std::string(stopAlertsButton)};
    // The page number is copied, so after pageChanged() a late answer still runs done but changes
    // no state.
    dialogs_.showAlert(alert, [this, page = page_, stoppable, done = std::move(done)](std::size_t button) {
        answered(page, stoppable && button == 1);
        done();
    });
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
