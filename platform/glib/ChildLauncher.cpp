#include "platform/glib/ChildLauncher.h"

#include "platform/SmallFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace halvorn::platform {

namespace {

// What the child does for itself between fork and exec. Only calls that are
// safe there: nothing allocates, and a step that fails ends the child.
struct ChildSetup {
    ChildRole role;
    ProcessGroup group;
    pid_t parent;

    static void run(gpointer data)
    {
        const auto& setup = *static_cast<const ChildSetup*>(data);
        if (setup.role == ChildRole::Detached) {
            if (::setsid() < 0)
                ::_exit(127);
        } else {
            // The kernel asks the child to end when the thread that forked
            // it ends; should this process have gone already, it ends now.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != setup.parent)
                ::_exit(127);
            if (setup.group == ProcessGroup::OwnGroup && ::setpgid(0, 0) != 0)
                ::_exit(127);
        }
        // No blocked signals and default dispositions, whatever this process
        // has set up for itself.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
};

// A file target's descriptor: a regular file, written from its start; the
// null device's for anything else in its place or when it cannot be opened.
int openForWriting(const std::string& path)
{
    if (const int fd = openRegularForWriting(path, WriteFrom::Start); fd >= 0)
        return fd;
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// The stream flags of a launch. GSubprocess gives a child the null device
// as its input unless told to pass ours on, and our output and errors
// unless told otherwise; a file is handed over as a descriptor.
GSubprocessFlags streamFlags(const LaunchSpec& settings, GSubprocessLauncher* launcher)
{
    int flags = G_SUBPROCESS_FLAGS_NONE;
    if (settings.standardInput.kind == StreamTarget::Kind::Inherit)
        flags |= G_SUBPROCESS_FLAGS_STDIN_INHERIT;
    switch (settings.standardOutput.kind) {
    case StreamTarget::Kind::NullDevice:
        flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
        break;
    case StreamTarget::Kind::Pipe:
        flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
        break;
    case StreamTarget::Kind::File:
        g_subprocess_launcher_take_stdout_fd(launcher, openForWriting(settings.standardOutput.path));
        break;
    case StreamTarget::Kind::Inherit:
        break;
    }
    switch (settings.standardError.kind) {
    case StreamTarget::Kind::NullDevice:
        flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
        break;
    case StreamTarget::Kind::File:
        g_subprocess_launcher_take_stderr_fd(launcher, openForWriting(settings.standardError.path));
        break;
    case StreamTarget::Kind::Pipe:
    case StreamTarget::Kind::Inherit:
        break;
    }
    return static_cast<GSubprocessFlags>(flags);
}

// The system's text for a failed start. GLib tells the errno of a failed
// exec by its own codes; what has none (a failed fork or chdir) keeps
// GLib's description.
std::string describeSpawnError(const GError* error)
{
    if (error->domain == G_SPAWN_ERROR) {
        static constexpr std::pair<int, int> errnoOfCode[] = {
            {G_SPAWN_ERROR_ACCES, EACCES},   {G_SPAWN_ERROR_PERM, EPERM},     {G_SPAWN_ERROR_TOO_BIG, E2BIG},
            {G_SPAWN_ERROR_NOEXEC, ENOEXEC}, {G_SPAWN_ERROR_NAMETOOLONG, ENAMETOOLONG},
            {G_SPAWN_ERROR_NOENT, ENOENT},   {G_SPAWN_ERROR_NOMEM, ENOMEM},   {G_SPAWN_ERROR_NOTDIR, ENOTDIR},
            {G_SPAWN_ERROR_LOOP, ELOOP},     {G_SPAWN_ERROR_TXTBUSY, ETXTBSY}, {G_SPAWN_ERROR_IO, EIO},
            {G_SPAWN_ERROR_NFILE, ENFILE},   {G_SPAWN_ERROR_MFILE, EMFILE},   {G_SPAWN_ERROR_INVAL, EINVAL},
            {G_SPAWN_ERROR_ISDIR, EISDIR},   {G_SPAWN_ERROR_LIBBAD, ELIBBAD},
        };
        for (const auto& [code, number] : errnoOfCode) {
            if (error->code == code)
                return std::strerror(number);
        }
    }
    return error->message;
}

} // namespace

std::variant<GRef<GSubprocess>, LaunchFailure> spawnChild(const LaunchSpec& settings, ChildRole role)
{
    if (settings.standardInput.kind == StreamTarget::Kind::Pipe || settings.standardError.kind == StreamTarget::Kind::Pipe)
        return LaunchFailure{std::strerror(EINVAL)};
    auto launcher = GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    g_subprocess_launcher_set_flags(launcher.get(), streamFlags(settings, launcher.get()));
    if (settings.workingDirectory)
        g_subprocess_launcher_set_cwd(launcher.get(), settings.workingDirectory->c_str());
    if (settings.environment) {
        std::vector<char*> environment;
        for (const auto& entry : *settings.environment)
            environment.push_back(const_cast<char*>(entry.c_str()));
        environment.push_back(nullptr);
        g_subprocess_launcher_set_environ(launcher.get(), environment.data());
    }
    // GLib makes every descriptor but the three streams close at exec (with
    // close_range) before the setup runs, and forks on this thread.
    ChildSetup setup{.role = role, .group = settings.group, .parent = ::getpid()};
    g_subprocess_launcher_set_child_setup(launcher.get(), &ChildSetup::run, &setup, nullptr);

    std::vector<const char*> argv{settings.executable.c_str()};
    for (const auto& argument : settings.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
    if (!child) {
        const GUniquePtr<GError> failure(error);
        return LaunchFailure{describeSpawnError(failure.get())};
    }
    return GRef<GSubprocess>::adopt(child);
}

} // namespace halvorn::platform
