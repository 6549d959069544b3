#include "platform/gtk/RenderingPolicy.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace halvorn::gtk {

namespace {

// GTK 4.16 moved the switch that keeps GDK from starting GL out of its
// debug flags into GDK_DISABLE.
void keepGdkFromStartingGl()
{
    if (gtk_get_major_version() == 4 && gtk_get_minor_version() < 16)
        ::setenv("GDK_DEBUG", "gl-disable", 0);
    else
        ::setenv("GDK_DISABLE", "gl,vulkan", 0);
}

} // namespace

void prepareRendering()
{
    const auto facts = platform::readGraphicsFacts("/", [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    const auto decision = platform::decideRendering(facts);
    // WebKit's own switch rather than the NEVER policy of its settings: WebKit
    // probes GTK's GL as its first settings are made, before a policy can be
    // set, unless this switch is on; with GDK's GL off the probe fails with a
    // warning.
    if (decision.webWithoutCompositing)
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (decision.toolkitWithoutGl) {
        ::setenv("GSK_RENDERER", "cairo", 0);
        keepGdkFromStartingGl();
    }
}

} // namespace halvorn::gtk
