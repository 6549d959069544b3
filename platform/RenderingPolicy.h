#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

// A GPU render node, /dev/dri/renderD*, as the kernel describes it.
struct RenderNode {
    std::string driver = {};                  // the kernel driver bound to it ("i915", "vgem"); empty when unknown
    std::optional<bool> offers3d = std::nullopt; // virtio-gpu only: whether the host lends it 3D (virgl)
};

// What start-up can learn about the machine's graphics without making a GL
// context: the render nodes and the switches the user may have set.
struct GraphicsFacts {
    std::vector<RenderNode> renderNodes;
    std::optional<std::string> libglAlwaysSoftware;      // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> webkitDisableCompositing; // WEBKIT_DISABLE_COMPOSITING_MODE
    std::optional<std::string> webkitForceCompositing;   // WEBKIT_FORCE_COMPOSITING_MODE
    std::optional<std::string> gskRenderer;              // GSK_RENDERER
    std::optional<std::string> gdkDebug;                 // GDK_DEBUG
    std::optional<std::string> gdkDisable;               // GDK_DISABLE
};

// How the window and the page are drawn, decided once before GTK starts.
struct RenderingDecision {
    // WebKit draws the page without a GPU: no accelerated compositing, no
    // DMA-BUF buffers, and no render node looked for. False also when the
    // user has set one of WebKit's own compositing switches, which WebKit
    // then follows.
    bool webWithoutGpu = false;
    // GTK draws with cairo and never starts GL. False also when the user has
    // set one of GTK's own renderer switches.
    bool toolkitWithoutGl = false;

    friend bool operator==(const RenderingDecision&, const RenderingDecision&) = default;
};

// Without a GPU, GL is Mesa's software rasteriser. WebKit's accelerated
// compositing on it presents the loaded page seconds late and costs over a
// hundred megabytes, and GTK pays for loading it when it opens the display.
// So acceleration is kept only where a render node has a driver that can
// render; when in doubt (a driver that cannot be read) it is kept too, so a
// machine with a GPU never loses it.
RenderingDecision decideRendering(const GraphicsFacts& facts);

// An environment variable GTK or WebKit reads when it starts.
struct Switch {
    std::string name;
    std::string value;
    friend bool operator==(const Switch&, const Switch&) = default;
};

// Where GTK and WebKit read the decision: their environment switches, for a
// GTK of the given minor version (4.16 moved GDK's GL switch). A switch the
// user has set keeps the user's value.
std::vector<Switch> renderingSwitches(const RenderingDecision& decision, int gtkMinorVersion);

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the facts under `root` ("/" on a running system: its dev/dri and
// sys/class/drm) and from the environment. A handful of directory reads and
// link lookups: cheap enough for the start-up path.
GraphicsFacts readGraphicsFacts(const std::filesystem::path& root, const EnvironmentLookup& environment);

// Reads the machine, decides how it draws and puts the decision where GTK
// and WebKit read it, in the environment, for a GTK of the given minor
// version. Runs before any thread starts: setenv races every getenv of
// another thread. That is also before GTK starts GL, as it does when it opens
// the display, and before the first web view.
void prepareRendering(int gtkMinorVersion);

} // namespace halvorn::platform
