#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"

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
// there: a chooser that comes within a few seconds of the answer to the one
// before continues a run, and from the third chooser of a run on it also
// offers to stop them. Once stopped, the page's downloads are refused at once,
// unasked, until another document takes its place. Main thread only.
class PageDownloads {
public:
    PageDownloads(const platform::MainQueue& clock, platform::Dialogs& dialogs) : clock_(clock), dialogs_(dialogs) {}
    PageDownloads(const PageDownloads&) = delete;
    PageDownloads& operator=(const PageDownloads&) = delete;

    // A download of the page's asks where to go; `done` gets the path, or
    // nothing to refuse it.
    void chooseDestination(const std::string& suggestedName, std::function<void(std::optional<std::string>)> done);
    // A new document is in the page.
    void pageChanged();

    // How soon after the last answer a chooser continues the run, and from
    // which chooser of a run on it can stop the page's downloads.
    static constexpr double runGap = 3.0;
    static constexpr int stoppableFrom = 3;

private:
    struct Waiting {
        std::string suggestedName;
        std::function<void(std::optional<std::string>)> done;
    };
    void showNext();
    void answered(unsigned page, bool stop);

    const platform::MainQueue& clock_;
    platform::Dialogs& dialogs_;
    std::deque<Waiting> waiting_;
    bool showing_ = false;
    unsigned page_ = 0; // counts documents, so an answer that comes late is not taken for the next page's
    int run_ = 0;
    std::optional<double> lastAnswer_;
    bool stopped_ = false;
};

} // namespace halvorn
