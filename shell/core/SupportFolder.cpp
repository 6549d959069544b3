#include "shell/core/SupportFolder.h"

#include "platform/SmallFile.h"
#include "platform/Timestamp.h"
#include "platform/Utf8.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace halvorn {

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Appends the line whole or not at all: a short write (a full disk) is cut
// back to where the line began, so that the next line is not glued to half
// of this one.
void appendWhole(int fd, std::string_view line)
{
    struct stat before {};
    if (::fstat(fd, &before) == 0 && !writeAll(fd, line))
        static_cast<void>(::ftruncate(fd, before.st_size));
}

} // namespace

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path supportDirFor(const std::filesystem::path& home)
{
    return home / "Library/Application Support/Halvorn";
}

void appLog(const std::filesystem::path& supportDir, std::string_view message)
{
    const char* moved = std::getenv("HV_SUPPORT");
    const std::filesystem::path file = std::filesystem::path(moved ? moved : supportDir.c_str()) / "app.log";
    std::string line = platform::utcTimestampNow();
    line += "  ";
    // One message is one line of UTF-8 text whatever it holds: a file name's
    // stray bytes and line feeds, or a page's terminal escapes, are written
    // escaped, so no message can forge a line of its own.
    line += platform::utf8::oneLineOfText(message);
    line += '\n';
    // Only ever appended to: an existing log is never replaced, and anything
    // but a regular file in its place (a FIFO, a link) takes no line.
    const int fd = platform::openRegularForWriting(file, platform::WriteFrom::End);
    if (fd < 0)
        return;
    appendWhole(fd, line);
    ::close(fd);
}

} // namespace halvorn
