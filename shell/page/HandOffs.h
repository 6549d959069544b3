#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"
#include "platform/Url.h"
#include "shell/core/AppLogNotices.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn {

// The roads by which a page asks the desktop to open an address that is not
// the server's.
enum class HandOffRoad {
    Link,        // a navigation that leaves the server: a link, a form, a redirect, a frame's load
    Popup,       // a request for a new window
    OpenMessage, // the plain channel's open
};

struct HandOffRequest {
    platform::Url url;
    HandOffRoad road;
    platform::StartedBy startedBy = platform::StartedBy::Script;
};

// What the desktop may be handed for a page's request, or nothing:
// - web addresses (http, https), by every road;
// - mail addresses, by links and pop-ups, without the query fields that
//   name files to attach ("attach", "attachment", in any letter case, their
//   names percent-encoded or not), which some mail clients attach unasked;
// - any other scheme only by a pop-up that a user gesture started, and never
//   a scheme that names local content, a help page, a remote shell, a
//   page-only URL or anything the desktop's virtual file system serves
//   (`fileSystemSchemes`): the desktop would open or run a file of the
//   page's choosing.
std::optional<platform::Url> handOffAddress(const HandOffRequest& request,
                                            const std::vector<std::string>& fileSystemSchemes);

inline constexpr double handOffBurst = 5;
inline constexpr double handOffsPerSecond = 2;
inline constexpr std::string_view handOffsDropped =
    "The page hands the desktop more than 2 addresses a second: those beyond are dropped.";

// The one way from a page to the desktop's opener. What `handOffAddress`
// allows is handed on, all roads together at most a burst of five and then
// two a second, so no page can flood the desktop with browsers or
// applications; what comes faster is dropped, and app.log says so once. The
// shell's own requests (the user guide) do not come this way. Main thread
// only.
class PageHandOffs {
public:
    PageHandOffs(platform::SystemOpener& desktop, const platform::MainQueue& clock, AppLogNotices& notices,
                 std::vector<std::string> fileSystemSchemes);
    PageHandOffs(const PageHandOffs&) = delete;
    PageHandOffs& operator=(const PageHandOffs&) = delete;

    // Answers whether a page may hand the address on, whether or not the
    // limit let it through this time.
    bool offer(const HandOffRequest& request);

private:
    bool withinLimit();

    platform::SystemOpener& desktop_;
    const platform::MainQueue& clock_;
    AppLogNotices& notices_;
    const std::vector<std::string> fileSystemSchemes_;
    double allowance_ = handOffBurst;
    double lastCounted_;
};

} // namespace halvorn
