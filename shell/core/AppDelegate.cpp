/*
 * Runs the desktop shell: it finds the hub folder and an interpreter, starts the server, shows the
 * server's page in a window and stands between that page and the desktop. The search runs in the
 * background, the launch on the main thread; the announced address then becomes baseURL, which
 * later decides whose pages and requests count as the server's own. Team files wait in pendingKits
 * until pageReady is set. The quitting flag marks an end as intended, so that the server's exit
 * raises no report. Callbacks that may come late mostly hold the delegate weakly and do nothing
 * once it is gone.
 */
#include "shell/core/AppDelegate.h"

#include "shell/core/SupportFolder.h"
#include "shell/page/HandOffs.h"
#include "shell/page/Origin.h"
#include "shell/page/PageMessages.h"
#include "shell/page/TeamFiles.h"
#include "shell/server/HubFolder.h"
#include "shell/server/Reports.h"
#include "shell/server/ServerLaunch.h"
#include "shell/ui/WindowSpec.h"
#include "shell/ui/MenuTable.h"
#include "shell/ui/WebContent.h"

namespace halvorn {

// The status label is made with platform_'s toolkit, so platform_ must be declared, and with that
// initialised, before status.
AppDelegate::AppDelegate(ShellPlatform platform, DeviceServices services)
    : platform_(std::move(platform)), device(std::make_shared<DeviceBridge>(std::move(services))),
      status(platform_.toolkit.makeStatusLabel(std::string(statusText)))
{
}

AppDelegate::~AppDelegate() = default;

// MARK: Lifecycle

void AppDelegate::applicationDidFinishLaunching()
{
    // The delegate must already be owned by a shared_ptr here: without an owner weak_from_this
    // gives an empty pointer, which would leave the menu without effect, and shared_from_this
    // throws.
    buildMenu();
    buildWindow();
    // A head start brings a launch that is already under way, so the search for hub and
    // interpreter is skipped. The window is built first because the adopted server's address is
    // loaded into it.
    if (platform_.headStart)
        return adoptHeadStart();
    // Off the main thread because startServer may wait for an answer to a dialog shown there. The
    // strong pointer keeps the delegate alive until the search is over.
    platform_.background.submit([self = shared_from_this()] { self->startServer(); });
}

void AppDelegate::applicationWillTerminate(platform::Task done)
{
    // Set before the server is stopped, so its exit can never raise a report.
    quitting = true;
    // There is no server when the start failed or has not got that far; `done` must still be
    // called, or the termination would not go on.
    if (!server)
        return done();
    server->stop(platform_.main, serverStopGraceSeconds, std::move(done));
}

void AppDelegate::buildMenu()
{
    // Held weakly, so the installed menu does not keep the delegate alive.
    platform_.menus.install(menuBar(), [weak = weak_from_this()](platform::MenuCommand command,
                                                                  const std::optional<std::string>& route) {
        if (const auto self = weak.lock())
            self->perform(command, route);
    });
}

void AppDelegate::buildWindow()
{
    // The window reports back to this delegate. Until this call `web` and `window` are empty, so
    // it has to come before anything that loads a page or shows a message.
    auto parts = platform_.toolkit.makeMainWindow(launchWindowSpec(DeviceBridge::pageScript), *status, *this);
    window = std::move(parts.window);
    web = std::move(parts.web);
    device->setWeb(web);
    platform_.pageLoads.setWeb(web);
    window->present();
}

// MARK: Start-up

std::optional<std::string> AppDelegate::hubPath() const
{
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function. The same goes for bundledPython, pythonPath and isOwn.
    return halvorn::hubPath(platform_.supportDir, platform_.resources, platform_.home);
}

// Asks on the main thread and waits for the answer on the calling one, so it must not be called
// from the main thread. The question comes first, then a folder chooser; the answer is the chosen
// folder, or none.
std::optional<std::string> AppDelegate::askForHub()
{
    using Answer = std::optional<std::string>;
    // Each way through the dialogs has to call `done`, since the asking thread waits for it. The
    // bare `this` holds because startServer's background task owns a share of the delegate
    // meanwhile.
    auto answer = platform_.main.ask<Answer>([this](std::function<void(Answer)> done) {
        platform::AlertSpec question{.message = std::string(reports::hubQuestion),
                                     .informativeText = std::string(reports::hubQuestionText),
                                     .buttons = {std::string(reports::hubChoose), std::string(reports::hubCancel)}};
        platform_.dialogs.showAlert(question, [this, done](std::size_t button) {
            if (button != 0)
                return done(std::nullopt);
            platform::FileChooserSpec chooser{.chooseFolders = true,
                                              .acceptLabel = std::string(reports::hubConfirm),
                                              .startFolder = (platform_.home / "Documents").string()};
            platform_.dialogs.chooseFiles(chooser, [this, done](std::optional<std::vector<std::string>> chosen) {
                // A folder that does not qualify counts as no answer: it is not remembered, and
                // the question is not put again.
                if (!chosen || chosen->empty() || !qualifiesAsHub(chosen->front()))
                    return done(std::nullopt);
                rememberHub(platform_.supportDir, chosen->front());
                done(chosen->front());
            });
        });
    });
    // Flattens two optionals: the outer is empty when no answer came at all, the inner when the
    // user chose nothing.
    return answer.value_or(std::nullopt);
}

std::optional<std::string> AppDelegate::bundledPython() const
{
    return halvorn::bundledPython(platform_.resources);
}

std::optional<std::string> AppDelegate::pythonPath() const
{
    return halvorn::pythonPath(platform_.interpreters);
}

// Runs on the background thread. It settles the hub first, then the interpreter, and leaves
// whatever touches the window or the server to the main thread.
void AppDelegate::startServer()
{
    auto hub = hubPath();
    if (!hub)
        hub = askForHub();
    if (!hub)
        return fail(reports::notInstalled.title, reports::notInstalled.text);

    const auto interpreter = pythonPath();
    // Not sent through fail(), because this dialog can offer to install what is missing.
    if (!interpreter) {
        platform_.main.post([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->showPythonDialog();
        });
        return;
    }

    // Launched from the main thread, whose end the server's end follows.
    platform_.main.post([weak = weak_from_this(),
                         launch = prepareServerLaunch(*interpreter, *hub, platform_.startingEnvironment,
                                                      platform_.supportDir)] {
        // `launch` was prepared when this lambda was built, still on the background thread; only
        // starting the process is left for the main thread.
        if (const auto self = weak.lock())
            self->launchServer(launch);
    });
}

void AppDelegate::launchServer(const platform::LaunchSpec& launch)
{
    // The delegate owns the process, so the exit callback holds it weakly; a strong pointer could
    // keep both alive through each other.
    auto launched = platform::Process::launch(launch, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->serverDidExit();
    });
    if (const auto* failure = std::get_if<platform::LaunchFailure>(&launched))
        return fail(reports::couldNotStart, failure->description);
    // Kept so that applicationWillTerminate can stop the process, and set before the watch below,
    // which uses it.
    server = std::get<std::shared_ptr<platform::Process>>(std::move(launched));
    watchForAddress(*server, platform_.main, [weak = weak_from_this()](const std::optional<platform::Url>& address) {
        if (const auto self = weak.lock())
            self->serverAnnounced(address);
    });
}

