#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"
#include "shell/ui/InterruptionRun.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

inline constexpr std::string_view stopDownloadsCheckBox = "Don’t Offer More Downloads";

// Where the page's downloads are saved: GTK's save chooser, a sheet in the
// Downloads folder offering the page's suggestion as a plain file name, one
// at a time. A page that starts download after download cannot hold the user
// there: from the third chooser of a quick run on, it also offers to stop
// them (see InterruptionRun); once stopped, the page's downloads are refused
// at once, unasked, until another document takes its place. Main thread only.
class PageDownloads {
public:
    PageDownloads(const platform::MainQueue& clock, platform::Dialogs& dialogs)
        : dialogs_(dialogs), interruptions_(clock)
    {
    }
    PageDownloads(const PageDownloads&) = delete;
    PageDownloads& operator=(const PageDownloads&) = delete;

    // A download of the page's asks where to go; `done` gets the path, or
    // nothing to refuse it.
    void chooseDestination(const std::string& suggestedName, std::function<void(std::optional<std::string>)> done);
    // A new document is in the page.
    void pageChanged();

private:
    struct Waiting {
        std::string suggestedName;
        std::function<void(std::optional<std::string>)> done;
    };
    void showNext();
    void answered(const InterruptionRun::Shown& shown, bool stop);

    platform::Dialogs& dialogs_;
    InterruptionRun interruptions_;
    std::deque<Waiting> waiting_;
    bool showing_ = false;
};

} // namespace halvorn
