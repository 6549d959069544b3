#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace halvorn::platform {

// `bytes` bytes from the kernel's random source, as lower-case hexadecimal
// digits (two a byte); absent when the kernel gives none.
std::optional<std::string> randomHex(std::size_t bytes);

} // namespace halvorn::platform
