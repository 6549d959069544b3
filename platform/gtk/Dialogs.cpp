#include "platform/gtk/Dialogs.h"

#include "platform/glib/GlibHandles.h"

#include <algorithm>
#include <cstring>

namespace halvorn::gtk {

using platform::GRef;
using platform::GUniquePtr;

GtkWindow* Dialogs::parentFor(platform::AlertPlacement placement) const
{
    return placement == platform::AlertPlacement::Sheet ? owner_.window() : nullptr;
}

platform::CloseAlert Dialogs::showAlert(const platform::AlertSpec& settings, std::function<void(std::size_t button)> done)
{
    GtkWindow* window = owner_.window();
    // A sheet stands over the main window; an alert for the whole application stands alone.
    GtkWindow* parent = parentFor(settings.placement);
    const auto type = settings.style == platform::AlertStyle::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", settings.message.c_str());
    if (!settings.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", settings.informativeText.c_str());
    const std::vector<std::string> buttons = settings.buttons.empty() ? std::vector<std::string>{"OK"} : settings.buttons;
    for (std::size_t index = 0; index < buttons.size(); ++index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<int>(index));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "Halvorn");
    // Modal in a group of its own, the dialog holds back no other window:
    // GTK would otherwise drop the main window's close request and redirect
    // its keys to the dialog. As one of the application's windows it takes
    // the application's shortcuts itself.
    const auto group = GRef<GtkWindowGroup>::adopt(gtk_window_group_new());
    gtk_window_group_add_window(group.get(), GTK_WINDOW(dialog));
    if (window)
        gtk_window_set_application(GTK_WINDOW(dialog), gtk_window_get_application(window));

    struct Pending {
        Dialogs* dialogs;
        std::function<void(std::size_t)> done;
        std::size_t dismissed; // a dialog closed without a button answers past the last button
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            const std::size_t button = response >= 0 ? static_cast<std::size_t>(response) : pending->dismissed;
            auto callback = std::exchange(pending->done, {});
            if (!callback)
                return;
            Dialogs* dialogs = pending->dialogs;
            gtk_window_destroy(GTK_WINDOW(self));
            dialogs->closed();
            callback(button);
        }),
        new Pending{this, std::move(done), buttons.size()},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    opened();
    gtk_window_present(GTK_WINDOW(dialog));
    // A dialog that has answered is destroyed, which disconnects its
    // response handler: a later response does nothing.
    return [held = GRef<GtkWidget>::retain(dialog)] { gtk_dialog_response(GTK_DIALOG(held.get()), 0); };
}

namespace {

std::optional<std::string> pathOf(GFile* file)
{
    GUniquePtr<char> path(g_file_get_path(file));
    return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

} // namespace

template <typename Answer>
void Dialogs::runChooser(GtkFileChooserNative* chooser, const std::optional<std::string>& startFolder,
                         Answer (*answer)(GtkFileChooser*, bool confirmed), std::function<void(Answer)> done)
{
    // Not modal: the chooser's own window cannot be given a group of its own,
    // and GTK's modality would hold back the main window. The page waits for
    // it all the same.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    if (startFolder) {
        const auto folder = GRef<GFile>::adopt(g_file_new_for_path(startFolder->c_str()));
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.get(), nullptr);
    }
    struct Pending {
        Dialogs* dialogs;
        Answer (*answer)(GtkFileChooser*, bool confirmed);
        std::function<void(Answer)> done;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            auto callback = std::exchange(pending->done, {});
            if (!callback)
                return;
            auto chosen = pending->answer(GTK_FILE_CHOOSER(self), response == GTK_RESPONSE_ACCEPT);
            Dialogs* dialogs = pending->dialogs;
            gtk_native_dialog_destroy(self);
            g_object_unref(self);
            dialogs->closed();
            callback(std::move(chosen));
        }),
        new Pending{this, answer, std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    opened();
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Dialogs::chooseFiles(const platform::FileChooserSpec& settings,
                          std::function<void(std::optional<std::vector<std::string>>)> done)
{
    const auto action = settings.chooseFolders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        settings.message ? settings.message->c_str() : nullptr, parentFor(settings.placement), action,
        settings.acceptLabel ? settings.acceptLabel->c_str() : nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), settings.allowsMultipleSelection);
    runChooser<std::optional<std::vector<std::string>>>(
        chooser, settings.startFolder,
        [](GtkFileChooser* closed, bool confirmed) -> std::optional<std::vector<std::string>> {
            if (!confirmed)
                return std::nullopt;
            std::vector<std::string> chosen;
            // A chooser confirmed without a selection gives no list at all.
            if (const auto files = GRef<GListModel>::adopt(gtk_file_chooser_get_files(closed))) {
                for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
                    const auto file = GRef<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), i)));
                    if (auto path = pathOf(file.get()))
                        chosen.push_back(std::move(*path));
                }
            }
            return chosen;
        },
        std::move(done));
}

namespace {

constexpr char checkBoxChoice[] = "check-box";

} // namespace

