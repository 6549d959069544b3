#pragma once

#include "platform/MainQueue.h"
#include "platform/Ui.h"
#include "shell/core/AppLogNotices.h"

#include <string_view>

namespace halvorn {

inline constexpr double handOffBurst = 5;
inline constexpr double handOffsPerSecond = 2;
inline constexpr std::string_view handOffsDropped =
    "The page hands the desktop more than 2 addresses a second: those beyond are dropped.";

// Hands to the desktop what pages ask it to open (links that leave the
// server, pop-ups, the page's open message), all of them together at most a
// burst of five and then two a second, so no page can flood the desktop with
// browsers or applications. What comes faster is dropped, and app.log says
// so once. Main thread only.
class HandOffLimit final : public platform::SystemOpener {
public:
    HandOffLimit(platform::SystemOpener& desktop, const platform::MainQueue& clock, AppLogNotices& notices);
    void open(const platform::Url& url) override;

private:
    platform::SystemOpener& desktop_;
    const platform::MainQueue& clock_;
    AppLogNotices& notices_;
    double allowance_ = handOffBurst;
    double lastCounted_;
};

} // namespace halvorn
