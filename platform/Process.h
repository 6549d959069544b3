#pragma once

#include "platform/MainQueue.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// descriptor of ours, whatever this process has open, and starts with no
// blocked signals and every signal's default action.
struct LaunchSpec {
    std::string executable = {};
    std::vector<std::string> arguments = {}; // after argv[0], which is the executable
    std::optional<std::string> workingDirectory = std::nullopt;
    std::optional<std::vector<std::string>> environment = std::nullopt; // "NAME=value"; absent inherits
    StreamTarget standardInput = StreamTarget::inherit();
    StreamTarget standardOutput = StreamTarget::inherit(); // only standardOutput may be a pipe
    StreamTarget standardError = StreamTarget::inherit();
    ProcessGroup group = ProcessGroup::Ours;
};

struct LaunchFailure {
    std::string description; // the system's text for the error
};

// Starts a program and leaves it: it runs in a session of its own, nothing
// here stops it or waits for it, and it outlives this process. It is reaped
// when it ends, so it never lingers as a zombie. Any thread.
std::optional<LaunchFailure> startDetached(const LaunchSpec& settings);

// One supervised child process, on the main thread: it is launched there,
// and everything it tells (its exit, its output) is told there, by the main
// loop. The kernel asks the child to end (SIGTERM) when the main thread
// ends, so it is asked to end with this process, however this process ends.
// Destroying a Process is its owner's way of stopping it at once: the child,
// and its group when it leads one, is killed.
class Process {
public:
    using ExitHandler = std::function<void()>;
    // What the child writes to its output pipe, in the order it arrives,
    // then the output's end, once.
    struct OutputReader {
        std::function<void(std::string_view bytes)> bytes;
        std::function<void()> ended;
    };

    // Main thread only: the kernel's SIGTERM follows the end of the thread
    // that forks. The exit handler runs in a later turn of the main loop once
    // the child has ended. An executable that cannot be run fails the launch
    // itself.
    static std::variant<std::shared_ptr<Process>, LaunchFailure> launch(const LaunchSpec& settings,
                                                                      ExitHandler onExit = {});

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // 0 for a child that had ended, and been reaped, before it was known.
    pid_t pid() const;
    bool isRunning() const;
    // The status waitpid() gives, once the child has ended.
    std::optional<int> exitStatus() const;

    // Sends SIGKILL to the child alone while it runs; nothing once it has ended.
    void kill();

    // Asks the child to end with SIGTERM, sent to its whole group when it
    // leads one, and gives it (and its group) the grace period on the main
    // queue's clock; then SIGKILL goes to whatever is left. `stopped` runs,
    // in a later turn, once the child and the live members of its group are
    // gone; after SIGKILL, once the child is, so that a member that cannot
    // die holds nothing up. A child that has ended already is not
    // signalled again, but what it left of its group is stopped all the
    // same. Nothing here blocks. Once: a second stop changes nothing.
    void stop(MainQueue& main, double graceSeconds, Task stopped);

    // For a process about to end: kills the child and its group at once and
    // waits, briefly, for the child, so that nothing of it is left unreaped.
    void killAndReap();

    // For a process about to end whose main loop does not run (any thread):
    // stops the child as stop() does, its group given the grace to end by
    // itself, but waits for it here; then reaps the child.
    void stopAndWait(double graceSeconds);

    // Reads the output pipe (launched with StreamTarget::pipe()) on the main
    // loop for as long as this Process lives, so the child never blocks on
    // a full pipe. Once.
    void readOutput(OutputReader reader);

private:
    struct Impl;
    explicit Process(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace halvorn::platform