// Does the work of launchServer for a process that was started earlier: the same two callbacks,
// but the address and the exit are both handed over in one call.
void AppDelegate::adoptHeadStart()
{
    auto launched = platform_.headStart->adopt(
        [weak = weak_from_this()](const std::optional<platform::Url>& address) {
            if (const auto self = weak.lock())
                self->serverAnnounced(address);
        },
        [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->serverDidExit();
        });
    if (const auto* failure = std::get_if<platform::LaunchFailure>(&launched))
        return fail(reports::couldNotStart, failure->description);
    server = std::get<std::shared_ptr<platform::Process>>(std::move(launched));
}

void AppDelegate::serverAnnounced(const std::optional<platform::Url>& address)
{
    // No address means that the server never told where it can be reached, so the report points to
    // its log.
    if (!address)
        return fail(reports::couldNotStart, reports::detailsInServerLog);
    open(*address);
}

// MARK: Reports

void AppDelegate::fail(std::string_view title, std::string_view text)
{
    // Posted, so fail() may be called from any thread. The views are copied into strings first,
    // because a text such as failure->description belongs to a local of the caller and is gone by
    // the time this runs.
    platform_.main.post([weak = weak_from_this(), title = std::string(title), text = std::string(text)] {
        const auto self = weak.lock();
        if (!self)
            return;
        platform::AlertSpec report{.message = title, .informativeText = text, .buttons = {"OK"}};
        self->platform_.dialogs.showAlert(report, [weak](std::size_t) {
            if (const auto self = weak.lock()) {
                // Set before terminating, so that the server's exit during the shutdown does not
                // raise a second report.
                self->quitting = true;
                self->platform_.app.terminate();
            }
        });
    });
}

