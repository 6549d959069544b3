/*
 * Decodes UTF-8 one sequence at a time and judges each decoded code point. All classification
 * happens in check; isValid drops the position it reports, while escapingInvalid uses it to copy
 * the good part, write out one bad byte and start again just behind it. No state outlives a call.
 */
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

std::string escapingInvalid(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t validUpTo = 0;
        if (check(bytes, validUpTo) == Prefix::Valid) {
            text.append(bytes);
            break;
        }
        // A sequence cut short by the end is as broken as any other: the
        // bytes end here. Its first byte is escaped and the rest looked at anew.
        text.append(bytes.substr(0, validUpTo));
        // A byte exists here, because anything but Valid stops before the end. A final E2 82
        // becomes \xE2\x82 in two rounds: first cut short, then a stray continuation byte.
        const auto stray = static_cast<unsigned char>(bytes[validUpTo]);
        text += "\\x";
        text += hex[stray >> 4];
        text += hex[stray & 0xF];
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
