#pragma once

#include "platform/MainQueue.h"

#include <optional>

namespace halvorn {

// What keeps a page that interrupts the user again and again (alert after
// alert, download after download) from holding the user there. An
// interruption that comes within `runGap` of the answer to the one before
// continues a run, and from the `stoppableFrom`th of a run on it offers to
// stop them. Once stopped, the page's interruptions are refused unshown
// until another document takes its place. Main thread only.
class InterruptionRun {
public:
    // One interruption, as it is shown.
    struct Shown {
        unsigned page;  // the document it is for: an answer that comes late is not taken for the next one's
        bool stoppable; // whether it offers to stop them
    };

    explicit InterruptionRun(const platform::MainQueue& clock) : clock_(clock) {}

    bool stopped() const { return stopped_; }
    // Counts an interruption that is about to be shown.
    Shown next();
    // Its answer: `stop` when the user chose to stop them, which counts
    // only where it was offered.
    void answered(const Shown& shown, bool stop);
    // A new document is in the page.
    void pageChanged();

    static constexpr double runGap = 3.0;
    static constexpr int stoppableFrom = 3;

private:
    const platform::MainQueue& clock_;
    unsigned page_ = 0; // counts documents
    int run_ = 0;
    std::optional<double> lastAnswer_;
    bool stopped_ = false;
};

} // namespace halvorn
