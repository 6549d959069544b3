#pragma once

#include "platform/Menu.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn {

// Modifier masks of key equivalents, as the menu table gives them. Command
// and Control would both be Ctrl on this desktop, so no key uses Control.
enum Modifier : unsigned {
    NoModifier = 0,
    Command = 0x100000,
    Option = 0x080000,
    Shift = 0x020000,
};

// A key equivalent as a GTK accelerator: Command is <Primary>.
std::string acceleratorFor(std::string_view key, unsigned modifiers);

// The seven menus, their items in order.
std::vector<platform::Menu> menuBar();

// The script that moves the page's router to a route, the route written as a
// double-quoted script string.
std::string goToScript(std::string_view route);
inline constexpr std::string_view goSettingsScript = "location.hash = '#/settings'";

// Page zoom: plain double arithmetic; only the bounds are exact.
inline constexpr double zoomStep = 0.1, zoomMaximum = 2.0, zoomMinimum = 0.6, zoomNormal = 1.0;
double zoomedIn(double zoom);
double zoomedOut(double zoom);

inline constexpr std::string_view guideSuffix = "/User Guide/Halvorn User Guide.pdf";

} // namespace halvorn
