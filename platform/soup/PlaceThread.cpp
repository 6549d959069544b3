/*
 * Runs queued tasks on a worker: submit queues under the lock and wakes run, which calls them
 * unlocked with its own time-zone data.
 */
#include "platform/soup/PlaceThread.h"

namespace halvorn::soup {

void PlaceThread::submit(Task task)
{
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
    // The task is already queued, so a thread starting only now finds it without needing the
    // notification.
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void PlaceThread::run(std::stop_token stop)
{
    timezones::PlaceTimeZones zones(zones_);
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return !tasks_.empty(); })) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task(zones);
        task = nullptr; // what it holds goes before the next task, outside the lock
        lock.lock();
    }
}

} // namespace halvorn::soup
