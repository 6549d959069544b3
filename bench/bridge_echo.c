/* bridge-echo: WebKit's own script-message round trip, the yardstick for
 * Halvorn's bridge. One window with one web view that loads the URL given
 * and answers every message on the reply channel "hvBridge" at once with
 * true, doing nothing else.
 *
 * usage: bridge-echo URL
 */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static gboolean answer_at_once(WebKitUserContentManager *content, JSCValue *body, WebKitScriptMessageReply *reply,
                               gpointer unused)
{
    (void)content;
    (void)unused;
    JSCValue *yes = jsc_value_new_boolean(jsc_value_get_context(body), TRUE);
    webkit_script_message_reply_return_value(reply, yes);
    g_object_unref(yes);
    return TRUE;
}

static gboolean quit_on_close(GtkWindow *window, gpointer loop)
{
    (void)window;
    g_main_loop_quit(loop);
    return FALSE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        g_printerr("usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init();
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "hvBridge", NULL);
    g_signal_connect(content, "script-message-with-reply-received::hvBridge", G_CALLBACK(answer_at_once), NULL);
    GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL);
    g_object_unref(content);

    GtkWidget *window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window), view);
    g_signal_connect(window, "close-request", G_CALLBACK(quit_on_close), loop);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
