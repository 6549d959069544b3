#pragma once

#include "platform/Ui.h"

#include <gtk/gtk.h>

#include <functional>

namespace halvorn::gtk {

// Alerts and file choosers, modal to the main window once it exists. Their
// answers come later, from the main loop; nothing here blocks it.
class Dialogs final : public platform::Dialogs {
public:
    explicit Dialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    void showAlert(const platform::AlertSpec& settings, std::function<void(std::size_t button)> done) override;
    void chooseFiles(const platform::FileChooserSpec& settings,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    // GTK's save chooser asks before it answers a file that is there already.
    void chooseSaveFile(const platform::SaveChooserSpec& settings,
                        std::function<void(std::optional<std::string>)> done) override;

private:
    std::function<GtkWindow*()> parent_;
};

// Opens URLs with the desktop's default application, without waiting for it.
class Opener final : public platform::SystemOpener {
public:
    void open(const platform::Url& url) override;
};

} // namespace halvorn::gtk
