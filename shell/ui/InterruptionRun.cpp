/*
 * Decides from the time since the last answer whether an interruption continues a run, and drops
 * answers meant for an earlier document.
 */
#include "shell/ui/InterruptionRun.h"

namespace halvorn {

InterruptionRun::Shown InterruptionRun::next()
{
    // Interruptions each 2 s after the previous answer count 1, 2, 3, and the third is stoppable;
    // a gap of exactly 3 s starts again at 1.
    const bool continuesRun = lastAnswer_ && clock_.now() - *lastAnswer_ < runGap;
    run_ = continuesRun ? run_ + 1 : 1;
    return {.page = page_, .stoppable = run_ >= stoppableFrom};
}

void InterruptionRun::answered(const Shown& shown, bool stop)
{
    if (shown.page != page_)
        return;
    lastAnswer_ = clock_.now();
    stopped_ = shown.stoppable && stop;
}

void InterruptionRun::pageChanged()
{
    ++page_;
    run_ = 0;
    lastAnswer_.reset();
    stopped_ = false;
}

} // namespace halvorn
