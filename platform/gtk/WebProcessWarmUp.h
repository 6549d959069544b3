#pragma once

#include <webkit/webkit.h>

namespace halvorn::gtk {

// Starts the web process of `view` once the main loop is idle, after the
// window's first frame, unless the view has begun a load by then. WebKit
// launches a view's process only for its first load, and the launch takes a
// few hundred milliseconds; begun early, it overlaps the server's start-up
// instead of following it. The view's history and signals are untouched.
void warmUpWebProcessWhenIdle(WebKitWebView* view);

} // namespace halvorn::gtk
