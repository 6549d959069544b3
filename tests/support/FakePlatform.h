#pragma once

#include "platform/Environment.h"
#include "platform/FileSystemSchemes.h"
#include "platform/Ui.h"
#include "shell/core/AppDelegate.h"
#include "shell/page/HandOffs.h"
#include "tests/support/FakeMainQueue.h"

#include <glib.h>

#include <chrono>
#include <deque>
#include <ostream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace halvorn::testing {

// A web view that records what the shell asks of it, in `asked` in order
// ("load <address>", "reload", "stop", "end process") and by kind.
class FakeWebView final : public platform::WebView {
public:
    void load(const platform::Url& url) override
    {
        asked.push_back("load " + url.text());
        loads.push_back(url.text());
        current = url;
    }
    void reload() override
    {
        asked.push_back("reload");
        ++reloads;
    }
    void stopLoading() override
    {
        asked.push_back("stop");
        ++stops;
    }
    void terminateWebProcess() override { asked.push_back("end process"); }
    std::optional<platform::Url> currentUrl() const override { return current; }
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void evaluate(const std::string& script, std::function<void(platform::EvaluationResult)> done) override
    {
        scripts.push_back(script);
        completions.push_back(std::move(done));
    }
    bool canGoBack() const override { return history > 0; }
    void goBack() override { ++backs; }
    double zoom() const override { return zoomLevel; }
    void setZoom(double zoom) override { zoomLevel = zoom; }

    std::vector<std::string> asked;
    std::vector<std::string> loads;
    std::optional<platform::Url> current;
    std::vector<std::string> scripts;
    std::vector<std::function<void(platform::EvaluationResult)>> completions;
    int history = 0, backs = 0, reloads = 0, stops = 0;
    double zoomLevel = 1.0;
};

// Writes into a counter and a text owned by FakeDesktop, so a test can still read them after the
// shell has destroyed its window. Both members are references, so the desktop must outlive the
// window.
class FakeWindow final : public platform::Window {
public:
    FakeWindow(int& presented, std::optional<std::string>& message) : presented_(presented), message_(message) {}
    void present() override { ++presented_; }
    void showMessage(const std::string& text) override { message_ = text; }
    void hideMessage() override { message_.reset(); }

private:
    int& presented_;
    std::optional<std::string>& message_;
};

class FakeStatusLabel final : public platform::StatusLabel {
public:
    explicit FakeStatusLabel(std::string text, bool& hidden) : text(std::move(text)), hidden_(hidden) {}
    void hide() override { hidden_ = true; }
    std::string text;

private:
    bool& hidden_;
};

struct ShownAlert {
    platform::AlertSpec settings;
    std::function<void(std::size_t)> answer; // the user's; only an alert's first answer counts
    std::function<bool()> isOpen;
};

// An empty optional and an empty list are different answers here, and a test can send either.
struct ShownChooser {
    platform::FileChooserSpec settings;
    std::function<void(std::optional<std::vector<std::string>>)> answer;
};

struct ShownSaveChooser {
    platform::SaveChooserSpec settings;
    std::function<void(platform::SaveChooserAnswer)> close;
    void answer(std::optional<std::string> path) const { close({.path = std::move(path)}); }
};

// A progress window as the shell left it; `cancel` is the user's Cancel.
struct ShownProgress {
    platform::ProgressSpec settings;
    std::function<void()> cancel;
    double fraction = 0;
    std::string detail;
    bool open = true;
};

class FakeProgressWindow final : public platform::ProgressWindow {
public:
    explicit FakeProgressWindow(std::shared_ptr<ShownProgress> shown) : shown_(std::move(shown)) {}
    ~FakeProgressWindow() override { shown_->open = false; }
    void update(double fraction, const std::string& detail) override
    {
        shown_->fraction = fraction;
        shown_->detail = detail;
    }

private:
    std::shared_ptr<ShownProgress> shown_;
};

