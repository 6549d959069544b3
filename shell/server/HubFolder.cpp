/*
 * Keeps and finds the hub, the folder the server is run from. The path is remembered as plain text
 * in the support folder; reading it back checks the encoding first and then trims it, because the
 * trimming compares raw bytes. The search puts that text ahead of the fixed places and answers the
 * first folder that passes the test, so a remembered folder that has since gone leads on to the
 * next candidate. Nothing is cached: each search reads the disk again.
 */
#include "shell/server/HubFolder.h"

#include "platform/SmallFile.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace halvorn {

namespace {

// White space and line breaks as Unicode counts them, in UTF-8.
constexpr std::array<std::string_view, 25> blanks{
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Gives the byte length of the blank that starts at `at`, or with `backwards` the one that ends
// just before it; 0 means none. In valid UTF-8 no match can split a character, since a blank's
// first byte never occurs inside another character.
std::size_t blankAt(std::string_view text, std::size_t at, bool backwards)
{
    auto matches = [&](std::string_view blank) {
        if (backwards)
            return at >= blank.size() && text.substr(at - blank.size(), blank.size()) == blank;
        return text.substr(at, blank.size()) == blank;
    };
    for (const auto blank : blanks)
        if (matches(blank))
            return blank.size();
    return 0;
}

// Moves both ends inward one whole blank at a time. For "\xC2\xA0/srv/hub\n", begin goes up by 2
// and end down by 1, leaving "/srv/hub". Blanks inside the path stay, and text made only of blanks
// gives an empty string, not an absent one.
std::string trimmed(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const auto length = blankAt(text, begin, false);
        if (length == 0)
            break;
        begin += length;
    }
    while (end > begin) {
        const auto length = blankAt(text, end, true);
        if (length == 0)
            break;
        end -= length;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace

bool qualifiesAsHub(const std::string& folder)
{
    std::error_code error;
    // With an error code, a folder that cannot be examined counts as not qualifying instead of
    // throwing.
    return std::filesystem::exists(folder + "/app/server.py", error);
}

std::optional<std::string> rememberedHub(const std::filesystem::path& supportDir)
{
    const auto text = platform::smallRegularFile(supportDir / "hub-path", hubPathLimit);
    if (!text || !platform::utf8::isValid(*text))
        return std::nullopt;
    return trimmed(*text);
}

void rememberHub(const std::filesystem::path& supportDir, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(supportDir, error);
    const auto target = supportDir / "hub-path";
    // The temporary file lies beside its target because rename is atomic only within one file
    // system.
    std::string temporary = (supportDir / ".hub-path.XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    // A short write counts as failure, so a cut path never replaces a good one. mkostemp creates
    // the file for its owner alone, hence the wider mode, and the sync puts the bytes on disk
    // before the name points to them.
    const bool written = ::write(fd, folder.data(), folder.size()) == static_cast<ssize_t>(folder.size()) &&
                         ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0)
        ::unlink(temporary.c_str());
}

std::vector<std::string> hubCandidates(const std::filesystem::path& supportDir,
                                       const std::optional<std::filesystem::path>& resources,
                                       const std::filesystem::path& home)
{
    std::vector<std::string> candidates;
    if (auto remembered = rememberedHub(supportDir))
        candidates.push_back(std::move(*remembered));
    if (resources)
        candidates.push_back((*resources / "hub").string());
    candidates.push_back((home / "Documents/Halvorn").string());
    return candidates;
}

std::optional<std::string> hubPath(const std::filesystem::path& supportDir,
                                   const std::optional<std::filesystem::path>& resources,
                                   const std::filesystem::path& home)
{
    for (auto& candidate : hubCandidates(supportDir, resources, home)) {
        if (qualifiesAsHub(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace halvorn
