#pragma once

#include <webkit/webkit.h>

namespace halvorn::gtk {

// Starts the web process of `view` now. WebKit launches a view's process
// only for its first load, and the launch takes a couple of hundred
// milliseconds; begun as soon as the view exists, it overlaps the server's
// start-up and the window's first frame instead of following them. The
// view's history and signals are untouched.
void startWebProcess(WebKitWebView* view);

} // namespace halvorn::gtk
