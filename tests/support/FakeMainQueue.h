#pragma once

#include "platform/MainQueue.h"

#include <deque>
#include <map>
#include <mutex>

namespace halvorn::testing {

// A main queue on a virtual clock. Posted tasks run when the test drains
// the queue; timers fire, in time order, as the test advances the clock.
// post() may be called from any thread; everything else from the test's.
class FakeMainQueue final : public platform::MainQueue {
public:
    void post(platform::Task task) override
    {
        std::lock_guard lock(mutex_);
        if (!closed_)
            posted_.push_back(std::move(task));
    }

    std::unique_ptr<platform::Timer> schedule(double seconds, platform::Task task) override
    {
        const auto id = nextTimer_++;
        timers_.emplace(std::pair{now_ + seconds, id}, std::move(task));
        return std::make_unique<Handle>(*this, now_ + seconds, id);
    }

    void postAfter(double seconds, platform::Task task) override
    {
        timers_.emplace(std::pair{now_ + seconds, nextTimer_++}, std::move(task));
    }

    // Runs posted tasks, including those they post, until none is left.
    void drain()
    {
        for (;;) {
            platform::Task task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty())
                    return;
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }

    // Moves the clock on, firing due timers in order and draining the queue
    // after each.
    void advance(double seconds)
    {
        const double until = now_ + seconds;
        drain();
        while (!timers_.empty() && timers_.begin()->first.first <= until) {
            auto due = timers_.begin();
            now_ = due->first.first;
            auto task = std::move(due->second);
            timers_.erase(due);
            task();
            drain();
        }
        now_ = until;
    }

    // Drops every posted task unrun, as a main loop that has ended would.
    void discardPending()
    {
        std::deque<platform::Task> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(posted_);
    }

    // Ends the queue: what is posted from now on is dropped at once, so a
    // worker waiting for an answer from the main thread is let go.
    void close()
    {
        std::deque<platform::Task> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(posted_);
    }

    double now() const override { return now_; }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    using Key = std::pair<double, unsigned>;

    class Handle final : public platform::Timer {
    public:
        Handle(FakeMainQueue& queue, double when, unsigned id) : queue_(queue), key_{when, id} {}
        ~Handle() override { queue_.timers_.erase(key_); }

    private:
        FakeMainQueue& queue_;
        Key key_;
    };

    std::mutex mutex_;
    std::deque<platform::Task> posted_;
    bool closed_ = false;
    std::map<Key, platform::Task> timers_;
    double now_ = 0;
    unsigned nextTimer_ = 0;
};

} // namespace halvorn::testing
