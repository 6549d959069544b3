// The main frame's loads as the shell reads WebKit's events: which failures
// leave the user nothing, what Reload reloads, and the two clocks, the load
// limit and the reload that never begins.
#include "shell/page/PageLoads.h"
#include "tests/support/FakeMainQueue.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorn {
namespace {

using platform::LoadFailure;
using platform::Url;

// The load steps dereference the parsed address, so an address used in one has to parse. Page and
// route differ only after the port, which lets a case tell which of two server addresses was
// reported or loaded again.
constexpr const char* page = "http://127.0.0.1:8123/?t=A";
constexpr const char* route = "http://127.0.0.1:8123/#/teams";
constexpr const char* tls = "https://127.0.0.1:8123/"; // the server speaks no TLS
constexpr const char* blocked = "http://127.0.0.1:6000/";
constexpr const char* blank = "about:blank";

// One thing that happens to the loads: a request of the shell's, an event
// of WebKit's, or time passing.
struct Step {
    // The kind decides which of the other two members is read. Both have defaults, so the helpers
    // below name only what their step needs, and a step such as started carries an empty address
    // that nobody looks at.
    enum class Kind { Load, Reload, Started, Committed, Failed, Cancelled, Finished, Wait } kind;
    std::string address = {}; // Load, Committed, Failed, Cancelled
    double seconds = 0;       // Wait
};

Step load(const char* address) { return {.kind = Step::Kind::Load, .address = address}; }
const Step reload{.kind = Step::Kind::Reload};
const Step started{.kind = Step::Kind::Started};
Step committed(const char* address) { return {.kind = Step::Kind::Committed, .address = address}; }
Step failed(const char* address) { return {.kind = Step::Kind::Failed, .address = address}; }
// Goes through the same failed() call as a failed step and differs only in the LoadFailure handed
// over, so a case can set a cancelled load beside a real failure at the same address.
Step cancelled(const char* address) { return {.kind = Step::Kind::Cancelled, .address = address}; }
const Step finished{.kind = Step::Kind::Finished};
Step wait(double seconds) { return {.kind = Step::Kind::Wait, .seconds = seconds}; }

// A page of the server's that loaded, as every case below but the first
// loads start from.
const std::vector<Step> shownPage{load(page), started, committed(page), finished};

// Works on a copy, because shownPage is shared by many cases and must stay as it is.
std::vector<Step> after(const std::vector<Step>& first, const std::vector<Step>& then)
{
    auto steps = first;
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// The transcript is compared whole, so a call too many fails a case just as a missing one does.
// Steps that should have no effect are checked by leaving nothing for them in the list.
struct Case {
    const char* name;
    std::vector<Step> steps;
    // What happened, in order: the web view's calls ("load <address>",
    // "reload", "stop", "end process") and what the shell was told
    // ("completed", "unreachable <address>").
    std::vector<std::string> transcript;
};

// Plays the part of both the shell and WebKit for one PageLoads: steps become calls on it, and its
// outcomes are written into the same list in which the fake web view records its own calls. One
// shared list is what lets a case check the order between a "stop" and the "unreachable" that
// follows it.
class Loads {
public:
    Loads() { loads.setWeb(web); }

    std::vector<std::string> run(const std::vector<Step>& steps)
    {
        for (const auto& step : steps)
            take(step);
        // Moves the record out, so an object is good for one run; the tests make a new Loads for
        // every case.
        return std::move(web->asked);
    }

private:
    void take(const Step& step)
    {
        using Kind = Step::Kind;
        switch (step.kind) {
        // Only a request needs a real address. The event steps below pass the optional on as
        // parsed, as an event may come without one.
        case Kind::Load: return loads.load(*Url::parse(step.address));
        case Kind::Reload: return loads.reload();
        case Kind::Started: return loads.started();
        case Kind::Committed: return tell(loads.committed(Url::parse(step.address)));
        case Kind::Failed: return tell(loads.failed(Url::parse(step.address), LoadFailure::Failed));
        case Kind::Cancelled: return tell(loads.failed(Url::parse(step.address), LoadFailure::Cancelled));
        case Kind::Finished: return tell(loads.finished());
        // Time moves only here, so a case that waits 120 seconds takes no real time and the clocks
        // run out at exact points.
        case Kind::Wait: return main.advance(step.seconds);
        }
    }
    void tell(const PageLoads::Outcome& outcome)
    {
        // None leaves no trace, which is how "a cancelled load is no failure" ends with just its
        // load in the transcript.
        switch (outcome.kind) {
        case PageLoads::Outcome::Kind::None: return;
        case PageLoads::Outcome::Kind::Completed: return web->asked.push_back("completed");
        case PageLoads::Outcome::Kind::Unreachable:
            // The question mark keeps an outcome without an address from being dereferenced, and
            // makes it show up as a mismatch in the transcript.
            return web->asked.push_back("unreachable " + (outcome.address ? outcome.address->text() : "?"));
        }
    }

    // Declared before loads, which is constructed from it; members are built in this order and
    // destroyed in reverse.
    testing::FakeMainQueue main;
    std::shared_ptr<testing::FakeWebView> web = std::make_shared<testing::FakeWebView>();
    PageLoads loads{main};
};

TEST(PageLoads, TellWhatALoadCameToAndWhatReloadReloads)
{
    // What Reload does depends on what is left on screen. After a failed first load or a refused
    // address it appears as a new "load" of the address asked for; after a failed navigation of
    // the page's own it is a "reload". For the refused address the commit names about:blank, yet
    // "unreachable" names the blocked address, so that must come from the request. The finished
    // step after a failure adds no "completed". A user's reload that fails is told, but the next
    // Reload is still a "reload".
    const std::vector<Case> cases{
        {"a load that completes", shownPage, {std::string("load ") + page, "completed"}},
        {"a first load that fails leaves nothing shown, and Reload tries it again",
         {load(page), started, failed(page), finished, reload},
         {std::string("load ") + page, std::string("unreachable ") + page, std::string("load ") + page}},
        {"a failure after the first load's failure is told again",
         {load(page), started, failed(page), finished, load(route), started, failed(route), finished, reload},
         {std::string("load ") + page, std::string("unreachable ") + page, std::string("load ") + route,
          std::string("unreachable ") + route, std::string("load ") + route}},
        {"a refused address commits WebKit's blank page in its place: nothing is shown",
         {load(blocked), started, committed(blank), finished, reload},
         {std::string("load ") + blocked, std::string("unreachable ") + blocked, std::string("load ") + blocked}},
        {"a refused address replaces the page that was shown",
         after(shownPage, {load(blocked), started, committed(blank), finished, reload}),
         {std::string("load ") + page, "completed", std::string("load ") + blocked,
          std::string("unreachable ") + blocked, std::string("load ") + blocked}},
        {"the page's own about:blank is a page, not a refusal",
         after(shownPage, {started, committed(blank), finished, reload, started, committed(blank), finished}),
         {std::string("load ") + page, "completed", "completed", "reload", "completed"}},
        {"a later failed navigation leaves the page usable, and Reload reloads it",
         after(shownPage, {started, failed(tls), finished, reload}),
         {std::string("load ") + page, "completed", "reload"}},
        {"a failure after the page committed keeps it",
         {load(page), started, committed(page), failed(page), finished},
         {std::string("load ") + page}},
        {"a cancelled load is no failure",
         {load(page), started, cancelled(page), finished},
         {std::string("load ") + page}},
        {"the user's reload of the page that is shown, when it fails, is told",
         after(shownPage, {reload, started, failed(page), finished, reload}),
         {std::string("load ") + page, "completed", "reload", std::string("unreachable ") + page, "reload"}},
        {"a reload that completes",
         after(shownPage, {reload, started, committed(page), finished}),
         {std::string("load ") + page, "completed", "reload", "completed"}},
        {"Reload before anything was asked for does nothing", {reload, wait(60)}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Loads().run(c.steps), c.transcript) << c.name;
}

TEST(PageLoads, HoldTheShellsLoadsToTheirLimitAndRestartAReloadThatNeverBegins)
{
    // A tenth of a second short of each clock, so that one more wait of 0.1 lands on the limit
    // itself and shows on which side of it the clock acts.
    const double justBefore = PageLoads::limit - 0.1;
    const double stuckBefore = PageLoads::stuckReload - 0.1;
    // A cancelled event alone counts as no failure, but after the shell's own "stop" it is told as
    // unreachable. In the second case 30 seconds pass before started, and a further limit less 0.1
    // brings no stop, so the limit runs from started and not from the request. The stuck reload is
    // the opposite: its clock runs while no started arrives, then ends the process and reloads,
    // and 60 more seconds bring no second try.
    const std::vector<Case> cases{
        {"a load that takes too long is stopped, and failed",
         {load(page), started, wait(justBefore), wait(0.1), cancelled(page), finished},
         {std::string("load ") + page, "stop", std::string("unreachable ") + page}},
        {"the limit counts from the load's start",
         {load(page), wait(30), started, wait(justBefore), cancelled(page), finished},
         {std::string("load ") + page}},
        {"a load that completes in time is not stopped later",
         {load(page), started, wait(1), committed(page), finished, wait(120)},
         {std::string("load ") + page, "completed"}},
        {"a reload of the page that is shown ends after the same limit, with the message",
         after(shownPage, {reload, started, wait(PageLoads::limit), cancelled(page), finished}),
         {std::string("load ") + page, "completed", "reload", "stop", std::string("unreachable ") + page}},
        {"so does the retry of a page that could not be reached",
         {load(page), started, failed(page), finished, reload, started, wait(PageLoads::limit), cancelled(page), finished},
         {std::string("load ") + page, std::string("unreachable ") + page, std::string("load ") + page, "stop",
          std::string("unreachable ") + page}},
        {"the page's own navigations have no limit of the shell's",
         after(shownPage, {started, wait(120), committed(route), finished}),
         {std::string("load ") + page, "completed", "completed"}},
        {"a reload whose load never begins ends the page's process and reloads once",
         after(shownPage, {reload, wait(stuckBefore), wait(0.1), wait(60)}),
         {std::string("load ") + page, "completed", "reload", "end process", "reload"}},
        {"a reload whose load begins is left alone",
         after(shownPage, {reload, wait(stuckBefore), started, wait(1), committed(page), finished, wait(60)}),
         {std::string("load ") + page, "completed", "reload", "completed"}},
    };
    // Every case gets its own queue and web view, so a clock left running by one cannot act in the
    // next.
    for (const auto& c : cases)
        EXPECT_EQ(Loads().run(c.steps), c.transcript) << c.name;
}

} // namespace
} // namespace halvorn
