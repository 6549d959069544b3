#include "platform/gtk/WebProcessWarmUp.h"

#include "platform/glib/GlibHandles.h"

namespace halvorn::gtk {

using platform::GRef;

void warmUpWebProcessWhenIdle(WebKitWebView* view)
{
    auto* target = new GWeakRef;
    g_weak_ref_init(target, view);
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            const auto view = GRef<WebKitWebView>::adopt(
                static_cast<WebKitWebView*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
            if (view && !webkit_web_view_get_uri(view.get())) {
                // A view made related to another shares its web process, so
                // making one launches the process. The helper goes at once;
                // the process stays with the view.
                GRef<GObject>::adopt(G_OBJECT(g_object_ref_sink(
                    g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view.get(), nullptr))));
            }
            return G_SOURCE_REMOVE;
        },
        target,
        [](gpointer data) {
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            delete static_cast<GWeakRef*>(data);
        });
}

} // namespace halvorn::gtk
