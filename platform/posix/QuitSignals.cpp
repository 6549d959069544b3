#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halvorn::platform {

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The catcher hands each signal to the answering thread through a pipe: a
// write is all a signal handler may safely do. Set once, by the one
// QuitSignals of the process.
int caughtReader = -1;
int caughtWriter = -1;

void caught(int signal)
{
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Never blocks: the writing end does not wait, and a full pipe already
    // holds a signal to answer.
    [[maybe_unused]] const auto written = ::write(caughtWriter, &number, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    caughtReader = ends[0];
    caughtWriter = ends[1];
    ::fcntl(caughtWriter, F_SETFL, O_NONBLOCK);
    struct sigaction catcher {};
    catcher.sa_handler = caught;
    // Calls that other threads are making are taken up again, not failed.
    catcher.sa_flags = SA_RESTART;
    sigemptyset(&catcher.sa_mask);
    for (const int signal : quitSignals)
        ::sigaction(signal, &catcher, nullptr);
}

void QuitSignals::listen()
{
    // Never joined: the instance lives as long as the process.
    std::thread([this] { answer(); }).detach();
}

void QuitSignals::answerEarly(std::function<void()> stopLaunch)
{
    const std::lock_guard lock(mutex_);
    early_ = std::move(stopLaunch);
}

void QuitSignals::handOver(MainQueue& main, std::function<void()> quit)
{
    const std::lock_guard lock(mutex_);
    main_ = &main;
    quit_ = std::move(quit);
}

void QuitSignals::answer()
{
    for (;;) {
        unsigned char signal = 0;
        const auto got = ::read(caughtReader, &signal, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        const std::lock_guard lock(mutex_);
        if (main_) {
            main_->post(quit_);
            continue;
        }
        // Held to the end, so the application cannot take over meanwhile.
        early_();
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

} // namespace halvorn::platform
