#pragma once

#include <string_view>

namespace halvorn::platform::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValid(std::string_view bytes);

enum class Prefix { Valid, Incomplete, Invalid };
// Like isValid, but tells a text cut inside its last character (Incomplete)
// from one that can never become valid by appending (Invalid). `validUpTo`
// receives the length of the longest valid prefix.
Prefix check(std::string_view bytes, std::size_t& validUpTo);

} // namespace halvorn::platform::utf8
