#include "platform/gtk/WebProcessWarmUp.h"

#include "platform/glib/GlibHandles.h"

namespace halvorn::gtk {

using platform::GRef;

void startWebProcess(WebKitWebView* view)
{
    // A view made related to another shares its web process, so making one
    // launches the process. The helper goes at once; the process stays with
    // the view.
    GRef<GObject>::adopt(
        G_OBJECT(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr))));
}

} // namespace halvorn::gtk
