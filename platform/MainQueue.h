#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace halvorn::platform {

using Task = std::function<void()>;

// A scheduled single-shot timer. Destroying the handle cancels it; a timer
// that has fired is simply spent.
class Timer {
public:
    virtual ~Timer() = default;
};

// The main thread's queue. Every piece of shell state lives on the main
// thread; other threads reach it only through post().
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs the task on the main thread in a later turn, in posting order.
    // Safe from any thread, the main thread included.
    virtual void post(Task task) = 0;

    // Main thread only: runs the task once, after the given number of seconds.
    [[nodiscard]] virtual std::unique_ptr<Timer> schedule(double seconds, Task task) = 0;

    // Main thread only: runs the task once, after the given number of
    // seconds. It cannot be cancelled, so it holds weak references only.
    virtual void postAfter(double seconds, Task task) = 0;

    // Main thread only: the clock the timers run on, in seconds. It never
    // goes back; only differences between its readings mean anything.
    virtual double now() const = 0;

    // From a worker thread only: runs the job on the main thread and blocks
    // until the job hands its answer to the completion it receives. A job that
    // is dropped unanswered (the application is ending) answers nothing.
    template <typename Answer>
    std::optional<Answer> ask(std::function<void(std::function<void(Answer)>)> job)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        // Only the job holds the promise, so a job dropped unanswered breaks it.
        post([job = std::move(job), promise = std::move(promise)]() mutable {
            job([promise = std::move(promise)](Answer answer) { promise->set_value(std::move(answer)); });
        });
        try {
            return future.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }
};

// The shared background queue for start-up work that may block.
class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void submit(Task task) = 0;
};

} // namespace halvorn::platform