// Both buttons lead to the end of the app: "not now" ends it at once, while installing hands `end`
// to the package request to be called later. The start is not taken up again in this run.
void AppDelegate::showPythonDialog()
{
    platform::AlertSpec dialog{.message = std::string(reports::pythonMessage),
                               .informativeText = std::string(reports::pythonText),
                               .buttons = {std::string(reports::pythonInstall), std::string(reports::pythonNotNow)}};
    platform_.dialogs.showAlert(dialog, [weak = weak_from_this()](std::size_t button) {
        const auto self = weak.lock();
        if (!self)
            return;
        auto end = [weak] {
            if (const auto self = weak.lock())
                self->platform_.app.terminate();
        };
        // No server exists yet, so nothing needs silencing: quitting stays unset.
        if (button == 0)
            return self->platform_.packages.requestInstall({std::string(systemInterpreterPackage)}, end);
        end();
    });
}

void AppDelegate::serverDidExit()
{
    // An exit is expected once the app is terminating, a failure report was closed or the page
    // asked to quit; any other is reported, and closing that report ends the app.
    if (!quitting)
        fail(reports::stoppedUnexpectedly.title, reports::stoppedUnexpectedly.text);
}

// MARK: The server's page

void AppDelegate::open(const platform::Url& address)
{
    // Set before the load, because decidePolicy compares the very first navigation with it.
    baseURL = baseUrlFor(address);
    status->hide();
    platform_.pageLoads.load(address);
}

bool AppDelegate::isOwn(const std::optional<platform::Url>& url) const
{
    return halvorn::isOwn(url, baseURL);
}

// The decision is returned whatever becomes of the offer. A cancelled navigation with an address
// goes to the hand-offs as a link; one without an address is just dropped.
platform::NavigationDecision AppDelegate::decidePolicy(const std::optional<platform::Url>& url,
                                                      platform::NavigationKind kind)
{
    const auto decision = navigationDecision(url, baseURL, kind);
    if (decision == platform::NavigationDecision::Cancel && url)
        platform_.handOffs.offer({.url = *url, .road = HandOffRoad::Link});
    return decision;
}

void AppDelegate::loadStarted()
{
    platform_.pageLoads.started();
}

// Alerts and downloads learn that the page has changed before the load's outcome is acted on, as
// that may already deliver team files' follow-up work for the new page.
void AppDelegate::loadCommitted(const std::optional<platform::Url>& url)
{
    platform_.pageAlerts.pageChanged();
    platform_.pageDownloads.pageChanged();
    follow(platform_.pageLoads.committed(url));
}

void AppDelegate::loadFailed(const std::optional<platform::Url>& url, platform::LoadFailure failure)
{
    follow(platform_.pageLoads.failed(url, failure));
}

void AppDelegate::loadFinished()
{
    follow(platform_.pageLoads.finished());
}

// The one place where commits, failures and finishes take effect: PageLoads judges each event, and
// whichever of them completes the load leads to didFinishNavigation.
void AppDelegate::follow(const PageLoads::Outcome& outcome)
{
    switch (outcome.kind) {
    case PageLoads::Outcome::Kind::None:
        return;
    case PageLoads::Outcome::Kind::Completed:
        return didFinishNavigation();
    case PageLoads::Outcome::Kind::Unreachable:
        // Only the server's own address brings up the message; another address that cannot be
        // reached leaves the window as it is.
        if (isOwn(outcome.address))
            window->showMessage(std::string(unreachableText));
        return;
    }
}

// MARK: Team files

