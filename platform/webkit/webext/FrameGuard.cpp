// Halvorn's web-process extension: the frame guard. WebKitGTK does not tell
// a script-message handler which frame posted a message, and the handlers are
// reachable from every frame. So each frame's posts to either channel are
// wrapped, before they leave the web process, with what the UI process needs
// to know: that the guard saw them, and whether the main frame posted them
// (see FrameGuard.h). A sub-frame's posts carry nothing of what it posted.

#include "platform/webkit/webext/FrameGuard.h"

#include "platform/glib/GlibHandles.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace {

using halvorn::platform::GRef;

struct Guard {
    std::string token;
    std::string plainChannel;
    std::string replyChannel;
};

// Runs in each new window object, before any script of the frame, so every
// intrinsic it uses is still the realm's own. It leaves no code of its own
// on the road of a sub-frame's post: the frame's postMessage methods become
// functions bound, here and now, to their handler and to a fixed marker in
// place of what the frame posts. A bound function calls its target without
// looking anything up, and nothing can unbind it. The main frame's posts only
// wrap their value, calling nothing but a bound function.
//
// WebKit makes a fresh handler object, without the guard's methods, once
// nothing holds the old one; so the prototype's method, which lives as long
// as the frame's window, holds both handlers among its bound arguments
// (postMessage takes only the first).
constexpr char installer[] =
    "(function (isMainFrame, token, plainName, replyName) {"
    "  'use strict';"
    "  var handlers = window.webkit && window.webkit.messageHandlers;"
    "  var bridge = handlers && handlers[replyName];"
    "  if (!bridge) return;"
    "  var plain = handlers[plainName];"
    "  var prototype = Object.getPrototypeOf(bridge);"
    "  var post = prototype.postMessage;"
    "  var seal = function (object, method) {"
    "    Object.defineProperty(object, 'postMessage', { value: method, writable: false, enumerable: true, configurable: false });"
    "  };"
    "  var marker = { " HALVORN_GUARD_TOKEN_KEY ": token, " HALVORN_GUARD_FRAME_KEY ": '" HALVORN_GUARD_SUB_FRAME "' };"
    "  var fromMainFrame = function (handler) {"
    "    var postFromMain = post.bind(handler);"
    "    return function (body) {"
    "      'use strict';"
    "      return postFromMain({ " HALVORN_GUARD_TOKEN_KEY ": token, " HALVORN_GUARD_FRAME_KEY ": '" HALVORN_GUARD_MAIN_FRAME "', " HALVORN_GUARD_BODY_KEY ": body });"
    "    };"
    "  };"
    // A post through the prototype, with any handler or none as its target, is a sub-frame's.
    "  var refused = post.bind(bridge, marker, plain);"
    "  seal(prototype, refused);"
    "  seal(bridge, isMainFrame ? fromMainFrame(bridge) : refused);"
    "  if (plain) seal(plain, isMainFrame ? fromMainFrame(plain) : post.bind(plain, marker));"
    "})";

// Runs in each new window object of a sub-frame, before any script of the
// frame. WebKit's permission request does not say which frame asks for the
// camera, and the UI process grants it only to a page of the server; so a
// frame of another origin than its page's (a sandboxed one, of an opaque
// origin) is refused here, as the UI process refuses one: its requests are
// rejected before they leave the web process. The frame's script can reach
// no other realm's request: its own frames are refused alike, and other
// origins' realms are out of its reach.
constexpr char cameraGuard[] =
    "(function (pageAddress) {"
    "  'use strict';"
    "  var own;"
    "  try { own = new URL(pageAddress).origin; } catch (error) { own = 'null'; }"
    "  if (own !== 'null' && self.origin === own) return;"
    "  var Refusal = DOMException;"
    "  var rejected = Promise.reject.bind(Promise);"
    "  var message = 'The request is not allowed by the user agent or the platform in the current context, possibly because the user denied permission.';"
    "  var refused = function () { return rejected(new Refusal(message, 'NotAllowedError')); };"
    "  var refusedWithCallbacks = function (constraints, granted, denied) {"
    "    if (typeof denied === 'function') denied(new Refusal(message, 'NotAllowedError'));"
    "  };"
    "  var seal = function (object, name, method) {"
    "    if (object && name in object)"
    "      Object.defineProperty(object, name, { value: method, writable: false, enumerable: true, configurable: false });"
    "  };"
    "  seal(window.MediaDevices && MediaDevices.prototype, 'getUserMedia', refused);"
    "  seal(Navigator.prototype, 'getUserMedia', refusedWithCallbacks);"
    "  seal(Navigator.prototype, 'webkitGetUserMedia', refusedWithCallbacks);"
    "})";

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    const auto* guard = static_cast<const Guard*>(data);
    const auto context = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (const auto install = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), installer, -1))) {
        GRef<JSCValue>::adopt(jsc_value_function_call(install.get(), G_TYPE_BOOLEAN, webkit_frame_is_main_frame(frame),
                                                      G_TYPE_STRING, guard->token.c_str(), G_TYPE_STRING,
                                                      guard->plainChannel.c_str(), G_TYPE_STRING,
                                                      guard->replyChannel.c_str(), G_TYPE_NONE));
    }
    // A guard that failed to install leaves the frame's posts unwrapped, and
    // the UI process refuses those.
    jsc_context_clear_exception(context.get());
    if (webkit_frame_is_main_frame(frame))
        return;
    if (const auto install = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), cameraGuard, -1))) {
        const char* pageAddress = webkit_web_page_get_uri(page);
        GRef<JSCValue>::adopt(jsc_value_function_call(install.get(), G_TYPE_STRING, pageAddress ? pageAddress : "",
                                                      G_TYPE_NONE));
    }
    jsc_context_clear_exception(context.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*,
                                                                                       const GVariant*);

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                                                       const GVariant* data)
{
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(HALVORN_GUARD_DATA_TYPE)))
        return;
    const char *token = nullptr, *plain = nullptr, *reply = nullptr;
    g_variant_get(variant, "(&s&s&s)", &token, &plain, &reply);
    // The guard lives as long as the web process.
    auto* guard = new Guard{.token = token, .plainChannel = plain, .replyChannel = reply};
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared), guard);
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
                         // Sent before any script of the page runs, so it reaches the
                         // view before any of the page's messages.
                         webkit_web_page_send_message_to_view(page, webkit_user_message_new(HALVORN_GUARD_PRESENT_MESSAGE, nullptr),
                                                              nullptr, nullptr, nullptr);
                     }),
                     nullptr);
}
