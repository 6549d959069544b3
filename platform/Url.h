#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::platform {

// A parsed absolute URL (RFC 3986). Only the parts the shell compares are
// exposed; a URL without an explicit port has no port, whatever its scheme.
// Text whose scheme is not well formed (a letter, then letters, digits,
// "+", "-" or ".") does not parse; the scheme is kept in lower case.
class Url {
public:
    // Parses an absolute URL; nothing is resolved against a base.
    static std::optional<Url> parse(std::string_view text);
    // The file URL of a plain file-system path.
    static Url fromFilePath(std::string_view path);

    const std::string& text() const { return text_; }
    const std::optional<std::string>& scheme() const { return scheme_; }
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }

    // The same URL with its query removed (user, path and fragment kept).
    std::optional<Url> withoutQuery() const;

    // For file URLs: the decoded file-system path; absent for other schemes.
    std::optional<std::string> filePath() const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    Url() = default;

    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
};

} // namespace halvorn::platform
