#pragma once

#include <string>

namespace halvorn::platform {

// A fresh random (version 4) UUID in its standard 36-character form, upper case.
std::string randomUuid();

} // namespace halvorn::platform
