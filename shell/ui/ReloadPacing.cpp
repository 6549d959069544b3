/*
 * Paces reloads by how long the page lived since the last one, with one timer at most.
 */
#include "shell/ui/ReloadPacing.h"

#include <algorithm>

namespace halvorn {

void ReloadPacing::processEnded(platform::Task reload)
{
    if (waiting_)
        return;
    // Ends 2 s after each reload wait 0, 1, 2, 4, 8, 16, 30 s; a life of 10 to 60 s keeps the
    // delay.
    if (reloadedAt_) {
        const double lived = main_.now() - *reloadedAt_;
        if (lived < soon)
            delay_ = delay_ == 0 ? firstDelay : std::min(delay_ * 2, longestDelay);
        else if (lived >= calm)
            delay_ = 0;
    }
    if (delay_ == 0)
        return reloadNow(reload);
    waiting_ = main_.schedule(delay_, [this, reload = std::move(reload)] {
        // The timer is spent; dropping it ends the wait before the reload.
        waiting_.reset();
        reloadNow(reload);
    });
}

void ReloadPacing::reloadNow(const platform::Task& reload)
{
    reloadedAt_ = main_.now();
    reload();
}

} // namespace halvorn
