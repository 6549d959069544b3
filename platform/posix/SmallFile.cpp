#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace halvorn::platform {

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

int openRegularForWriting(const std::filesystem::path& file, WriteFrom from)
{
    // Without blocking, since opening a FIFO waits for a reader; truncated
    // only once it is known to be a regular file, since O_TRUNC would act on
    // whatever took the name.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (from == WriteFrom::End ? O_APPEND : 0);
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // Writes to a regular file never wait anyway: the flag goes, so that a
    // child that is handed the descriptor gets an ordinary one.
    if (!regular || (from == WriteFrom::Start && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, flags) != 0) {
        const int error = regular ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace halvorn::platform
