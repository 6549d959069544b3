#include "shell/ui/PageDownloads.h"

#include "platform/UserFolders.h"
#include "shell/ui/WebContent.h"

namespace halvorn {

void PageDownloads::chooseDestination(const std::string& suggestedName,
                                      std::function<void(std::optional<std::string>)> done)
{
    if (stopped_)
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
    const bool continuesRun = lastAnswer_ && clock_.now() - *lastAnswer_ < runGap;
    run_ = continuesRun ? run_ + 1 : 1;
    const bool stoppable = run_ >= stoppableFrom;
    platform::SaveChooserSpec chooser{.startFolder = platform::downloadsFolder(),
                                      .suggestedName = downloadFileName(next.suggestedName),
                                      .placement = platform::AlertPlacement::Sheet};
    if (stoppable)
        chooser.checkBox = std::string(stopDownloadsCheckBox);
    showing_ = true;
    dialogs_.chooseSaveFile(chooser, [this, page = page_, stoppable,
                                      done = std::move(next.done)](platform::SaveChooserAnswer answer) {
        showing_ = false;
        done(std::move(answer.path));
        answered(page, stoppable && answer.checked);
    });
}

void PageDownloads::answered(unsigned page, bool stop)
{
    if (page == page_) {
        lastAnswer_ = clock_.now();
        stopped_ = stop;
    }
    if (stopped_) {
        // The page's downloads that wait for a chooser go no further either.
        for (auto waiting = std::exchange(waiting_, {}); auto& download : waiting)
            download.done(std::nullopt);
        return;
    }
    showNext();
}

void PageDownloads::pageChanged()
{
    ++page_;
    run_ = 0;
    lastAnswer_.reset();
    stopped_ = false;
}

} // namespace halvorn
