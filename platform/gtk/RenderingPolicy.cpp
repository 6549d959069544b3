/*
 * Settles the rendering environment variables from the machine's graphics facts, the current
 * environment and the minor version of the running GTK.
 */
#include "platform/gtk/RenderingPolicy.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace halvorn::gtk {

void prepareRendering()
{
    const auto facts = platform::readGraphicsFacts("/", [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    // The final zero keeps a variable that is already set, so the user's own choice wins.
    for (const auto& [name, value] : platform::renderingSwitches(platform::decideRendering(facts),
                                                                 static_cast<int>(gtk_get_minor_version())))
        ::setenv(name.c_str(), value.c_str(), 0);
}

} // namespace halvorn::gtk
