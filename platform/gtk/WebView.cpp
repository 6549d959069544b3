/*
 * Wraps one WebKitWebView and translates between its signals and the delegate. The constructor
 * prepares scripts, message channels and settings, makes the view with them and then connects the
 * handlers, which get this object as their data. Answers that may come later, such as chosen files
 * or a closed alert, hold references to the WebKit objects they complete. Loading shares one timer
 * id, where 0 means that no timer runs. Evaluation callbacks share the alive_ flag, which the
 * destructor clears so that a late result is dropped.
 */
#include "platform/gtk/WebView.h"

#include "platform/gtk/ScriptMessages.h"

#include <cmath>

namespace halvorn::gtk {

using platform::GRef;
using platform::GUniquePtr;

namespace {

// Absent for a null URI, which a view has before its first load, as well as for one that does not
// parse.
std::optional<platform::Url> urlOf(const char* uri)
{
    return uri ? platform::Url::parse(uri) : std::nullopt;
}

std::optional<platform::Url> requestUrl(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? urlOf(webkit_uri_request_get_uri(request)) : std::nullopt;
}

} // namespace

WebView::WebView(const platform::MainWindowSpec& wanted, WebKitWebView* related, platform::WebViewDelegate& delegate)
    : delegate_(delegate), content_(GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new()))
{
    // Injected at document start, the scripts run before the page's own, and only in the top
    // frame. The content manager keeps its own reference, so ours is dropped.
    for (const auto& script : wanted.userScripts) {
        WebKitUserScript* user = webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user);
        webkit_user_script_unref(user);
    }
    // The names registered here must match the details of the signals connected below: messages on
    // a channel "x" arrive as script-message-received::x.
    webkit_user_content_manager_register_script_message_handler(content_.get(), wanted.plainChannel.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), wanted.replyChannel.c_str(),
                                                                           nullptr);

    GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), wanted.scriptsCanOpenWindows);
    webkit_settings_set_enable_developer_extras(settings.get(), wanted.inspectable);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);

    // A related view shares its web process with the new one; null gives no such tie. The new
    // widget is floating, so it is sunk before the handle adopts it.
    view_ = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_.get(), "settings",
                     settings.get(), nullptr))));
    // Where the page paints no background, whatever lies behind the view shows through.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &transparent);

    connect("decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
                return static_cast<WebView*>(self)->decidePolicy(decision, type);
            }));
    // Links that target a new window come as a new-window decision, which is
    // refused after the shell has answered it; a script's window.open comes
    // here instead. Either way no second view is ever made.
    connect("create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                static_cast<WebView*>(self)->delegate_.createWebView(requestUrl(action));
                return nullptr;
            }));
    connect("load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                static_cast<WebView*>(self)->loadChanged(event);
            }));
    // FALSE leaves WebKit to show its own error page. WebKit follows a failure with
    // WEBKIT_LOAD_FINISHED, so loadChanged, and through it the delegate, also hears of loads that
    // failed.
    connect("load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
                static_cast<WebView*>(self)->cancelLoadTimeout();
                return FALSE;
            }));
    connect("run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
                return static_cast<WebView*>(self)->runFileChooser(request);
            }));
    connect("script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
                return static_cast<WebView*>(self)->scriptDialog(dialog);
            }));
    connect("permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
                return static_cast<WebView*>(self)->permissionRequest(request);
            }));
    connect("web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                static_cast<WebView*>(self)->delegate_.webContentProcessDidTerminate();
            }));
    const std::string plainSignal = "script-message-received::" + wanted.plainChannel;
    connect(plainSignal.c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer self) {
                static_cast<WebView*>(self)->plainMessage(value);
            }),
            G_OBJECT(content_.get()));
    const std::string replySignal = "script-message-with-reply-received::" + wanted.replyChannel;
    connect(replySignal.c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
                return static_cast<WebView*>(self)->replyMessage(value, reply);
            }),
            G_OBJECT(content_.get()));
}

// The timer and the signal handlers hold this object as a plain pointer, so both go before the
// members are destroyed. An evaluation in progress cannot be withdrawn here; its callback finds
// the shared flag false instead.
WebView::~WebView()
{
    *alive_ = false;
    cancelLoadTimeout();
    signals_.clear();
}

// Without an instance the signal is the view's; the message signals pass the content manager,
// which emits them.
void WebView::connect(const char* signal, GCallback callback, GObject* instance)
{
    signals_.emplace_back(instance ? instance : G_OBJECT(view_.get()), signal, callback, this);
}

gboolean WebView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    // A response decision is not a navigation decision, so it must leave before the cast below.
    // FALSE gives it WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const auto url = requestUrl(webkit_navigation_policy_decision_get_navigation_action(navigation));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        delegate_.createWebView(url);
        return TRUE;
    }
    // The URL may be absent here, and the delegate decides on that case too. Either way the
    // decision is settled at once, and TRUE tells WebKit so.
    if (delegate_.decidePolicy(url) == platform::NavigationDecision::Allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebView::loadChanged(WebKitLoadEvent event)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // The timer goes before the delegate is told: if the delegate starts another load from there,
    // cancelling afterwards would remove the new load's timer.
    cancelLoadTimeout();
    delegate_.didFinishNavigation();
}

