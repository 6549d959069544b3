#pragma once

#include "platform/RenderingPolicy.h"

namespace halvorn::gtk {

// Reads the machine, decides how it draws and puts the decision where GTK
// and WebKit read it: in the environment. Must run before GTK starts, since
// GTK starts GL when it opens the display, and before the first web view.
void prepareRendering();

} // namespace halvorn::gtk