void AppDelegate::applicationOpenUrls(const std::vector<platform::Url>& urls)
{
    // Logged with pageReady as it stands on arrival, so the log tells whether the files could go
    // to the page at once or had to wait.
    appLog(platform_.supportDir, openLogLine(urls, pageReady));
    for (const auto& url : urls) {
        if (!isLocalFile(url))
            appLog(platform_.supportDir, notLocalLogLine(url));
        else if (isTeamFile(url))
            pendingKits.push_back(pathOf(url));
    }
    // Delivers at once when the page is ready; otherwise the paths stay queued until
    // didFinishNavigation has the queue flushed.
    flushKits();
}

void AppDelegate::openTeamFile()
{
    platform::FileChooserSpec chooser{.message = std::string(teamFileMessage),
                                      .placement = platform::AlertPlacement::Sheet};
    platform_.dialogs.chooseFiles(chooser, [weak = weak_from_this()](std::optional<std::vector<std::string>> chosen) {
        const auto self = weak.lock();
        // Takes the same way as files opened from the desktop, so the chosen file passes the same
        // checks and log lines. A cancelled chooser changes nothing.
        if (self && chosen && !chosen->empty())
            self->applicationOpenUrls({platform::Url::fromFilePath(chosen->front())});
    });
}

void AppDelegate::didFinishNavigation()
{
    // isOwn must be false for a missing address, since `url` is dereferenced below without a
    // further check.
    const auto url = web->currentUrl();
    if (!isOwn(url))
        return;
    window->hideMessage();
    pageReady = true;
    appLog(platform_.supportDir, pageReadyLogLine(url->withoutQuery().value_or(*url)));
    // pageReady is already set, but the queue is flushed only after a delay; the delegate may be
    // gone by then, hence the weak pointer.
    platform_.main.postAfter(kitFlushDelay, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->flushKits();
    });
}

void AppDelegate::flushKits()
{
    // Called on each opening of files and after each load of an own page, so finding nothing to
    // deliver is ordinary.
    if (!pageReady || pendingKits.empty())
        return;
    // A file that arrives while these are delivered starts a queue of its own.
    const auto kits = std::exchange(pendingKits, {});
    window->present();
    for (const auto& path : kits) {
        // A path that yields no script is passed over and the others still go out. It has left the
        // queue already, so it is not tried again.
        const auto script = kitScript(path);
        if (!script)
            continue;
        // Takes a copy of the folder, so the result can be logged without the delegate.
        web->evaluate(*script, [supportDir = platform_.supportDir](const platform::EvaluationResult& result) {
            appLog(supportDir, installPreviewLogLine(result));
        });
    }
}

// MARK: Menu commands

void AppDelegate::perform(platform::MenuCommand command, const std::optional<std::string>& route)
{
    using platform::MenuCommand;
    switch (command) {
    case MenuCommand::GoSettings: return goSettings();
    case MenuCommand::BetterDictation: return platform_.betterDictation.offer();
    case MenuCommand::OpenTeamFile: return openTeamFile();
    case MenuCommand::GoTo: return goTo(route);
    case MenuCommand::GoBack: return goBack();
    case MenuCommand::ReloadPage: return reloadPage();
    case MenuCommand::ZoomIn: return zoomIn();
    case MenuCommand::ZoomOut: return zoomOut();
    case MenuCommand::ZoomReset: return zoomReset();
    case MenuCommand::OpenGuide: return openGuide();
    default:
        // The desktop performs its own commands.
        return;
    }
}

void AppDelegate::goTo(const std::optional<std::string>& route)
{
    // A menu entry without a route does nothing.
    if (route)
        web->evaluate(goToScript(*route));
}

void AppDelegate::goSettings()
{
    web->evaluate(std::string(goSettingsScript));
}

void AppDelegate::goBack()
{
    if (web->canGoBack())
        web->goBack();
}

void AppDelegate::reloadPage()
{
    // WebKit takes a reload in only once the page's script goes on.
    platform_.pageAlerts.closeAll();
    platform_.pageLoads.reload();
}

void AppDelegate::zoomIn()
{
    // The zoom is read from the web view each time and not kept here, so the steps start from what
    // is really shown.
    web->setZoom(zoomedIn(web->zoom()));
}

void AppDelegate::zoomOut()
{
    web->setZoom(zoomedOut(web->zoom()));
}

void AppDelegate::zoomReset()
{
    web->setZoom(zoomNormal);
}

