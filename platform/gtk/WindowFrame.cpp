/*
 * Keeps window sizes and positions in a key file, one group per window name, and reads or sets
 * positions through Xlib. Loading and saving share one bounded reader, so a save starts from what
 * the file already holds and changes just its own group. The position functions first ask for the
 * window's X11 handles and do nothing, or return nothing, when there are none.
 */
#include "platform/gtk/WindowFrame.h"

#include "platform/SmallFile.h"
#include "platform/glib/GlibHandles.h"

#include <gdk/x11/gdkx.h>

namespace halvorn::gtk {

using platform::GUniquePtr;

namespace {

// A few frames take a few hundred bytes.
constexpr std::size_t framesLimit = 64 * 1024;

// The frames the file holds, when it is a small regular file of key-file text.
GUniquePtr<GKeyFile> readFrames(const std::filesystem::path& file, GKeyFileFlags flags)
{
    const auto text = platform::smallRegularFile(file, framesLimit);
    GUniquePtr<GKeyFile> keys(g_key_file_new());
    // A null result covers both an unreadable file and text that does not parse; load then reports
    // no frame, while save starts from an empty key file.
    if (!text || !g_key_file_load_from_data(keys.get(), text->data(), text->size(), flags, nullptr))
        return nullptr;
    return keys;
}

} // namespace

FrameStore::FrameStore() : FrameStore(std::filesystem::path(g_get_user_config_dir()) / "halvorn" / "window-frames.ini")
{
}

std::optional<Frame> FrameStore::load(const std::string& name) const
{
    const auto keys = readFrames(file_, G_KEY_FILE_NONE);
    if (!keys)
        return std::nullopt;
    const char* group = name.c_str();
    GError* error = nullptr;
    Frame frame;
    frame.width = g_key_file_get_integer(keys.get(), group, "width", &error);
    // GLib wants a clear error on entry, so height is read only if width succeeded. A missing
    // group, a missing key or a value that is no integer all end up in the check below.
    if (!error)
        frame.height = g_key_file_get_integer(keys.get(), group, "height", &error);
    if (error || frame.width <= 0 || frame.height <= 0) {
        // The error is still null when only a size was out of range, such as a width of 0;
        // g_clear_error accepts that.
        g_clear_error(&error);
        return std::nullopt;
    }
    // Optional, unlike the size: a missing or malformed value reads as false.
    frame.maximized = g_key_file_get_boolean(keys.get(), group, "maximized", nullptr);
    // A position counts only as a pair; with one coordinate missing, both stay unset.
    if (g_key_file_has_key(keys.get(), group, "x", nullptr) && g_key_file_has_key(keys.get(), group, "y", nullptr)) {
        frame.x = g_key_file_get_integer(keys.get(), group, "x", nullptr);
        frame.y = g_key_file_get_integer(keys.get(), group, "y", nullptr);
    }
    return frame;
}

void FrameStore::save(const std::string& name, const Frame& frame) const
{
    // Comments in the file are kept here because the whole text is written back.
    auto keys = readFrames(file_, G_KEY_FILE_KEEP_COMMENTS);
    if (!keys)
        keys.reset(g_key_file_new());
    const char* group = name.c_str();
    g_key_file_set_integer(keys.get(), group, "width", frame.width);
    g_key_file_set_integer(keys.get(), group, "height", frame.height);
    g_key_file_set_boolean(keys.get(), group, "maximized", frame.maximized);
    if (frame.x && frame.y) {
        g_key_file_set_integer(keys.get(), group, "x", *frame.x);
        g_key_file_set_integer(keys.get(), group, "y", *frame.y);
    }
    g_mkdir_with_parents(file_.parent_path().c_str(), 0700);
    // Written to a temporary file and renamed into place: never half a frame,
    // and whatever stood there (a FIFO, a link) is replaced, not written into.
    g_key_file_save_to_file(keys.get(), file_.c_str(), nullptr);
}

namespace {

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
};

std::optional<X11Window> x11WindowOf(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // There is no surface until the window is realized, and under Wayland the surface is not an
    // X11 one.
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    return X11Window{GDK_SURFACE_XDISPLAY(surface), gdk_x11_surface_get_xid(surface)};
}

} // namespace

std::optional<std::pair<int, int>> windowPosition(GtkWindow* window)
{
    const auto x11 = x11WindowOf(window);
    if (!x11)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // Translates the window's own origin (0, 0) into root window coordinates. The call returns
    // false when the two windows are on different screens.
    if (!XTranslateCoordinates(x11->display, x11->window, DefaultRootWindow(x11->display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::pair{x, y};
}

void moveWindow(GtkWindow* window, int x, int y)
{
    if (const auto x11 = x11WindowOf(window)) {
        XMoveWindow(x11->display, x11->window, x, y);
        // Xlib buffers requests; flushing sends the move now without waiting for a reply.
        XFlush(x11->display);
    }
}

void centreWindow(GtkWindow* window, int width, int height)
{
    const auto x11 = x11WindowOf(window);
    if (!x11)
        return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(window)), surface);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's own offset is added so that the window lands on that monitor. With a monitor
    // at x 1920 that is 1920 wide, a 1200 wide window goes to 1920 + 360 = 2280; one 2000 wide
    // would give -40, which is raised to 0, so it starts at the monitor's left edge.
    moveWindow(window, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
}

} // namespace halvorn::gtk
