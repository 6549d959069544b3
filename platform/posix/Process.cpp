#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace halvorn::platform {

namespace {

// Closes a descriptor on every path out of launch().
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes_);
        // The child starts with no blocked signals and default dispositions,
        // whatever this process has set up for itself.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Opens what a stream target names; -1 for Inherit and Pipe.
int openTarget(const StreamTarget& target, int flags)
{
    switch (target.kind) {
    case StreamTarget::Kind::NullDevice:
        return ::open("/dev/null", flags | O_CLOEXEC);
    case StreamTarget::Kind::File:
        if (const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0)
            return fd;
        return ::open("/dev/null", flags | O_CLOEXEC);
    case StreamTarget::Kind::Inherit:
    case StreamTarget::Kind::Pipe:
        break;
    }
    return -1;
}

} // namespace

std::variant<std::shared_ptr<Process>, LaunchFailure> Process::launch(const LaunchSpec& settings, ExitHandler onExit)
{
    SpawnActions actions;
    SpawnAttributes attributes;

    FileDescriptor outputRead, outputWrite;
    if (settings.standardOutput.kind == StreamTarget::Kind::Pipe) {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0)
            return LaunchFailure{std::strerror(errno)};
        outputRead = FileDescriptor(ends[0]);
        outputWrite = FileDescriptor(ends[1]);
        posix_spawn_file_actions_adddup2(actions.get(), outputWrite.get(), STDOUT_FILENO);
    }
    const FileDescriptor input(openTarget(settings.standardInput, O_RDONLY));
    const FileDescriptor output(openTarget(settings.standardOutput, O_WRONLY));
    const FileDescriptor error(openTarget(settings.standardError, O_WRONLY));
    if (input.get() >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), input.get(), STDIN_FILENO);
    if (output.get() >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO);
    if (error.get() >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), error.get(), STDERR_FILENO);
    if (settings.workingDirectory)
        posix_spawn_file_actions_addchdir_np(actions.get(), settings.workingDirectory->c_str());

    std::vector<std::string> argumentTexts{settings.executable};
    argumentTexts.insert(argumentTexts.end(), settings.arguments.begin(), settings.arguments.end());
    auto argv = pointersTo(argumentTexts);
    std::vector<std::string> environmentTexts = settings.environment.value_or(std::vector<std::string>{});
    auto envp = pointersTo(environmentTexts);

    // glibc's posix_spawn reports a failed exec (missing file, no permission)
    // as its own result, so such a launch fails here rather than as an exit.
    pid_t pid = 0;
    const int failure = ::posix_spawn(&pid, settings.executable.c_str(), actions.get(), attributes.get(), argv.data(),
                                      settings.environment ? envp.data() : environ);
    if (failure != 0)
        return LaunchFailure{std::strerror(failure)};

    std::shared_ptr<Process> process(new Process(pid, outputRead.release(), std::move(onExit)));
    process->watcher_ = std::thread([raw = process.get()] { raw->watch(); });
    return process;
}

Process::Process(pid_t pid, int outputFd, ExitHandler onExit)
    : pid_(pid), outputFd_(outputFd), onExit_(std::move(onExit))
{
}

Process::~Process()
{
    kill();
    if (watcher_.joinable()) {
        // The exit handler may drop the last reference to us on the watcher itself.
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
    if (discarder_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        discarder_.join();
    }
    if (stopFd_ >= 0)
        ::close(stopFd_);
    if (outputFd_ >= 0)
        ::close(outputFd_);
}

void Process::watch()
{
    // Wait without reaping, then reap under the lock: while the lock is held
    // the pid cannot be reused, so terminate() and kill() never hit a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    ended_.notify_all();
    if (onExit_)
        onExit_();
}

bool Process::isRunning() const
{
    std::lock_guard lock(mutex_);
    return !status_;
}

void Process::terminate()
{
    std::lock_guard lock(mutex_);
    if (!status_)
        ::kill(pid_, SIGTERM);
}

void Process::kill()
{
    std::lock_guard lock(mutex_);
    if (!status_)
        ::kill(pid_, SIGKILL);
}

bool Process::waitForExit(std::optional<Clock::duration> timeout)
{
    std::unique_lock lock(mutex_);
    if (!timeout) {
        ended_.wait(lock, [this] { return status_.has_value(); });
        return true;
    }
    return ended_.wait_for(lock, *timeout, [this] { return status_.has_value(); });
}

std::optional<int> Process::exitStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

Process::ReadResult Process::readOutput(Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return DeadlinePassed{};
        pollfd watched{outputFd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return DeadlinePassed{};
        std::string buffer(64 * 1024, '\0');
        const ssize_t count = ::read(outputFd_, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return EndOfOutput{};
        buffer.resize(static_cast<std::size_t>(count));
        return Bytes{std::move(buffer)};
    }
}

void Process::discardOutput()
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    discarder_ = std::thread([output = outputFd_, stop = stopFd_] {
        std::array<char, 64 * 1024> sink{};
        std::array<pollfd, 2> watched{pollfd{output, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
        for (;;) {
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            const ssize_t count = ::read(output, sink.data(), sink.size());
            if (count == 0 || (count < 0 && errno != EINTR))
                return;
        }
    });
}

} // namespace halvorn::platform
