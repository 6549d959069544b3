#include "platform/RenderingPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace halvorn::platform {

namespace {

constexpr std::string_view virtioGpuDriver = "virtio_gpu";

// Drivers that give a render node with no GPU behind it.
constexpr std::array<std::string_view, 2> driversWithoutGpu{"vgem", "vkms"};

bool canRender(const RenderNode& node)
{
    if (node.driver == virtioGpuDriver)
        return node.offers3d.value_or(true);
    return std::find(driversWithoutGpu.begin(), driversWithoutGpu.end(), node.driver) == driversWithoutGpu.end();
}

// Mesa's reading of a boolean switch.
bool isTrue(const std::optional<std::string>& value)
{
    if (!value)
        return false;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "1" || lower == "t" || lower == "true" || lower == "y" || lower == "yes";
}

std::optional<bool> virglOffered(const std::filesystem::path& device)
{
    // One character per feature bit; bit 0 is VIRTIO_GPU_F_VIRGL.
    std::ifstream features(device / "features");
    char first = 0;
    if (!(features >> first))
        return std::nullopt;
    return first == '1';
}

} // namespace

RenderingDecision decideRendering(const GraphicsFacts& facts)
{
    const bool gpu = std::any_of(facts.renderNodes.begin(), facts.renderNodes.end(), canRender);
    if (gpu && !isTrue(facts.libglAlwaysSoftware))
        return {};
    const bool userSetWebKit = facts.webkitDisableCompositing || facts.webkitForceCompositing;
    const bool userSetGtk = facts.gskRenderer || facts.gdkDebug || facts.gdkDisable;
    return {.webWithoutGpu = !userSetWebKit, .toolkitWithoutGl = !userSetGtk};
}

std::vector<Switch> renderingSwitches(const RenderingDecision& decision, int gtkMinorVersion)
{
    std::vector<Switch> switches;
    if (decision.webWithoutGpu) {
        // WebKit's own switch rather than the NEVER policy of its settings:
        // WebKit probes GTK's GL as its first settings are made, before a
        // policy can be set, unless this switch is on; with GDK's GL off the
        // probe fails with a warning.
        switches.push_back({"WEBKIT_DISABLE_COMPOSITING_MODE", "1"});
        // Without these two, the first web process's launch starts EGL, and
        // with it Mesa's software rasteriser, in this process: to find
        // whether DMA-BUF buffers can be shared and which render node to
        // hand the web process. Neither is used without compositing; that
        // costs some 60 ms on the main thread and some 25 MB. No node is
        // named by the null device, which exists in the web process's sandbox too.
        switches.push_back({"WEBKIT_DISABLE_DMABUF_RENDERER", "1"});
        switches.push_back({"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"});
    }
    if (decision.toolkitWithoutGl) {
        switches.push_back({"GSK_RENDERER", "cairo"});
        // GTK 4.16 moved the switch that keeps GDK from starting GL out of
        // its debug flags into GDK_DISABLE.
        if (gtkMinorVersion < 16)
            switches.push_back({"GDK_DEBUG", "gl-disable"});
        else
            switches.push_back({"GDK_DISABLE", "gl,vulkan"});
    }
    return switches;
}

GraphicsFacts readGraphicsFacts(const std::filesystem::path& root, const EnvironmentLookup& environment)
{
    GraphicsFacts facts;
    std::vector<std::string> nodeNames;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("renderD"))
            nodeNames.push_back(std::move(name));
    }
    std::sort(nodeNames.begin(), nodeNames.end());
    for (const auto& name : nodeNames) {
        const auto device = root / "sys/class/drm" / name / "device";
        RenderNode node;
        std::error_code unreadable;
        node.driver = std::filesystem::read_symlink(device / "driver", unreadable).filename().string();
        if (node.driver == virtioGpuDriver)
            node.offers3d = virglOffered(device);
        facts.renderNodes.push_back(std::move(node));
    }
    facts.libglAlwaysSoftware = environment("LIBGL_ALWAYS_SOFTWARE");
    facts.webkitDisableCompositing = environment("WEBKIT_DISABLE_COMPOSITING_MODE");
    facts.webkitForceCompositing = environment("WEBKIT_FORCE_COMPOSITING_MODE");
    facts.gskRenderer = environment("GSK_RENDERER");
    facts.gdkDebug = environment("GDK_DEBUG");
    facts.gdkDisable = environment("GDK_DISABLE");
    return facts;
}

void prepareRendering(int gtkMinorVersion)
{
    const auto facts = readGraphicsFacts("/", [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    for (const auto& [name, value] : renderingSwitches(decideRendering(facts), gtkMinorVersion))
        ::setenv(name.c_str(), value.c_str(), 0);
}

} // namespace halvorn::platform
