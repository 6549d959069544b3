#pragma once

#include "platform/Ui.h"
#include "platform/glib/GlibHandles.h"
#include "platform/glib/SignalConnection.h"
#include "platform/webkit/Downloads.h"
#include "platform/webkit/ScriptMessages.h"

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::webkit {

// The main web view on WebKitGTK. It turns WebKit's signals into calls on
// the shell's web view delegate and answers WebKit from what it decides.
class WebView final : public platform::WebView {
public:
    // The view shares the web context and the web process of `related`,
    // whose frame guard was armed with `guardToken` (armFrameGuard).
    WebView(const platform::MainWindowSpec& settings, WebKitWebView* related, std::string guardToken,
            platform::WebViewDelegate& delegate);
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

    void load(const platform::Url& url) override;
    void reload() override;
    void stopLoading() override;
    void terminateWebProcess() override;
    std::optional<platform::Url> currentUrl() const override;
    void evaluate(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(platform::EvaluationResult)> done) override;
    bool canGoBack() const override;
    void goBack() override;
    double zoom() const override;
    void setZoom(double zoom) override;

private:
    void connect(const char* signal, GCallback callback, GObject* instance = nullptr);
    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean decideResponse(WebKitResponsePolicyDecision* decision);
    void loadChanged(WebKitLoadEvent event);
    gboolean loadFailed(const char* uri, const GError* error);
    gboolean runFileChooser(WebKitFileChooserRequest* request);
    gboolean scriptDialog(WebKitScriptDialog* dialog);
    gboolean permissionRequest(WebKitPermissionRequest* request);
    void plainMessage(JSCValue* value);
    gboolean replyMessage(JSCValue* value, WebKitScriptMessageReply* reply);

    platform::WebViewDelegate& delegate_;
    platform::GRef<WebKitWebView> view_;
    platform::GRef<WebKitUserContentManager> content_;
    // Only messages posted through the web processes' frame guard carry it.
    const std::string guardToken_;
    // Told once the guard of a web process the view's page runs in has spoken.
    GuardPresence guardPresence_ = GuardPresence::Untold;
    std::vector<platform::SignalConnection> signals_;
    std::unique_ptr<Downloads> downloads_;
    // Answers to hand back to WebKit once the delegate has decided: they die
    // with the view, taking their callbacks' view pointer with them.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace halvorn::webkit
