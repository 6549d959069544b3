#pragma once

#include "platform/Ui.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/Appearance.h"
#include "platform/gtk/WindowFrame.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace halvorn::webkit {
class WebView;
}

namespace halvorn::gtk {

// The status label. The shell creates it with the application object, before
// the toolkit can make widgets, so the widget is made when the window places it.
class StatusLabel final : public platform::StatusLabel {
public:
    explicit StatusLabel(std::string text) : text_(std::move(text)) {}
    void hide() override;
    GtkWidget* widget();

private:
    std::string text_;
    bool hidden_ = false;
    GtkWidget* widget_ = nullptr; // owned by the window it is placed in
};

// The one window: paper-coloured behind a transparent web view, with its
// title hidden and its frame remembered between launches.
class MainWindow final : public platform::Window {
public:
    MainWindow(GtkApplication* application, const platform::MainWindowSpec& settings, StatusLabel& status, webkit::WebView& web,
               std::function<void()> closed);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow() override;

    GtkWindow* window() const { return window_; }
    void present() override;
    void showMessage(const std::string& text) override;
    void hideMessage() override;

private:
    void applyPaper(bool dark);
    void rememberFrame();
    void scheduleRemember();
    void placeOnFirstLayout(int width, int height);
    void keepFrameMinimum(int surfaceWidth, int surfaceHeight);

    GtkWindow* window_;
    std::string frameName_;
    FrameStore frames_;
    std::optional<Frame> restored_;
    std::unique_ptr<Appearance> appearance_;
    std::vector<platform::SignalConnection> signals_;
    platform::SignalConnection surfaceLayout_;
    bool placed_ = false;
    const int minimumWidth_, minimumHeight_; // of the frame the user sees
    int marginsWidth_ = -1, marginsHeight_ = -1; // of the surface around that frame
    std::function<void()> closed_;
    guint rememberSoon_ = 0;
    GtkWidget* content_ = nullptr; // holds the first launch's content size until shown
    GtkWidget* message_ = nullptr; // owned by the window, on a paper of its own
};

} // namespace halvorn::gtk
