/*
 * Builds the main web view and connects its WebKit signals to the delegate, which decides on
 * navigation, dialogs, files, capture and messages. Each handler receives the WebView as a bare
 * pointer, asks the delegate, and turns the answer into a WebKit call; a TRUE result keeps
 * WebKit's own handling out. Answers that may come later hold references to the WebKit objects
 * they need, and script results check a shared flag that the destructor clears. Messages pass
 * through messageSender first, which relies on the token and on whether the guard has announced
 * itself.
 */
#include "platform/webkit/WebView.h"

#include "platform/webkit/ScriptMessages.h"
#include "platform/webkit/webext/FrameGuard.h"

namespace halvorn::webkit {

using platform::GRef;
using platform::GUniquePtr;

namespace {

std::optional<platform::Url> urlOf(const char* uri)
{
    // WebKit gives a null address for a view that has loaded nothing yet.
    return uri ? platform::Url::parse(uri) : std::nullopt;
}

std::optional<platform::Url> requestUrl(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? urlOf(webkit_uri_request_get_uri(request)) : std::nullopt;
}

platform::StartedBy startedBy(WebKitNavigationAction* action)
{
    // A missing action counts as started by a script, so a user's gesture is never assumed.
    return action && webkit_navigation_action_is_user_gesture(action) ? platform::StartedBy::UserGesture
                                                                      : platform::StartedBy::Script;
}

// A load stopped or replaced on purpose is cancelled; any other end is a failure.
platform::LoadFailure failureOf(const GError* error)
{
    // The policy error is what WebKit reports when a navigation turns into a download or is
    // refused midway; counted as a failure, it would show the user an error for a load that ended
    // as decided.
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    return cancelled ? platform::LoadFailure::Cancelled : platform::LoadFailure::Failed;
}

// A page's alert while the shell answers it. The page's script goes on once
// the dialog is closed, which WebKit also does when its last reference goes;
// and closing reaches into the view that asked, so the view is kept as long
// as the dialog.
struct PendingAlert {
    // Members are destroyed in reverse order, so standing first makes the view go last.
    GRef<WebKitWebView> view;
    std::unique_ptr<WebKitScriptDialog, decltype(&webkit_script_dialog_unref)> dialog; // released before the view
};

} // namespace

WebView::WebView(const platform::MainWindowSpec& wanted, WebKitWebView* related, std::string guardToken,
                 platform::WebViewDelegate& delegate)
    : delegate_(delegate), content_(GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      guardToken_(std::move(guardToken))
{
    // Scripts and channels are put on the content manager before the view exists, so its first
    // document already has them. The manager keeps its own reference to a script, hence the unref.
    for (const auto& script : wanted.userScripts) {
        WebKitUserScript* user = webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user);
        webkit_user_script_unref(user);
    }
    // The names must be the ones given to armFrameGuard: the guard looks the handlers up by name,
    // and a post it has not wrapped fails the token check.
    webkit_user_content_manager_register_script_message_handler(content_.get(), wanted.plainChannel.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), wanted.replyChannel.c_str(),
                                                                           nullptr);

    GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), wanted.scriptsCanOpenWindows);
    webkit_settings_set_enable_developer_extras(settings.get(), wanted.inspectable);
    // This only gives pages the capture API; a request to use it still goes through
    // permissionRequest.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);

    // A new widget starts with a floating reference; sinking it makes it an owned one, which adopt
    // takes over without adding another. The related view settles the web context and process, so
    // no context is passed.
    view_ = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_.get(), "settings",
                     settings.get(), nullptr))));
    // With zero alpha, whatever lies behind the view shows where the page paints no background.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &transparent);
    downloads_ = std::make_unique<Downloads>(view_.get(), delegate);

    connect("decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
                return static_cast<WebView*>(self)->decidePolicy(decision, type);
            }));
    // Links that target a new window come as a new-window decision, which is
    // refused after the shell has answered it; a script's window.open comes
    // here instead. Either way no second view is ever made.
    connect("create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                // Returning null tells WebKit that no view was made, so the script's window.open
                // gets no window.
                static_cast<WebView*>(self)->delegate_.createWebView(requestUrl(action), startedBy(action));
                return nullptr;
            }));
    connect("load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                static_cast<WebView*>(self)->loadChanged(event);
            }));
    connect("load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
                return static_cast<WebView*>(self)->loadFailed(uri, error);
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
    // The page's print() shows nothing, like the page's other questions that
    // have no answer of the shell's: WebKit's own print dialog is modal for
    // the main window, so it would hold back Quit, and a page that prints in
    // a loop would bring it back at every Cancel.
    connect("print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }));
    connect("web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                // Only this view ends its process on purpose.
                static_cast<WebView*>(self)->delegate_.webContentProcessDidTerminate(
                    reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? platform::ProcessEnd::Requested
                                                                   : platform::ProcessEnd::Crashed);
            }));
    // Messages of another name are left to WebKit by returning FALSE.
    connect("user-message-received", G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                if (g_strcmp0(webkit_user_message_get_name(message), HALVORN_GUARD_PRESENT_MESSAGE) != 0)
                    return FALSE;
                // From here on, a message without the right token is reported as Unguarded instead
                // of Unverified: the guard is known to be there, so the post did not come through
                // it.
                static_cast<WebView*>(self)->guardPresence_ = GuardPresence::Told;
                return TRUE;
            }));
    // The part after the double colon is the signal's detail, which limits the handler to that one
    // channel. These signals belong to the content manager, so it is passed as the instance in
    // place of the view.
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