gboolean WebView::runFileChooser(WebKitFileChooserRequest* request)
{
    // The panel may answer after this handler has returned. The reference keeps the request alive
    // until then, and TRUE promises WebKit that an answer will come.
    auto held = GRef<WebKitFileChooserRequest>::retain(request);
    delegate_.runOpenPanel(webkit_file_chooser_request_get_select_multiple(request),
                           [held](std::optional<std::vector<std::string>> chosen) {
                               // An absent list means that the panel was dismissed. The request
                               // must be cancelled then, or the page's file input would go on
                               // waiting.
                               if (!chosen) {
                                   webkit_file_chooser_request_cancel(held.get());
                                   return;
                               }
                               // The pointers borrow from `chosen`, which lives until the call
                               // below is over. The array must end in null.
                               std::vector<const char*> files;
                               for (const auto& path : *chosen)
                                   files.push_back(path.c_str());
                               files.push_back(nullptr);
                               webkit_file_chooser_request_select_files(held.get(), files.data());
                           });
    return TRUE;
}

gboolean WebView::scriptDialog(WebKitScriptDialog* dialog)
{
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
        // The page's script waits until the dialog is closed.
        webkit_script_dialog_ref(dialog);
        // The delegate has to call back exactly once: without the call the page's script stays
        // blocked, and a second one would drop a reference no longer held.
        delegate_.runAlert(webkit_script_dialog_get_message(dialog), [dialog] {
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
        return TRUE;
    }
    // Answered without asking anyone: confirm() returns false to the page.
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
    // With no text set, prompt() returns null, as if the user had cancelled.
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return TRUE;
    // Confirming lets the page be left at once, with no question shown.
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    return FALSE;
}

gboolean WebView::permissionRequest(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        // Audio and video together give CameraAndMicrophone, audio alone Microphone, and all else
        // Camera. That last case includes a request for neither, which is why the test below
        // checks for a device before asking the delegate.
        const auto type = audio && video ? platform::CaptureType::CameraAndMicrophone
                          : audio        ? platform::CaptureType::Microphone
                                         : platform::CaptureType::Camera;
        // WebKit does not name the requesting origin: it is the main frame's.
        if ((audio || video) && delegate_.requestMediaCapture(currentUrl(), type) == platform::PermissionDecision::Grant) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    // Reached by a refused capture and by every other kind of request, such as location or
    // notifications.
    webkit_permission_request_deny(request);
    return TRUE;
}

void WebView::plainMessage(JSCValue* value)
{
    delegate_.didReceiveScriptMessage(messageBody(value));
}

gboolean WebView::replyMessage(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // A marked sub-frame message reaches the delegate with no body and isMainFrame false. The URL
    // is the main frame's in both cases.
    const auto sender = messageSender(value);
    platform::ScriptMessageOrigin origin{.isMainFrame = sender.isMainFrame, .mainFrameUrl = currentUrl()};
    delegate_.didReceiveScriptMessage(origin, sender.body, replyFor(value, reply));
    return TRUE;
}

// The time limit is rounded to whole milliseconds, so 2.5 seconds gives 2500. It covers the whole
// load, up to its finish or failure.
void WebView::load(const platform::Url& url, double timeoutSeconds)
{
    // A timer left from an earlier load would otherwise stop this one too early.
    cancelLoadTimeout();
    webkit_web_view_load_uri(view_.get(), url.text().c_str());
    // WebKit has no per-request time limit: a load still going after it is stopped.
    loadTimeout_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(timeoutSeconds * 1000)),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<WebView*>(data);
            // The source ends by returning G_SOURCE_REMOVE, so its id is forgotten first. Stopping
            // the load can lead to cancelLoadTimeout through the load signals, and that must not
            // remove the source a second time.
            self->loadTimeout_ = 0;
            if (webkit_web_view_is_loading(self->view_.get()))
                webkit_web_view_stop_loading(self->view_.get());
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebView::cancelLoadTimeout()
{
    // The id is cleared as it is used, so calling this again, or with no timer running, does
    // nothing.
    if (loadTimeout_ != 0)
        g_source_remove(std::exchange(loadTimeout_, 0));
}

std::optional<platform::Url> WebView::currentUrl() const
{
    return urlOf(webkit_web_view_get_uri(view_.get()));
}

// With no callback given, the script's result and any error are dropped.
void WebView::evaluate(const std::string& script)
{
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void WebView::evaluate(const std::string& script, std::function<void(platform::EvaluationResult)> done)
{
    // Travels with the evaluation. It holds the flag itself, not the WebView, since the WebView
    // may be gone when the result arrives.
    struct Pending {
        std::function<void(platform::EvaluationResult)> done;
        std::shared_ptr<bool> alive;
    };
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taken back into a smart pointer first, so that it is freed on every path.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            platform::EvaluationResult outcome;
            if (value) {
                // Undefined and null count as success without a value: a script ending in 42 gives
                // "42", one ending in null gives neither value nor error.
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    GUniquePtr<char> text(jsc_value_to_string(value));
                    outcome.value = text.get();
                }
                g_object_unref(value);
            } else {
                outcome.error = error ? error->message : "unknown error";
                g_clear_error(&error);
            }
            // The evaluation is finished and its value released even when the WebView is gone;
            // only the call to `done` is left out.
            if (*pending->alive)
                pending->done(std::move(outcome));
        },
        new Pending{std::move(done), alive_});
}

bool WebView::canGoBack() const
{
    return webkit_web_view_can_go_back(view_.get());
}

void WebView::goBack()
{
    webkit_web_view_go_back(view_.get());
}

void WebView::reload()
{
    webkit_web_view_reload(view_.get());
}

// A factor, not a percentage: 1.0 is the normal size and 1.5 is 150%.
double WebView::zoom() const
{
    return webkit_web_view_get_zoom_level(view_.get());
}

void WebView::setZoom(double zoom)
{
    webkit_web_view_set_zoom_level(view_.get(), zoom);
}

} // namespace halvorn::gtk
