#pragma once

#include "platform/Ui.h"

#include <cstddef>

namespace halvorn {

// What a launch that met a running Halvorn says when that Halvorn did not
// take its files (or, with none, come forward) in time: nothing it was
// asked to open may be dropped without a word.
platform::AlertSpec handOverFailedAlert(std::size_t fileCount);

} // namespace halvorn
