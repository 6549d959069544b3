#pragma once

#include <string>
#include <string_view>

namespace halvorn::platform::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValid(std::string_view bytes);

enum class Prefix { Valid, Incomplete, Invalid };
// Like isValid, but tells a text cut inside its last character (Incomplete)
// from one that can never become valid by appending (Invalid). `validUpTo`
// receives the length of the longest valid prefix.
Prefix check(std::string_view bytes, std::size_t& validUpTo);

// The bytes as UTF-8 text: well-formed sequences are kept as they are, and
// every byte that is not part of one is written as \xNN (upper-case hex).
std::string escapingInvalid(std::string_view bytes);

} // namespace halvorn::platform::utf8
