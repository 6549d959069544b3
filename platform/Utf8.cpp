#include "platform/Utf8.h"

#include <cstdint>

namespace halvorn::platform::utf8 {

Prefix check(std::string_view bytes, std::size_t& validUpTo)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Set before the sequence is judged, so every early return leaves it at the start of the
        // offending sequence.
        validUpTo = i;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return Prefix::Invalid;
        }
        std::size_t k = 1;
        for (; k < length && i + k < bytes.size(); ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return Prefix::Invalid;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (k < length) {
            // Cut short by the end of the bytes. Only a prefix that no
            // continuation could complete is invalid already.
            const auto second = k > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            // The second byte alone can rule a sequence out: E0 80 would decode below 0x800, and
            // ED A0 opens the surrogates at 0xD800.
            if (k > 1 && ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                          (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F) || lead > 0xF4))
                return Prefix::Invalid;
            // C0 and C1 reach at most 0x7F, which one byte already encodes.
            if (lead == 0xC0 || lead == 0xC1 || lead > 0xF4)
                return Prefix::Invalid;
            return Prefix::Incomplete;
        }
        // Indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach, so it is overlong.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return Prefix::Invalid;
        i += length;
    }
    validUpTo = bytes.size();
    return Prefix::Valid;
}

namespace {

constexpr char hex[] = "0123456789ABCDEF";

void appendByteEscape(std::string& text, unsigned char byte)
{
    text += "\\x";
    text += hex[byte >> 4];
    text += hex[byte & 0xF];
}

void appendCodePointEscape(std::string& text, std::uint32_t codePoint)
{
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += hex[(codePoint >> shift) & 0xF];
}

// Appends well-formed UTF-8 with its control characters escaped. In UTF-8 a
// C1 control is C2 80 to C2 9F, and U+2028 and U+2029 are E2 80 A8 and A9.
void appendEscapingControls(std::string& text, std::string_view valid)
{
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        const auto next = at + 1 < valid.size() ? static_cast<unsigned char>(valid[at + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            appendByteEscape(text, byte);
        } else if (byte == 0xC2 && next <= 0x9F) {
            appendCodePointEscape(text, next);
            ++at;
        } else if (byte == 0xE2 && next == 0x80 && at + 2 < valid.size() &&
                   (valid[at + 2] == '\xA8' || valid[at + 2] == '\xA9')) {
            appendCodePointEscape(text, valid[at + 2] == '\xA8' ? 0x2028 : 0x2029);
            at += 2;
        } else {
            text += valid[at];
        }
    }
}

} // namespace

std::string oneLineOfText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t validUpTo = 0;
        if (check(bytes, validUpTo) == Prefix::Valid) {
            appendEscapingControls(text, bytes);
            break;
        }
        // A sequence cut short by the end is as broken as any other: the
        // bytes end here. Its first byte is escaped and the rest looked at anew.
        appendEscapingControls(text, bytes.substr(0, validUpTo));
        appendByteEscape(text, static_cast<unsigned char>(bytes[validUpTo]));
        bytes.remove_prefix(validUpTo + 1);
    }
    return text;
}

bool isValid(std::string_view bytes)
{
    std::size_t validUpTo = 0;
    return check(bytes, validUpTo) == Prefix::Valid;
}

} // namespace halvorn::platform::utf8
