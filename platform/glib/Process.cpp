#include "platform/Process.h"

#include "platform/glib/Cancellable.h"
#include "platform/glib/ChildLauncher.h"
#include "platform/posix/ProcessGroup.h"

#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace halvorn::platform {

namespace {

constexpr gsize outputChunk = 64 * 1024;

} // namespace

// The supervision of one child, on the main thread. The asynchronous calls
// hold it weakly: its Process may go while they are under way.
struct Process::Impl : std::enable_shared_from_this<Process::Impl> {
    using Weak = std::weak_ptr<Impl>;

    // A live member of a stopped group, watched through its process
    // descriptor until it ends.
    class MemberWatch {
    public:
        MemberWatch(Impl& owner, pid_t pid, int fd)
            : owner_(owner), pid_(pid), fd_(fd), source_(g_unix_fd_add(fd, G_IO_IN, &MemberWatch::ended, this))
        {
        }
        MemberWatch(const MemberWatch&) = delete;
        MemberWatch& operator=(const MemberWatch&) = delete;
        ~MemberWatch()
        {
            if (source_ != 0)
                g_source_remove(source_);
            ::close(fd_);
        }
        pid_t pid() const { return pid_; }

    private:
        static gboolean ended(gint, GIOCondition, gpointer data)
        {
            auto* watch = static_cast<MemberWatch*>(data);
            watch->source_ = 0;
            auto& owner = watch->owner_;
            std::erase_if(owner.stopping->members, [&](const auto& member) { return member.get() == watch; });
            owner.checkStopped();
            return G_SOURCE_REMOVE;
        }

        Impl& owner_;
        pid_t pid_;
        int fd_;
        guint source_;
    };

    // A stop under way: the grace's timer, and the members still watched.
    struct Stopping {
        MainQueue& main;
        Task stopped;
        std::unique_ptr<Timer> grace = nullptr;
        bool killed = false;
        bool over = false;
        std::vector<std::unique_ptr<MemberWatch>> members = {};
    };

    Impl(GRef<GSubprocess> child, ProcessGroup group, ExitHandler onExit)
        : child(std::move(child)), pid(pidOf(this->child.get())), group(group), onExit(std::move(onExit))
    {
    }

    // GLib forgets the pid once it has reaped the child, which it may have
    // done already for a child that ended at once.
    static pid_t pidOf(GSubprocess* child)
    {
        const char* identifier = g_subprocess_get_identifier(child);
        return identifier ? static_cast<pid_t>(std::atoi(identifier)) : 0;
    }

    void watchExit()
    {
        g_subprocess_wait_async(child.get(), cancellable.get(), &Impl::waited, new Weak(weak_from_this()));
    }

    static void waited(GObject* source, GAsyncResult* result, gpointer data)
    {
        const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GError* error = nullptr;
        const bool ended = g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error);
        const GUniquePtr<GError> failure(error);
        const auto self = weak->lock();
        if (!self || !ended)
            return;
        self->status = g_subprocess_get_status(G_SUBPROCESS(source));
        // A copy runs: the handler may let go of the Process, and so of itself.
        if (const auto handler = self->onExit)
            handler();
        self->checkStopped();
    }

    // The signal for the child and, when it leads one, its group. The group
    // is signalled while its leader's end has not been told (GLib reaps it
    // only just before it tells), or while a member lives: the kernel hands
    // out no id that a live group still holds.
    void signalAll(int signal)
    {
        // A group whose id was never known is not ours to signal: -0 names our own.
        if (group == ProcessGroup::OwnGroup && pid > 0) {
            if (!status || !liveMembersOf(pid).empty())
                ::kill(-pid, signal);
        } else if (!status) {
            g_subprocess_send_signal(child.get(), signal);
        }
    }

    void checkStopped()
    {
        if (!stopping || stopping->over || !status)
            return;
        // Until the grace is over, the group's members that live are waited
        // for, including those started meanwhile; after SIGKILL, only the
        // child, so a member that cannot die holds nothing up.
        if (group == ProcessGroup::OwnGroup && pid > 0 && !stopping->killed) {
            for (const pid_t member : liveMembersOf(pid)) {
                auto& watched = stopping->members;
                if (std::any_of(watched.begin(), watched.end(), [&](const auto& watch) { return watch->pid() == member; }))
                    continue;
                if (const int fd = openMember(member, pid); fd >= 0)
                    watched.push_back(std::make_unique<MemberWatch>(*this, member, fd));
            }
            if (!stopping->members.empty())
                return;
        }
        stopping->over = true;
        stopping->grace.reset();
        stopping->members.clear();
        stopping->main.post(std::move(stopping->stopped));
    }

    void graceOver()
    {
        stopping->killed = true;
        stopping->members.clear();
        signalAll(SIGKILL);
        checkStopped();
    }

    void readNext()
    {
        GInputStream* output = g_subprocess_get_stdout_pipe(child.get());
        g_input_stream_read_bytes_async(output, outputChunk, G_PRIORITY_DEFAULT, cancellable.get(), &Impl::read,
                                        new Weak(weak_from_this()));
    }

    static void read(GObject* source, GAsyncResult* result, gpointer data)
    {
        const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GError* error = nullptr;
        const GUniquePtr<GBytes> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error));
        const GUniquePtr<GError> failure(error);
        const auto self = weak->lock();
        if (!self || Cancellable::wasCancelled(failure.get()) || !self->reader)
            return;
        gsize size = 0;
        const auto* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        // A failed read ends the output as its end does.
        if (size == 0) {
            const auto ended = std::move(self->reader->ended);
            self->reader.reset();
            return ended();
        }
        // A copy runs: the reader may let go of the Process, and so of itself.
        const auto take = self->reader->bytes;
        take(std::string_view(chunk, size));
        if (self->reader)
            self->readNext();
    }

    const GRef<GSubprocess> child;
    const pid_t pid;
    const ProcessGroup group;
    ExitHandler onExit;
    std::optional<int> status;
    Cancellable cancellable;
    std::optional<OutputReader> reader;
    std::unique_ptr<Stopping> stopping;
};

