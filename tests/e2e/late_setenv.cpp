// Preloaded into halvorn by the entry's scenario (LD_PRELOAD): every change
// of the environment made while the process runs more than one thread is
// written, with the variable's name, to the file E2E_LATE_SETENV names.
// glibc's setenv racing another thread's getenv can crash, so Halvorn makes
// its own changes before its first thread starts.
//
// Only halvorn itself writes: the server and WebKit's helper processes
// inherit the preload too.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int threadsRunning()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    for (struct dirent* entry = readdir(tasks); entry; entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

void noteChange(const char* name)
{
    const char* log = getenv("E2E_LATE_SETENV");
    if (!log || strcmp(program_invocation_short_name, "halvorn") != 0)
        return;
    const int threads = threadsRunning();
    if (threads <= 1)
        return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[512];
    const int length = snprintf(line, sizeof line, "%.*s with %d threads\n",
                                static_cast<int>(std::strcspn(name, "=")), name, threads);
    if (length > 0)
        [[maybe_unused]] const auto written =
            write(fd, line, static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1);
    close(fd);
}

template <typename Function>
Function* followingDefinition(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) noexcept
{
    if (overwrite || !getenv(name))
        noteChange(name);
    return followingDefinition<int(const char*, const char*, int)>("setenv")(name, value, overwrite);
}

int unsetenv(const char* name) noexcept
{
    // Taking out what is not there changes nothing.
    if (getenv(name))
        noteChange(name);
    return followingDefinition<int(const char*)>("unsetenv")(name);
}

int putenv(char* entry) noexcept
{
    noteChange(entry);
    return followingDefinition<int(char*)>("putenv")(entry);
}
}
