#pragma once

#include "platform/glib/GlibHandles.h"

#include <webkit/webkit.h>

namespace halvorn::webkit {

// A view on `context` whose web process is being launched now. WebKit
// launches a view's process only for its first load, and the launch takes a
// couple of hundred milliseconds; begun before the window and the page are
// wanted, it overlaps the server's start-up and the rest of the desktop's.
// A view made with this one as its related view shares its process, which
// stays with that view when this one goes.
platform::GRef<WebKitWebView> startWebProcess(WebKitWebContext* context);

} // namespace halvorn::webkit