std::variant<std::shared_ptr<Process>, LaunchFailure> Process::launch(const LaunchSpec& settings, ExitHandler onExit)
{
    auto spawned = spawnChild(settings, ChildRole::Supervised);
    if (auto* failure = std::get_if<LaunchFailure>(&spawned))
        return std::move(*failure);
    auto impl = std::make_shared<Impl>(std::get<GRef<GSubprocess>>(std::move(spawned)), settings.group, std::move(onExit));
    impl->watchExit();
    return std::shared_ptr<Process>(new Process(std::move(impl)));
}

Process::Process(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process()
{
    // Nothing reaches the owner any more; what is under way for it ends.
    impl_->onExit = {};
    impl_->reader.reset();
    impl_->stopping.reset();
    g_cancellable_cancel(impl_->cancellable.get());
    impl_->signalAll(SIGKILL);
}

pid_t Process::pid() const
{
    return impl_->pid;
}

bool Process::isRunning() const
{
    return !impl_->status;
}

std::optional<int> Process::exitStatus() const
{
    return impl_->status;
}

void Process::kill()
{
    if (!impl_->status)
        g_subprocess_force_exit(impl_->child.get());
}

void Process::stop(MainQueue& main, double graceSeconds, Task stopped)
{
    auto& impl = *impl_;
    if (impl.stopping)
        return;
    impl.stopping = std::make_unique<Impl::Stopping>(Impl::Stopping{.main = main, .stopped = std::move(stopped)});
    impl.signalAll(SIGTERM);
    impl.stopping->grace = main.schedule(graceSeconds, [weak = Impl::Weak(impl_)] {
        if (const auto self = weak.lock())
            self->graceOver();
    });
    impl.checkStopped();
}

void Process::killAndReap()
{
    impl_->signalAll(SIGKILL);
    g_subprocess_wait(impl_->child.get(), nullptr, nullptr);
    impl_->status = g_subprocess_get_status(impl_->child.get());
}

void Process::stopAndWait(double graceSeconds)
{
    auto& impl = *impl_;
    impl.signalAll(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    // The child and the members of its group that live, those started
    // meanwhile too, until none is left or the grace is over.
    const bool leadsGroup = impl.group == ProcessGroup::OwnGroup;
    const pid_t group = leadsGroup ? impl.pid : ::getpgrp();
    for (;;) {
        std::vector<pollfd> ends;
        for (const pid_t member : leadsGroup ? liveMembersOf(group) : std::vector<pid_t>{impl.pid})
            if (const int fd = openMember(member, group); fd >= 0)
                ends.push_back({.fd = fd, .events = POLLIN, .revents = 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ended = ends.empty() || left.count() <= 0
                              ? 0
                              : ::poll(ends.data(), ends.size(), static_cast<int>(left.count()));
        const int reason = errno;
        for (const auto& end : ends)
            ::close(end.fd);
        if (ended < 0 && reason == EINTR)
            continue;
        if (ended <= 0)
            break;
    }
    killAndReap();
}

void Process::readOutput(OutputReader reader)
{
    impl_->reader = std::move(reader);
    impl_->readNext();
}

} // namespace halvorn::platform
