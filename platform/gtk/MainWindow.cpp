#include "platform/gtk/MainWindow.h"

#include "platform/webkit/WebView.h"

#include <string>
#include <utility>

namespace halvorn::gtk {

namespace {

// Frames are written a moment after the last change, not on every step of a drag.
constexpr guint rememberDelayMs = 500;

std::string css(const platform::Rgb& c)
{
    return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// The window, its title bar, its menu bar and a message in place of the page
// all show the paper colour. The status label's size is in the window's own
// points, which are pixels here (CSS's pt is 4/3 of a pixel). Its text is a
// secondary one, dimmer than the theme's text yet readable on either paper
// (a contrast of 5 on the light one, 9 on the dark; GTK's dim labels
// reach 3).
std::string paperCss(const platform::Rgb& light, const platform::Rgb& dark, int statusPointSize)
{
    return "window.halvorn-main, window.halvorn-main headerbar, window.halvorn-main menubar, "
           "window.halvorn-main .halvorn-message { background: " +
           css(light) + "; background-image: none; box-shadow: none; border-color: transparent; }\n" +
           "window.halvorn-main.paper-dark, window.halvorn-main.paper-dark headerbar, "
           "window.halvorn-main.paper-dark menubar, window.halvorn-main.paper-dark .halvorn-message { background: " +
           css(dark) + "; }\n" + "label.halvorn-status { font-size: " + std::to_string(statusPointSize) +
           "px; font-weight: 500; opacity: 0.75; }\n";
}

// A label in the status label's style.
GtkWidget* statusStyledLabel(const char* text)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, "halvorn-status");
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    return label;
}

} // namespace

void StatusLabel::hide()
{
    // The flag is kept as well, so that a hide that comes before the widget is made still holds
    // once it is.
    hidden_ = true;
    if (widget_)
        gtk_widget_set_visible(widget_, FALSE);
}

GtkWidget* StatusLabel::widget()
{
    if (!widget_) {
        widget_ = statusStyledLabel(text_.c_str());
        gtk_widget_set_can_target(widget_, FALSE);
        gtk_widget_set_visible(widget_, !hidden_);
    }
    return widget_;
}

MainWindow::MainWindow(GtkApplication* application, const platform::MainWindowSpec& settings, StatusLabel& status,
                       webkit::WebView& web, std::function<void()> closed)
    : window_(GTK_WINDOW(gtk_application_window_new(application))), frameName_(settings.frameName),
      restored_(frames_.load(settings.frameName)), minimumWidth_(settings.minimumWidth),
      minimumHeight_(settings.minimumHeight), closed_(std::move(closed))
{
    GtkCssProvider* css = gtk_css_provider_new();
    const auto styles = paperCss(settings.lightPaper, settings.darkPaper, settings.statusPointSize);
    gtk_css_provider_load_from_data(css, styles.c_str(), static_cast<gssize>(styles.size()));
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    gtk_window_set_title(window_, settings.title.c_str());
    gtk_widget_add_css_class(GTK_WIDGET(window_), "halvorn-main");
    // The title bar keeps its buttons but shows no title text.
    GtkWidget* titlebar = gtk_header_bar_new();
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(titlebar), gtk_label_new(nullptr));
    gtk_window_set_titlebar(window_, titlebar);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(window_), minimumWidth_, minimumHeight_);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), web.widget());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), status.widget());
    // The message covers the page it stands for, so what is left of that page
    // is neither seen nor clicked.
    message_ = statusStyledLabel(nullptr);
    gtk_label_set_justify(GTK_LABEL(message_), GTK_JUSTIFY_CENTER);
    GtkWidget* messagePaper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(messagePaper, "halvorn-message");
    gtk_widget_set_vexpand(message_, TRUE);
    gtk_box_append(GTK_BOX(messagePaper), message_);
    gtk_widget_set_visible(messagePaper, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), messagePaper);
    gtk_window_set_child(window_, overlay);

    // The remembered size is the window's. A first launch sizes the content
    // area instead: the content asks for its size until the window is shown,
    // then lets go so the window can be made smaller again.
    if (restored_) {
        gtk_window_set_default_size(window_, restored_->width, restored_->height);
        if (restored_->maximized)
            gtk_window_maximize(window_);
    } else {
        content_ = overlay;
        gtk_widget_set_size_request(overlay, settings.contentWidth, settings.contentHeight);
    }

    appearance_ = std::make_unique<Appearance>([this](bool dark) { applyPaper(dark); });
    applyPaper(appearance_->isDark());

    auto remember = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<MainWindow*>(self)->scheduleRemember(); });
    signals_.emplace_back(window_, "notify::default-width", remember, this);
    signals_.emplace_back(window_, "notify::default-height", remember, this);
    signals_.emplace_back(window_, "notify::maximized", remember, this);
    signals_.emplace_back(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                              auto* self = static_cast<MainWindow*>(data);
                              self->rememberFrame();
                              self->closed_();
                              return TRUE;
                          }),
                          this);
    signals_.emplace_back(window_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                              auto* self = static_cast<MainWindow*>(data);
                              // The first layout of the surface knows the window's real size.
                              self->surfaceLayout_ = platform::SignalConnection(
                                  gtk_native_get_surface(GTK_NATIVE(self->window_)), "layout",
                                  G_CALLBACK(+[](GdkSurface*, int width, int height, gpointer data) {
                                      auto* self = static_cast<MainWindow*>(data);
                                      if (!std::exchange(self->placed_, true))
                                          self->placeOnFirstLayout(width, height);
                                      self->keepFrameMinimum(width, height);
                                  }),
                                  self);
                          }),
                          this);
}

