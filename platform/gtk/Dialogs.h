#pragma once

#include "platform/Ui.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace halvorn::gtk {

// Alerts and file choosers. A sheet stands over the main window; one for the
// whole application stands alone. While one is open the page takes no input,
// but the main window never waits for it: its close button, its menu bar and
// the application's shortcuts, Quit among them, keep working, so quitting
// ends Halvorn whatever is open. Their answers come later, from the main
// loop; nothing here blocks it.
class Dialogs final : public platform::Dialogs {
public:
    struct Owner {
        std::function<GtkWindow*()> window; // the main window, once it exists
        std::function<GtkWidget*()> page;   // held back while a dialog is open
    };
    explicit Dialogs(Owner owner) : owner_(std::move(owner)) {}
    platform::CloseAlert showAlert(const platform::AlertSpec& settings,
                                   std::function<void(std::size_t button)> done) override;
    void chooseFiles(const platform::FileChooserSpec& settings,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    // GTK's save chooser asks before it answers a file that is there already.
    void chooseSaveFile(const platform::SaveChooserSpec& settings,
                        std::function<void(platform::SaveChooserAnswer)> done) override;
    std::unique_ptr<platform::ProgressWindow> showProgress(const platform::ProgressSpec& settings,
                                                           std::function<void()> cancelled) override;

private:
    // The window a dialog of this placement belongs to, if any.
    GtkWindow* parentFor(platform::AlertPlacement placement) const;
    // Shows a chooser, in the start folder when there is one. Once it closes,
    // `done` gets what `answer` reads from it, told whether it was confirmed.
    template <typename Answer>
    void runChooser(GtkFileChooserNative* chooser, const std::optional<std::string>& startFolder,
                    Answer (*answer)(GtkFileChooser*, bool confirmed), std::function<void(Answer)> done);
    void opened();
    void closed();

    Owner owner_;
    int open_ = 0;
};

// Opens URLs with the desktop's default application, without waiting for it.
// The application starts with the environment Halvorn started with, as
// "NAME=value" entries: the rendering switches Halvorn sets for itself are
// not the browser's or the mail client's.
class Opener final : public platform::SystemOpener {
public:
    explicit Opener(std::vector<std::string> startingEnvironment) : startingEnvironment_(std::move(startingEnvironment)) {}
    void open(const platform::Url& url) override;

private:
    const std::vector<std::string> startingEnvironment_;
};

} // namespace halvorn::gtk
