#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace halvorn::platform {

// Where a child's standard stream goes.
struct StreamTarget {
    enum class Kind { Inherit, NullDevice, Pipe, File };
    Kind kind = Kind::Inherit;
    std::string path; // for File: opened for writing, truncated; the null device when it cannot be opened

    static StreamTarget inherit() { return {}; }
    static StreamTarget nullDevice() { return {Kind::NullDevice, {}}; }
    static StreamTarget pipe() { return {Kind::Pipe, {}}; }
    static StreamTarget file(std::string path) { return {Kind::File, std::move(path)}; }
};

struct LaunchSpec {
    std::string executable = {};
    std::vector<std::string> arguments = {}; // after argv[0], which is the executable
    std::optional<std::string> workingDirectory = std::nullopt;
    std::optional<std::vector<std::string>> environment = std::nullopt; // "NAME=value"; absent inherits
    StreamTarget standardInput = StreamTarget::inherit();
    StreamTarget standardOutput = StreamTarget::inherit();
    StreamTarget standardError = StreamTarget::inherit();
};

struct LaunchFailure {
    std::string description; // the system's text for the error
};

// One child process. It is reaped by a watcher thread of its own, which calls
// the exit handler once, on that thread, when the child has ended; so the pid
// is never signalled after it could have been reused. Destroying a Process
// whose child still runs kills the child.
class Process {
public:
    using ExitHandler = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // The exit handler is attached before the child exists, so no exit goes
    // unnoticed. An executable that cannot be run fails the launch itself.
    static std::variant<std::shared_ptr<Process>, LaunchFailure> launch(const LaunchSpec& settings,
                                                                      ExitHandler onExit = {});

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool isRunning() const;

    // Sends SIGTERM (or SIGKILL) while the child runs; nothing once it has ended.
    void terminate();
    void kill();

    // Waits for the child's end; true when it has ended. No timeout waits for ever.
    bool waitForExit(std::optional<Clock::duration> timeout = std::nullopt);
    std::optional<int> exitStatus() const;

    // Reading the standard output pipe (launched with StreamTarget::pipe()).
    struct Bytes {
        std::string data;
    };
    struct EndOfOutput {};
    struct DeadlinePassed {};
    using ReadResult = std::variant<Bytes, EndOfOutput, DeadlinePassed>;
    // Waits until bytes are available, the output ends or the deadline passes,
    // then answers all bytes available at that moment.
    ReadResult readOutput(Clock::time_point deadline);
    // From now on, whatever the child writes to its output is read and
    // dropped on a thread of its own, so the child never blocks on a full pipe.
    void discardOutput();

private:
    Process(pid_t pid, int outputFd, ExitHandler onExit);
    void watch();

    const pid_t pid_;
    int outputFd_;
    int stopFd_ = -1; // wakes the discarding thread when the Process goes away
    ExitHandler onExit_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> status_;

    std::thread watcher_;
    std::thread discarder_;
};

} // namespace halvorn::platform