void MainWindow::placeOnFirstLayout(int width, int height)
{
    if (restored_ && restored_->x && restored_->y)
        moveWindow(window_, *restored_->x, *restored_->y);
    else if (!restored_)
        centreWindow(window_, width, height);
    if (content_) {
        gtk_widget_set_size_request(std::exchange(content_, nullptr), -1, -1);
        gtk_window_set_default_size(window_, width, height);
    }
}

void MainWindow::keepFrameMinimum(int surfaceWidth, int surfaceHeight)
{
    // The size request is the surface's, and the surface holds the margins
    // GTK leaves around the frame for its shadow and resize borders (none
    // when maximised): the minimum asked for is the frame's plus the margins
    // of the moment.
    const int marginsWidth = surfaceWidth - gtk_widget_get_width(GTK_WIDGET(window_));
    const int marginsHeight = surfaceHeight - gtk_widget_get_height(GTK_WIDGET(window_));
    if (marginsWidth == marginsWidth_ && marginsHeight == marginsHeight_)
        return;
    marginsWidth_ = marginsWidth;
    marginsHeight_ = marginsHeight;
    gtk_widget_set_size_request(GTK_WIDGET(window_), minimumWidth_ + marginsWidth, minimumHeight_ + marginsHeight);
}

MainWindow::~MainWindow()
{
    // The timer holds a bare pointer to this object, so it must not outlive it.
    if (rememberSoon_ != 0)
        g_source_remove(rememberSoon_);
    // Cleared first, so that destroying the window calls none of these handlers on a
    // half-destroyed object.
    signals_.clear();
    gtk_window_destroy(window_);
}

void MainWindow::present()
{
    gtk_window_present(window_);
}

void MainWindow::showMessage(const std::string& text)
{
    gtk_label_set_text(GTK_LABEL(message_), text.c_str());
    // The panel around the label is what is shown and hidden; the label itself stays visible
    // inside it.
    gtk_widget_set_visible(gtk_widget_get_parent(message_), TRUE);
}

void MainWindow::hideMessage()
{
    gtk_widget_set_visible(gtk_widget_get_parent(message_), FALSE);
}

void MainWindow::applyPaper(bool dark)
{
    if (dark)
        gtk_widget_add_css_class(GTK_WIDGET(window_), "paper-dark");
    else
        gtk_widget_remove_css_class(GTK_WIDGET(window_), "paper-dark");
}

void MainWindow::scheduleRemember()
{
    // A new change starts the delay afresh: changes at 0, 200 and 400 ms lead to one save at about
    // 900 ms.
    if (rememberSoon_ != 0)
        g_source_remove(rememberSoon_);
    rememberSoon_ = g_timeout_add_full(
        G_PRIORITY_LOW, rememberDelayMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindow*>(data);
            // Cleared because the source ends with this call; a stale id would later be passed to
            // g_source_remove.
            self->rememberSoon_ = 0;
            self->rememberFrame();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void MainWindow::rememberFrame()
{
    Frame frame;
    // In GTK 4 the default size follows the user's resizing but keeps the unmaximised size while
    // the window is maximised, which is the size to restore.
    gtk_window_get_default_size(window_, &frame.width, &frame.height);
    frame.maximized = gtk_window_is_maximized(window_);
    if (const auto position = windowPosition(window_)) {
        frame.x = position->first;
        frame.y = position->second;
    }
    // An unset default size is not positive; nothing is saved then, and the frame stored before
    // stays.
    if (frame.width > 0 && frame.height > 0)
        frames_.save(frameName_, frame);
}

} // namespace halvorn::gtk
