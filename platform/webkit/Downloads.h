#pragma once

#include "platform/Ui.h"
#include "platform/glib/SignalConnection.h"

#include <webkit/webkit.h>

#include <memory>
#include <vector>

namespace halvorn::webkit {

// The main web view's downloads on WebKitGTK. Each one asks the delegate
// where to save it, and is cancelled when the answer is nothing. WebKit
// empties the file it is told to write as soon as the transfer starts, so the
// transfer goes to a new file beside the chosen one, which takes the chosen
// name only once it is complete: a failed download leaves no partial file,
// and the file it was to replace is still there.
class Downloads {
public:
    Downloads(WebKitWebView* view, platform::WebViewDelegate& delegate);
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    ~Downloads();

private:
    class Transfer;

    WebKitWebView* view_;
    platform::WebViewDelegate& delegate_;
    std::vector<std::shared_ptr<Transfer>> transfers_;
    platform::SignalConnection started_;
};

} // namespace halvorn::webkit
