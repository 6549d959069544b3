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
    // For File: a regular file opened for writing and truncated, never through
    // a link; the null device for anything else there and when it cannot be opened.
    std::string path;

    static StreamTarget inherit() { return {}; }
    static StreamTarget nullDevice() { return {Kind::NullDevice, {}}; }
    static StreamTarget pipe() { return {Kind::Pipe, {}}; }
    static StreamTarget file(std::string path) { return {Kind::File, std::move(path)}; }
};

// Whether a child leads a process group of its own. A group leader and
// whatever it starts can be stopped together, and a terminal's signals meant
// for us no longer reach it.
enum class ProcessGroup { Ours, OwnGroup };

// How a child is started. It gets the three standard streams and no other
// descriptor of ours, whatever this process has open.
struct LaunchSpec {
    std::string executable = {};
    std::vector<std::string> arguments = {}; // after argv[0], which is the executable
    std::optional<std::string> workingDirectory = std::nullopt;
    std::optional<std::vector<std::string>> environment = std::nullopt; // "NAME=value"; absent inherits
    StreamTarget standardInput = StreamTarget::inherit();
    StreamTarget standardOutput = StreamTarget::inherit();
    StreamTarget standardError = StreamTarget::inherit();
    ProcessGroup group = ProcessGroup::Ours;
};

struct LaunchFailure {
    std::string description; // the system's text for the error
};

// One supervised child process. A watcher thread of its own starts it and
// calls the exit handler once, on that thread, when the child has ended; the
// kernel asks the child to end (SIGTERM) when that thread ends, so it is
// asked to end with this process, however this process ends. The child is
// reaped only once it has been stopped or its Process goes, so neither its
// pid nor its group's id can be reused while they may still be signalled.
// Destroying a Process is its owner's way of stopping it: the child, and its
// group when it leads one, is killed. A program that is to outlive its
// starter is started with startDetached instead.
class Process {
public:
    using ExitHandler = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // The exit handler is attached before the child exists, so no exit goes
    // unnoticed. An executable that cannot be run fails the launch itself.
    static std::variant<std::shared_ptr<Process>, LaunchFailure> launch(const LaunchSpec& settings,
                                                                      ExitHandler onExit = {});

    // Starts a program and leaves it: it runs in a session of its own,
    // nothing here stops it or waits for it, and it outlives this process.
    // It is reaped when it ends, so it never lingers as a zombie.
    static std::optional<LaunchFailure> startDetached(const LaunchSpec& settings);

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool isRunning() const;

    // Sends SIGKILL to the child alone while it runs; nothing once it has ended.
    void kill();

    // Asks the child to end with SIGTERM, sent to its whole group when it
    // leads one, and waits up to the grace period for it (and its group) to
    // be gone; then SIGKILL goes to whatever is left. Returns once the child
    // itself has ended. A child that has ended already is not signalled
    // again, but what it left of its group is stopped all the same.
    void stop(Clock::duration grace);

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
    Process(pid_t pid, int outputFd, ProcessGroup group, ExitHandler onExit);
    void watch();
    // Signals every member of the group the child leads, until it is reaped.
    void signalGroup(int signal);
    // Waits for the child's end and reaps it, once.
    void reap();

    const pid_t pid_;
    const ProcessGroup group_;
    int outputFd_;
    int stopFd_ = -1; // wakes the discarding thread when the Process goes away
    ExitHandler onExit_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> status_;
    bool reaped_ = false;

    std::thread watcher_;
    std::thread discarder_;
};

} // namespace halvorn::platform
