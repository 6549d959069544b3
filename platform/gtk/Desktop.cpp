#include "platform/gtk/Desktop.h"

#include "platform/Memory.h"
#include "platform/Prefix.h"
#include "platform/QuitSignals.h"
#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/Dialogs.h"
#include "platform/gtk/MainWindow.h"
#include "platform/gtk/MenuBar.h"
#include "platform/webkit/ScriptMessages.h"
#include "platform/webkit/WebProcessWarmUp.h"
#include "platform/webkit/WebView.h"

#include <gtk/gtk.h>

#include <utility>

namespace halvorn::gtk {

using platform::GRef;
using platform::GUniquePtr;

namespace {

// How long after the first page has loaded start-up's leftovers go back to
// the system: after the page's first frames, while the user takes it in.
constexpr guint startUpLeftoversDelaySeconds = 1;

// What g_application_run would name the program before GTK starts: GTK
// takes the windows' class from it.
void nameProgram(const char* programPath)
{
    if (g_get_prgname())
        return;
    const platform::GUniquePtr<char> name(g_path_get_basename(programPath));
    g_set_prgname(name.get());
}

// The icon theme looks in the desktop's data folders, which hold an installed
// Halvorn's icon; a bundle's icons are found only where it says.
void findIconsIn(const std::optional<std::filesystem::path>& icons)
{
    if (!icons)
        return;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    platform::GUniquePtr<char*> known(gtk_icon_theme_get_search_path(theme));
    for (char** folder = known.get(); folder && *folder; ++folder)
        if (std::filesystem::path(*folder).lexically_normal() == *icons)
            return;
    gtk_icon_theme_add_search_path(theme, icons->c_str());
}

} // namespace

struct Desktop::Impl final : platform::Application, platform::Toolkit {
    Impl(int argc, char** argv, DesktopStart start)
        : argc(argc), argv(argv), main(start.main), background(start.background),
          quitSignals(start.quitSignals), activationToken(std::move(start.activationToken)),
          resources(platform::prefixFolder("share/halvorn")),
          webProcessExtensions(platform::prefixFolder("lib/halvorn/web-process-extensions")),
          application(GRef<GtkApplication>::adopt(gtk_application_new(HALVORN_APP_ID, G_APPLICATION_HANDLES_OPEN))),
          dialogs({.window = [this] { return window ? window->window() : nullptr; },
                   .page =
                       [this] {
                           const auto view = web.lock();
                           return view ? view->widget() : nullptr;
                       }}),
          opener(std::move(start.startingEnvironment)),
          menus(application.get(), {.window = [this] { return window ? window->window() : nullptr; },
                                     .web =
                                         [this] {
                                             const auto view = web.lock();
                                             return view ? WEBKIT_WEB_VIEW(view->widget()) : nullptr;
                                         },
                                     .quit = [this] { terminate(); }})
    {
    }

    // platform::Application
    // The application object finishes (stops the server) with the main
    // loop running and the windows gone; the application is held until then.
    void terminate() override
    {
        if (std::exchange(terminating, true))
            return;
        GApplication* app = G_APPLICATION(application.get());
        if (!applicationDelegate)
            return g_application_quit(app);
        g_application_hold(app);
        for (GList* each = gtk_application_get_windows(application.get()); each; each = each->next)
            gtk_widget_set_visible(GTK_WIDGET(each->data), false);
        applicationDelegate->applicationWillTerminate([app] {
            g_application_release(app);
            g_application_quit(app);
        });
    }
    void activate() override
    {
        if (window)
            window->present();
    }

