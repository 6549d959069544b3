#include "shell/server/HubFolder.h"

#include "platform/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace halvorn {

namespace {

// White space and line breaks as Unicode counts them, in UTF-8.
constexpr std::array<std::string_view, 25> blanks{
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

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
    return std::filesystem::exists(folder + "/app/server.py", error);
}

std::optional<std::string> rememberedHub(const std::filesystem::path& supportDir)
{
    const auto text = smallRegularFile(supportDir / "hub-path", hubPathLimit);
    if (!text || !platform::utf8::isValid(*text))
        return std::nullopt;
    return trimmed(*text);
}

std::optional<std::string> smallRegularFile(const std::filesystem::path& file, std::size_t limit)
{
    // Looked at before it is opened, since opening a FIFO waits for a writer
    // and opening a device may do something; and again once open, in case
    // something else took the name in between.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // One byte more than the limit tells a file that is too long, even
        // one that grows while it is read.
        std::string bytes(limit + 1, '\0');
        std::size_t length = 0;
        bool failed = false;
        while (length < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + length, bytes.size() - length);
            if (count < 0 && errno == EINTR)
                continue;
            failed = count < 0;
            if (count <= 0)
                break;
            length += static_cast<std::size_t>(count);
        }
        if (!failed && length <= limit) {
            bytes.resize(length);
            text = std::move(bytes);
        }
    }
    ::close(fd);
    return text;
}

void rememberHub(const std::filesystem::path& supportDir, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(supportDir, error);
    const auto target = supportDir / "hub-path";
    std::string temporary = (supportDir / ".hub-path.XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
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
