#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace halvorn::gtk {

// A window's frame as remembered between launches.
struct Frame {
    int width = 0, height = 0; // the window's default size
    std::optional<int> x, y;   // where the window system tells positions
    bool maximized = false;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Remembers frames by name in a key file, by default the one in the user's
// configuration folder. Anything in its place but a small regular file (a
// FIFO, a device, a folder) counts as no frames: it is never waited for.
class FrameStore {
public:
    FrameStore();
    explicit FrameStore(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<Frame> load(const std::string& name) const;
    // Keeps the file's other frames; a file that cannot be read is replaced.
    void save(const std::string& name, const Frame& frame) const;

private:
    std::filesystem::path file_;
};

// Where the window system allows it (X11), reads and sets a mapped window's
// position on the screen; elsewhere the compositor places windows.
std::optional<std::pair<int, int>> windowPosition(GtkWindow* window);
void moveWindow(GtkWindow* window, int x, int y);
void centreWindow(GtkWindow* window, int width, int height);

} // namespace halvorn::gtk