WebView::~WebView()
{
    *alive_ = false;
    // The WebKit view can outlive this object, since an open alert holds a reference to it, and
    // the handlers carry a bare pointer to this object. The connections therefore go before the
    // members that the handlers use.
    signals_.clear();
}

// Without an instance the signal is the view's, so view_ must be set before the first such call.
// The last argument is what the callbacks receive as self.
void WebView::connect(const char* signal, GCallback callback, GObject* instance)
{
    signals_.emplace_back(instance ? instance : G_OBJECT(view_.get()), signal, callback, this);
}

gboolean WebView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    // A response decision is another class than the two navigation kinds, so it has to branch off
    // before the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const auto url = requestUrl(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The refusal does not depend on the delegate, which only learns of the address and may
        // open it elsewhere.
        webkit_policy_decision_ignore(decision);
        delegate_.createWebView(url, startedBy(action));
        return TRUE;
    }
    const auto kind = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                          ? platform::NavigationKind::LinkClick
                          : platform::NavigationKind::Other;
    // The delegate answers at once, and each answer settles the decision before the handler
    // returns. The address may be absent, when there is no request or it does not parse.
    switch (delegate_.decidePolicy(url, kind)) {
    case platform::NavigationDecision::Allow:
        webkit_policy_decision_use(decision);
        break;
    case platform::NavigationDecision::Download:
        webkit_policy_decision_download(decision);
        break;
    case platform::NavigationDecision::Cancel:
        webkit_policy_decision_ignore(decision);
        break;
    }
    // TRUE says that the decision has been made here; otherwise WebKit would go on to its default
    // handler.
    return TRUE;
}

gboolean WebView::decideResponse(WebKitResponsePolicyDecision* decision)
{
    // WebKit by itself drops a page of a type it cannot show; a browser offers
    // to save it. Attachments, and empty answers (204, 205), WebKit handles.
    const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
    // A 200 of a type WebKit cannot show becomes a download. A 204 has nothing to save and a 404
    // is no success, so both return FALSE and stay with WebKit, whatever their type.
    const bool content = status >= 200 && status < 300 && status != 204 && status != 205;
    if (!content || webkit_response_policy_decision_is_mime_type_supported(decision))
        return FALSE;
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

void WebView::loadChanged(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        delegate_.loadStarted();
        break;
    // The delegate hears nothing of a redirect; the address it led to is reported at commit.
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        delegate_.loadCommitted(currentUrl());
        break;
    // WebKit sends this after a failed load as well, following load-failed, so the delegate can
    // hear loadFailed and then loadFinished for one load.
    case WEBKIT_LOAD_FINISHED:
        delegate_.loadFinished();
        break;
    }
}

gboolean WebView::loadFailed(const char* uri, const GError* error)
{
    // The address comes from the signal and not from currentUrl, because a load that failed before
    // commit need not be the page the view shows.
    delegate_.loadFailed(urlOf(uri), failureOf(error));
    // The shell tells the user in its own words; WebKit's error page never shows.
    return TRUE;
}

gboolean WebView::runFileChooser(WebKitFileChooserRequest* request)
{
    // The user may choose long after this signal has returned, so the answer keeps the request
    // alive itself.
    auto held = GRef<WebKitFileChooserRequest>::retain(request);
    delegate_.runOpenPanel(webkit_file_chooser_request_get_select_multiple(request),
                           [held](std::optional<std::vector<std::string>> chosen) {
                               // No list at all means the user cancelled, and the request is told
                               // so; otherwise it would stay open.
                               if (!chosen) {
                                   webkit_file_chooser_request_cancel(held.get());
                                   return;
                               }
                               // WebKit wants a null-terminated array of C strings. The pointers
                               // borrow from the strings in chosen, which outlive the call below.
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
        // An answer dropped unanswered closes the dialog too. WebKit crashes
        // when a dialog is closed from within its own signal (an answer that
        // comes at once), so the answer is handed over in a later turn.
        auto pending = std::make_shared<PendingAlert>(PendingAlert{
            .view = GRef<WebKitWebView>::retain(view_.get()),
            .dialog = {webkit_script_dialog_ref(dialog), webkit_script_dialog_unref},
        });
        delegate_.runAlert(webkit_script_dialog_get_message(dialog), [pending] {
            using Held = std::shared_ptr<PendingAlert>;
            // The idle source gets its own shared hold on the dialog and the view, so both last
            // until the close even if the delegate drops its callback first. The destroy function
            // frees that hold after the source has run, or if it is removed unrun. Default
            // priority keeps the page's script from waiting until the main loop has nothing else
            // to do.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    webkit_script_dialog_close((*static_cast<Held*>(data))->dialog.get());
                    return G_SOURCE_REMOVE;
                },
                new Held(pending), [](gpointer data) { delete static_cast<Held*>(data); });
        });
        return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        // The page's confirm() returns false at once, as if the user had pressed Cancel.
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
    // No text is set, so the page's prompt() returns null, as on Cancel.
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Confirming means leaving, so a page cannot hold up a navigation with its beforeunload
        // handler.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    // Reached only for a dialog type that is not listed above, which is left to WebKit.
    return FALSE;
}

