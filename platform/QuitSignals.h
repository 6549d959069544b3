#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <mutex>

namespace halvorn::platform {

// The signals that ask the application to quit: the session's end
// (SIGTERM), a terminal's Ctrl+C (SIGINT) and its hang-up (SIGHUP). They are
// caught from the process's first instruction and answered on a thread of
// their own, in two phases. Until the application can quit as its menu
// does, the entry's early answer runs (it stops what the launch started; at
// first nothing) and the process then ends by the signal, as it would have
// by default. Once the application has taken them over, each one posts its
// quit to the main queue.
class QuitSignals {
public:
    // Catches the signals. Starts no thread, so the environment may still be
    // changed; signals caught until listen() are answered then.
    QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    // The catcher stays installed for the life of the process, so an
    // instance is never destroyed.
    ~QuitSignals() = delete;

    // Starts the thread that answers them.
    void listen();

    // What a signal does until the application takes over. Runs on the
    // signals' thread; the process then ends by the signal.
    void answerEarly(std::function<void()> stopLaunch);

    // From now on a signal posts `quit` to `main`. Should an early answer be
    // underway, this waits for it, that is for the end of the process.
    void handOver(MainQueue& main, std::function<void()> quit);

private:
    void answer();

    std::mutex mutex_;
    std::function<void()> early_ = [] {};
    MainQueue* main_ = nullptr;
    std::function<void()> quit_;
};

} // namespace halvorn::platform