    // platform::Toolkit
    std::unique_ptr<platform::StatusLabel> makeStatusLabel(const std::string& text) override
    {
        return std::make_unique<StatusLabel>(text);
    }
    platform::Toolkit::MainWindow makeMainWindow(const platform::MainWindowSpec& settings, platform::StatusLabel& status,
                                                 platform::WebViewDelegate& delegate) override
    {
        findIconsIn(platform::prefixFolder("share/icons"));
        if (!engine)
            startWebEngine(settings);
        auto web = std::make_shared<webkit::WebView>(settings, std::exchange(engine, {}).get(), guardToken, delegate);
        // Start-up (the toolkit's and the web engine's, the views made to
        // launch the web process) leaves some 10 MB of the heap free but
        // resident; once the first page is in, they go back, and what was
        // left for after start-up runs.
        firstLoad = platform::SignalConnection(
            web->widget(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event != WEBKIT_LOAD_FINISHED)
                    return;
                static_cast<Impl*>(data)->firstLoad.disconnect();
                g_timeout_add_seconds_full(G_PRIORITY_LOW, startUpLeftoversDelaySeconds, +[](gpointer data) -> gboolean {
                    platform::returnFreeMemory();
                    for (auto& task : std::exchange(static_cast<Impl*>(data)->afterStartUp, {}))
                        task();
                    return G_SOURCE_REMOVE;
                }, data, nullptr);
            }),
            this);
        auto made = std::make_unique<gtk::MainWindow>(application.get(), settings, static_cast<StatusLabel&>(status), *web,
                                                      [this] {
                                                          if (applicationDelegate && applicationDelegate->applicationShouldTerminateAfterLastWindowClosed())
                                                              terminate();
                                                      });
        if (const auto token = std::exchange(activationToken, std::nullopt))
            gtk_window_set_startup_id(made->window(), token->c_str());
        menus.takeEditingKeys(made->window());
        menus.keepQuitKeysInMenus(made->window());
        window = made.get();
        this->web = web;
        return {std::move(made), std::move(web)};
    }

    void startWebEngine(const platform::MainWindowSpec& window)
    {
        nameProgram(argv[0]);
        gtk_init();
        auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
        if (webProcessExtensions)
            webkit_web_context_set_web_process_extensions_directory(context.get(), webProcessExtensions->c_str());
        // The frame guard is told its channels before any web process starts.
        guardToken = webkit::armFrameGuard(context.get(), window.plainChannel, window.replyChannel);
        engine = webkit::startWebProcess(context.get());
    }

    int argc;
    char** argv;
    platform::MainQueue& main;
    platform::BackgroundQueue& background;
    platform::QuitSignals& quitSignals;
    std::optional<std::string> activationToken; // until the main window is made
    std::optional<std::filesystem::path> resources;
    std::optional<std::filesystem::path> webProcessExtensions;
    GRef<GtkApplication> application;
    Dialogs dialogs;
    Opener opener;
    MenuBar menus;
    gtk::MainWindow* window = nullptr; // owned by the application object
    std::weak_ptr<webkit::WebView> web;
    GRef<WebKitWebView> engine; // holds the web process until the main view takes it
    std::string guardToken;     // what the web context's frame guard marks messages with
    platform::SignalConnection firstLoad;
    std::vector<platform::Task> afterStartUp; // run once the first page is in
    platform::ApplicationDelegate* applicationDelegate = nullptr;
    bool terminating = false;
};

Desktop::Desktop(int argc, char** argv, DesktopStart start)
    : impl_(std::make_unique<Impl>(argc, argv, std::move(start)))
{
}

Desktop::~Desktop() = default;

platform::MainQueue& Desktop::mainQueue() { return impl_->main; }
platform::BackgroundQueue& Desktop::backgroundQueue() { return impl_->background; }
platform::Application& Desktop::application() { return *impl_; }
platform::Toolkit& Desktop::toolkit() { return *impl_; }
platform::Dialogs& Desktop::dialogs() { return impl_->dialogs; }
platform::SystemOpener& Desktop::opener() { return impl_->opener; }
platform::MenuHost& Desktop::menus() { return impl_->menus; }
const std::optional<std::filesystem::path>& Desktop::resources() const { return impl_->resources; }

void Desktop::afterStartUp(platform::Task task)
{
    impl_->afterStartUp.push_back(std::move(task));
}

void Desktop::startWebEngine(const platform::MainWindowSpec& window)
{
    impl_->startWebEngine(window);
}

int Desktop::run(platform::ApplicationDelegate& delegate)
{
    impl_->applicationDelegate = &delegate;
    GApplication* application = G_APPLICATION(impl_->application.get());
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication* self, gpointer data) {
                         // The application lives until it is told to quit,
                         // also while it has no window yet.
                         g_application_hold(self);
                         static_cast<platform::ApplicationDelegate*>(data)->applicationDidFinishLaunching();
                     }),
                     &delegate);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         static_cast<Impl*>(data)->activate();
                     }),
                     impl_.get());
    g_signal_connect(application, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, char*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         std::vector<platform::Url> urls;
                         for (int i = 0; i < count; ++i) {
                             platform::GUniquePtr<char> uri(g_file_get_uri(files[i]));
                             if (auto url = platform::Url::parse(uri.get()))
                                 urls.push_back(std::move(*url));
                         }
                         impl->applicationDelegate->applicationOpenUrls(urls);
                     }),
                     impl_.get());
    // A session that ends asks politely, and so do a terminal's Ctrl+C and
    // hang-up: quit as the menu would. The server leads a group of its own,
    // which no terminal signal reaches, and is stopped with all it started.
    impl_->quitSignals.handOver(impl_->main, [impl = impl_.get()] { impl->terminate(); });
    return g_application_run(application, impl_->argc, impl_->argv);
}

void showAlertAlone(const char* programPath, const platform::AlertSpec& alert)
{
    nameProgram(programPath);
    gtk_init();
    Dialogs dialogs({.window = [] { return nullptr; }, .page = [] { return nullptr; }});
    const GUniquePtr<GMainLoop> loop(g_main_loop_new(nullptr, false));
    dialogs.showAlert(alert, [loop = loop.get()](std::size_t) { g_main_loop_quit(loop); });
    g_main_loop_run(loop.get());
}

} // namespace halvorn::gtk