// The desktop as the shell sees it, recording everything asked of it.
class FakeDesktop final : public platform::MenuHost,
                          public platform::Application,
                          public platform::Toolkit,
                          public platform::Dialogs,
                          public platform::SystemOpener {
public:
    void install(const std::vector<platform::Menu>& installed,
                 std::function<void(platform::MenuCommand, const std::optional<std::string>&)> perform) override
    {
        // A later install replaces both, so performMenu is the newest handler. It is empty until
        // the first install, and calling it then throws std::bad_function_call.
        menus = installed;
        performMenu = std::move(perform);
    }

    // Control returns to the caller, so code after a quit still runs and the test can go on to
    // look at its effects.
    void terminate() override { ++terminations; }
    void activate() override { ++activations; }

    std::unique_ptr<platform::StatusLabel> makeStatusLabel(const std::string& text) override
    {
        statusText = text;
        return std::make_unique<FakeStatusLabel>(text, statusHidden);
    }
    // The caller and the web field share the view, so a test can inspect it after the shell lets
    // go. A second call replaces web and windowSpec, while presented and windowMessage carry on.
    // The label and the delegate are ignored.
    MainWindow makeMainWindow(const platform::MainWindowSpec& settings, platform::StatusLabel&,
                              platform::WebViewDelegate&) override
    {
        windowSpec = settings;
        auto view = std::make_shared<FakeWebView>();
        web = view;
        return {std::make_unique<FakeWindow>(presented, windowMessage), view};
    }

    platform::CloseAlert showAlert(const platform::AlertSpec& settings, std::function<void(std::size_t)> done) override
    {
        auto pending = std::make_shared<std::function<void(std::size_t)>>(std::move(done));
        const auto answer = [pending](std::size_t button) {
            if (*pending)
                std::exchange(*pending, {})(button);
        };
        alerts.push_back({settings, answer, [pending] { return bool(*pending); }});
        // Closing answers as the first button does.
        return [answer] { answer(0); };
    }
    void chooseFiles(const platform::FileChooserSpec& settings,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override
    {
        choosers.push_back({settings, std::move(done)});
    }
    void chooseSaveFile(const platform::SaveChooserSpec& settings,
                        std::function<void(platform::SaveChooserAnswer)> done) override
    {
        saveChoosers.push_back({settings, std::move(done)});
    }

    std::unique_ptr<platform::ProgressWindow> showProgress(const platform::ProgressSpec& settings,
                                                           std::function<void()> cancelled) override
    {
        progress.push_back(std::make_shared<ShownProgress>(
            ShownProgress{.settings = settings, .cancel = std::move(cancelled), .detail = settings.detail}));
        return std::make_unique<FakeProgressWindow>(progress.back());
    }

    void open(const platform::Url& url) override { opened.push_back(url.text()); }

    std::vector<platform::Menu> menus;
    std::function<void(platform::MenuCommand, const std::optional<std::string>&)> performMenu;
    int terminations = 0, activations = 0, presented = 0;
    std::optional<std::string> windowMessage; // shown in place of the page
    std::string statusText;
    bool statusHidden = false;
    std::optional<platform::MainWindowSpec> windowSpec;
    std::shared_ptr<FakeWebView> web;
    std::deque<ShownAlert> alerts;
    std::deque<ShownChooser> choosers;
    std::deque<ShownSaveChooser> saveChoosers;
    std::vector<std::shared_ptr<ShownProgress>> progress;
    std::vector<std::string> opened;
};

// Dictation's model and the hub, answered by the test. A work the shell
// drops takes its callbacks with it, as the real one does.
class FakeDictationModels final : public platform::DictationModels {
public:
    using SurveyAnswer = std::function<void(std::optional<platform::ModelOffer>, std::string)>;
    using DownloadEnd = std::function<void(std::optional<std::string>)>;

    platform::DictationModelStatus status() override { return current; }
    std::unique_ptr<platform::ModelWork> survey(SurveyAnswer done) override
    {
        ++surveys;
        surveyAnswer = std::move(done);
        return std::make_unique<Work>(*this);
    }
    std::unique_ptr<platform::ModelWork> download(std::function<void(platform::ModelProgress)> told,
                                                  DownloadEnd done) override
    {
        ++downloads;
        progress = std::move(told);
        downloadEnd = std::move(done);
        return std::make_unique<Work>(*this);
    }
    // Answers the survey or the download, as the platform would: once.
    void answerSurvey(std::optional<platform::ModelOffer> offer, std::string failure = {})
    {
        std::exchange(surveyAnswer, {})(std::move(offer), std::move(failure));
    }
    void endDownload(std::optional<std::string> failure)
    {
        progress = {};
        std::exchange(downloadEnd, {})(std::move(failure));
    }

    platform::DictationModelStatus current{.state = platform::DictationModelStatus::State::Missing,
                                           .model = "openai/whisper-base"};
    int surveys = 0, downloads = 0, liveWorks = 0;
    SurveyAnswer surveyAnswer;
    std::function<void(platform::ModelProgress)> progress;
    DownloadEnd downloadEnd;

private:
    class Work final : public platform::ModelWork {
    public:
        explicit Work(FakeDictationModels& models) : models_(models) { ++models_.liveWorks; }
        ~Work() override
        {
            --models_.liveWorks;
            models_.surveyAnswer = {};
            models_.progress = {};
            models_.downloadEnd = {};
        }

    private:
        FakeDictationModels& models_;
    };
};

// The package manager: records what it is asked for, and hands a request
// over only when the test says so.
class FakePackageInstaller final : public platform::PackageInstaller {
public:
    // Both lists grow together, so pending[i] is the callback for requests[i] as long as a test
    // removes nothing from one of them alone.
    void requestInstall(const std::vector<std::string>& packages, std::function<void()> handedOver) override
    {
        requests.push_back(packages);
        pending.push_back(std::move(handedOver));
    }

    std::vector<std::vector<std::string>> requests;
    std::vector<std::function<void()>> pending;
};

// Machine services that are not there: no recogniser, no audio, no location.
class AbsentSpeech final : public platform::SpeechServices {
public:
    // Permission is granted before the call returns, so callers get past the authorisation steps
    // and meet the null recogniser. That exercises the path for a missing recogniser, not the one
    // for a refused permission.
    void requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler) override
    {
        handler(platform::SpeechAuthorization::Authorized);
    }
    void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }
    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view) override { return nullptr; }
};

