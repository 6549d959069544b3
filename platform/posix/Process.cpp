#include "platform/Process.h"

#include "platform/SmallFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>

extern char** environ;

namespace halvorn::platform {

namespace {

// Closes a descriptor on every path out of a launch.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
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
    explicit SpawnAttributes(short extraFlags)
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
        posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                                  extraFlags));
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
        if (const int fd = openRegularForWriting(target.path, WriteFrom::Start); fd >= 0)
            return fd;
        return ::open("/dev/null", flags | O_CLOEXEC);
    case StreamTarget::Kind::Inherit:
    case StreamTarget::Kind::Pipe:
        break;
    }
    return -1;
}

// Everything a child is started with, made before it starts (between fork
// and exec nothing may allocate), and the two ways of starting it: a
// supervised child forked by its watcher, a detached one spawned in a session
// of its own. Either way it gets the three standard streams and no other
// descriptor of ours.
class ChildPlan {
public:
    explicit ChildPlan(const LaunchSpec& settings)
        : executable_(settings.executable), workingDirectory_(settings.workingDirectory),
          group_(settings.group), argumentTexts_{settings.executable},
          environmentTexts_(settings.environment.value_or(std::vector<std::string>{}))
    {
        argumentTexts_.insert(argumentTexts_.end(), settings.arguments.begin(), settings.arguments.end());
        argv_ = pointersTo(argumentTexts_);
        envp_ = pointersTo(environmentTexts_);
        environment_ = settings.environment ? envp_.data() : environ;
        if (settings.standardOutput.kind == StreamTarget::Kind::Pipe) {
            std::array<int, 2> ends{};
            if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
                failure_ = LaunchFailure{std::strerror(errno)};
                return;
            }
            outputRead_ = FileDescriptor(ends[0]);
            outputWrite_ = FileDescriptor(ends[1]);
        }
        input_ = FileDescriptor(openTarget(settings.standardInput, O_RDONLY));
        output_ = FileDescriptor(openTarget(settings.standardOutput, O_WRONLY));
        error_ = FileDescriptor(openTarget(settings.standardError, O_WRONLY));
        streams_ = {input_.get(), outputWrite_.get() >= 0 ? outputWrite_.get() : output_.get(), error_.get()};
    }
    ChildPlan(const ChildPlan&) = delete;
    ChildPlan& operator=(const ChildPlan&) = delete;

    const std::optional<LaunchFailure>& failure() const { return failure_; }
    FileDescriptor takeOutput() { return std::move(outputRead_); }
    // The parent's copy of the pipe's writing end goes once the child has its own.
    void childStarted() { outputWrite_ = FileDescriptor(); }

    // With posix_spawn, in a session of its own.
    int spawnInNewSession(pid_t& pid)
    {
        SpawnActions actions;
        SpawnAttributes attributes(POSIX_SPAWN_SETSID);
        for (int target = 0; target < 3; ++target) {
            if (streams_[target] >= 0)
                posix_spawn_file_actions_adddup2(actions.get(), streams_[target], target);
        }
        posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
        if (workingDirectory_)
            posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory_->c_str());
        return ::posix_spawn(&pid, executable_.c_str(), actions.get(), attributes.get(), argv_.data(), environment_);
    }

    // In the child, between fork and exec: only calls that are safe there.
    // Answers only when exec failed, with its errno.
    int becomeChild(pid_t parent, int reportFd) const
    {
        // The kernel asks the child to end (SIGTERM) when the thread that
        // forked it ends: the thread that watches it, which ends after it or
        // with this process, however this process ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            return ESRCH;
        if (group_ == ProcessGroup::OwnGroup && ::setpgid(0, 0) != 0)
            return errno;
        // No blocked signals and default dispositions, whatever this process
        // has set up for itself.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int target = 0; target < 3; ++target) {
            const int fd = streams_[target];
            // A descriptor already in place only loses its close-on-exec.
            if (fd >= 0 && (fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target)) < 0)
                return errno;
        }
        // Exactly the three standard streams, whatever a library opened
        // without close-on-exec; the report pipe closes itself at exec.
        ::syscall(SYS_close_range, STDERR_FILENO + 1, reportFd - 1, 0);
        ::syscall(SYS_close_range, reportFd + 1, ~0U, 0);
        if (workingDirectory_ && ::chdir(workingDirectory_->c_str()) != 0)
            return errno;
        ::execve(executable_.c_str(), argv_.data(), environment_);
        return errno;
    }

private:
    std::string executable_;
    std::optional<std::string> workingDirectory_;
    ProcessGroup group_;
    std::vector<std::string> argumentTexts_;
    std::vector<std::string> environmentTexts_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    char** environment_ = nullptr;
    std::optional<LaunchFailure> failure_;
    FileDescriptor outputRead_, outputWrite_, input_, output_, error_;
    std::array<int, 3> streams_{-1, -1, -1};
};

