#include "shell/core/SupportFolder.h"

#include "platform/Timestamp.h"
#include "platform/Utf8.h"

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

bool appendTo(const std::filesystem::path& file, const std::string& line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    writeAll(fd, line);
    ::close(fd);
    return true;
}

// Where the file system refuses the flag, renameat2(RENAME_NOREPLACE) fails
// with EINVAL (or ENOSYS, without the call at all).
bool refusesNoReplace(int error)
{
    return error == EINVAL || error == ENOSYS;
}

} // namespace

int renameWithoutReplacing(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

bool createWhole(const std::filesystem::path& file, std::string_view content, const RenameWithoutReplacing& rename)
{
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool complete = writeAll(fd, content) && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (complete && rename(temporary.c_str(), file.c_str()) == 0)
        return true;
    // A second name for the finished file is just as whole, and link() never
    // replaces an existing file either; the temporary name then goes.
    const bool linked = complete && refusesNoReplace(errno) && ::link(temporary.c_str(), file.c_str()) == 0;
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return linked;
}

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
    if (appendTo(file, line))
        return;
    // An app.log that exists but cannot be written is left alone: the line is
    // dropped rather than the file replaced by one holding only this line.
    // Another writer may create the file meanwhile: then this line is
    // appended like any later one.
    if (errno == ENOENT && !createWhole(file, line) && errno == EEXIST)
        appendTo(file, line);
}

} // namespace halvorn