class AbsentAudio final : public platform::AudioEngine {
public:
    double inputSampleRate() override { return 0; }
    void installTap(std::size_t, Tap, InputEnded) override {}
    void removeTap() override {}
    void prepare() override {}
    // Never reached: an input without a format is not started.
    void start(Started) override {}
    bool isRunning() const override { return false; }
    void stop() override {}
};

// The delegate is not kept, so no location, error or change of authorisation is ever reported.
// Code under test has to decide from the Restricted status alone.
class AbsentLocation final : public platform::LocationManager {
public:
    void setDelegate(platform::LocationDelegate*) override {}
    void setDesiredAccuracy(platform::LocationAccuracy) override {}
    platform::LocationAuthorization authorizationStatus() override { return platform::LocationAuthorization::Restricted; }
    void requestWhenInUseAuthorization() override {}
    void requestLocation() override {}
    void startUpdatingLocation() override {}
    void stopUpdatingLocation() override {}
};

class AbsentGeocoder final : public platform::Geocoder {
public:
    void reverseGeocode(platform::PlaceQuery, std::function<void(std::vector<platform::Placemark>)> done) override
    {
        done({});
    }
};

// A constant zone keeps results independent of the machine the tests run on.
class FixedTimeZone final : public platform::TimeZoneSource {
public:
    std::string currentIdentifier() override { return "Europe/Oslo"; }
};

// Runs each task on a thread of its own and joins them all when destroyed,
// so no worker outlives the fakes it uses.
class JoiningBackgroundQueue final : public platform::BackgroundQueue {
public:
    // The thread starts as soon as it is constructed, so tasks overlap and may finish in any
    // order. The vector has no lock, so calls to submit must not overlap each other or the
    // destructor.
    void submit(platform::Task task) override { threads_.emplace_back(std::move(task)); }
    ~JoiningBackgroundQueue() override
    {
        // This blocks until the task returns. A task waiting for the main thread would hang here,
        // which is why ShellFixture closes the main queue in its destructor body, before its
        // members are destroyed.
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::vector<std::thread> threads_;
};

// A temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and it
        // returns that same buffer. Assigning to path_ copies the text before pattern goes out of
        // scope.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvorn-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // A copy would share the path, and the first of the two to be destroyed would remove the
    // folder under the other.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// How the server is started: by the start-up worker once the window is up,
// or before the desktop starts, when nothing needs asking.
enum class Road { Usual, HeadStart };

// GoogleTest finds this by argument-dependent lookup and uses it to print a Road parameter in
// words.
inline void PrintTo(Road road, std::ostream* out)
{
    *out << (road == Road::Usual ? "the usual road" : "a head start");
}

// An application object on fakes, in a temporary home, with the real
// background queue so start-up runs on a worker as it does in Halvorn.
class ShellFixture {
public:
    explicit ShellFixture(InterpreterSearch interpreters = {}, std::optional<std::filesystem::path> resources = {},
                          std::vector<std::string> startingEnvironment = platform::processEnvironment())
        : interpreters_(std::move(interpreters)), resources_(std::move(resources)),
          startingEnvironment_(std::move(startingEnvironment))
    {
        // This replaces whatever resources the caller put in the search, so the search and the
        // platform agree on one folder.
        interpreters_.resources = resources_;
        // The delegate is built in the body because makeDelegate reads the private members, which
        // are declared after delegate and so are initialised later than it.
        delegate = makeDelegate(nullptr);
    }