// Forks and execs the planned child; the calling thread becomes the one
// whose end ends the child. An exec that fails (a missing file, no
// permission) fails here, with the system's description, not as an exit.
std::variant<pid_t, LaunchFailure> forkAndExec(ChildPlan& plan)
{
    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0)
        return LaunchFailure{std::strerror(errno)};
    const FileDescriptor reportRead(report[0]);
    FileDescriptor reportWrite(report[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return LaunchFailure{std::strerror(errno)};
    if (pid == 0) {
        const int failure = plan.becomeChild(parent, reportWrite.get());
        [[maybe_unused]] const auto written = ::write(reportWrite.get(), &failure, sizeof failure);
        ::_exit(127);
    }
    reportWrite = FileDescriptor();
    plan.childStarted();
    int failure = 0;
    ssize_t count = 0;
    while ((count = ::read(reportRead.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (count <= 0)
        return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return LaunchFailure{std::strerror(failure)};
}

// The status waitpid() would give, from what waitid() tells.
int waitStatusOf(const siginfo_t& info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return W_EXITCODE(info.si_status, 0);
    case CLD_DUMPED:
        return info.si_status | WCOREFLAG;
    default:
        return info.si_status;
    }
}

// Whether the group has a member that has not ended: zombies, the unreaped
// leader among them, do not count.
bool groupHasLiveMembers(pid_t group)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // After the command, which may hold anything, in parentheses: the
        // state, the parent's pid and the group's id.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0, memberOf = 0;
        if (fields >> state >> parent >> memberOf && memberOf == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

} // namespace

std::variant<std::shared_ptr<Process>, LaunchFailure> Process::launch(const LaunchSpec& settings, ExitHandler onExit)
{
    ChildPlan plan(settings);
    if (plan.failure())
        return *plan.failure();
    // The watcher forks the child itself (see becomeChild), then watches it
    // once its Process exists. Each side holds the promises it uses, so
    // neither outlives the other's.
    auto started = std::make_shared<std::promise<std::variant<pid_t, LaunchFailure>>>();
    auto adopted = std::make_shared<std::promise<Process*>>();
    auto result = started->get_future();
    std::thread watcher([&plan, started, watchedBy = adopted->get_future()]() mutable {
        auto spawned = forkAndExec(plan);
        const bool running = std::holds_alternative<pid_t>(spawned);
        started->set_value(std::move(spawned));
        if (running)
            watchedBy.get()->watch();
    });
    auto spawned = result.get();
    if (auto* failure = std::get_if<LaunchFailure>(&spawned)) {
        watcher.join();
        return std::move(*failure);
    }
    std::shared_ptr<Process> process(
        new Process(std::get<pid_t>(spawned), plan.takeOutput().release(), settings.group, std::move(onExit)));
    process->watcher_ = std::move(watcher);
    adopted->set_value(process.get());
    return process;
}

std::optional<LaunchFailure> Process::startDetached(const LaunchSpec& settings)
{
    ChildPlan plan(settings);
    if (plan.failure())
        return *plan.failure();
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec as its own result.
    if (const int failure = plan.spawnInNewSession(pid); failure != 0)
        return LaunchFailure{std::strerror(failure)};
    // Only this thread ever waits for the pid, so it is the one to reap it;
    // should this process end first, the child simply gets a new parent.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

Process::Process(pid_t pid, int outputFd, ProcessGroup group, ExitHandler onExit)
    : pid_(pid), group_(group), outputFd_(outputFd), onExit_(std::move(onExit))
{
}

Process::~Process()
{
    if (group_ == ProcessGroup::OwnGroup)
        signalGroup(SIGKILL);
    else
        kill();
    if (watcher_.joinable()) {
        // The exit handler may drop the last reference to us on the watcher itself.
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
    reap();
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
    // The child is only waited for here, never reaped: as an unreaped zombie
    // it keeps its pid, and the id of the group it may lead, from being
    // reused, so no signal sent through the handle can reach a stranger.
    // It is reaped once it has been stopped, or when the handle goes.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex_);
        status_ = waitStatusOf(info);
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

void Process::kill()
{
    std::lock_guard lock(mutex_);
    if (!status_)
        ::kill(pid_, SIGKILL);
}

void Process::signalGroup(int signal)
{
    std::lock_guard lock(mutex_);
    if (!reaped_)
        ::kill(-pid_, signal);
}

void Process::reap()
{
    // Only once the child has ended: after this its ids are free for reuse,
    // so nothing is sent to them any more.
    waitForExit();
    std::lock_guard lock(mutex_);
    if (reaped_)
        return;
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void Process::stop(Clock::duration grace)
{
    {
        std::lock_guard lock(mutex_);
        if (reaped_)
            return;
    }
    const auto deadline = Clock::now() + grace;
    if (group_ == ProcessGroup::OwnGroup) {
        // A leader that runs is a member, whatever /proc tells.
        auto groupLeft = [this] { return isRunning() || groupHasLiveMembers(pid_); };
        if (groupLeft()) {
            signalGroup(SIGTERM);
            waitForExit(grace);
            // The leader has ended or run out of time; its group may still be ending.
            bool left = groupLeft();
            while (left && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                left = groupLeft();
            }
            if (left)
                signalGroup(SIGKILL);
        }
    } else {
        {
            std::lock_guard lock(mutex_);
            if (!status_)
                ::kill(pid_, SIGTERM);
        }
        if (!waitForExit(grace))
            kill();
    }
    reap();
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