void AppDelegate::openGuide()
{
    // Looks for the hub anew and does not ask for it: without one, nothing opens.
    if (const auto hub = hubPath())
        platform_.opener.open(platform::Url::fromFilePath(*hub + std::string(guideSuffix)));
}

// MARK: Web content

void AppDelegate::createWebView(const std::optional<platform::Url>& url, platform::StartedBy startedBy)
{
    // No second web view is ever made; the address goes to the page, to the desktop or nowhere.
    // The first two cases dereference `url`, so popupVerdict must answer Ignore when there is
    // none.
    switch (popupVerdict(url, baseURL)) {
    case PopupVerdict::LoadInPage:
        platform_.pageLoads.load(*url);
        break;
    case PopupVerdict::OfferToDesktop:
        platform_.handOffs.offer({.url = *url, .road = HandOffRoad::Popup, .startedBy = startedBy});
        break;
    case PopupVerdict::Ignore:
        break;
    }
}

void AppDelegate::runOpenPanel(bool allowsMultipleSelection,
                               std::function<void(std::optional<std::vector<std::string>>)> done)
{
    platform::FileChooserSpec picker{.allowsMultipleSelection = allowsMultipleSelection,
                                     .placement = platform::AlertPlacement::Sheet};
    // `done` goes straight to the chooser, which answers the page with the chosen paths or with
    // none.
    platform_.dialogs.chooseFiles(picker, std::move(done));
}

void AppDelegate::runAlert(const std::string& message, std::function<void()> done)
{
    // The page's script stands still during an alert until `done` is called, so pageAlerts takes
    // over the duty to call it.
    platform_.pageAlerts.show(message, std::move(done));
}

platform::PermissionDecision AppDelegate::requestMediaCapture(const std::optional<platform::Url>& origin,
                                                              platform::CaptureType type)
{
    return captureDecision(origin, baseURL, type);
}

void AppDelegate::webContentProcessDidTerminate(platform::ProcessEnd end)
{
    // Done for either kind of end, because the page that waited for these alerts is gone.
    platform_.pageAlerts.closeAll();
    // A process ended on purpose is replaced by the reload that ended it.
    if (end == platform::ProcessEnd::Requested)
        return;
    // The reload is passed as a callback, which leaves it to crashReloads when to run it.
    platform_.crashReloads.processEnded([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->platform_.pageLoads.reload();
    });
}

void AppDelegate::decideDownloadDestination(const std::optional<platform::Url>& page, const std::string& suggestedName,
                                            std::function<void(std::optional<std::string>)> done)
{
    // Only the server's own pages may save files, and only where the user says.
    if (!isOwn(page))
        return done(std::nullopt);
    platform_.pageDownloads.chooseDestination(suggestedName, std::move(done));
}

// MARK: Page messages

void AppDelegate::didReceiveScriptMessage(platform::MessageFrame frame, const std::optional<platform::json::Value>& body)
{
    // Tells the user of the missing frame check, then goes on: the frame is also handed to
    // plainRequest, which takes it into account.
    if (frame == platform::MessageFrame::Unverified)
        platform_.notices.tellOnce(frameGuardMissing);
    const auto request = plainRequest(frame, body);
    // An address that was taken up ends the handling. When the offer is declined, the message is
    // still looked at for a request to quit.
    if (request.open && platform_.handOffs.offer({.url = *request.open, .road = HandOffRoad::OpenMessage}))
        return;
    if (request.quit) {
        // Set before terminating, so the server's exit that follows counts as intended.
        quitting = true;
        platform_.app.terminate();
    }
}

void AppDelegate::didReceiveScriptMessage(const platform::ScriptMessageOrigin& origin,
                                          const std::optional<platform::json::Value>& body, platform::Reply reply)
{
    if (origin.frame == platform::MessageFrame::Unverified)
        platform_.notices.tellOnce(frameGuardMissing);
    const auto* request = acceptedBridgeRequest(origin, body, baseURL);
    // A true answer from handle means that it has taken charge of the reply. Otherwise, as for a
    // request that was not accepted, the reply is still open and is rejected below, so the page is
    // not left waiting.
    if (request && device->handle(*request, reply))
        return;
    std::move(reply).reject(std::string(notAvailable));
}

} // namespace halvorn
