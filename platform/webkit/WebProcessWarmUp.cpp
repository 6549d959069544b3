#include "platform/webkit/WebProcessWarmUp.h"

namespace halvorn::webkit {

using platform::GRef;

GRef<WebKitWebView> startWebProcess(WebKitWebContext* context)
{
    auto view = GRef<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr))));
    // A view made related to another shares its web process, so making one
    // launches the process. The helper goes at once.
    GRef<GObject>::adopt(
        G_OBJECT(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view.get(), nullptr))));
    return view;
}

} // namespace halvorn::webkit
