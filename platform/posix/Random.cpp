/*
 * Turns random bytes from the kernel into lower-case hex, or gives nothing when the kernel call
 * fails.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace halvorn::platform {

std::optional<std::string> randomHex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    std::size_t filled = 0;
    // One call may deliver fewer bytes than asked for, so each round requests only the rest.
    while (filled < bytes) {
        const ssize_t count = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(count);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (const unsigned char byte : random) {
        // The high half goes first: 0x3f becomes "3f".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

} // namespace halvorn::platform
