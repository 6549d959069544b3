// The web view on a real WebKit, on a display of its own: a page's alert
// lets the page's script go on once the shell answers it, at once or later,
// and also when the answer is dropped unanswered; and a load's events show
// an address WebKit refuses the way the shell reads them.
#include "platform/webkit/ScriptMessages.h"
#include "platform/webkit/WebProcessWarmUp.h"
#include "platform/webkit/WebView.h"
#include "tests/support/GlibLoop.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace halvorn {
namespace {

// An X server of the test's own, named in DISPLAY; absent when none started.
std::optional<platform::GRef<GSubprocess>> startPrivateDisplay()
{
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
    // output, so the test cannot clash with a display already in use.
    auto server = testing::spawn(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    auto lines = platform::GRef<GDataInputStream>::adopt(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(server.get())));
    // This read blocks until Xvfb has written its number, which it does once it takes connections.
    // Null means the output ended without a line, so no server came up.
    const platform::GUniquePtr<char> number(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    if (!number)
        return std::nullopt;
    // A number of 99 becomes ":99". The last argument makes it replace a DISPLAY inherited from
    // the desktop.
    setenv("DISPLAY", (":" + std::string(number.get())).c_str(), 1);
    return server;
}

enum class Answer { AtOnce, Later, Dropped };

// Runs the task once from the main loop, after the caller has returned. The task lives on the heap
// because it outlasts this call; G_SOURCE_REMOVE ends the source after one run, and GLib then
// calls the second lambda, which deletes it.
void inALaterTurn(std::function<void()> task)
{
    using Task = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean { return (*static_cast<Task*>(data))(), G_SOURCE_REMOVE; },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

// Allows every load; every other question gets the plainest answer.
class PlainDelegate : public platform::WebViewDelegate {
public:
    void runAlert(const std::string&, std::function<void()> done) override { done(); }
    platform::NavigationDecision decidePolicy(const std::optional<platform::Url>&, platform::NavigationKind) override
    {
        return platform::NavigationDecision::Allow;
    }
    void loadStarted() override {}
    void loadCommitted(const std::optional<platform::Url>&) override {}
    void loadFailed(const std::optional<platform::Url>&, platform::LoadFailure) override {}
    void loadFinished() override {}
    void createWebView(const std::optional<platform::Url>&, platform::StartedBy) override {}
    void runOpenPanel(bool, std::function<void(std::optional<std::vector<std::string>>)>) override {}
    platform::PermissionDecision requestMediaCapture(const std::optional<platform::Url>&,
                                                     platform::CaptureType) override
    {
        return platform::PermissionDecision::Deny;
    }
    void webContentProcessDidTerminate(platform::ProcessEnd) override {}
    void decideDownloadDestination(const std::optional<platform::Url>&, const std::string&,
                                   std::function<void(std::optional<std::string>)>) override
    {
    }
    void didReceiveScriptMessage(platform::MessageFrame, const std::optional<platform::json::Value>&) override {}
    void didReceiveScriptMessage(const platform::ScriptMessageOrigin&, const std::optional<platform::json::Value>&,
                                 platform::Reply) override
    {
    }
};

// Answers each alert as told.
class AlertAnswers final : public PlainDelegate {
public:
    explicit AlertAnswers(Answer answer) : answer_(answer) {}
    int alerts = 0;

    void runAlert(const std::string&, std::function<void()> done) override
    {
        // Counted before the answer, so the count holds for a dropped alert too.
        ++alerts;
        switch (answer_) {
        case Answer::AtOnce:
            return done();
        case Answer::Later:
            return inALaterTurn(std::move(done));
        // The empty lambda only owns the callback. When its idle source goes, the callback held in
        // it is destroyed without having been called.
        case Answer::Dropped:
            // As when the alert's window goes away with the application.
            return inALaterTurn([dropped = std::move(done)] {});
        }
    }

private:
    Answer answer_;
};

// Writes down each load event: "started", "committed <address>", "failed
// <address>", "finished".
class LoadEvents final : public PlainDelegate {
public:
    std::vector<std::string> events;

    void loadStarted() override { events.push_back("started"); }
    void loadCommitted(const std::optional<platform::Url>& url) override { events.push_back("committed " + text(url)); }
    void loadFailed(const std::optional<platform::Url>& url, platform::LoadFailure) override
    {
        events.push_back("failed " + text(url));
    }
    void loadFinished() override { events.push_back("finished"); }

private:
    static std::string text(const std::optional<platform::Url>& url) { return url ? url->text() : "nothing"; }
};

class RealWebView : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GTK_A11Y", "none", 1);
        display_ = startPrivateDisplay();
        if (!display_ || !gtk_init_check())
            return;
        const auto context = platform::GRef<WebKitWebContext>::adopt(webkit_web_context_new());
        guardToken_ = webkit::armFrameGuard(context.get(), settings.plainChannel, settings.replyChannel);
        engine_ = webkit::startWebProcess(context.get());
    }
    static void TearDownTestSuite()
    {
        engine_ = {};
        if (display_)
            testing::end(*display_);
    }
    void SetUp() override
    {
        if (!engine_)
            GTEST_SKIP() << "no X server (Xvfb) for a web view";
    }

    static inline const platform::MainWindowSpec settings{.plainChannel = "hv", .replyChannel = "hvBridge"};
    static inline std::optional<platform::GRef<GSubprocess>> display_;
    static inline std::string guardToken_;
    static inline platform::GRef<WebKitWebView> engine_;
};

TEST_F(RealWebView, ThePageGoesOnAfterItsAlertHoweverTheShellAnswers)
{
    const auto page = platform::Url::parse("data:text/html,<script>alert('one'); alert('two'); "
                                           "document.title = 'went on';</script>");
    for (const auto& [name, answer] : {std::pair{"answered at once", Answer::AtOnce},
                                      std::pair{"answered later", Answer::Later},
                                      std::pair{"dropped unanswered", Answer::Dropped}}) {
        AlertAnswers delegate(answer);
        webkit::WebView web(settings, engine_.get(), guardToken_, delegate);
        web.load(*page);
        const auto wentOn = [&] {
            const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(web.widget()));
            return title && std::string(title) == "went on";
        };
        EXPECT_TRUE(testing::iterateUntil(wentOn)) << name << ": the page waits after " << delegate.alerts << " alerts";
        EXPECT_EQ(delegate.alerts, 2) << name;
    }
}

TEST_F(RealWebView, AnAddressWebKitRefusesCommitsABlankPageAndFailsNowhere)
{
    // What the shell's loads take for a refusal: a blank page where the
    // shell asked for a blocked port. The page's own about:blank, the same
    // events but for its start, is told apart by who asked for it.
    const std::string selfBlanking = "data:text/html,<script>location.href = 'about:blank';</script>";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"http://127.0.0.1:6000/", {"started", "committed about:blank", "finished"}},
        {selfBlanking,
         {"started", "committed " + selfBlanking, "finished", "started", "committed about:blank", "finished"}},
    };
    for (const auto& [address, events] : cases) {
        LoadEvents delegate;
        webkit::WebView web(settings, engine_.get(), guardToken_, delegate);
        web.load(*platform::Url::parse(address));
        const auto told = events.size();
        EXPECT_TRUE(testing::iterateUntil([&] { return delegate.events.size() >= told; })) << address;
        EXPECT_EQ(delegate.events, events) << address;
    }
}

} // namespace
} // namespace halvorn
