#include "shell/page/PageLoads.h"

namespace halvorn {

namespace {

bool isBlank(const std::optional<platform::Url>& url)
{
    return url && url->text() == "about:blank";
}

} // namespace

void PageLoads::load(const platform::Url& url)
{
    const auto web = web_.lock();
    if (!web)
        return;
    retry_ = url;
    requested_ = Request{.address = url};
    web->load(url);
}

void PageLoads::reload()
{
    const auto web = web_.lock();
    if (!web || (!shown_ && !retry_))
        return; // nothing was ever loaded
    requested_ = Request{.address = shown_ ? std::nullopt : retry_};
    startReload(*web);
    // A page busy in an endless script never takes a reload in: when its
    // load has not begun after a while, the page starts again in a new process.
    stuck_ = main_.schedule(stuckReload, [this] {
        if (const auto web = web_.lock()) {
            web->terminateWebProcess();
            startReload(*web);
        }
    });
}

void PageLoads::startReload(platform::WebView& web)
{
    // A page that failed to load never took the place of the one before,
    // and with none shown trying again means loading what failed.
    if (shown_)
        web.reload();
    else
        web.load(*retry_);
}

void PageLoads::started()
{
    stuck_.reset();
    load_ = {.request = std::exchange(requested_, std::nullopt)};
    if (!load_.request) {
        // The page's own navigation, which has no limit but WebKit's.
        limit_.reset();
        return;
    }
    limit_ = main_.schedule(limit, [this] {
        load_.timedOut = true;
        if (const auto web = web_.lock())
            web->stopLoading();
    });
}

PageLoads::Outcome PageLoads::committed(const std::optional<platform::Url>& url)
{
    // An address WebKit refuses outright (a blocked port) fails nowhere: a
    // blank page takes its place, and the page that was shown is gone. Only
    // the shell loads such an address, as the page's own navigations to
    // another port never get past the policy; the page's own about:blank
    // is a page like any other.
    const auto asked = load_.request ? load_.request->address : std::nullopt;
    const bool refused = isBlank(url) && asked && !isBlank(asked);
    shown_ = !refused;
    if (!refused)
        return {};
    load_.ended = true;
    return {.kind = Outcome::Kind::Unreachable, .address = asked};
}

PageLoads::Outcome PageLoads::failed(const std::optional<platform::Url>& url, platform::LoadFailure failure)
{
    load_.ended = true;
    // A load stopped here for taking too long failed; other stops are cancellations.
    if (load_.timedOut)
        failure = platform::LoadFailure::Failed;
    if (failure == platform::LoadFailure::Cancelled)
        return {};
    const bool reloadOfShownPage = load_.request && !load_.request->address;
    if (shown_ && !reloadOfShownPage)
        return {}; // the page that is shown stays, and stays usable
    if (!shown_)
        retry_ = url;
    return {.kind = Outcome::Kind::Unreachable, .address = url};
}

PageLoads::Outcome PageLoads::finished()
{
    limit_.reset();
    // WebKit finishes failed loads too; those have been told already.
    const bool completed = !std::exchange(load_, {}).ended;
    return completed ? Outcome{.kind = Outcome::Kind::Completed} : Outcome{};
}

} // namespace halvorn
