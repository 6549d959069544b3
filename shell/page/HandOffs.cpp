#include "shell/page/HandOffs.h"

#include <algorithm>

namespace halvorn {

HandOffLimit::HandOffLimit(platform::SystemOpener& desktop, const platform::MainQueue& clock, AppLogNotices& notices)
    : desktop_(desktop), clock_(clock), notices_(notices), lastCounted_(clock.now())
{
}

void HandOffLimit::open(const platform::Url& url)
{
    // The allowance grows back with time, up to a whole burst.
    const double now = clock_.now();
    allowance_ = std::min(handOffBurst, allowance_ + (now - lastCounted_) * handOffsPerSecond);
    lastCounted_ = now;
    if (allowance_ < 1) {
        notices_.tellOnce(handOffsDropped);
        return;
    }
    allowance_ -= 1;
    desktop_.open(url);
}

} // namespace halvorn
