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

// The bytes as one line of UTF-8 text, for a log: well-formed characters are
// kept as they are, except the control characters, which could end the line,
// move a terminal's cursor or look like a line break to an editor. Every byte
// that is not part of a well-formed sequence, and every C0 control and DEL, is
// written as \xNN (upper-case hex); a C1 control and the line and paragraph
// separators as \uNNNN.
std::string oneLineOfText(std::string_view bytes);

} // namespace halvorn::platform::utf8