    // Launches the server as the entry does before the desktop starts, and
    // builds the application object on it; false when nothing was launched.
    bool beginHeadStart()
    {
        auto start = ServerHeadStart::begin({.main = main,
                                             .home = home.path(),
                                             .supportDir = supportDir(),
                                             .resources = resources_,
                                             .interpreters = interpreters_,
                                             .environment = startingEnvironment_});
        if (!start)
            return false;
        headStart = start;
        delegate = makeDelegate(std::move(start));
        return true;
    }

    // Finishes launching, with the server started on the given road; false
    // when a head start was wanted and nothing could be launched early.
    bool finishLaunching(Road road)
    {
        // On the usual road the test stops at the first operand, so no head start is attempted and
        // the constructor's delegate is launched.
        if (road == Road::HeadStart && !beginHeadStart())
            return false;
        delegate->applicationDidFinishLaunching();
        return true;
    }

    ~ShellFixture()
    {
        // A worker still waiting for a question on the main thread gives up,
        // and a server still running ends, before the worker is joined.
        main.close();
        // Clearing destroys the unanswered callbacks, with whatever they captured, while the other
        // fakes still exist.
        desktop.alerts.clear();
        desktop.choosers.clear();
        desktop.saveChoosers.clear();
        if (auto server = delegate->serverProcess())
            server->kill();
    }

    // The initialiser of notices calls this, so home has to be constructed before it.
    std::filesystem::path supportDir() const { return home.path() / "Library/Application Support/Halvorn"; }

    // A page loads in the web view, event by event as WebKit tells it.
    void showPage(const std::string& address)
    {
        const auto url = platform::Url::parse(address);
        desktop.web->current = url;
        delegate->loadStarted();
        delegate->loadCommitted(url);
        delegate->loadFinished();
    }

    // One turn of the main thread: what GLib's main context has to dispatch
    // (a child's exit, its output), then the main queue.
    void turn()
    {
        while (g_main_context_iteration(nullptr, false)) {
        }
        main.drain();
    }

    // Turns the main thread until the condition holds or ten seconds pass.
    template <typename Condition> bool pumpUntil(Condition condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        turn();
        return true;
    }

    TemporaryFolder home;
    AppLogNotices notices{supportDir()};
    FakeMainQueue main;
    FakeDesktop desktop;
    PageHandOffs handOffs{desktop, main, notices, platform::fileSystemSchemes()};
    AbsentSpeech speech;
    AbsentGeocoder geocoder;
    FixedTimeZone timeZones;
    FakePackageInstaller packages;
    PageAlerts pageAlerts{main, desktop};
    PageDownloads pageDownloads{main, desktop};
    ReloadPacing crashReloads{main};
    PageLoads pageLoads{main};
    FakeDictationModels dictationModels;
    BetterDictation betterDictation{desktop, dictationModels};
    JoiningBackgroundQueue background; // joined before the fakes above go
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ServerHeadStart> headStart; // the last one begun

private:
    std::shared_ptr<AppDelegate> makeDelegate(std::shared_ptr<ServerHeadStart> headStart)
    {
        ShellPlatform platform{.main = main,
                               .background = background,
                               .app = desktop,
                               .toolkit = desktop,
                               .dialogs = desktop,
                               .opener = desktop,
                               .handOffs = handOffs,
                               .menus = desktop,
                               .notices = notices,
                               .packages = packages,
                               .home = home.path(),
                               .supportDir = supportDir(),
                               .resources = resources_,
                               .interpreters = interpreters_,
                               .startingEnvironment = startingEnvironment_,
                               .pageAlerts = pageAlerts,
                               .pageDownloads = pageDownloads,
                               .crashReloads = crashReloads,
                               .pageLoads = pageLoads,
                               .betterDictation = betterDictation,
                               .headStart = std::move(headStart)};
        DeviceServices services{.main = main,
                                .speech = speech,
                                .engine = std::make_unique<AbsentAudio>(),
                                .places = std::make_unique<AbsentLocation>(),
                                .geocoder = geocoder,
                                .timeZones = timeZones};
        return std::make_shared<AppDelegate>(std::move(platform), std::move(services));
    }

    InterpreterSearch interpreters_;
    std::optional<std::filesystem::path> resources_;
    std::vector<std::string> startingEnvironment_;
};

} // namespace halvorn::testing