void Dialogs::chooseSaveFile(const platform::SaveChooserSpec& settings,
                             std::function<void(platform::SaveChooserAnswer)> done)
{
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parentFor(settings.placement),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), settings.suggestedName.c_str());
    // A choice with no options is a check box; it starts unticked.
    if (settings.checkBox) {
        gtk_file_chooser_add_choice(GTK_FILE_CHOOSER(chooser), checkBoxChoice, settings.checkBox->c_str(), nullptr,
                                    nullptr);
        g_object_set_data(G_OBJECT(chooser), checkBoxChoice, GINT_TO_POINTER(TRUE));
    }
    runChooser<platform::SaveChooserAnswer>(
        chooser, settings.startFolder,
        [](GtkFileChooser* closed, bool confirmed) {
            platform::SaveChooserAnswer answer;
            if (confirmed) {
                const auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(closed));
                answer.path = file ? pathOf(file.get()) : std::nullopt;
            }
            answer.checked = g_object_get_data(G_OBJECT(closed), checkBoxChoice) &&
                             g_strcmp0(gtk_file_chooser_get_choice(closed, checkBoxChoice), "true") == 0;
            return answer;
        },
        std::move(done));
}

namespace {

// A plain window that reads as a dialog to assistive technologies. It is not
// modal and holds the page back in no way: work that takes minutes goes on
// while the user does.
class GtkProgressWindow final : public platform::ProgressWindow {
public:
    GtkProgressWindow(GtkWindow* owner, const platform::ProgressSpec& settings, std::function<void()> cancelled)
        : cancelled_(std::move(cancelled))
    {
        window_ = GTK_WINDOW(g_object_new(GTK_TYPE_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_DIALOG, "title",
                                          "Halvorn", "resizable", FALSE, nullptr));
        if (owner) {
            gtk_window_set_transient_for(window_, owner);
            gtk_window_set_application(window_, gtk_window_get_application(owner));
        }
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        for (auto edge : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                          gtk_widget_set_margin_end})
            edge(column, 18);
        GtkWidget* message = gtk_label_new(settings.message.c_str());
        gtk_widget_add_css_class(message, "heading");
        gtk_label_set_xalign(GTK_LABEL(message), 0);
        bar_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
        gtk_widget_set_size_request(GTK_WIDGET(bar_), 360, -1);
        detail_ = GTK_LABEL(gtk_label_new(settings.detail.c_str()));
        gtk_label_set_xalign(detail_, 0);
        gtk_widget_add_css_class(GTK_WIDGET(detail_), "dim-label");
        GtkWidget* cancel = gtk_button_new_with_label(settings.cancelButton.c_str());
        gtk_widget_set_halign(cancel, GTK_ALIGN_END);
        gtk_box_append(GTK_BOX(column), message);
        gtk_box_append(GTK_BOX(column), GTK_WIDGET(bar_));
        gtk_box_append(GTK_BOX(column), GTK_WIDGET(detail_));
        gtk_box_append(GTK_BOX(column), cancel);
        gtk_window_set_child(window_, column);

        g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(+[](GtkProgressWindow* self) { self->cancel(); }), this);
        g_signal_connect_swapped(window_, "close-request", G_CALLBACK(+[](GtkProgressWindow* self) -> gboolean {
                                     self->cancel();
                                     return TRUE;
                                 }),
                                 this);
        gtk_window_present(window_);
    }
    ~GtkProgressWindow() override
    {
        if (window_)
            gtk_window_destroy(window_);
    }

    void update(double fraction, const std::string& detail) override
    {
        if (!window_)
            return;
        gtk_progress_bar_set_fraction(bar_, std::clamp(fraction, 0.0, 1.0));
        gtk_label_set_text(detail_, detail.c_str());
    }

private:
    // The window closes first; the owner, told last, may destroy this.
    void cancel()
    {
        if (!window_)
            return;
        gtk_window_destroy(std::exchange(window_, nullptr));
        if (auto cancelled = std::exchange(cancelled_, {}))
            cancelled();
    }

    std::function<void()> cancelled_;
    GtkWindow* window_ = nullptr;
    GtkProgressBar* bar_ = nullptr;
    GtkLabel* detail_ = nullptr;
};

} // namespace

std::unique_ptr<platform::ProgressWindow> Dialogs::showProgress(const platform::ProgressSpec& settings,
                                                               std::function<void()> cancelled)
{
    return std::make_unique<GtkProgressWindow>(owner_.window(), settings, std::move(cancelled));
}

void Dialogs::opened()
{
    if (open_++ == 0) {
        if (GtkWidget* page = owner_.page())
            gtk_widget_set_sensitive(page, FALSE);
    }
}

void Dialogs::closed()
{
    if (--open_ > 0)
        return;
    GtkWidget* page = owner_.page();
    if (!page)
        return;
    gtk_widget_set_sensitive(page, TRUE);
    // The page lost the keyboard when it was held back; it gets it again
    // unless something else of the window has taken it meanwhile.
    GtkWindow* window = owner_.window();
    if (window && !gtk_window_get_focus(window))
        gtk_widget_grab_focus(page);
}

void Opener::open(const platform::Url& url)
{
    // The display's context, so that the application is told who launched it
    // and may come to the front; with its environment replaced by the start's.
    GdkDisplay* display = gdk_display_get_default();
    auto context = GRef<GAppLaunchContext>::adopt(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                                          : g_app_launch_context_new());
    GUniquePtr<char*> current(g_app_launch_context_get_environment(context.get()));
    for (char** entry = current.get(); entry && *entry; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    for (const auto& entry : startingEnvironment_) {
        const auto equals = entry.find('=');
        if (equals != std::string::npos)
            g_app_launch_context_setenv(context.get(), entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
    }
    g_app_info_launch_default_for_uri_async(
        url.text().c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // Whether the desktop could open it is not the shell's concern.
            g_app_info_launch_default_for_uri_finish(result, nullptr);
        },
        nullptr);
}

} // namespace halvorn::gtk
