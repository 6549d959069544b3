#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace halvorn::gtk {

// A window's frame as remembered between launches.
struct Frame {
    int width = 0, height = 0; // the window's default size
    std::optional<int> x, y;   // where the window system tells positions
    bool maximized = false;
};

// Remembers frames by name in a key file in the user's configuration folder.
class FrameStore {
public:
    FrameStore();
    std::optional<Frame> load(const std::string& name) const;
    void save(const std::string& name, const Frame& frame) const;

private:
    std::string file_;
};

// Where the window system allows it (X11), reads and sets a mapped window's
// position on the screen; elsewhere the compositor places windows.
std::optional<std::pair<int, int>> windowPosition(GtkWindow* window);
void moveWindow(GtkWindow* window, int x, int y);
void centreWindow(GtkWindow* window, int width, int height);

} // namespace halvorn::gtk
