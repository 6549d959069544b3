/*
 * Checks what the shell does with messages a page posts. Two overloads of didReceiveScriptMessage
 * are driven: one takes only a frame and a body and may open a web address or quit, the other also
 * takes the main frame's address and a Reply that is resolved or rejected. Both act only for the
 * main frame, and the second also wants a page from the server's address, which the fixture makes
 * known by opening it first. The last test pins the script that gives the page its calls into the
 * second route.
 */
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvorn {
namespace {

using platform::json::Object;
using platform::json::Value;
using testing::ShellFixture;

// Gives nullopt for text that is not JSON. A quoted string or an array does parse, so such bodies
// reach the shell as values that are not objects.
std::optional<Value> json(const char* text)
{
    return platform::json::parse(text);
}

// An application object whose page has loaded from the server.
class PageShown : public ::testing::Test {
protected:
    PageShown()
    {
        shell.delegate->applicationDidFinishLaunching();
        shell.delegate->open(*platform::Url::parse("http://127.0.0.1:8123/?t=ABC"));
    }

    // What became of one request. The count tells a reply given twice from one given once, which
    // the two optionals alone could not show.
    struct Answer {
        std::optional<Value> value;
        std::optional<std::string> error;
        int count = 0;
    };
    // Sends a body by the route that replies. Both callbacks share ownership of the Answer with
    // the caller, so a reply that comes after this returns still has somewhere to go, and the
    // caller sees it in the object it already holds.
    std::shared_ptr<Answer> post(const platform::ScriptMessageOrigin& origin, const char* body)
    {
        auto answer = std::make_shared<Answer>();
        platform::Reply reply({.resolve = [answer](Value v) { answer->value = std::move(v), ++answer->count; },
                               .reject = [answer](std::string e) { answer->error = std::move(e), ++answer->count; }});
        shell.delegate->didReceiveScriptMessage(origin, json(body), std::move(reply));
        return answer;
    }
    // The default address differs from the opened one in its query and fragment, so the tests also
    // show that only the host and port have to agree.
    platform::ScriptMessageOrigin mainFrame(const char* url = "http://127.0.0.1:8123/#/teams")
    {
        return {.frame = platform::MessageFrame::Main, .mainFrameUrl = platform::Url::parse(url)};
    }

    ShellFixture shell;
};

TEST_F(PageShown, PlainMessagesOpenWebAddressesOrQuit)
{
    struct Case {
        const char* body;
        std::vector<std::string> opened;
        bool quits;
    };
    // An address that is opened wins over quit: the second row opens example.org and does not end
    // the application. If "open" is refused, be it a number, a mailto: or file: address or no URL
    // at all, nothing is opened and quit is still obeyed. Quit counts only as the boolean true in
    // an object, so "yes", a bare string and an object inside an array do nothing.
    const std::vector<Case> cases{
        {R"({"open":"https://example.org/a"})", {"https://example.org/a"}, false},
        {R"({"open":"http://example.org/","quit":true})", {"http://example.org/"}, false},
        {R"({"open":"mailto:a@b.org"})", {}, false},
        {R"({"open":"file:///etc/passwd"})", {}, false},
        {R"({"open":"not a url"})", {}, false},
        {R"({"open":7,"quit":true})", {}, true},
        {R"({"open":"mailto:a@b.org","quit":true})", {}, true},
        {R"({"open":"file:///x","quit":true})", {}, true},
        {R"({"open":"nonsense","quit":true})", {}, true},
        {R"({"quit":true})", {}, true},
        {R"({"quit":false})", {}, false},
        {R"({"quit":"yes"})", {}, false},
        {R"("quit")", {}, false},
        {R"([{"quit":true}])", {}, false},
    };
    for (const auto& c : cases) {
        // A new shell per row, because opened addresses and terminations add up and quitting would
        // carry over. It has not been launched or given a page, so this route works without a
        // known server address.
        ShellFixture fresh;
        fresh.delegate->didReceiveScriptMessage(platform::MessageFrame::Main, json(c.body));
        EXPECT_EQ(fresh.desktop.opened, c.opened) << c.body;
        EXPECT_EQ(fresh.desktop.terminations, c.quits ? 1 : 0) << c.body;
        EXPECT_EQ(fresh.delegate->isQuitting(), c.quits) << "quitting is set before the application ends: " << c.body;
    }
}

TEST_F(PageShown, PlainMessagesOfAnyOtherFrameDoNothing)
{
    // The bodies below are ones that open or quit when the main frame sends them, so the frame
    // alone accounts for their being ignored.
    for (const auto frame : {platform::MessageFrame::Sub, platform::MessageFrame::Unguarded,
                             platform::MessageFrame::Unverified}) {
        for (const char* body : {R"({"quit":true})", R"({"open":"https://example.org/a"})",
                                 R"({"open":"https://example.org/b","quit":true})"}) {
            ShellFixture fresh;
            fresh.delegate->didReceiveScriptMessage(frame, json(body));
            EXPECT_TRUE(fresh.desktop.opened.empty()) << body;
            EXPECT_EQ(fresh.desktop.terminations, 0) << body;
            EXPECT_FALSE(fresh.delegate->isQuitting()) << body;
        }
    }
}

TEST_F(PageShown, BridgeRequestsMustComeFromTheMainFrameOfAServerPage)
{
    struct Case {
        const char* name;
        platform::ScriptMessageOrigin origin;
        const char* body;
        bool handled;
    };
    const std::vector<Case> cases{
        {"own main frame", mainFrame(), R"({"op":"speech-stop"})", true},
        {"sub-frame", {.frame = platform::MessageFrame::Sub, .mainFrameUrl = platform::Url::parse("http://127.0.0.1:8123/")},
         R"({"op":"speech-stop"})", false},
        {"unguarded frame",
         {.frame = platform::MessageFrame::Unguarded, .mainFrameUrl = platform::Url::parse("http://127.0.0.1:8123/")},
         R"({"op":"speech-stop"})", false},
        {"unverified frame",
         {.frame = platform::MessageFrame::Unverified, .mainFrameUrl = platform::Url::parse("http://127.0.0.1:8123/")},
         R"({"op":"speech-stop"})", false},
        {"foreign page", mainFrame("http://127.0.0.1:9999/"), R"({"op":"speech-stop"})", false},
        {"no page address", {.frame = platform::MessageFrame::Main}, R"({"op":"speech-stop"})", false},
        {"string body", mainFrame(), R"("speech-stop")", false},
        {"empty body", mainFrame(), "{}", false},
        {"op not a string", mainFrame(), R"({"op":7})", false},
        {"op in other letter case", mainFrame(), R"({"op":"LOCATE"})", false},
        {"unknown op", mainFrame(), R"({"op":"camera"})", false},
    };
    for (const auto& c : cases) {
        const auto answer = post(c.origin, c.body);
        // A refused request is answered too, and exactly once; without a reply the page would be
        // left waiting.
        EXPECT_EQ(answer->count, 1) << c.name;
        if (c.handled) {
            EXPECT_EQ(answer->value, Value(true)) << c.name;
        } else {
            EXPECT_EQ(answer->error, "Not available.") << c.name;
            EXPECT_FALSE(answer->value) << c.name;
        }
    }
    // Built by hand because post() takes text, and this case needs a body that is absent
    // altogether.
    const auto absent = std::make_shared<Answer>();
    shell.delegate->didReceiveScriptMessage(
        mainFrame(), std::nullopt,
        platform::Reply({.resolve = [absent](Value) { ++absent->count; },
                         .reject = [absent](std::string e) { absent->error = e, ++absent->count; }}));
    EXPECT_EQ(absent->error, "Not available.") << "a body with no JSON form";
}

TEST_F(PageShown, UnverifiedMessagesAreRefusedAndTheMissingGuardToldOnce)
{
    // With the folder there from the start, the missing app.log asserted below is not just a
    // missing folder.
    std::filesystem::create_directories(shell.supportDir());
    // A frame the guard never saw, in a web process that has it, says nothing
    // of a missing guard: that would be told once, and wrongly.
    const platform::ScriptMessageOrigin unguarded{.frame = platform::MessageFrame::Unguarded,
                                                  .mainFrameUrl = platform::Url::parse("http://127.0.0.1:8123/")};
    EXPECT_EQ(post(unguarded, R"({"op":"speech-stop"})")->error, "Not available.");
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Unguarded, json(R"({"quit":true})"));
    EXPECT_FALSE(std::filesystem::exists(shell.supportDir() / "app.log"));

    const platform::ScriptMessageOrigin unverified{.frame = platform::MessageFrame::Unverified,
                                                   .mainFrameUrl = platform::Url::parse("http://127.0.0.1:8123/")};
    // Three rounds over both routes make six refused messages, and the log must still end up with
    // a single line. The quit messages must not take effect either.
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(post(unverified, R"({"op":"speech-stop"})")->error, "Not available.");
        shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Unverified, json(R"({"quit":true})"));
    }
    EXPECT_FALSE(shell.delegate->isQuitting());
    // The refusals leave no mark on the shell: a request from the main frame is still served
    // afterwards.
    EXPECT_EQ(post(mainFrame(), R"({"op":"speech-stop"})")->value, Value(true));

    std::ifstream file(shell.supportDir() / "app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    // Has to stop the test on a mismatch, as lines[0] would be out of range in an empty log.
    ASSERT_EQ(lines.size(), 1u);
    // Only the end is compared, so whatever the log puts before the message does not matter.
    EXPECT_TRUE(lines[0].ends_with("  The frame guard is missing from the page's web process: every page message is "
                                   "refused."))
        << lines[0];
}

TEST_F(PageShown, BridgeAnswersSpeechStopWithoutAnySession)
{
    // The lang member has the wrong type on purpose; speech-stop is answered with true all the
    // same.
    const auto answer = post(mainFrame(), R"({"op":"speech-stop","lang":5})");
    // Runs whatever the request queued before looking at the scripts, so a late speech-end would
    // be caught.
    shell.main.drain();
    EXPECT_EQ(answer->value, Value(true));
    EXPECT_TRUE(shell.desktop.web->scripts.empty()) << "no session was running, so no speech-end";
}

TEST(PageScript, IsTheFiveLinesThatGiveThePageItsDeviceCalls)
{
    EXPECT_EQ(DeviceBridge::pageScript.size(), 373u);
    // Neighbouring literals are joined into one string, so only the \n marks are line breaks in
    // the script. The op names must match those the bridge accepts to the letter, since "LOCATE"
    // is refused above. Each function returns what postMessage gives it, which is how the page
    // gets at the reply.
    EXPECT_EQ(DeviceBridge::pageScript,
              "window.HV_SPEECH = {\n"
              "  start: function (lang) { return window.webkit.messageHandlers.hvBridge.postMessage({ op: "
              "'speech-start', lang: lang || '' }); },\n"
              "  stop: function () { return window.webkit.messageHandlers.hvBridge.postMessage({ op: "
              "'speech-stop' }); }\n"
              "};\n"
              "window.HV_LOCATE = function () { return window.webkit.messageHandlers.hvBridge.postMessage({ op: "
              "'locate' }); };");
}

} // namespace
} // namespace halvorn
