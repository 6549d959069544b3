#include "shell/core/SupportFolder.h"

#include "platform/Timestamp.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace halvorn {

namespace {

bool writeAll(int fd, const std::string& bytes)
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

bool appendTo(const std::filesystem::path& file, const std::string& line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    writeAll(fd, line);
    ::close(fd);
    return true;
}

// A new app.log appears whole, holding its first line, or not at all.
void createWith(const std::filesystem::path& file, const std::string& line)
{
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool complete = writeAll(fd, line) && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (complete && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
        return;
    ::unlink(temporary.c_str());
    // Another writer created the file meanwhile: append like any later line.
    if (complete && errno == EEXIST)
        appendTo(file, line);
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
    line += message;
    line += '\n';
    if (appendTo(file, line))
        return;
    // An app.log that exists but cannot be written is left alone: the line is
    // dropped rather than the file replaced by one holding only this line.
    if (errno == ENOENT)
        createWith(file, line);
}

} // namespace halvorn
