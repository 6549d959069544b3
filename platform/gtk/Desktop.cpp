#include "platform/gtk/Desktop.h"

#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/gtk/Dialogs.h"
#include "platform/gtk/MainWindow.h"
#include "platform/gtk/MenuBar.h"
#include "platform/gtk/RenderingPolicy.h"
#include "platform/gtk/WebProcessWarmUp.h"
#include "platform/gtk/WebView.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace halvorn::gtk {

using platform::GRef;

namespace {

// A folder of the executable's prefix: bin/halvorn sits in <prefix>/bin, in
// the relocatable bundle as under /usr.
std::optional<std::filesystem::path> prefixFolder(const std::filesystem::path& relative)
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const auto folder = (executable.parent_path() / ".." / relative).lexically_normal();
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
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
    Impl(int argc, char** argv)
        : argc(argc), argv(argv), resources(prefixFolder("share/halvorn")),
          webProcessExtensions(prefixFolder("lib/halvorn/web-process-extensions")),
          application(GRef<GtkApplication>::adopt(gtk_application_new(HALVORN_APP_ID, G_APPLICATION_HANDLES_OPEN))),
          dialogs({.window = [this] { return window ? window->window() : nullptr; },
                   .page =
                       [this] {
                           const auto view = web.lock();
                           return view ? view->widget() : nullptr;
                       }}),
          menus(application.get(), {.window = [this] { return window ? window->window() : nullptr; },
                                     .web =
                                         [this] {
                                             const auto view = web.lock();
                                             return view ? WEBKIT_WEB_VIEW(view->widget()) : nullptr;
                                         },
                                     .quit = [this] { terminate(); }})
    {
        // GTK starts when the application registers, in run().
        prepareRendering();
    }

    // platform::Application
    void terminate() override { g_application_quit(G_APPLICATION(application.get())); }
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
        findIconsIn(prefixFolder("share/icons"));
        GRef<WebKitWebContext> context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
        if (webProcessExtensions)
            webkit_web_context_set_web_process_extensions_directory(context.get(), webProcessExtensions->c_str());
        auto web = std::make_shared<gtk::WebView>(settings, context.get(), delegate);
        warmUpWebProcessWhenIdle(WEBKIT_WEB_VIEW(web->widget()));
        auto made = std::make_unique<gtk::MainWindow>(application.get(), settings, static_cast<StatusLabel&>(status), *web,
                                                      [this] {
                                                          if (applicationDelegate && applicationDelegate->applicationShouldTerminateAfterLastWindowClosed())
                                                              terminate();
                                                      });
        window = made.get();
        this->web = web;
        return {std::move(made), std::move(web)};
    }

    int argc;
    char** argv;
    std::optional<std::filesystem::path> resources;
    std::optional<std::filesystem::path> webProcessExtensions;
    GRef<GtkApplication> application;
    platform::GlibMainQueue main;
    platform::ThreadBackgroundQueue background;
    Dialogs dialogs;
    Opener opener;
    MenuBar menus;
    gtk::MainWindow* window = nullptr; // owned by the application object
    std::weak_ptr<gtk::WebView> web;
    platform::ApplicationDelegate* applicationDelegate = nullptr;
};

Desktop::Desktop(int argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

Desktop::~Desktop() = default;

platform::MainQueue& Desktop::mainQueue() { return impl_->main; }
platform::BackgroundQueue& Desktop::backgroundQueue() { return impl_->background; }
platform::Application& Desktop::application() { return *impl_; }
platform::Toolkit& Desktop::toolkit() { return *impl_; }
platform::Dialogs& Desktop::dialogs() { return impl_->dialogs; }
platform::SystemOpener& Desktop::opener() { return impl_->opener; }
platform::MenuHost& Desktop::menus() { return impl_->menus; }
const std::optional<std::filesystem::path>& Desktop::resources() const { return impl_->resources; }

int Desktop::run(platform::ApplicationDelegate& delegate)
{
    impl_->applicationDelegate = &delegate;
    GApplication* application = G_APPLICATION(impl_->application.get());
    // Only the primary instance starts up; a second launch hands its files
    // over to it and ends.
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
    g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                         static_cast<platform::ApplicationDelegate*>(data)->applicationWillTerminate();
                     }),
                     &delegate);
    // A session that ends asks politely, and so do a terminal's Ctrl+C and
    // hang-up: quit as the menu would. The server leads a group of its own,
    // which no terminal signal reaches, and is stopped with all it started.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->terminate();
            return G_SOURCE_CONTINUE;
        }, impl_.get());
    }
    return g_application_run(application, impl_->argc, impl_->argv);
}

} // namespace halvorn::gtk
