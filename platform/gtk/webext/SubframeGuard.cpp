// Halvorn's web-process extension. WebKitGTK does not tell a script-message
// handler which frame posted a message, and the handlers are reachable from
// every frame. So in every frame but the main one, posts to the reply channel
// are replaced, before they leave the frame, by a marker the shell refuses.
// Other channels are left as they are.

#include "platform/gtk/webext/SubframeMark.h"

#include <webkit/webkit-web-process-extension.h>

namespace {

// Runs in the frame's own script world before any script of its own. The
// handler object is the same for every lookup in a frame, so comparing with
// it tells the reply channel apart; the replaced method cannot be restored.
constexpr char guardScript[] =
    "(function () {"
    "  var handlers = window.webkit && window.webkit.messageHandlers;"
    "  var bridge = handlers && handlers.hvBridge;"
    "  if (!bridge) return;"
    "  var prototype = Object.getPrototypeOf(bridge);"
    "  var post = prototype.postMessage;"
    "  var guarded = function (body) {"
    "    if (this === bridge) return post.call(this, { '" HALVORN_SUBFRAME_MARK "': true });"
    "    return post.call(this, body);"
    "  };"
    "  Object.defineProperty(prototype, 'postMessage', { value: guarded, writable: false, configurable: false });"
    "  Object.defineProperty(bridge, 'postMessage', { value: guarded, writable: false, configurable: false });"
    "})();";

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer)
{
    if (webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* result = jsc_context_evaluate(context, guardScript, -1);
    g_clear_object(&result);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*);

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     nullptr);
}
