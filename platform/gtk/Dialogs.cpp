#include "platform/gtk/Dialogs.h"

#include "platform/glib/GlibHandles.h"

namespace halvorn::gtk {

using platform::GUniquePtr;

void Dialogs::showAlert(const platform::AlertSpec& settings, std::function<void(std::size_t button)> done)
{
    const auto type = settings.style == platform::AlertStyle::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", settings.message.c_str());
    if (!settings.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", settings.informativeText.c_str());
    const std::vector<std::string> buttons = settings.buttons.empty() ? std::vector<std::string>{"OK"} : settings.buttons;
    for (std::size_t index = 0; index < buttons.size(); ++index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<int>(index));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "Halvorn");

    // A dialog closed without a button answers past the last button.
    auto* pending = new std::function<void(std::size_t)>(std::move(done));
    const std::size_t dismissed = buttons.size();
    g_object_set_data(G_OBJECT(dialog), "halvorn-dismissed", GSIZE_TO_POINTER(dismissed));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            auto* answer = static_cast<std::function<void(std::size_t)>*>(data);
            const auto dismissedIndex = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(self), "halvorn-dismissed"));
            const std::size_t button = response >= 0 ? static_cast<std::size_t>(response) : dismissedIndex;
            auto callback = std::exchange(*answer, {});
            gtk_window_destroy(GTK_WINDOW(self));
            if (callback)
                callback(button);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::size_t)>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

namespace {

std::optional<std::string> pathOf(GFile* file)
{
    GUniquePtr<char> path(g_file_get_path(file));
    return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

// Shows a chooser modal to its parent, in the start folder when there is one.
// Once it closes, `done` gets what `accepted` reads from a confirmed chooser,
// or nothing from a cancelled one.
template <typename Answer>
void runChooser(GtkFileChooserNative* chooser, const std::optional<std::string>& startFolder,
                std::optional<Answer> (*accepted)(GtkFileChooser*), std::function<void(std::optional<Answer>)> done)
{
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (startFolder) {
        GFile* folder = g_file_new_for_path(startFolder->c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
        g_object_unref(folder);
    }
    struct Pending {
        std::optional<Answer> (*accepted)(GtkFileChooser*);
        std::function<void(std::optional<Answer>)> done;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            auto callback = std::exchange(pending->done, {});
            auto chosen = response == GTK_RESPONSE_ACCEPT ? pending->accepted(GTK_FILE_CHOOSER(self)) : std::nullopt;
            gtk_native_dialog_destroy(self);
            g_object_unref(self);
            if (callback)
                callback(std::move(chosen));
        }),
        new Pending{accepted, std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

void Dialogs::chooseFiles(const platform::FileChooserSpec& settings,
                          std::function<void(std::optional<std::vector<std::string>>)> done)
{
    const auto action = settings.chooseFolders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        settings.message ? settings.message->c_str() : nullptr, parent_(), action,
        settings.acceptLabel ? settings.acceptLabel->c_str() : nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), settings.allowsMultipleSelection);
    runChooser<std::vector<std::string>>(
        chooser, settings.startFolder,
        [](GtkFileChooser* confirmed) -> std::optional<std::vector<std::string>> {
            std::vector<std::string> chosen;
            // A chooser confirmed without a selection gives no list at all.
            if (GListModel* files = gtk_file_chooser_get_files(confirmed)) {
                for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                    auto* file = G_FILE(g_list_model_get_item(files, i));
                    if (auto path = pathOf(file))
                        chosen.push_back(std::move(*path));
                    g_object_unref(file);
                }
                g_object_unref(files);
            }
            return chosen;
        },
        std::move(done));
}

void Dialogs::chooseSaveFile(const platform::SaveChooserSpec& settings,
                             std::function<void(std::optional<std::string>)> done)
{
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), settings.suggestedName.c_str());
    runChooser<std::string>(
        chooser, settings.startFolder,
        [](GtkFileChooser* confirmed) -> std::optional<std::string> {
            GFile* file = gtk_file_chooser_get_file(confirmed);
            if (!file)
                return std::nullopt;
            auto path = pathOf(file);
            g_object_unref(file);
            return path;
        },
        std::move(done));
}

void Opener::open(const platform::Url& url)
{
    g_app_info_launch_default_for_uri_async(
        url.text().c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // Whether the desktop could open it is not the shell's concern.
            g_app_info_launch_default_for_uri_finish(result, nullptr);
        },
        nullptr);
}

} // namespace halvorn::gtk
