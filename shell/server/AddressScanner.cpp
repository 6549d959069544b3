#include "shell/server/AddressScanner.h"

#include "platform/Utf8.h"

#include <algorithm>

namespace halvorn {

namespace {

constexpr std::string_view prefix = "http://127.0.0.1:";
constexpr std::string_view query = "/?t=";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isTokenCharacter(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

} // namespace

std::optional<std::string> AddressScanner::append(std::string_view bytes)
{
    if (hopeless_)
        return std::nullopt;
    pending_.append(bytes);

    std::size_t validUpTo = 0;
    const auto decoded = platform::utf8::check(std::string_view(pending_).substr(validated_), validUpTo);
    if (decoded == platform::utf8::Prefix::Invalid) {
        hopeless_ = true;
        pending_ = {};
        settled_.reset();
        return std::nullopt;
    }
    const bool whole = decoded == platform::utf8::Prefix::Valid;
    validated_ = whole ? pending_.size() : validated_ + validUpTo;

    // The search may run over an unfinished character: its bytes are all
    // non-ASCII, so they end a candidate as any later character would.
    auto found = settled_ ? settled_ : search();
    dropWhatNoMatchNeeds();
    // The read ended inside a character: answer after the next read.
    if (!whole)
        return std::nullopt;
    return found;
}

std::optional<std::string> AddressScanner::search()
{
    const std::string_view text(pending_);
    auto match = [&] { return pending_.substr(start_, cursor_ - start_); };
    for (;;) {
        if (phase_ == Phase::Prefix) {
            const auto found = text.find(prefix, start_);
            if (found == std::string_view::npos) {
                // The prefix may be cut by the end of the output: resume at
                // the last place it could begin.
                if (text.size() >= prefix.size())
                    start_ = std::max(start_, text.size() - prefix.size() + 1);
                return std::nullopt;
            }
            start_ = found;
            cursor_ = found + prefix.size();
            phase_ = Phase::Port;
        }
        // Follow the candidate. A character that breaks it sends the search
        // on from the next place; only the candidate's own bytes are seen again.
        bool broken = false;
        while (!broken && cursor_ < text.size()) {
            const char c = text[cursor_];
            switch (phase_) {
            case Phase::Port:
                if (isDigit(c)) {
                    ++cursor_;
                } else if (cursor_ == start_ + prefix.size()) {
                    broken = true;
                } else {
                    portEnd_ = cursor_;
                    phase_ = Phase::Query;
                }
                break;
            case Phase::Query:
                if (c != query[cursor_ - portEnd_]) {
                    broken = true;
                } else if (++cursor_ - portEnd_ == query.size()) {
                    phase_ = Phase::Token;
                }
                break;
            case Phase::Token:
                if (isTokenCharacter(c))
                    ++cursor_;
                else if (cursor_ == portEnd_ + query.size())
                    broken = true;
                else
                    return settled_ = match();
                break;
            case Phase::Prefix:
                break;
            }
        }
        if (!broken) {
            // The output ends inside the candidate: a token with at least one
            // character is a match as it stands; anything shorter must wait.
            if (phase_ == Phase::Token && cursor_ > portEnd_ + query.size())
                return match();
            return std::nullopt;
        }
        start_ += 1;
        phase_ = Phase::Prefix;
    }
}

void AddressScanner::dropWhatNoMatchNeeds()
{
    // A settled match needs nothing more of the output; an unfinished
    // character is kept for the next read to complete.
    if (settled_) {
        pending_.erase(0, validated_);
        validated_ = 0;
        return;
    }
    // A candidate that runs on past any real address is passed over. None
    // can begin inside it: its bytes after the prefix hold no colon.
    if (phase_ != Phase::Prefix && pending_.size() - start_ > longestCandidate) {
        start_ = cursor_;
        phase_ = Phase::Prefix;
    }
    const std::size_t unused = std::min(start_, validated_);
    pending_.erase(0, unused);
    validated_ -= unused;
    start_ -= unused;
    cursor_ -= std::min(cursor_, unused);
    portEnd_ -= std::min(portEnd_, unused);
}

} // namespace halvorn