gboolean WebView::permissionRequest(WebKitPermissionRequest* request)
{
    // Whatever is not granted inside this block falls through to the deny below: other kinds of
    // request, a refusal by the delegate, and a media request for neither device.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        // Audio and video together give CameraAndMicrophone, audio alone Microphone, video alone
        // Camera. Neither would also give Camera, but the test below stops before the delegate is
        // asked.
        const auto type = audio && video ? platform::CaptureType::CameraAndMicrophone
                          : audio        ? platform::CaptureType::Microphone
                                         : platform::CaptureType::Camera;
        // WebKit does not name the requesting origin: it is the main frame's.
        if ((audio || video) && delegate_.requestMediaCapture(currentUrl(), type) == platform::PermissionDecision::Grant) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

void WebView::plainMessage(JSCValue* value)
{
    // The token and presence are checked anew for every message. The delegate is called even for a
    // sender that fails, with the frame kind that says so and no body.
    const auto sender = messageSender(value, guardToken_, guardPresence_);
    delegate_.didReceiveScriptMessage(sender.frame, sender.body);
}

gboolean WebView::replyMessage(JSCValue* value, WebKitScriptMessageReply* reply)
{
    const auto sender = messageSender(value, guardToken_, guardPresence_);
    // The address is the view's at the moment the message arrives, not one that the message
    // states.
    platform::ScriptMessageOrigin origin{.frame = sender.frame, .mainFrameUrl = currentUrl()};
    // replyFor takes its own reference, so the delegate may answer after this handler has
    // returned.
    delegate_.didReceiveScriptMessage(origin, sender.body, replyFor(value, reply));
    // TRUE tells WebKit that the reply is taken care of, now or later.
    return TRUE;
}

void WebView::load(const platform::Url& url)
{
    // This load also passes through decidePolicy, as a navigation of kind Other, so the delegate
    // can still refuse it.
    webkit_web_view_load_uri(view_.get(), url.text().c_str());
}

void WebView::reload()
{
    webkit_web_view_reload(view_.get());
}

void WebView::stopLoading()
{
    // A load that this interrupts ends in loadFailed with Cancelled, not Failed.
    webkit_web_view_stop_loading(view_.get());
}

void WebView::terminateWebProcess()
{
    // The signal that follows carries the by-API reason, so the delegate hears Requested. Views
    // related to this one share the process and lose it too.
    webkit_web_view_terminate_web_process(view_.get());
}

std::optional<platform::Url> WebView::currentUrl() const
{
    return urlOf(webkit_web_view_get_uri(view_.get()));
}

void WebView::evaluate(const std::string& script)
{
    // Without a callback, both the result and any script error are dropped. The length is passed,
    // so WebKit does not look for a terminating zero.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void WebView::evaluate(const std::string& script, std::function<void(platform::EvaluationResult)> done)
{
    // The state travels through WebKit as a raw pointer, and the completion callback takes it back
    // into a unique_ptr, which frees it on either outcome.
    struct Pending {
        std::function<void(platform::EvaluationResult)> done;
        // Shared with the WebView, whose destructor sets it to false. A result that arrives later
        // is still collected and freed, but done is not called, since what it captured may have
        // gone with the view.
        std::shared_ptr<bool> alive;
    };
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            platform::EvaluationResult outcome;
            if (value) {
                // A script ending in 2 + 3 gives the text 5. One that ends in null or undefined
                // sets neither value nor error, which tells it apart from a script that threw.
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    GUniquePtr<char> text(jsc_value_to_string(value));
                    outcome.value = text.get();
                }
                // The finish call hands over a full reference to the value, so it is released here
                // once its text has been copied.
                g_object_unref(value);
            } else {
                // The message is copied before the error is cleared, because the clear frees it.
                outcome.error = error ? error->message : "unknown error";
                g_clear_error(&error);
            }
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

double WebView::zoom() const
{
    // The level is a factor, not a percentage: 1.0 is the page's natural size and 1.5 is half as
    // large again. setZoom takes the same scale.
    return webkit_web_view_get_zoom_level(view_.get());
}

void WebView::setZoom(double zoom)
{
    webkit_web_view_set_zoom_level(view_.get(), zoom);
}

} // namespace halvorn::webkit
