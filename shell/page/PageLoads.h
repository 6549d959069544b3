#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"
#include "platform/Url.h"

#include <memory>
#include <optional>

namespace halvorn {

// The main frame's loads: the shell's own requests, and what WebKit's events
// mean. WebKit finishes failed loads too, puts a blank page in place of an
// address it refuses (a blocked port), keeps the page that is shown when a
// later navigation fails, has no time limit of its own and never takes a
// reload into a page whose script spins; the rules for all of that live
// here, on the main queue's clock. The web view only reports WebKit's events
// and carries out what is decided here.
//
// "Halvorn couldn’t reach its page." belongs in the window only while no
// page is shown there: when the first load failed, or a refused address
// blanked the page. A failed navigation away from a page that is shown
// leaves it usable, and Reload then reloads that page; the one failure told
// over a page that is shown is that of the user's own reload of it, which
// is all the user asked for.
class PageLoads {
public:
    // What an event of a load comes to for the shell.
    struct Outcome {
        enum class Kind {
            None,
            Completed,   // a load completed
            Unreachable, // the load of `address` failed where it leaves the user nothing
        } kind = Kind::None;
        std::optional<platform::Url> address = std::nullopt;
    };

    explicit PageLoads(platform::MainQueue& main) : main_(main) {}
    PageLoads(const PageLoads&) = delete;
    PageLoads& operator=(const PageLoads&) = delete;

    // The main web view, once the window is made.
    void setWeb(std::weak_ptr<platform::WebView> web) { web_ = std::move(web); }

    // The shell's requests. Both are held to `limit`. A reload reloads the
    // page that is shown or, with none, loads again what was asked for last;
    // with neither it does nothing.
    void load(const platform::Url& url);
    void reload();

    // WebKit's events of the main frame's loads.
    void started();
    Outcome committed(const std::optional<platform::Url>& url);
    Outcome failed(const std::optional<platform::Url>& url, platform::LoadFailure failure);
    Outcome finished();

    // How long a load the shell asked for may take; how long a reload may
    // wait for its load to begin before the page's web process counts as
    // stuck, and is ended so that the page starts again in a new one.
    static constexpr double limit = 60.0;
    static constexpr double stuckReload = 5.0;

private:
    // A load or reload the shell asked for, until its load begins.
    struct Request {
        std::optional<platform::Url> address; // a reload of the page shown has none
    };
    void startReload(platform::WebView& web);

    platform::MainQueue& main_;
    std::weak_ptr<platform::WebView> web_;
    // A document of a load that was not refused is in the page.
    bool shown_ = false;
    // What a reload loads while no page is shown.
    std::optional<platform::Url> retry_;
    std::optional<Request> requested_;
    // The load in progress, as far as its events tell.
    struct Load {
        std::optional<Request> request; // the shell's, or none for the page's own navigation
        bool ended = false;             // it failed or was refused, and was told so
        bool timedOut = false;          // stopped here for taking too long
    } load_;
    std::unique_ptr<platform::Timer> limit_;
    std::unique_ptr<platform::Timer> stuck_;
};

} // namespace halvorn
