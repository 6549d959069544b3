#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

// Finds the server's address, http://127.0.0.1:<port>/?t=<token>, in its
// output as it arrives. After each read the whole output so far must decode
// as UTF-8 before it is searched; the leftmost match wins and takes as many
// token characters as have arrived. Each byte is examined a bounded number
// of times, so the work is linear in the output however it is split.
class AddressScanner {
public:
    // Adds one read's bytes; answers the matched text once there is a match.
    std::optional<std::string> append(std::string_view bytes);

    // The output can never decode: the address will never be found.
    bool isHopeless() const { return hopeless_; }

private:
    enum class Phase { Prefix, Port, Query, Token };
    std::optional<std::string> search();

    std::string output_;
    std::size_t validated_ = 0; // bytes known to be complete, valid UTF-8
    bool hopeless_ = false;

    // The candidate under examination and how far it has matched.
    std::size_t start_ = 0;
    std::size_t cursor_ = 0;
    std::size_t portEnd_ = 0;
    Phase phase_ = Phase::Prefix;
};

} // namespace halvorn
