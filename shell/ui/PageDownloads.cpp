/*
 * Queues the page's requests for a download destination and puts them to the user one chooser at a
 * time. chooseDestination starts showNext only when no chooser is open; after that, each answer
 * leads through answered to the next one in the queue. A stop empties the queue with refusals.
 */
#include "shell/ui/PageDownloads.h"

#include "platform/UserFolders.h"
#include "shell/ui/WebContent.h"

namespace halvorn {

void PageDownloads::chooseDestination(const std::string& suggestedName,
                                      std::function<void(std::optional<std::string>)> done)
{
    if (interruptions_.stopped())
        return done(std::nullopt);
    waiting_.push_back({suggestedName, std::move(done)});
    if (!showing_)
        showNext();
}

void PageDownloads::showNext()
{
    if (waiting_.empty())
        return;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    const auto shown = interruptions_.next();
    platform::SaveChooserSpec chooser{.startFolder = platform::downloadsFolder(),
                                      .suggestedName = downloadFileName(next.suggestedName),
                                      .placement = platform::AlertPlacement::Sheet};
    if (shown.stoppable)
        chooser.checkBox = std::string(stopDownloadsCheckBox);
    // Set before the call, since an answer given during it clears the flag; set afterwards, it
    // would stay true and later downloads would wait forever.
    showing_ = true;
    dialogs_.chooseSaveFile(chooser, [this, shown, done = std::move(next.done)](platform::SaveChooserAnswer answer) {
        showing_ = false;
        done(std::move(answer.path));
        answered(shown, answer.checked);
    });
}

void PageDownloads::answered(const InterruptionRun::Shown& shown, bool stop)
{
    interruptions_.answered(shown, stop);
    // The queue is swapped out before the refusals run, so a callback that asks again cannot
    // disturb the loop.
    if (interruptions_.stopped()) {
        // The page's downloads that wait for a chooser go no further either.
        for (auto waiting = std::exchange(waiting_, {}); auto& download : waiting)
            download.done(std::nullopt);
        return;
    }
    showNext();
}

void PageDownloads::pageChanged()
{
    interruptions_.pageChanged();
}

} // namespace halvorn
