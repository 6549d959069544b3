#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

// Finds the server's address, http://127.0.0.1:<port>/?t=<token>, in its
// output as it arrives. After each read the whole output so far must decode
// as UTF-8 before a match is answered; the leftmost match wins and takes as
// many token characters as have arrived. Each byte is examined a bounded
// number of times, so the work is linear in the output however it is split.
//
// Only what a match in progress still needs is kept between reads: the bytes
// from the current candidate's start (or the last few, which may begin one)
// and an unfinished UTF-8 sequence. A candidate that runs on for more than
// longestCandidate bytes without becoming an address is passed over, so
// memory stays bounded whatever the server writes.
class AddressScanner {
public:
    // Far longer than any address a server prints: its first 26 bytes at
    // most ("http://127.0.0.1:65535/?t=") and the 40-character token it is
    // handed.
    static constexpr std::size_t longestCandidate = 1024;

    // Adds one read's bytes; answers the matched text once there is a match.
    std::optional<std::string> append(std::string_view bytes);

    // The output can never decode: the address will never be found.
    bool isHopeless() const { return hopeless_; }

    // How many bytes of the output are held until the next read.
    std::size_t heldBytes() const { return pending_.size() + (settled_ ? settled_->size() : 0); }

private:
    enum class Phase { Prefix, Port, Query, Token };
    std::optional<std::string> search();
    void dropWhatNoMatchNeeds();

    // The output from `start_` on; earlier bytes can take part in no match.
    std::string pending_;
    std::size_t validated_ = 0; // bytes of pending_ known to be complete, valid UTF-8
    // The leftmost match, once no later byte can change it: it is the
    // answer whenever the output decodes.
    std::optional<std::string> settled_;
    bool hopeless_ = false;

    // The candidate under examination and how far it has matched, in pending_.
    std::size_t start_ = 0;
    std::size_t cursor_ = 0;
    std::size_t portEnd_ = 0;
    Phase phase_ = Phase::Prefix;
};

} // namespace halvorn
